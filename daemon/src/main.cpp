// velsyscfgd: serves the station's chassis over Redfish (HTTPS), with an
// event stream, Prometheus metrics and SSDP discovery.  Runs in the
// foreground and logs to standard error; systemd keeps it running.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>

#include "auth.h"
#include "config.h"
#include "log.h"
#include "server.h"
#include "ssdp.h"
#include "tls.h"

using namespace velsyscfgd;

namespace {

constexpr char defaultConfig[] = "/etc/velsyscfgd/velsyscfgd.toml";

// The daemon's own directory: made if missing, and refused when it belongs
// to someone else, since the key is kept there.  systemd's dynamic users
// reach theirs through a symbolic link, which is followed.
void make_state_directory(const std::string &dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make the state directory " + dir + ": " + strerror(errno));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("the state directory " + dir + " is not a directory");
    if (st.st_uid != geteuid()) throw std::runtime_error("the state directory " + dir + " belongs to another user");
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make the state directory " + dir + " private: " + strerror(errno));
}

// The station's UUID, made once and kept, so clients know it again.
std::string station_uuid(const std::string &dir) {
    std::string path = dir + "/uuid";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        std::string text = read_small_file(path);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (text.size() == 36) return text;
        log_line(path + " holds no UUID; making a new one");
    }
    std::string hex = random_hex(16);
    hex[12] = '4';                                                    // version 4
    hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];  // the RFC 4122 variant
    std::string uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                       "-" + hex.substr(20);
    write_private_file(path, uuid + "\n", 0600);
    return uuid;
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "velsyscfgd";
    return name;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"velsyscfgd: the station's PXI chassis over Redfish"};
    std::string configFile = defaultConfig;
    bool fingerprint = false, version = false;
    app.add_option("--config", configFile, "the configuration file")->capture_default_str();
    app.add_flag("--fingerprint", fingerprint, "print the SHA-256 fingerprint of the daemon's certificate and exit");
    app.add_flag("--version", version, "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    if (version) {
        std::cout << "velsyscfgd " VELSYSCFGD_VERSION "\n";
        return 0;
    }
    try {
        Config config = load_config(configFile);
        if (fingerprint) {
            // Only reads: root may ask while the daemon's own user owns the
            // directory, and nothing is made that the daemon could not read.
            std::string certificate =
                config.certificate.empty() ? config.stateDirectory + "/certificate.pem" : config.certificate;
            struct stat st {};
            if (stat(certificate.c_str(), &st) != 0)
                throw std::runtime_error("no certificate yet in " + certificate +
                                         ": the daemon makes one at its first start");
            std::cout << "SHA256 Fingerprint=" << certificate_fingerprint(read_small_file(certificate)) << "\n";
            return 0;
        }
        make_state_directory(config.stateDirectory);
        Certificate certificate = load_or_make_certificate(config.certificate, config.key, config.stateDirectory,
                                                           host_name(), config.address);
        std::string uuid = station_uuid(config.stateDirectory);

        // The signals that end the daemon are taken by sigwait below, in
        // this thread only: block them before any thread starts.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        signal(SIGPIPE, SIG_IGN);

        Server server(config, certificate, uuid);
        server.start();
        log_line("listening on https://" +
                 (config.address.find(':') != std::string::npos ? "[" + config.address + "]" : config.address) + ":" +
                 std::to_string(server.port()) + "/redfish/v1/");
        log_line("certificate SHA-256 fingerprint " + certificate.fingerprint);
        log_line("station UUID " + uuid);
        std::unique_ptr<SsdpResponder> ssdp;
        if (config.ssdp) {
            ssdp = std::make_unique<SsdpResponder>(config.address, config.ssdpPort, config.ssdpMulticast, server.port(),
                                                   uuid);
            try {
                ssdp->start();
                log_line("answering SSDP searches on UDP port " + std::to_string(ssdp->port()));
            } catch (const std::exception &e) {
                log_line(std::string(e.what()) + "; discovery is off");
                ssdp.reset();
            }
        }
        int sig = 0;
        sigwait(&stopSignals, &sig);
        log_line(std::string("stopping on ") + strsignal(sig));
        if (ssdp) ssdp->stop();
        server.stop();
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "velsyscfgd: " << e.what() << "\n";
        return 1;
    }
}
