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
#include <memory>
#include <string>
#include <vector>

#include "child.h"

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
        test_support::Command command;
        command.program = VELSYSCFG_PYTHON;
        command.args = {peerScript};
        command.args.insert(command.args.end(), args.begin(), args.end());
        command.holdInput = true;
        command.err = test_support::Stream::inherit;
        command.timeout = std::chrono::seconds(10);
        child_ = std::make_unique<test_support::Child>(command);
        size_t seen = 0;
        while (port == 0 && child_->waitForOutput()) {
            const std::string &out = child_->output();
            for (size_t at; (at = out.find('\n', seen)) != std::string::npos; seen = at + 1) {
                std::string line = out.substr(seen, at - seen);
                if (line.rfind("SSDP ", 0) == 0) ssdpPort = std::atoi(line.c_str() + 5);
                if (line.rfind("CERT ", 0) == 0) certificate = line.substr(5);
                if (line.rfind("PORT ", 0) == 0) port = std::atoi(line.c_str() + 5);
            }
        }
        return port != 0;
    }

    // Asks the peer to end (it stops what it started), and kills it after
    // ten seconds.
    void stop() {
        if (!child_) return;
        child_->closeInput();
        child_->terminate();
        child_->wait(std::chrono::seconds(10));
        child_.reset();
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(port); }

    int port = 0, ssdpPort = 0;
    std::string certificate;

  private:
    std::unique_ptr<test_support::Child> child_;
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
    test_support::Command make;
    make.program = "openssl";
    make.args = {"req",         "-x509", "-newkey",     "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes",      "-subj", "/CN=station", "-days", "2",        "-keyout",
                 base + ".key", "-out",  base + ".pem"};
    make.err = test_support::Stream::discard;
    if (test_support::run(make).exitCode != 0) return {};
    test_support::Command show;
    show.program = "openssl";
    show.args = {"x509", "-in", base + ".pem", "-noout", "-fingerprint", "-sha256"};
    std::string text = test_support::run(show).out;
    text = text.substr(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
    auto eq = text.find('=');
    if (eq == std::string::npos) return {};
    text = text.substr(eq + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
