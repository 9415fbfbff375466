/*
 * Turns TOML text into a Config or a user-to-role map, or throws a runtime_error that names the
 * file. The loader parses the file, then wraps each table it finds in a Section that copies typed
 * values over the defaults already in Config and rejects keys nobody read. The set of table names
 * is kept the same way for the top level, so its check must come after the last table is looked
 * up. The first fault ends the load, and no partial result is returned.
 */
#include "config.h"

#include <set>
#include <sstream>
#include <stdexcept>

// Must stand before the include: it makes parse_file return a plain table and throw parse_error,
// which parse() below relies on.
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

namespace velsyscfgd {

// There is no default case, so a compiler with switch warnings on can point at a role added to the
// enum but not here. None and values outside the enum fall through to the last return.
const char *role_name(Role role) {
    switch (role) {
    case Role::ReadOnly:
        return "ReadOnly";
    case Role::Operator:
        return "Operator";
    case Role::Administrator:
        return "Administrator";
    case Role::None:
        break;
    }
    return "None";
}

namespace {

// Being noreturn, it lets callers use a node right after its type check without an else branch.
[[noreturn]] void fail(const std::string &file, const toml::source_region &where, const std::string &what) {
    std::ostringstream s;
    s << file << ", line " << where.begin.line << ": " << what;
    throw std::runtime_error(s.str());
}

// One table of a file: hands out its keys by type and remembers which were
// read, so the keys nobody asked for are reported.
class Section {
  public:
    // The file name and table are held by reference, so both must outlive the Section. In
    // load_config they are the parameter and the parsed tree, which last for the whole call.
    Section(const std::string &file, const toml::table &table, std::string prefix)
        : file_(file), table_(table), prefix_(std::move(prefix)) {}

    // A missing key leaves out untouched, which is how the defaults in Config survive. The key is
    // marked as seen either way.
    template <typename T>
    void get(const char *key, T &out) {
        seen_.insert(key);
        const toml::node *node = table_.get(key);
        if (node == nullptr) return;
        if constexpr (std::is_same_v<T, bool>) {
            if (!node->is_boolean()) fail(file_, node->source(), prefix_ + key + " must be true or false");
            out = node->as_boolean()->get();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!node->is_string()) fail(file_, node->source(), prefix_ + key + " must be a text");
            out = node->as_string()->get();
        } else {
            // TOML keeps integers and floats apart, so 443.0 is refused here as well as "443".
            if (!node->is_integer()) fail(file_, node->source(), prefix_ + key + " must be a whole number");
            int64_t v = node->as_integer()->get();
            // Checked on the 64-bit value before the cast: 70000 put straight into the uint16_t
            // port would wrap to 4464.
            if (v < range_.first || v > range_.second)
                fail(file_, node->source(),
                     prefix_ + key + " must be from " + std::to_string(range_.first) + " to " +
                         std::to_string(range_.second));
            out = static_cast<T>(v);
        }
    }
    // Integers have to be read through this form. The limits start as 0 to 0 and stay set after
    // the call, so the shorter form would test against whatever was left there.
    template <typename T>
    void get(const char *key, T &out, int64_t low, int64_t high) {
        range_ = {low, high};
        get(key, out);
    }
    // Call it after the last get: a key not yet asked for counts as unknown.
    void finish() {
        for (const auto &[key, node] : table_)
            if (!seen_.count(std::string(key.str())))
                fail(file_, node.source(), "unknown key " + prefix_ + std::string(key.str()));
    }

  private:
    const std::string &file_;
    const toml::table &table_;
    std::string prefix_;
    std::set<std::string> seen_;
    std::pair<int64_t, int64_t> range_{0, 0};
};

// Rethrows syntax errors as the same kind of text that fail() gives, with the column added, so
// callers handle one exception type.
toml::table parse(const std::string &path) {
    try {
        return toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        std::ostringstream s;
        s << path << ", line " << e.source().begin.line << ", column " << e.source().begin.column << ": "
          << e.description();
        throw std::runtime_error(s.str());
    }
}

// Null means the table is absent and its defaults stand. The name is recorded even then, and the
// pointer returned reaches into top, so top must stay alive while it is used.
const toml::table *sub(const std::string &file, const toml::table &top, const char *name, std::set<std::string> &seen) {
    seen.insert(name);
    const toml::node *n = top.get(name);
    if (n == nullptr) return nullptr;
    if (!n->is_table()) fail(file, n->source(), std::string(name) + " must be a table");
    return n->as_table();
}

}  // namespace

