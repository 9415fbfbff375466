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
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os.h"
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

class StateStore {
public:
    explicit StateStore(std::string dir) : dir_(std::move(dir)) {}
    const std::string &dir() const { return dir_; }

    // Current committed values of a key (empty when nothing was saved).  A
    // file that cannot be read is moved aside, logged, and reads as empty.
    // `changed` is false when the file is still the one read last time.
    VelSysCfgStatus read(const std::string &key, StateMap &values, bool &changed);
    // Read-modify-write under the key's file lock: `change` gets the current
    // values and edits them; the result is then written durably.
    VelSysCfgStatus update(const std::string &key, const std::function<void(StateMap &)> &change);
    // The same for several keys (each at most once): every file is written
    // and synced before the first one replaces its old version, so a failure
    // on the way changes nothing.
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
        os::File lock;          // the key's lock file, kept open
        os::File file;          // the version read or written last, kept open (see os::FileIdentity)
        os::FileIdentity id;
        bool known = false;     // `id` and `values` describe the file as it was last seen
        bool exists = false;
        StateMap values;
    };
    Entry &entry(const std::string &key);
    // The state directory's descriptor, opened once it exists.
    VelSysCfgStatus directory(bool create, os::Handle &dir);
    // The key's current values (caller holds e.m); a file that cannot be
    // read is set aside.
    VelSysCfgStatus current(Entry &e, const std::string &key, os::Handle dir, bool &changed);
    VelSysCfgStatus setAside(Entry &e, const std::string &key, os::Handle dir, const std::string &problem);
    void logAt(os::Handle dir, const std::string &line);

    std::string dir_;
    std::mutex dirMutex_;  // after any Entry::m; held only to open the directory
    os::File dirFile_;
    std::atomic<os::Handle> dirHandle_{os::kNoHandle};
    std::mutex entriesMutex_;  // held only to find or add an entry
    std::map<std::string, std::unique_ptr<Entry>> entries_;
};

// VELSYSCFG_STATE_DIR, else $XDG_STATE_HOME/velsyscfg, else
// ~/.local/state/velsyscfg; empty when none of them can be found.
inline std::string defaultStateDir() { return os::defaultStateDir(); }

}  // namespace velsyscfg
