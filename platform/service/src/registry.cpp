// Handles and handed-out strings.  A handle is a number, not an address:
// the service never dereferences what a caller passes, so a garbage or a
// closed handle is simply not found.  Numbers are never reused, so a closed
// handle stays invalid even after many new ones were made.
#include <cstring>

#include "handles.h"

namespace velsyscfg {
namespace {

// Far from where heap and stack addresses usually lie, and aligned like a
// pointer, so that a handle looks like one in a debugger.
constexpr uintptr_t kHandleBase = uintptr_t{0x5C5C} << 32;

// Each thread's own shard, handed out in turn the first time it adds.
size_t homeShard(size_t shards) {
    static std::atomic<size_t> next{0};
    thread_local size_t mine = next.fetch_add(1, std::memory_order_relaxed) % shards;
    return mine;
}

// Sessions and resources this thread looked up lately, each with a share
// of its ownership; `pins` counts the Refs that borrow it now, and a pinned
// slot is never given to another handle.
struct CacheSlot {
    uintptr_t handle = 0;
    std::shared_ptr<Object> object;
    unsigned pins = 0;
};
constexpr size_t kCacheSlots = 8;
thread_local CacheSlot cache[kCacheSlots];

}  // namespace

Registry &registry() {
    // Never destroyed: calls from other libraries' destructors at exit must
    // still find a registry.
    static Registry *r = new Registry;
    return *r;
}

Registry::Shard *Registry::shardOf(uintptr_t h) {
    if (h < kHandleBase || (h - kHandleBase) % 16 != 0) return nullptr;
    return &shards_[((h - kHandleBase) >> 4) % kShards];
}

Registry::Shard &Registry::stringShard(const char *text) {
    uintptr_t a = reinterpret_cast<uintptr_t>(text) >> 4;
    return shards_[(a * 0x9E3779B97F4A7C15u) >> 58];  // the top 6 bits: one of 64
}
static_assert(sizeof(uintptr_t) == 8, "the string shards take the top 6 bits of a 64-bit product");

void *Registry::add(std::shared_ptr<Object> object) {
    size_t i = homeShard(kShards);
    Shard &s = shards_[i];
    std::lock_guard lock(s.m);
    uintptr_t h = kHandleBase + ((s.nextSerial++ * kShards + i) << 4);
    s.objects.emplace(h, std::move(object));
    return reinterpret_cast<void *>(h);
}

std::shared_ptr<Object> Registry::find(void *handle) {
    Shard *s = shardOf(reinterpret_cast<uintptr_t>(handle));
    if (!s) return nullptr;
    std::lock_guard lock(s->m);
    auto it = s->objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == s->objects.end() ? nullptr : it->second;
}

Object *Registry::findCached(void *handle, unsigned *&pin, std::shared_ptr<Object> &owned) {
    uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    pin = nullptr;
    CacheSlot &slot = cache[(h >> 4) % kCacheSlots];
    if (slot.handle == h && slot.object) {
        if (!slot.object->closed.load(std::memory_order_acquire)) {
            pin = &slot.pins;
            return slot.object.get();
        }
        if (slot.pins == 0) slot = CacheSlot{};
    }
    auto o = find(handle);
    if (!o) return nullptr;
    if (slot.pins != 0) {
        owned = std::move(o);
        return owned.get();
    }
    slot.handle = h;
    slot.object = std::move(o);
    pin = &slot.pins;
    return slot.object.get();
}

bool Registry::remove(void *handle) {
    Shard *s = shardOf(reinterpret_cast<uintptr_t>(handle));
    if (!s) return false;
    std::shared_ptr<Object> gone;  // destroyed after the lock is released
    std::lock_guard lock(s->m);
    auto it = s->objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == s->objects.end()) return false;
    gone = std::move(it->second);
    gone->closed.store(true, std::memory_order_release);
    s->objects.erase(it);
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
