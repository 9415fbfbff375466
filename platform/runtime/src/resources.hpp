// Resource tracking: what the binding layer reports as handed out and not
// yet given back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quornrte {

struct ResourceRecord {
    const void *address;
    std::string category;
    std::string description;
};

// Reports arrive from every thread that calls the service, so nothing on
// their path is shared between threads: the records are spread over shards
// by address, each shard with its own lock on its own cache line, and the
// acquisition order is a stamp read from the monotonic clock rather than a
// shared counter (acquisitionStamp in resources.cpp says why that orders
// them as a counter would).
class ResourceTracker {
  public:
    // A second acquire of a recorded address replaces its record: the
    // service may hand out an address again once it was given back unseen.
    void acquire(const void *address, std::string_view category, std::string_view description);
    bool release(const void *address);
    // In the order they were acquired.
    std::vector<ResourceRecord> records() const;
    // One line a record: address, category, description, tab-separated.
    void write(std::FILE *out) const;

  private:
    // The category, then the description, in one piece: inline when short,
    // as every report of the binding layer is, so that a record costs one
    // allocation, its map node.
    struct Entry {
        uint64_t order = 0;
        size_t categoryLength = 0;
        size_t length = 0;
        std::unique_ptr<char[]> heap;  // only for texts longer than `local`
        char local[72];
        std::string_view text() const { return {heap ? heap.get() : local, length}; }
    };
    static constexpr size_t kShards = 64;
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        std::unordered_map<const void *, Entry> entries;
    };
    static size_t shardOf(const void *address);

    Shard shards_[kShards];
};

// Where the report at process end goes: a file, "-" for standard error, ""
// for none.  Without a call, QUORN_RESOURCES says it at exit.
void setResourceReportTarget(const std::string &target);

// Writes the report to the target chosen by --resources or QUORN_RESOURCES,
// if any; called once, by the run-time's exit handler (c_api.cpp).
void writeResourceReportAtExit();

}  // namespace quornrte
