/*
 * Keeps one lock-guarded record per process, from which tests script a service double and read
 * back what happened. Setters store the status, null-out flag and cell texts that the double reads
 * through the matching getters. Callers turn addresses into names with label before passing the
 * finished line to record. The mutex is not recursive, so no function here may call another
 * locking one while holding it.
 */
#include "test_log.h"

#include <map>
#include <mutex>
#include <string>

namespace binding_test {
namespace {

constexpr int cellCount = 16;
constexpr int cellSize = 512;

struct State {
    std::mutex lock;
    std::vector<std::string> log;
    std::map<const void *, std::string> names;
    int32_t status = 0;
    bool describes = false;
    int32_t descriptionStatus = 0;
    bool nullOuts = false;
    int loads = 0;
    char outCells[cellCount][cellSize] = {};

    // Each cell starts out holding its own name, so cell 3 contains "out3" and its address is also
    // logged as "out3".
    State() {
        for (int i = 0; i < cellCount; ++i) {
            std::snprintf(outCells[i], cellSize, "out%d", i);
            names[outCells[i]] = outCells[i];
        }
    }
};

State &state() {
    static State instance;
    return instance;
}

}  // namespace

void record(const std::string &line) {
    std::lock_guard guard(state().lock);
    state().log.push_back(line);
}

std::vector<std::string> take_log() {
    std::lock_guard guard(state().lock);
    // Moving the vector out empties the log, so each call returns only the lines recorded since
    // the previous one.
    return std::move(state().log);
}

void name_address(const void *address, const std::string &name) {
    std::lock_guard guard(state().lock);
    state().names[address] = name;
}

std::string label(const void *address) {
    if (address == nullptr) return "null";
    std::lock_guard guard(state().lock);
    auto found = state().names.find(address);
    if (found != state().names.end()) return found->second;
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

void set_status(int32_t status) {
    std::lock_guard guard(state().lock);
    state().status = status;
}

int32_t scripted_status() {
    std::lock_guard guard(state().lock);
    return state().status;
}

void set_description_status(int32_t status) {
    std::lock_guard guard(state().lock);
    // Stays set from here on, so even a status of 0 overrides: after set_status(5) and
    // set_description_status(0), the two description exports get 0 and the others 5.
    state().describes = true;
    state().descriptionStatus = status;
}

int32_t scripted_status_of(const char *exportName) {
    std::lock_guard guard(state().lock);
    std::string name = exportName;
    if (state().describes && (name == "VelSysCfgGetStatusDescription" || name == "VelSysCfgFreeDetailedString"))
        return state().descriptionStatus;
    return state().status;
}

void set_null_outs(bool nullOuts) {
    std::lock_guard guard(state().lock);
    state().nullOuts = nullOuts;
}

bool null_outs() {
    std::lock_guard guard(state().lock);
    return state().nullOuts;
}

// Positions wrap, so 17 shares cell 1; they must not be negative.
char *out_cell(int position) { return state().outCells[position % cellCount]; }

void set_out_text(int position, const std::string &text) {
    std::lock_guard guard(state().lock);
    // Cuts text to 511 characters; the cell's logged name stays the same.
    std::snprintf(state().outCells[position % cellCount], cellSize, "%s", text.c_str());
}

void count_service_load() {
    std::lock_guard guard(state().lock);
    ++state().loads;
}

int service_loads() {
    std::lock_guard guard(state().lock);
    return state().loads;
}

}  // namespace binding_test
