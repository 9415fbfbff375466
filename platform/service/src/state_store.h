// The state store: one small file of committed settings per key, read and
// written under that key's file lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "os.h"
#include "value.h"
#include "velsyscfg.h"

namespace velsyscfg {

using StateValue = std::variant<int64_t, std::string>;
using StateMap = std::map<std::string, StateValue>;

// A state file is a few lines; anything larger is not one.
inline constexpr size_t kMaxStateFileBytes = size_t{1} << 20;

// Parses a state file; false with a message (line and problem) when it is
// not one.
bool parseStateFile(std::string_view text, StateMap &out, std::string &error);
std::string formatStateFile(const StateMap &values);

// One edit of one key's values, for StateStore::update.
struct StateChange {
    std::string key;
    std::function<void(StateMap &)> change;
};

// Where the settings are kept when not in the state directory: a remote
// station's service.  Keys and values are those of the state files.
struct Device;
class StateBackend {
  public:
    virtual ~StateBackend() = default;
    virtual VelSysCfgStatus read(const std::string &key, StateMap &values) = 0;
    virtual VelSysCfgStatus update(std::vector<StateChange> &changes) = 0;
    // Takes the device's live readings from their source (caller holds d.m).
    virtual VelSysCfgStatus refreshReadings(Device &d) = 0;
    virtual std::optional<Value> systemProperty(int32_t id) = 0;
    virtual void setTimeout(uint32_t msec) = 0;
    virtual std::string where() const = 0;
};

class StateStore {
  public:
    // Set once, before the system is shared: the settings live there.
    std::shared_ptr<StateBackend> backend;

    // The lock wait comes from VELSYSCFG_LOCK_WAIT (seconds), else kDefaultLockWaitMs.
    explicit StateStore(std::string dir);
    const std::string &dir() const { return dir_; }

    // How long a save waits for another program's lock before it gives up.
    static constexpr int kDefaultLockWaitMs = 5000;
    // State files and lock files kept open between calls, at most: beyond
    // that the least recently used are closed (and read again when next
    // needed), so thousands of resources never exhaust the open-file limit.
    static constexpr size_t kMaxKeptEntries = 128;

    // The key's file name of an earlier version, read while the key's own
    // file does not exist yet; the first save replaces it.  An empty one
    // says the key has none, whatever legacyKeyOf would say.
    void addLegacyKey(const std::string &key, const std::string &legacyKey);
    // The earlier names of keys that were not given one by addLegacyKey,
    // asked only once a key is first used, so that thousands of resources
    // cost nothing at start: a key's earlier name, or an empty text.  Set
    // once, before the store is shared.
    std::function<std::string(std::string_view key)> legacyKeyOf;

    // Current committed values of a key (empty when nothing was saved).  A
    // file that is not a state file is set aside under the key's lock,
    // logged, and reads as empty; one that cannot be read at all (no
    // permission, the directory unusable) is VelSysCfg_StateUnreadable.
    // `changed` is false only when the file is still the one read last time;
    // a key with no file may say true at every read (its values are then
    // always empty).
    VelSysCfgStatus read(const std::string &key, StateMap &values, bool &changed);
    // Read-modify-write under the key's file lock: `change` gets the current
    // values and edits them; the result is then written durably.
    VelSysCfgStatus update(const std::string &key, const std::function<void(StateMap &)> &change);
    // The same for several keys (each at most once): every file is written
    // and synced before the first one replaces its old version, and the
    // renames run with the ending signals held back, so a failure or a
    // signal on the way changes nothing or everything.
    VelSysCfgStatus update(std::vector<StateChange> changes);
    // Appends one line, with a time stamp, to the service's log file.
    void log(const std::string &line);
    std::string pathFor(const std::string &key) const;

