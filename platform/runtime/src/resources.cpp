#include "resources.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "closed_pipes.hpp"
#include "quornrte.h"
#include "reports.hpp"

namespace quornrte {

void ResourceTracker::acquire(const void *address, std::string category, std::string description) {
    std::lock_guard lock(mutex_);
    entries_[address] = Entry{next_++, ResourceRecord{address, std::move(category), std::move(description)}};
}

bool ResourceTracker::release(const void *address) {
    std::lock_guard lock(mutex_);
    return entries_.erase(address) > 0;
}

std::vector<ResourceRecord> ResourceTracker::records() const {
    std::vector<const Entry *> sorted;
    std::vector<ResourceRecord> out;
    std::lock_guard lock(mutex_);
    for (const auto &[address, entry] : entries_) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const Entry *a, const Entry *b) { return a->order < b->order; });
    for (const Entry *e : sorted) out.push_back(e->record);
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

void writeReportAtExit() {
    const char *target = chosenTarget() ? chosenTarget()->c_str() : std::getenv("QUORN_RESOURCES");
    if (!target || !*target) return;
    if (std::strcmp(target, "-") == 0) {
        withClosedPipesQuiet(stderr, [] {
            tracker().write(stderr);
            std::fflush(stderr);
        });
        return;
    }
    std::FILE *f = std::fopen(target, "w");
    if (!f) {
        writeOrDrop(stderr, std::string("quornrte: resources report ") + target + ": cannot be written: " + std::strerror(errno) + "\n");
        return;
    }
    tracker().write(f);
    if (std::fclose(f) != 0)
        writeOrDrop(stderr, std::string("quornrte: resources report ") + target + ": write error: " + std::strerror(errno) + "\n");
}

__attribute__((constructor)) void registerReportAtExit() { std::atexit(writeReportAtExit); }

}  // namespace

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
        std::string text;
        if (description) {
            va_list args, again;
            va_start(args, description);
            va_copy(again, args);
            int n = std::vsnprintf(nullptr, 0, description, args);
            va_end(args);
            if (n > 0) {
                text.resize(static_cast<size_t>(n) + 1);
                std::vsnprintf(text.data(), text.size(), description, again);
                text.resize(static_cast<size_t>(n));
            }
            va_end(again);
        }
        tracker().acquire(resource, category ? category : "", std::move(text));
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
