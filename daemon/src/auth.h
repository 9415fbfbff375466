// Who is asking: accounts checked through PAM, roles from groups (or a role
// file), token sessions, and the per-peer slow-down of failed logins.
// Passwords are never kept; tokens only as their SHA-256.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace velsyscfgd {

struct Identity {
    std::string user;
    Role role = Role::None;
    std::string sessionId;  // empty for Basic and anonymous access
};

struct SessionInfo {
    std::string id;
    std::string user;
    Role role = Role::None;
    std::string peer;
    std::chrono::system_clock::time_point created;
};

std::string sha256_hex(const std::string &data);
std::string random_hex(size_t bytes);

class Accounts {
  public:
    explicit Accounts(const Config &config);

    // Checks a user name and password with PAM, after the peer's wait for
    // its earlier failures; the role of a valid account, Role::None when
    // refused.  Failures are logged with the user name and the peer, never
    // the password.
    Role login(const std::string &user, const std::string &password, const std::string &peer);

    // A new session for a checked account; its token is returned once and
    // kept only as a hash.  Empty when the limit of sessions is reached.
    std::optional<std::pair<SessionInfo, std::string>> open_session(const std::string &user, Role role,
                                                                    const std::string &peer);
    // The session of a token, refreshed; nullopt when unknown or idle too long.
    std::optional<Identity> session_for_token(const std::string &token);
    std::vector<SessionInfo> sessions();
    std::optional<SessionInfo> session(const std::string &id);
    bool close_session(const std::string &id);

    // The delay a peer waits before its next login is checked.
    std::chrono::milliseconds delay_for(const std::string &peer);

  private:
    Role role_of(const std::string &user);
    bool pam_check(const std::string &user, const std::string &password);
    void expire(std::chrono::steady_clock::time_point now);

    struct Session {
        SessionInfo info;
        std::string tokenHash;
        std::chrono::steady_clock::time_point lastUsed;
    };
    struct Peer {
        int failures = 0;
        std::chrono::steady_clock::time_point nextAllowed{};
        std::chrono::steady_clock::time_point lastFailure{};
    };
    struct Cached {
        Role role;
        std::chrono::steady_clock::time_point until;
    };

    const Config &config_;
    std::map<std::string, Role> roleFile_;
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;  // by id
    std::map<std::string, Peer> peers_;
    // Basic logins checked a moment ago, by a salted hash of name and
    // password, so a client that sends Basic on every request does not run
    // PAM on every one.
    std::map<std::string, Cached> basicCache_;
    std::string salt_;
};

}  // namespace velsyscfgd