  private:
    // What this process knows of one key's file.  `m` serialises the
    // process's reads and saves of that key only, so a save of one chassis
    // never holds up another's.
    struct Entry {
        std::mutex m;
        std::string legacy;  // the key's file name of an earlier version, if any
        os::File lock;       // the key's lock file, kept open
        os::File file;       // the version read or written last, kept open (see os::FileIdentity)
        os::FileIdentity id;
        bool known = false;  // `id` and `values` describe the file as it was last seen
        bool exists = false;
        bool fromLegacy = false;  // `id` is the legacy file's
        bool counted = false;     // counts against kMaxKeptEntries
        StateMap values;
    };
    Entry &entry(const std::string &key);
    // The state directory's descriptor, opened once it exists.
    VelSysCfgStatus directory(bool create, os::Handle &dir, std::string *refused = nullptr);
    // The key's current values (caller holds e.m); a file that is not a
    // state file is set aside, under the key's lock unless `locked` says
    // the caller holds it already.
    VelSysCfgStatus current(Entry &e, const std::string &key, os::Handle dir, bool locked, bool &changed);
    VelSysCfgStatus setAside(Entry &e, const std::string &key, const std::string &name, os::Handle dir,
                             const os::FileIdentity &judged, bool locked, const std::string &problem);
    // The key's file lock, with the store's lock shared (caller holds e.m).
    VelSysCfgStatus lockKey(Entry &e, const std::string &key, os::Handle dir);
    void unlockKey(Entry &e);
    VelSysCfgStatus lockStore(os::Handle dir, os::LockMode mode);
    void unlockStore(os::LockMode mode);
    VelSysCfgStatus lockFailed(os::LockStatus st, const std::string &path, const std::string &holder,
                               const std::string &error);
    // Whether the files of `key` and `legacyKey` (when not empty) are known
    // to be missing from the directory without a look-up of their own
    // (caller holds an entry's m).
    void knownMissing(os::Handle dir, std::string_view key, std::string_view legacyKey, bool &missing,
                      bool &legacyMissing);
    // Whether the listing shows neither of the key's files (caller holds
    // no entry's m).
    bool listedAbsent(os::Handle dir, const std::string &key);
    // The listing brought up to date with the directory, `counted` as a
    // look-up; whether it is valid (caller holds listing_.m).
    bool listingValid(os::Handle dir, bool counted);
    bool listed(std::string_view key) const;  // caller holds listing_.m
    // Counts e's open files against the budget and closes others' beyond it.
    void kept(Entry &e);
    void forget(Entry &e);
    void logAt(os::Handle dir, const std::string &line);

    std::string dir_;
    int lockWaitMs_ = kDefaultLockWaitMs;
    std::mutex dirMutex_;  // after any Entry::m; held only to open the directory
    os::File dirFile_;
    std::atomic<os::Handle> dirHandle_{os::kNoHandle};
    std::mutex entriesMutex_;  // held only to find or add an entry, or a key's earlier name
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;  // one per resource: thousands
    std::unordered_map<std::string, std::string> legacyKeys_;          // addLegacyKey's, under entriesMutex_
    // A new entry's earlier name (caller holds entriesMutex_).
    std::string legacyFor(const std::string &key) const;
    std::atomic<size_t> keptEntries_{0};
    // The directory's names as of its change stamp, for a process that
    // reads many keys (a listing of thousands of chassis, most with no file
    // yet): each read then checks the stamp, one look at the open
    // directory, instead of looking up two names that are not there.  Any
    // entry added, removed or renamed since, by any program, changes the
    // stamp and the names are looked up one by one again until it settles.
    // Taken after any Entry::m, and before entriesMutex_ where both are held.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    struct Listing {
        std::mutex m;
        int stamped = -1;  // entriesStamped, once asked
        size_t lookups = 0;
        bool valid = false;  // `names` is what the directory held at `stamp`
        os::DirStamp stamp;
        bool tried = false;  // a listing was taken at `triedAt` (not twice for one stamp)
        os::DirStamp triedAt;
        // The keys whose state files (`key`.toml) the directory held.
        std::unordered_set<std::string, KeyHash, std::equal_to<>> keys;
        // A bit per key in `keys` at a place taken from its last bytes, so
        // that most keys that are not there are told so without hashing
        // them whole (a directory holds a few files, a system thousands).
        static constexpr size_t kMaskBits = 4096;
        uint64_t mask[kMaskBits / 64] = {};
        static size_t maskBit(std::string_view key) noexcept;
    } listing_;
    // The store's own lock among processes: shared by saves of one key,
    // exclusive for saves of several, which then need no lock per key (and
    // no open file per key).  `storeGate_` orders this process's threads
    // the same way; the file lock is taken by the first shared holder and
    // let go by the last.
    std::shared_mutex storeGate_;
    std::mutex storeLockMutex_;
    size_t storeSharers_ = 0;
    os::File storeLock_;
};

// VELSYSCFG_STATE_DIR, else $XDG_STATE_HOME/velsyscfg, else
// ~/.local/state/velsyscfg; empty when none of them can be found.
inline std::string defaultStateDir() { return os::defaultStateDir(); }

}  // namespace velsyscfg
