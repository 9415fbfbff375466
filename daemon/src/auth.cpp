/*
 * Checks user names and passwords through PAM, gives each user a role, and keeps the sessions that
 * follow. A login first tries a short-lived cache of successful logins, then waits for its peer's
 * turn, and only then asks PAM and looks up the role. Opening a session is a separate step that
 * hands out a token; later requests present that token and get the user and role back. One mutex
 * guards the cache, the failure records and the sessions, and login releases it while it sleeps or
 * waits for PAM.
 */
#include "auth.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include "log.h"

namespace velsyscfgd {

namespace {

using Clock = std::chrono::steady_clock;

// Failed logins: no wait for the first two, then 1 s doubling to 30 s;
// a peer's count is forgotten after 15 minutes without failure.
constexpr int freeFailures = 2;
constexpr auto firstDelay = std::chrono::milliseconds(1000);
constexpr auto longestDelay = std::chrono::milliseconds(30000);
constexpr auto forgetAfter = std::chrono::minutes(15);
constexpr auto basicCacheTime = std::chrono::seconds(30);
// Bounds user names, passwords and session tokens alike, before anything is hashed or passed on.
constexpr size_t maxCredentialBytes = 1024;

// Borrows the password's characters, so the string behind it must outlive the PAM transaction.
struct Conversation {
    const char *password;
};

// PAM calls this back for its prompts. Every prompt, echoed or not, is answered with the password,
// since the user name was already given to pam_start. PAM frees the answers, so they must come
// from calloc and strdup; calloc also leaves null answers for messages that only inform.
int converse(int count, const struct pam_message **messages, struct pam_response **responses, void *data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto *reply = static_cast<pam_response *>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (reply == nullptr) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            reply[i].resp = strdup(static_cast<Conversation *>(data)->password);
            if (reply[i].resp == nullptr) {
                // Earlier entries may be null where the message was no prompt; free accepts that.
                for (int j = 0; j < i; ++j) free(reply[j].resp);
                free(reply);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = reply;
    return PAM_SUCCESS;
}

}  // namespace

namespace {
// Gives two digits a byte, high half first: 0x3f yields 3 and then 15, so "3f".
std::string lower_hex(const unsigned char *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
}  // namespace

std::string sha256_hex(const std::string &data) {
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), digest);
    return lower_hex(digest, sizeof digest);
}

// The argument counts bytes, not characters: random_hex(8) returns 16 digits. Throws instead of
// returning something predictable when the generator fails.
std::string random_hex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (gnutls_rnd(GNUTLS_RND_KEY, raw.data(), raw.size()) != 0)
        throw std::runtime_error("no random numbers from GnuTLS");
    return lower_hex(raw.data(), raw.size());
}

// The salt is drawn anew for each object, so cache keys from one run mean nothing in another.
Accounts::Accounts(const Config &config) : config_(config), salt_(random_hex(16)) {
    if (config.roleSource == "file") roleFile_ = load_role_file(config.roleFile);
}

bool Accounts::pam_check(const std::string &user, const std::string &password) {
    Conversation data{password.c_str()};
    struct pam_conv conv = {converse, &data};
    pam_handle_t *handle = nullptr;
    int rc = pam_start(config_.pamService.c_str(), user.c_str(), &conv, &handle);
    if (rc != PAM_SUCCESS) {
        log_line("PAM cannot start for service " + config_.pamService + ": " + pam_strerror(handle, rc));
        return false;
    }
    // The daemon slows failures per peer itself (login below); PAM's own
    // fixed delay after a failure would only hold this connection's thread.
    void (*noDelay)(int, unsigned, void *) = [](int, unsigned, void *) {};
    pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void *>(noDelay));
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A correct password is not enough: the account itself must also be usable, so an expired one
    // fails here.
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT);
    pam_end(handle, rc);
    return rc == PAM_SUCCESS;
}

// Any user who cannot be resolved, or who matches no configured group or file entry, ends as
// ReadOnly. It is called only after the password was accepted, so None is not used here.
Role Accounts::role_of(const std::string &user) {
    if (config_.roleSource == "file") {
        auto it = roleFile_.find(user);
        return it == roleFile_.end() ? Role::ReadOnly : it->second;
    }
    struct passwd pw {
    }, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return Role::ReadOnly;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, getgrouplist fails and puts the needed number in count, so one
    // retry with that size follows.
    if (getgrouplist(user.c_str(), pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user.c_str(), pw.pw_gid, groups.data(), &count) < 0) return Role::ReadOnly;
    }
    groups.resize(static_cast<size_t>(count));
    Role role = Role::ReadOnly;
    for (gid_t g : groups) {
        struct group gr {
        }, *gf = nullptr;
        std::vector<char> gb(16384);
        if (getgrgid_r(g, &gr, gb.data(), gb.size(), &gf) != 0 || gf == nullptr) continue;
        // Groups come in no useful order, so the highest match must win: the comparison below
        // keeps a later operator group from lowering an Administrator.
        if (config_.administratorGroup == gf->gr_name)
            role = Role::Administrator;
        else if (config_.operatorGroup == gf->gr_name && role < Role::Operator)
            role = Role::Operator;
    }
    return role;
}

// Only reports the wait and claims no slot, unlike login. A remainder below one millisecond is cut
// to 0.
std::chrono::milliseconds Accounts::delay_for(const std::string &peer) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return std::chrono::milliseconds(0);
    auto wait = it->second.nextAllowed - Clock::now();
    return wait.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(wait)
                            : std::chrono::milliseconds(0);
}

