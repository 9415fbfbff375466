#include "resources.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "closed_pipes.hpp"
#include "quornrte.h"
#include "report_file.hpp"
#include "reports.hpp"

namespace quornrte {

namespace {

// The acquisition order, without a counter that every report of every
// thread would write (one cache line passed from core to core: measured, it
// held all threads together to the rate of one).  The monotonic clock orders
// acquires as such a counter would: within a thread each stamp is above the
// thread's previous one; between threads, an acquire that happens before
// another (through a lock, a join, a flag) read the clock first, and the
// clock is one for all CPUs and never steps back.  Two threads draw the same
// nanosecond only for acquires that nothing orders, since handing anything
// from one core to another takes far longer; their order is free.  A clock
// coarser than a nanosecond would not keep that promise: then the counter.
std::atomic<uint64_t> fallbackCounter{0};

uint64_t acquisitionStamp() {
    static const bool fineClock = [] {
        timespec resolution{};
        return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 && resolution.tv_sec == 0 && resolution.tv_nsec <= 1;
    }();
    if (!fineClock) return fallbackCounter.fetch_add(1, std::memory_order_relaxed);
    static thread_local uint64_t last = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t stamp = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    last = stamp > last ? stamp : last + 1;
    return last;
}

}  // namespace

size_t ResourceTracker::shardOf(const void *address) {
    // Handles and strings are 16-byte aligned, so the six bits above the
    // alignment pick the shard: consecutive handles and allocations land in
    // different shards.  A mixing hash would spread them as well, but would
    // also scatter what a numbering keeps apart on purpose: the service
    // numbers each thread's handles within a residue of its own, so a
    // thread's records stay in one shard and its lock and map stay in that
    // thread's cache instead of moving from core to core at every report.
    static_assert(kShards == 64);
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(address) >> 4) % kShards;
}

void ResourceTracker::acquire(const void *address, std::string_view category, std::string_view description) {
    const size_t length = category.size() + description.size();
    // An empty text may have no address at all, which memcpy must not see.
    auto copyTexts = [&](char *to) {
        if (!category.empty()) std::memcpy(to, category.data(), category.size());
        if (!description.empty()) std::memcpy(to + category.size(), description.data(), description.size());
    };
    // A long text is copied before the lock is taken, and whatever the
    // record held before is freed after it is released.
    std::unique_ptr<char[]> heap;
    if (length > sizeof(Entry::local)) {
        heap = std::make_unique<char[]>(length);
        copyTexts(heap.get());
    }
    Shard &shard = shards_[shardOf(address)];
    std::lock_guard lock(shard.mutex);
    Entry &e = shard.entries.try_emplace(address).first->second;
    e.order = acquisitionStamp();
    e.categoryLength = category.size();
    e.length = length;
    std::swap(e.heap, heap);
    if (!e.heap) copyTexts(e.local);
}

bool ResourceTracker::release(const void *address) {
    Shard &shard = shards_[shardOf(address)];
    decltype(shard.entries)::node_type gone;  // freed after the lock is released
    std::lock_guard lock(shard.mutex);
    auto it = shard.entries.find(address);
    if (it == shard.entries.end()) return false;
    gone = shard.entries.extract(it);
    return true;
}

std::vector<ResourceRecord> ResourceTracker::records() const {
    // Every shard is held at once, so the list is one moment's state even
    // while other threads still report.  Shards are always taken in index
    // order, and a report holds only one, so this cannot deadlock.
    std::array<std::unique_lock<std::mutex>, kShards> locks;
    for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].mutex);
    std::vector<std::pair<const void *, const Entry *>> sorted;
    for (const Shard &shard : shards_)
        for (const auto &[address, entry] : shard.entries) sorted.emplace_back(address, &entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto &a, const auto &b) { return a.second->order < b.second->order; });
    std::vector<ResourceRecord> out;
    out.reserve(sorted.size());
    for (const auto &[address, e] : sorted)
        out.push_back(ResourceRecord{address, std::string(e->text().substr(0, e->categoryLength)),
                                     std::string(e->text().substr(e->categoryLength))});
    return out;
}

void ResourceTracker::write(std::FILE *out) const {
    auto all = records();
    std::fprintf(out, "# %zu resource%s still recorded\n", all.size(), all.size() == 1 ? "" : "s");
    for (const auto &r : all)
        std::fprintf(out, "%p\t%s\t%s\n", r.address, oneLine(r.category).c_str(), oneLine(r.description).c_str());
}

namespace {

ResourceTracker &tracker() {
    // Never destroyed: reports can arrive from other threads and from
    // destructors while the process ends.
    static ResourceTracker *t = new ResourceTracker;
    return *t;
}

// Set by the run-time's --resources option; never destroyed, as the tracker.
std::string *&chosenTarget() {
    static std::string *target = nullptr;
    return target;
}

}  // namespace

void writeResourceReportAtExit() {
    const char *target = chosenTarget() ? chosenTarget()->c_str() : std::getenv("QUORN_RESOURCES");
    if (!target || !*target) return;
    if (std::strcmp(target, "-") == 0) {
        withClosedPipesQuiet(stderr, [] {
            tracker().write(stderr);
            std::fflush(stderr);
        });
        return;
    }
    std::string why;
    std::FILE *f = openReportFile(target, why);
    if (!f) {
        writeOrDrop(stderr, std::string("quornrte: resources report ") + target + ": cannot be written: " + why + "\n");
        return;
    }
    withClosedPipesQuiet(f, [f] { tracker().write(f); });
    if (std::fclose(f) != 0)
        writeOrDrop(stderr, std::string("quornrte: resources report ") + target +
                                ": write error: " + std::strerror(errno) + "\n");
}

void setResourceReportTarget(const std::string &target) {
    if (!chosenTarget()) chosenTarget() = new std::string;
    *chosenTarget() = target;
}
}  // namespace quornrte

using namespace quornrte;

extern "C" {

QUORNRTE_API int __Quorn_Resource_Acquire(void *resource, const char *category, const char *description, ...) {
    if (!resource) return QUORN_ERR_NULL_ARGUMENT;
    try {
        // A description without a directive, as every handle's type name
        // is, is taken as it is; any other is formatted once into a buffer
        // on the stack, and only a longer text is formatted a second time.
        std::string_view text;
        char small[128];
        std::string large;
        if (description && std::strchr(description, '%') == nullptr) {
            text = description;
        } else if (description) {
            va_list args, again;
            va_start(args, description);
            va_copy(again, args);
            int n = std::vsnprintf(small, sizeof small, description, args);
            va_end(args);
            if (n > 0 && static_cast<size_t>(n) < sizeof small) {
                text = std::string_view(small, static_cast<size_t>(n));
            } else if (n > 0) {
                large.resize(static_cast<size_t>(n) + 1);
                std::vsnprintf(large.data(), large.size(), description, again);
                large.resize(static_cast<size_t>(n));
                text = large;
            }
            va_end(again);
        }
        tracker().acquire(resource, category ? category : "", text);
        return 0;
    } catch (...) {
        return QUORN_ERR_OUT_OF_MEMORY;
    }
}

QUORNRTE_API int __Quorn_Resource_Release(void *resource) {
    if (!resource) return QUORN_ERR_NULL_ARGUMENT;
    return tracker().release(resource) ? 0 : QUORN_ERR_UNKNOWN_RESOURCE;
}

}  // extern "C"
