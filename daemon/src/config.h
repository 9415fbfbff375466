// velsyscfgd's settings: /etc/velsyscfgd/velsyscfgd.toml, or the file given
// with --config.  Every key is checked; an unknown one is an error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velsyscfgd {

enum class Role { None = 0, ReadOnly = 1, Operator = 2, Administrator = 3 };
const char *role_name(Role role);

struct Config {
    std::string file;  // where it was read from, for messages
    std::string address = "0.0.0.0";
    uint16_t port = 443;
    int maxConnections = 512;
    int maxConnectionsPerPeer = 128;  // one client cannot take every connection
    std::string certificate;          // PEM files; both empty: the state directory's own
    std::string key;
    std::string stateDirectory = "/var/lib/velsyscfgd";
    std::string pamService = "velsyscfgd";
    int sessionTimeoutSeconds = 1800;
    int maxSessions = 256;
    bool anonymousRead = false;
    bool metricsAnonymous = false;
    int pollMilliseconds = 1000;

    // Roles: from the account's groups, or (for tests and for stations that
    // keep roles apart from groups) from a file mapping user to role.
    std::string roleSource = "groups";  // "groups" or "file"
    std::string operatorGroup = "velsyscfg-operator";
    std::string administratorGroup = "velsyscfg-admin";
    std::string roleFile;

    bool ssdp = true;
    uint16_t ssdpPort = 1900;
    bool ssdpMulticast = true;
};

// Reads and checks the file; throws std::runtime_error naming the file, the
// line and what is wrong.
Config load_config(const std::string &path);

// The user → role table of a role file ([users] name = "Operator").
std::map<std::string, Role> load_role_file(const std::string &path);

}  // namespace velsyscfgd
