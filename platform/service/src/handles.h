// Handles: the objects behind the handles callers hold, and the registry
// that maps one to the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system.h"
#include "value.h"

namespace velsyscfg {

enum class Kind {
    Session,
    Filter,
    EnumResource,
    Resource,
    EnumExpert,
    EnumSystem,
    EnumComponent,
    EnumSoftwareSet,
    SoftwareSet,
    EnumDependency
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
    std::atomic<bool> closed{false};  // set once its handle is closed; beside `kind`, where it takes no room
    std::mutex m;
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

// A system's devices live as long as the system, so a share of the system
// keeps a resource's device too.  A discovery makes one for every chassis
// and most are only read, so what a handle stages is made when it first
// stages something.
struct Resource : Object {
    using Staged = std::map<int32_t, Value>;
    Resource(std::shared_ptr<System> s, Device *d) : Object(Kind::Resource), system(std::move(s)), device(d) {}
    std::shared_ptr<System> system;
    Device *device;
    std::unique_ptr<Staged> staged;  // under m; null while nothing is staged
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
    std::vector<Device *> items;  // the system's, kept by `system`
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
template <class T>
class Ref {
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
// handle's number says its shard and its slot there.
class Registry {
  public:
    void *add(std::shared_ptr<Object> object);
    std::shared_ptr<Object> find(void *handle);
    // For handles that many threads use at once (sessions, resources) and
    // the enumeration a thread walks through: a lookup that usually touches
    // nothing shared, not even the object's reference count, through a
    // small cache per thread.
    static constexpr bool cachedKind(Kind kind) {
        return kind == Kind::Session || kind == Kind::Resource || kind == Kind::EnumResource;
    }
    template <class T>
    Ref<T> find(void *handle, Kind kind) {
        if (cachedKind(kind)) {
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
    // A slot holds one open handle at a time.  Each handle it holds has the
    // next generation, and a slot whose generations are used up is never
    // handed out again, so no two handles ever have the same number.
    struct Slot {
        uint32_t generation = 0;         // of the handle it holds or held last
        std::shared_ptr<Object> object;  // null while free
    };
    struct alignas(64) Shard {
        std::mutex m;
        std::vector<Slot> slots;
        std::vector<uint32_t> free;  // room for every slot, so a close never allocates
        std::unordered_map<uintptr_t, std::unique_ptr<char[]>> strings;
    };
    // The slot a handle's number names, if it is a handle's number at all.
    struct Place {
        Shard *shard;
        uint32_t slot, generation;
    };
    bool place(void *handle, Place &at);
    Shard &stringShard(const char *text);
    // The object if the handle is open: borrowed from the cache (`pin` set)
    // or, when every slot there is pinned, in `owned`.
    Object *findCached(void *handle, unsigned *&pin, std::shared_ptr<Object> &owned);

    Shard shards_[kShards];
};

Registry &registry();

}  // namespace velsyscfg
