// Handles and handed-out strings.  A handle is a number, not an address:
// the service never dereferences what a caller passes, so a garbage or a
// closed handle is simply not found.  Numbers are never reused, so a closed
// handle stays invalid even after many new ones were made.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "handles.h"

namespace velsyscfg {
namespace {

// Far from where heap and stack addresses usually lie, and aligned like a
// pointer, so that a handle looks like one in a debugger.  Above the base,
// in steps of 16: the generation, the slot and the shard.
constexpr uintptr_t kHandleBase = uintptr_t{0x5C5C} << 32;
constexpr unsigned kShardBits = 6, kSlotBits = 26, kGenerationBits = 27;
constexpr uint32_t kMaxSlots = uint32_t{1} << kSlotBits;
constexpr uint32_t kLastGeneration = (uint32_t{1} << kGenerationBits) - 1;
static_assert(sizeof(uintptr_t) == 8, "handles and the string shards take 64-bit numbers");
static_assert(kShardBits + kSlotBits + kGenerationBits + 4 < 64, "a handle's number fits above the base");

uintptr_t numberOf(uint32_t generation, uint32_t slot, size_t shard) {
    uint64_t payload = uint64_t{generation} << (kSlotBits + kShardBits) | uint64_t{slot} << kShardBits | shard;
    return kHandleBase + (payload << 4);
}

// Sessions, resources and enumerations this thread looked up lately, each
// with a share of its ownership; `pins` counts the Refs that borrow it now,
// and a pinned slot is never given to another handle.  The one least
// recently used makes room, so a session and its enumeration stay while
// the resources they hand out come and go.
struct CacheSlot {
    uintptr_t handle = 0;
    std::shared_ptr<Object> object;
    unsigned pins = 0;
    uint64_t used = 0;
};
constexpr size_t kCacheSlots = 8;
constexpr size_t kNoShard = ~size_t{0};
// Everything a thread keeps, in one place: one look-up of the thread's
// storage per call.
struct ThreadState {
    CacheSlot cache[kCacheSlots];
    CacheSlot *last = nullptr;  // the slot of the last hit: a thread uses one resource for several calls
    uint64_t tick = 0;
    size_t home = kNoShard;  // its shard, handed out in turn the first time it adds
};
// A plain pointer, so that reaching it needs no check of the thread's
// initialisation; the state itself is made the first time and given back
// when the thread ends.
thread_local ThreadState *mine = nullptr;
struct Reaper {
    ThreadState *state = nullptr;
    ~Reaper() {
        mine = nullptr;
#if defined(_WIN32)
        // With mingw-w64's emulated thread storage, taking the cached
        // objects apart inside a thread's exit crashed that exit now and
        // then (and, at the process's end, hung it in the debugger wine
        // starts): what a Windows thread cached stays until the process
        // ends, at most kCacheSlots objects a thread.
        state = nullptr;
#else
        delete state;
#endif
    }
};
thread_local Reaper reaper;
// Not inlined, so that a call takes the thread's storage once: inlined, its
// address is taken again at every use, each time a call into the dynamic
// loader in a shared library.
[[gnu::noinline]] ThreadState &threadState() {
    if (ThreadState *t = mine) return *t;
    auto made = std::make_unique<ThreadState>();
    reaper.state = made.get();
    return *(mine = made.release());
}

// The slot to fill: a free one, else the least recently used one not
// pinned; nullptr when every one is pinned.
CacheSlot *roomIn(ThreadState &t) {
    CacheSlot *room = nullptr;
    for (CacheSlot &slot : t.cache)
        if (slot.pins == 0 && (!room || slot.used < room->used)) room = &slot;
    return room;
}

}  // namespace

Registry &registry() {
    // Never destroyed: calls from other libraries' destructors at exit must
    // still find a registry.
    static Registry *r = new Registry;
    return *r;
}

bool Registry::place(void *handle, Place &at) {
    uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if (h < kHandleBase || (h - kHandleBase) % 16 != 0) return false;
    uint64_t payload = (h - kHandleBase) >> 4;
    at.shard = &shards_[payload & (kShards - 1)];
    at.slot = static_cast<uint32_t>(payload >> kShardBits) & (kMaxSlots - 1);
    at.generation = static_cast<uint32_t>(payload >> (kShardBits + kSlotBits));
    return at.generation != 0 && at.generation <= kLastGeneration;
}

Registry::Shard &Registry::stringShard(const char *text) {
    uintptr_t a = reinterpret_cast<uintptr_t>(text) >> 4;
    return shards_[(a * 0x9E3779B97F4A7C15u) >> 58];  // the top 6 bits: one of 64
}

void *Registry::add(std::shared_ptr<Object> object) {
    static std::atomic<size_t> next{0};
    ThreadState &t = threadState();
    if (t.home == kNoShard) t.home = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    const bool cache = cachedKind(object->kind);
    std::shared_ptr<Object> cached = cache ? object : nullptr;
    Shard &s = shards_[t.home];
    uintptr_t h;
    {
        std::lock_guard lock(s.m);
        uint32_t slot;
        if (!s.free.empty()) {
            slot = s.free.back();
            s.free.pop_back();
            ++s.slots[slot].generation;
        } else {
            if (s.slots.size() >= kMaxSlots) throw std::bad_alloc();
            // First, so that a failure changes nothing.
            if (s.free.capacity() <= s.slots.size()) s.free.reserve(std::max<size_t>(64, 2 * s.slots.size()));
            slot = static_cast<uint32_t>(s.slots.size());
            s.slots.push_back(Slot{1, nullptr});
        }
        s.slots[slot].object = std::move(object);
        h = numberOf(s.slots[slot].generation, slot, t.home);
    }
    // The thread that makes a session, an enumeration or a resource nearly
    // always uses it next.
    if (CacheSlot *room = cache ? roomIn(t) : nullptr) {
        room->handle = h;
        room->object = std::move(cached);
        room->used = ++t.tick;
        t.last = room;
    }
    return reinterpret_cast<void *>(h);
}

std::shared_ptr<Object> Registry::find(void *handle) {
    Place at;
    if (!place(handle, at)) return nullptr;
    std::lock_guard lock(at.shard->m);
    if (at.slot >= at.shard->slots.size()) return nullptr;
    const Slot &slot = at.shard->slots[at.slot];
    return slot.generation == at.generation ? slot.object : nullptr;
}

Object *Registry::findCached(void *handle, unsigned *&pin, std::shared_ptr<Object> &owned) {
    uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    pin = nullptr;
    ThreadState &t = threadState();
    CacheSlot *hit = t.last && t.last->handle == h ? t.last : nullptr;
    for (size_t i = 0; !hit && i < kCacheSlots; ++i)
        if (t.cache[i].handle == h) hit = &t.cache[i];
    if (hit && hit->object) {
        if (!hit->object->closed.load(std::memory_order_acquire)) {
            hit->used = ++t.tick;
            t.last = hit;
            pin = &hit->pins;
            return hit->object.get();
        }
        if (hit->pins == 0) *hit = CacheSlot{};
    }
    auto o = find(handle);
    if (!o) return nullptr;
    CacheSlot *room = roomIn(t);
    if (!room) {
        owned = std::move(o);
        return owned.get();
    }
    room->handle = h;
    room->object = std::move(o);
    room->used = ++t.tick;
    t.last = room;
    pin = &room->pins;
    return room->object.get();
}

bool Registry::remove(void *handle) {
    Place at;
    if (!place(handle, at)) return false;
    std::shared_ptr<Object> gone;  // destroyed after the lock is released
    std::lock_guard lock(at.shard->m);
    if (at.slot >= at.shard->slots.size()) return false;
    Slot &slot = at.shard->slots[at.slot];
    if (slot.generation != at.generation || !slot.object) return false;
    gone = std::move(slot.object);
    gone->closed.store(true, std::memory_order_release);
    if (slot.generation < kLastGeneration) at.shard->free.push_back(at.slot);
    return true;
}

char *Registry::newString(std::string_view text) {
    auto buf = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buf.get(), text.data(), text.size());
    buf[text.size()] = '\0';
    char *p = buf.get();
    Shard &s = stringShard(p);
    std::lock_guard lock(s.m);
    s.strings.emplace(reinterpret_cast<uintptr_t>(p), std::move(buf));
    return p;
}

bool Registry::freeString(char *text) {
    std::unique_ptr<char[]> gone;
    Shard &s = stringShard(text);
    std::lock_guard lock(s.m);
    auto it = s.strings.find(reinterpret_cast<uintptr_t>(text));
    if (it == s.strings.end()) return false;
    gone = std::move(it->second);
    s.strings.erase(it);
    return true;
}

}  // namespace velsyscfg
