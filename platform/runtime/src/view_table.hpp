// The views this build can start, keyed by the names that --view and
// QUORN_VIEW take.  One table per platform (view_table_posix.cpp,
// view_table_win32.cpp): the options list its names, and the start-up
// picks from it, forced by name or by default in the table's order.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "options.hpp"
#include "view.hpp"

namespace quornrte {

class Engine;
class OutputTee;
class ScriptView;

// What a view needs to start, and what its start leaves for the engine's
// C interface to act on.
struct ViewStart {
    Engine &engine;
    const Settings &settings;
    const char *programName;
    OutputTee &output;           // the program's standard output, captured for a window
    void (*stopOutputAtExit)();  // registered by a view that captures it
    // Set by the start:
    ScriptView *script = nullptr;  // the view, when it is the script driver
    bool scriptFailed = false;     // the run cannot pass (no script, or it cannot be read)
    bool watchUnseenEnd = false;   // tell the operator at exit when no panel was ever shown
    bool outputIsTerminal = true;
    bool errorIsWhole = false;  // `error` is the whole line, not a reason no view can be used
};

struct ViewEntry {
    const char *name;
    // Whether the default choice may take this view here: a script is
    // given, a display is there.  When not, `why` says what is missing
    // (empty: nothing worth telling).  A view forced by name is not asked.
    bool (*available)(const ViewStart &start, std::string &why);
    // The view, or null with the reason in `error`.
    std::unique_ptr<View> (*create)(ViewStart &start, std::string &error);
    // When it was available but could not start, the default choice goes
    // on to the next view (a window whose module cannot be loaded: the
    // terminal); otherwise that failure is the answer.
    bool fallBack;
};

std::span<const ViewEntry> viewTable();

// Appended when no view was available at all: what the operator can do.
extern const char *const kNoViewHint;

// The script driver, the same on every platform (view_table.cpp).
bool scriptAvailable(const ViewStart &start, std::string &why);
std::unique_ptr<View> startScript(ViewStart &start, std::string &error);

// The view that --view or QUORN_VIEW names, else the first of the table
// that is available and starts; null with one line in `error` saying why
// none can be used.
std::unique_ptr<View> chooseView(ViewStart &start, std::string &error);

inline const ViewEntry *findView(std::string_view name) {
    for (const ViewEntry &entry : viewTable())
        if (name == entry.name) return &entry;
    return nullptr;
}

// "script, qt or terminal": the names, as messages list them.
inline std::string viewNames() {
    std::string out;
    auto table = viewTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (i > 0) out += i + 1 == table.size() ? " or " : ", ";
        out += table[i].name;
    }
    return out;
}

}  // namespace quornrte
