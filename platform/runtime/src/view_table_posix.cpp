// The views of the Linux build: the script driver in the engine, the
// window (Qt) and the terminal (curses) as modules beside it, opened only
// when chosen.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "engine.hpp"
#include "output_tee.hpp"
#include "symbols.hpp"
#include "view_table.hpp"

namespace quornrte {
namespace {

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// A view's module beside the engine library (quornrte/FILE) and its entry
// point, or null with `error` saying why (`what` names the view).
void *viewModuleEntry(const char *file, const char *entry, const char *what, std::string &error) {
    std::string dir = engineDirectory();
    std::string path = (dir.empty() ? std::string(".") : dir) + "/quornrte/" + file;
    // Lazy, as a program linked to Qt binds: the Qt libraries bind all of
    // their own symbols at load anyway (they are built BIND_NOW), so this
    // defers only the module's calls and those of Qt's dependencies (X11,
    // xcb, fontconfig...) that are built for lazy binding, most of which
    // are never made.  A Qt too old for the module still fails here, where
    // the terminal can take over: the module needs Qt's version node and
    // its version tag, a data reference that is bound at load.  What is
    // left to fail later is a function missing from a Qt that carries the
    // right version, a broken installation that would end any Qt program
    // the same way.  The modules themselves are linked with no undefined
    // symbols, so none of their own calls can be missing.
    void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char *why = dlerror();
        error = std::string("the ") + what + " module cannot be loaded: " + (why ? why : path);
        return nullptr;
    }
    void *create = dlsym(module, entry);
    if (!create) error = path + " is not the " + what + " module";
    return create;
}

bool displayAvailable(const ViewStart &, std::string &why) {
    if (!env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty() || !env("QT_QPA_PLATFORM").empty()) return true;
    why = "there is no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
    return false;
}

std::unique_ptr<View> startQt(ViewStart &start, std::string &error) {
    auto create =
        reinterpret_cast<CreateQtViewFn>(viewModuleEntry("libquornrte_qt.so", kCreateQtViewSymbol, "window", error));
    if (!create) return nullptr;
    start.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    std::string teeError;
    if (start.output.start(STDOUT_FILENO, true, teeError)) {
        // The reader thread dies with the process: at exit, what is still
        // in the pipe (and in stdio's buffer) must reach standard output.
        std::atexit(start.stopOutputAtExit);
    } else {
        writeDiagnostic(teeError + " (the window shows no program output)");
    }
    char why[512] = {};
    View *view =
        create(&start.engine, start.output.active() ? &start.output : nullptr, start.programName, why, sizeof why);
    if (!view) {
        start.output.stop();
        error = why[0] ? why : "the window view could not start";
        return nullptr;
    }
    start.watchUnseenEnd = true;
    return std::unique_ptr<View>(view);
}

// The terminal decides for itself whether there is one: its reason is
// the more useful line.
bool terminalAvailable(const ViewStart &, std::string &) { return true; }

std::unique_ptr<View> startTerminal(ViewStart &start, std::string &error) {
    auto create = reinterpret_cast<CreateTerminalViewFn>(
        viewModuleEntry("libquornrte_terminal.so", kCreateTerminalViewSymbol, "terminal", error));
    if (!create) return nullptr;
    char why[512] = {};
    View *view = create(&start.engine, writeDiagnostic, why, sizeof why);
    if (!view) error = why[0] ? why : "the terminal view could not start";
    return std::unique_ptr<View>(view);
}

const ViewEntry kViews[] = {
    {"script", scriptAvailable, startScript, false},
    {"qt", displayAvailable, startQt, true},
    {"terminal", terminalAvailable, startTerminal, false},
};

}  // namespace

const char *const kNoViewHint = "; start it from a desktop session or a terminal, or drive it with QUORN_SCRIPT";

std::span<const ViewEntry> viewTable() { return kViews; }

}  // namespace quornrte
