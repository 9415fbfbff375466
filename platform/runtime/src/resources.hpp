// Resource tracking: what the binding layer reports as handed out and not
// yet given back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quornrte {

struct ResourceRecord {
    const void *address;
    std::string category;
    std::string description;
};

class ResourceTracker {
public:
    // A second acquire of a recorded address replaces its record: the
    // service may hand out an address again once it was given back unseen.
    void acquire(const void *address, std::string category, std::string description);
    bool release(const void *address);
    // In the order they were acquired.
    std::vector<ResourceRecord> records() const;
    // One line a record: address, category, description, tab-separated.
    void write(std::FILE *out) const;

private:
    struct Entry {
        uint64_t order;
        ResourceRecord record;
    };
    mutable std::mutex mutex_;
    std::map<const void *, Entry> entries_;
    uint64_t next_ = 0;
};

// Where the report at process end goes: a file, "-" for standard error, ""
// for none.  Without a call, QUORN_RESOURCES says it at exit.
void setResourceReportTarget(const std::string &target);

}  // namespace quornrte