namespace {
// With 2 failures the wait is 1 s, with 3 it is 2 s, with 6 it is 16 s. From 7 on the shift stays
// at 5, giving 32 s, which is cut to 30 s; without that bound a long run of failures would
// overflow the shift.
std::chrono::milliseconds wait_after(int failures) {
    if (failures < freeFailures) return std::chrono::milliseconds(0);
    return std::min(longestDelay, firstDelay * (1 << std::min(failures - freeFailures, 5)));
}
}  // namespace

Role Accounts::login(const std::string &user, const std::string &password, const std::string &peer) {
    // A NUL would cut the password short in PAM's C strings and blur the separator in the cache
    // key below. Such input counts as no failure for the peer.
    if (user.empty() || user.size() > maxCredentialBytes || password.size() > maxCredentialBytes ||
        user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
        log_line("login refused for a malformed user name or password from " + peer);
        return Role::None;
    }
    // The NUL keeps the pairs "ab", "c" and "a", "bc" from sharing a key.
    std::string cacheKey = sha256_hex(salt_ + user + '\0' + password);
    Clock::time_point start;
    {
        std::lock_guard lock(mutex_);
        Clock::time_point now = Clock::now();
        auto cached = basicCache_.find(cacheKey);
        if (cached != basicCache_.end()) {
            // A hit skips PAM and the peer's wait, so a changed password or role can take up to 30
            // s to show.
            if (cached->second.until > now) return cached->second.role;
            basicCache_.erase(cached);
        }
        // Each attempt takes this peer's next free slot, so parallel
        // connections from one peer wait one after another, while other
        // peers are not held up at all.
        Peer &p = peers_[peer];
        if (p.failures > 0 && now - p.lastFailure > forgetAfter) p = Peer{};
        start = std::max(now, p.nextAllowed);
        // With 3 failures and a free slot now, two parallel attempts start at 0 s and 2 s, and the
        // next may start at 4 s.
        p.nextAllowed = start + wait_after(p.failures);
    }
    std::this_thread::sleep_until(start);
    bool ok = pam_check(user, password);
    Role role = ok ? role_of(user) : Role::None;
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    // Looked up afresh, because another thread may have erased or reset the entry while the mutex
    // was released.
    Peer &p = peers_[peer];
    if (ok) {
        p = Peer{};
        if (basicCache_.size() > 4096) basicCache_.clear();
        basicCache_[cacheKey] = Cached{role, now + basicCacheTime};
        return role;
    }
    ++p.failures;
    p.lastFailure = now;
    auto wait = wait_after(p.failures);
    // Taking the later time keeps slots already claimed by waiting connections from being handed
    // out again.
    p.nextAllowed = std::max(p.nextAllowed, now + wait);
    log_line("login failed for user \"" + printable(user) + "\" from " + peer + " (failure " +
             std::to_string(p.failures) + "; the next attempt from there waits " + std::to_string(wait.count()) +
             " ms)");
    if (peers_.size() > 65536) {
        for (auto it = peers_.begin(); it != peers_.end();)
            it = now - it->second.lastFailure > forgetAfter ? peers_.erase(it) : std::next(it);
    }
    return Role::None;
}

// The caller must hold mutex_. Callers run this before they count or look up sessions, so an idle
// one is never returned or counted against the limit.
void Accounts::expire(Clock::time_point now) {
    auto idle = std::chrono::seconds(config_.sessionTimeoutSeconds);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastUsed > idle) {
            log_line("session " + it->first + " of " + it->second.info.user + " expired");
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<std::pair<SessionInfo, std::string>> Accounts::open_session(const std::string &user, Role role,
                                                                          const std::string &peer) {
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    expire(now);
    if (sessions_.size() >= static_cast<size_t>(config_.maxSessions)) return std::nullopt;
    Session s;
    s.info.id = random_hex(8);
    s.info.user = user;
    s.info.role = role;
    s.info.peer = peer;
    s.info.created = std::chrono::system_clock::now();
    // The token leaves only through the return value; the session keeps just its hash. The id is a
    // separate random value, so it can appear in logs and listings without revealing the token.
    std::string token = random_hex(32);
    s.tokenHash = sha256_hex(token);
    s.lastUsed = now;
    sessions_[s.info.id] = s;
    log_line("session " + s.info.id + " opened for " + printable(user) + " (" + role_name(role) + ") from " + peer);
    return std::make_pair(s.info, token);
}

std::optional<Identity> Accounts::session_for_token(const std::string &token) {
    if (token.empty() || token.size() > maxCredentialBytes) return std::nullopt;
    std::string hash = sha256_hex(token);
    std::lock_guard lock(mutex_);
    Clock::time_point now = Clock::now();
    expire(now);
    for (auto &[id, s] : sessions_) {
        // The sizes must match first, as gnutls_memcmp reads that many bytes from both. Its
        // running time does not depend on where the hashes differ.
        if (s.tokenHash.size() == hash.size() && gnutls_memcmp(s.tokenHash.data(), hash.data(), hash.size()) == 0) {
            // Only presenting the token renews the idle time; listing or looking up a session does
            // not.
            s.lastUsed = now;
            return Identity{s.info.user, s.info.role, id};
        }
    }
    return std::nullopt;
}

std::vector<SessionInfo> Accounts::sessions() {
    std::lock_guard lock(mutex_);
    expire(Clock::now());
    std::vector<SessionInfo> all;
    for (const auto &[id, s] : sessions_) all.push_back(s.info);
    return all;
}

std::optional<SessionInfo> Accounts::session(const std::string &id) {
    std::lock_guard lock(mutex_);
    expire(Clock::now());
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.info;
}

// Returns false for an unknown id, including a session that has already expired and been removed.
bool Accounts::close_session(const std::string &id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    log_line("session " + id + " of " + printable(it->second.info.user) + " closed");
    sessions_.erase(it);
    return true;
}

}  // namespace velsyscfgd
