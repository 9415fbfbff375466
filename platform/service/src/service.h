// Internal interface of the system-configuration service: the value and
// property model, the simulated system, the handle registry and the state
// store.  Only the C exports (exports.cpp) leave the library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "os.h"
#include "velsyscfg.h"
#include "vantelo/bounded_input.hpp"

inline bool operator==(const VelSysCfgTimestampUTC &a, const VelSysCfgTimestampUTC &b) {
    return a.seconds == b.seconds && a.fraction == b.fraction;
}

namespace velsyscfg {

// ---- Values and properties ------------------------------------------------

// Longest text the service keeps or hands out through a caller's buffer:
// every caller buffer must hold this many characters plus the terminator.
inline constexpr size_t kMaxText = 255;

enum class Type { Int, UInt, Double, String, Timestamp, Handle };
using Value = std::variant<int32_t, uint32_t, double, std::string, VelSysCfgTimestampUTC>;

// Where a property number may be used.
enum PropertyUse : unsigned { kResource = 1, kIndexed = 2, kFilter = 4, kSystem = 8 };

struct PropertyInfo {
    int32_t id;
    const char *name;  // the enumerator without its prefix; also the key in system descriptions
    Type type;
    unsigned uses;
};

// nullptr when the service does not know the number for that use.
const PropertyInfo *findProperty(int32_t id, unsigned use);
const PropertyInfo *findPropertyByName(std::string_view name, unsigned use);

// Reads one value of the property's type from a setter's va_list.
VelSysCfgStatus readVaValue(Type type, va_list args, Value &out);
// Stores a value through a getter's untyped pointer.
void storeValue(const Value &v, void *out);
Type typeOf(const Value &v);
std::string describeValue(const Value &v);

// Copies text into a caller's buffer of kMaxText + 1 characters.
void copyToBuffer(std::string_view text, char *buffer);

// ---- Statuses --------------------------------------------------------------

std::string describeStatus(VelSysCfgStatus status);
std::optional<VelSysCfgStatus> statusByName(std::string_view name);
// The detail of the latest failure of this kind on this thread (or, when the
// thread has none, in the process): a file name and line, a refused value.
void setStatusDetail(VelSysCfgStatus status, std::string detail);
// Records the detail and returns the status, for `return fail(...)`.
VelSysCfgStatus fail(VelSysCfgStatus status, std::string detail);

// ---- The simulated system, as described ----------------------------------

struct FanSpec {
    uint32_t count = 0;
    std::vector<std::string> names;
    uint32_t minUserRpm = 0, maxUserRpm = 0, fullRpm = 0, idleRpm = 0;
    int32_t defaultMode = VelSysCfgPxiFanModesAuto;
    uint32_t defaultUserRpm = 0;
    double autoLowCelsius = 30, autoHighCelsius = 50;
};

struct SensorSpec {
    std::string name;
    double celsius = 25, swing = 0, periodSeconds = 600;
    double lowerCritical = 0, upperCritical = 70;
};

struct DeviceSpec {
    std::string name;        // resource name, unique in the system
    std::string expert;      // the expert that serves it
    std::string stateKey;    // file-name-safe key of its state file
    bool isChassis = false;
    std::map<int32_t, Value> props;
    std::map<int32_t, std::vector<Value>> indexed;
    FanSpec fans;
    std::vector<SensorSpec> sensors;
    // Non-empty: the chassis's fan settings cannot be read or written, and why.
    std::string fanSettingsUnsupported;
};

struct ExpertSpec {
    std::string name, displayName, version;
};

struct FaultSpec {
    std::string operation;               // export name
    std::string resource;                // empty: any resource, or an operation without one
    std::optional<int32_t> property;     // only this property
    VelSysCfgStatus status = VelSysCfg_InjectedFault;
    bool performs = false;               // the operation still takes effect
    std::optional<uint32_t> times;       // fires this many times, then never again
};

struct SystemSpec {
    std::string source;  // "the built-in simulated system" or the description's path
    std::vector<DeviceSpec> devices;
    std::vector<ExpertSpec> experts;
    std::vector<FaultSpec> faults;
};

SystemSpec defaultSystem();
// Parses a system description; on failure the message names the source,
// line, column and problem.
bool parseSystemDescription(std::string_view text, const std::string &source, SystemSpec &out, std::string &error);
VelSysCfgStatus loadSystemDescription(const std::string &path, SystemSpec &out);

// Builds a chassis with the defaults of the simulated chassis; the system
// description overrides what it names.
DeviceSpec makeChassis(const std::string &name, const std::string &serial);
void refreshDerivedProperties(DeviceSpec &d);
std::string stateKeyFor(std::string_view serialOrName);

// ---- The state store -------------------------------------------------------

using StateValue = std::variant<int64_t, std::string>;
using StateMap = std::map<std::string, StateValue>;

// A state file is a few lines; anything larger is not one.
inline constexpr size_t kMaxStateFileBytes = size_t{1} << 20;
// System descriptions and imported configurations.
inline constexpr size_t kMaxDescriptionBytes = vantelo::kMaxInputFileBytes;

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

// ---- The running system ----------------------------------------------------

// A resource of the system with its committed settings.  `m` guards every
// member that changes after loading.
struct Device {
    DeviceSpec spec;
    std::mutex m;
    std::string name;  // current resource name, after renames
    int32_t fanMode = VelSysCfgPxiFanModesAuto;
    uint32_t userRpm = 0;
    // What a remote station reported last, in place of the model's values.
    std::optional<std::vector<uint32_t>> reportedFanRpm;
    std::optional<bool> reportedFullSpeed;
};

class System {
public:
    System(SystemSpec s, std::string stateDir);
    SystemSpec spec;
    StateStore store;
    std::vector<std::shared_ptr<Device>> devices;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // The injected fault for this operation, if one fires now.
    std::optional<FaultSpec> fault(std::string_view operation, const Device *device,
                                   std::optional<int32_t> property = std::nullopt);
    // Brings the device's committed settings up to date with its state file
    // (caller holds device.m).
    VelSysCfgStatus refresh(Device &device);
    // Takes the committed settings from the values of a state file.
    void apply(Device &device, const StateMap &values);
    double secondsSinceStart() const;

private:
    std::mutex faultMutex_;
    std::vector<uint32_t> fired_;
};

// Live readings of a chassis at the current moment (caller holds device.m).
double temperatureNow(const System &sys, const SensorSpec &s);
bool fullSpeedActive(const System &sys, const Device &d);
uint32_t fanRpmNow(const System &sys, const Device &d, uint32_t fan);
// A resource's property as a getter sees it, committed settings and live
// readings included (caller holds d.m and has refreshed it).
std::optional<Value> liveScalar(System &sys, Device &d, int32_t id);
std::optional<std::vector<Value>> liveIndexed(System &sys, Device &d, int32_t id);

// ---- Handles -----------------------------------------------------------------

enum class Kind {
    Session, Filter, EnumResource, Resource, EnumExpert, EnumSystem, EnumComponent,
    EnumSoftwareSet, SoftwareSet, EnumDependency
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
    std::mutex m;
    std::atomic<bool> closed{false};  // set once its handle is closed
};

struct Session : Object {
    explicit Session(std::shared_ptr<System> s) : Object(Kind::Session), system(std::move(s)) {}
    std::shared_ptr<System> system;
    std::map<int32_t, Value> staged;
    uint32_t remoteTimeoutMsec = 0;
};

struct Filter : Object {
    Filter() : Object(Kind::Filter) {}
    std::map<int32_t, Value> props;
};

struct Resource : Object {
    Resource(std::shared_ptr<System> s, std::shared_ptr<Device> d)
        : Object(Kind::Resource), system(std::move(s)), device(std::move(d)) {}
    std::shared_ptr<System> system;
    std::shared_ptr<Device> device;
    std::map<int32_t, Value> staged;
};

// Every enumeration: a position over a fixed list.
struct Enumerator : Object {
    using Object::Object;
    size_t position = 0;
    virtual size_t count() const = 0;
};

struct ResourceEnum : Enumerator {
    ResourceEnum(void *sessionHandle, std::shared_ptr<System> s)
        : Enumerator(Kind::EnumResource), session(sessionHandle), system(std::move(s)) {}
    void *session;  // the handle of the session that made it
    std::shared_ptr<System> system;
    std::vector<std::shared_ptr<Device>> items;
    size_t count() const override { return items.size(); }
};

// Experts, systems and software components: rows of text columns.
struct TextEnum : Enumerator {
    using Enumerator::Enumerator;
    std::vector<std::vector<std::string>> rows;
    size_t count() const override { return rows.size(); }
};

// What a lookup gives: the object, kept alive until the Ref goes, either
// by a share of its ownership or by a pin on this thread's cache of it.
template <class T> class Ref {
public:
    Ref() = default;
    explicit Ref(std::shared_ptr<T> owned) : p_(owned.get()), owned_(std::move(owned)) {}
    Ref(T *borrowed, unsigned *pin) : p_(borrowed), pin_(pin) { ++*pin_; }
    Ref(Ref &&o) noexcept : p_(o.p_), owned_(std::move(o.owned_)), pin_(o.pin_) { o.p_ = nullptr, o.pin_ = nullptr; }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref &operator=(Ref &&) = delete;
    ~Ref() {
        if (pin_) --*pin_;
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
    std::shared_ptr<T> owned_;
    unsigned *pin_ = nullptr;
};

// Handles in shards: each thread adds to a shard of its own, so that the
// handles threads make and close never meet on a lock or a cache line.  A
// handle's number says its shard.
class Registry {
public:
    void *add(std::shared_ptr<Object> object);
    std::shared_ptr<Object> find(void *handle);
    // For handles that many threads use at once (sessions, resources): a
    // lookup that usually touches nothing shared, not even the object's
    // reference count, through a small cache per thread.
    template <class T> Ref<T> find(void *handle, Kind kind) {
        if (kind == Kind::Session || kind == Kind::Resource) {
            unsigned *pin = nullptr;
            std::shared_ptr<Object> owned;
            Object *o = findCached(handle, pin, owned);
            if (!o || o->kind != kind) return {};
            return pin ? Ref<T>(static_cast<T *>(o), pin) : Ref<T>(std::static_pointer_cast<T>(std::move(owned)));
        }
        auto o = find(handle);
        return o && o->kind == kind ? Ref<T>(std::static_pointer_cast<T>(std::move(o))) : Ref<T>();
    }
    bool remove(void *handle);
    // Strings handed to callers, given back through VelSysCfgFreeDetailedString.
    char *newString(std::string_view text);
    bool freeString(char *text);

private:
    static constexpr size_t kShards = 64;
    struct alignas(64) Shard {
        std::mutex m;
        std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
        std::unordered_map<uintptr_t, std::unique_ptr<char[]>> strings;
        uintptr_t nextSerial = 1;
    };
    Shard *shardOf(uintptr_t handle);
    Shard &stringShard(const char *text);
    // The object if the handle is open: borrowed from the cache (`pin` set)
    // or, when its slot is pinned for another handle, in `owned`.
    Object *findCached(void *handle, unsigned *&pin, std::shared_ptr<Object> &owned);

    Shard shards_[kShards];
};

Registry &registry();

}  // namespace velsyscfg