Config load_config(const std::string &path) {
    Config c;
    c.file = path;
    toml::table top = parse(path);
    std::set<std::string> sections;
    if (const toml::table *t = sub(path, top, "listen", sections)) {
        Section s(path, *t, "listen.");
        s.get("address", c.address);
        s.get("port", c.port, 0, 65535);  // 0: any free port, told in the log
        s.get("max_connections", c.maxConnections, 1, 65536);
        s.get("max_connections_per_peer", c.maxConnectionsPerPeer, 1, 65536);
        s.finish();
    }
    if (const toml::table *t = sub(path, top, "tls", sections)) {
        Section s(path, *t, "tls.");
        s.get("certificate", c.certificate);
        s.get("key", c.key);
        s.finish();
        // Compares emptiness only: one set and one empty gives true != false and is refused.
        // Without a [tls] table both keep their empty default, so the check can sit inside the
        // block.
        if (c.certificate.empty() != c.key.empty())
            throw std::runtime_error(path + ": tls.certificate and tls.key are given together or not at all");
    }
    if (const toml::table *t = sub(path, top, "state", sections)) {
        Section s(path, *t, "state.");
        s.get("directory", c.stateDirectory);
        s.finish();
    }
    if (const toml::table *t = sub(path, top, "sessions", sections)) {
        Section s(path, *t, "sessions.");
        // The upper limit is 604800 seconds, one week.
        s.get("idle_timeout_seconds", c.sessionTimeoutSeconds, 1, 7 * 24 * 3600);
        s.get("max_sessions", c.maxSessions, 1, 100000);
        s.finish();
    }
    if (const toml::table *t = sub(path, top, "access", sections)) {
        Section s(path, *t, "access.");
        s.get("anonymous_read", c.anonymousRead);
        s.get("metrics_anonymous", c.metricsAnonymous);
        s.get("pam_service", c.pamService);
        s.finish();
    }
    if (const toml::table *t = sub(path, top, "roles", sections)) {
        Section s(path, *t, "roles.");
        s.get("source", c.roleSource);
        s.get("operator_group", c.operatorGroup);
        s.get("administrator_group", c.administratorGroup);
        s.get("file", c.roleFile);
        s.finish();
        // Runs only when [roles] is present; otherwise the source stays "groups", which needs no
        // file.
        if (c.roleSource != "groups" && c.roleSource != "file")
            fail(path, t->source(), "roles.source must be \"groups\" or \"file\"");
        if (c.roleSource == "file" && c.roleFile.empty())
            fail(path, t->source(), "roles.source = \"file\" needs roles.file");
    }
    if (const toml::table *t = sub(path, top, "chassis", sections)) {
        Section s(path, *t, "chassis.");
        s.get("poll_milliseconds", c.pollMilliseconds, 100, 60000);
        s.finish();
    }
    if (const toml::table *t = sub(path, top, "ssdp", sections)) {
        Section s(path, *t, "ssdp.");
        s.get("enabled", c.ssdp);
        s.get("port", c.ssdpPort, 0, 65535);
        s.get("multicast", c.ssdpMulticast);
        s.finish();
    }
    // Also catches a plain key written outside a table, such as a port above [listen].
    for (const auto &[key, node] : top)
        if (!sections.count(std::string(key.str()))) fail(path, node.source(), "unknown key " + std::string(key.str()));
    // Outside the [access] block, so it covers the default too. PAM uses the service name as a
    // file name in its configuration directory, hence no slash.
    if (c.pamService.empty() || c.pamService.find('/') != std::string::npos)
        throw std::runtime_error(path + ": access.pam_service must be a plain service name");
    return c;
}

// An empty file gives an empty map. One wrong entry refuses the whole file instead of skipping
// that user.
std::map<std::string, Role> load_role_file(const std::string &path) {
    toml::table top = parse(path);
    std::map<std::string, Role> roles;
    for (const auto &[key, node] : top) {
        if (key.str() != "users" || !node.is_table()) fail(path, node.source(), "a role file holds one table [users]");
        for (const auto &[user, role] : *node.as_table()) {
            // A value that is not a string becomes empty text, matches no role and ends in the
            // same error as a misspelt one.
            std::string r = role.is_string() ? role.as_string()->get() : "";
            Role value = r == "ReadOnly"        ? Role::ReadOnly
                         : r == "Operator"      ? Role::Operator
                         : r == "Administrator" ? Role::Administrator
                                                : Role::None;
            // Names match by exact case, so "operator" is refused, and so is "None": a user
            // without a role is simply left out of the file.
            if (value == Role::None)
                fail(path, role.source(),
                     "the role of " + std::string(user.str()) +
                         " must be \"ReadOnly\", \"Operator\" or \"Administrator\"");
            roles[std::string(user.str())] = value;
        }
    }
    return roles;
}

}  // namespace velsyscfgd
