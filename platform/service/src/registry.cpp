// Handles and handed-out strings.  A handle is a number, not an address:
// the service never dereferences what a caller passes, so a garbage or a
// closed handle is simply not found.  Numbers are never reused, so a closed
// handle stays invalid even after many new ones were made.
#include <cstring>

#include "service.h"

namespace velsyscfg {
namespace {

// Far from where heap and stack addresses usually lie, and aligned like a
// pointer, so that a handle looks like one in a debugger.
constexpr uintptr_t kHandleBase = uintptr_t{0x5C5C} << 32;

}  // namespace

Registry &registry() {
    // Never destroyed: calls from other libraries' destructors at exit must
    // still find a registry.
    static Registry *r = new Registry;
    return *r;
}

void *Registry::add(std::shared_ptr<Object> object) {
    std::lock_guard lock(m_);
    uintptr_t h = kHandleBase + (nextId_++ << 4);
    objects_.emplace(h, std::move(object));
    return reinterpret_cast<void *>(h);
}

std::shared_ptr<Object> Registry::find(void *handle) {
    std::lock_guard lock(m_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
}

bool Registry::remove(void *handle) {
    std::shared_ptr<Object> gone;  // destroyed after the lock is released
    std::lock_guard lock(m_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects_.end()) return false;
    gone = std::move(it->second);
    objects_.erase(it);
    return true;
}

char *Registry::newString(std::string_view text) {
    auto buf = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buf.get(), text.data(), text.size());
    buf[text.size()] = '\0';
    char *p = buf.get();
    std::lock_guard lock(m_);
    strings_.emplace(reinterpret_cast<uintptr_t>(p), std::move(buf));
    return p;
}

bool Registry::freeString(char *text) {
    std::unique_ptr<char[]> gone;
    std::lock_guard lock(m_);
    auto it = strings_.find(reinterpret_cast<uintptr_t>(text));
    if (it == strings_.end()) return false;
    gone = std::move(it->second);
    strings_.erase(it);
    return true;
}

}  // namespace velsyscfg
