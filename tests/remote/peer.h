// A Redfish peer of the test's own on loopback (redfish_peer.py), started
// as a child process and stopped with the test; and the certificates it
// presents, made for the run.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class Peer {
public:
    Peer() = default;
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() { stop(); }

    // Starts the peer with these arguments; false when it does not say
    // which port it listens on within ten seconds.
    // The peer's standard input is a pipe of the test's: a peer that waits
    // for its end ends with the test, even one that was killed.
    bool start(const std::vector<std::string> &args, const std::string &peerScript = VELSYSCFG_PEER_SCRIPT) {
        int out[2], in[2];
        if (pipe(out) != 0) return false;
        if (pipe(in) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            std::vector<char *> argv;
            static std::string python = "python3";
            std::string script = peerScript;
            argv.push_back(python.data());
            argv.push_back(script.data());
            std::vector<std::string> copy = args;
            for (auto &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        input_ = in[1];
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (port == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[256];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
            for (size_t at; (at = seen.find('\n')) != std::string::npos; seen.erase(0, at + 1)) {
                std::string line = seen.substr(0, at);
                if (line.rfind("SSDP ", 0) == 0) ssdpPort = std::atoi(line.c_str() + 5);
                if (line.rfind("CERT ", 0) == 0) certificate = line.substr(5);
                if (line.rfind("PORT ", 0) == 0) port = std::atoi(line.c_str() + 5);
            }
        }
        close(out[0]);
        return port != 0;
    }

    // Asks the peer to end (it stops what it started), and kills it after
    // ten seconds.
    void stop() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(50 * 1000);
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        pid_ = -1;
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(port); }

    int port = 0, ssdpPort = 0;
    std::string certificate;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// A port on loopback that nothing listens on: bound, then let go.
inline int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A self-signed certificate and its key in `dir`, and its SHA-256
// fingerprint as openssl prints it (AB:CD:...).
inline std::string makeCertificate(const std::filesystem::path &dir, const std::string &name) {
    std::string base = (dir / name).string();
    std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=station "
                       "-days 2 -keyout '" + base + ".key' -out '" + base + ".pem' 2>/dev/null";
    if (std::system(make.c_str()) != 0) return {};
    std::string show = "openssl x509 -in '" + base + ".pem' -noout -fingerprint -sha256";
    FILE *p = popen(show.c_str(), "r");
    if (!p) return {};
    char line[256] = {0};
    bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    std::string text = got ? line : "";
    auto eq = text.find('=');
    if (eq == std::string::npos) return {};
    text = text.substr(eq + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
