// The engine's C interface: one process-wide Engine and the choice of view.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "closed_pipes.hpp"
#include "engine.hpp"
#include "options.hpp"
#include "quornrte.h"
#include "reports.hpp"
#include "resources.hpp"
#include "symbols.hpp"
#include "views/script/script_view.hpp"
#if defined(_WIN32)
#include "views/win32/win32_view.hpp"
#else
#include "output_tee.hpp"
#include "views/terminal/terminal_view.hpp"
#endif

namespace quornrte {
namespace {

struct Runtime {
    Engine engine;
    bool initialized = false;
#if !defined(_WIN32)
    OutputTee tee;  // for the window view, which shows what the program prints
#endif
    std::atomic<View *> statusView{nullptr};
    ScriptView *script = nullptr;  // the view, when it is the script driver
    // For the window view's word at exit when no panel was ever shown.
    bool outputIsTerminal = true;
};

// Set once the run-time's state exists, so that the end of a process that
// never started the run-time (a tool that only links it) makes none.
std::atomic<Runtime *> g_runtimeMade{nullptr};

Runtime &runtime() {
    // Never destroyed: callbacks, reports and exit handlers may still reach
    // it while the process ends.
    static Runtime *r = [] {
        auto *made = new Runtime;
        g_runtimeMade.store(made);
        return made;
    }();
    return *r;
}

#if defined(_WIN32)
// The Windows build has the script view and the native window view.
std::unique_ptr<View> loadQtView(const char *, std::string &error) {
    error = "this build has no Qt view (on Windows the window view is win32)";
    return nullptr;
}
std::unique_ptr<View> loadTerminalView(std::string &error) {
    error = "this build has no terminal view";
    return nullptr;
}
// Started from the Start menu, a program that ends before showing any
// panel has no console to say why on: the window view tells the operator.
void explainUnseenEnd() {
    Runtime &rt = runtime();
    View *view = rt.engine.view();
    if (!view || rt.engine.everDisplayed()) return;
    try {
        std::string diagnostic = lastDiagnostic();
        view->endedUnseen({}, diagnostic.empty() ? diagnostic : "quornrte: " + diagnostic);
    } catch (...) {
    }
}
std::unique_ptr<View> loadWindowView(const char *, std::string &error) {
    std::unique_ptr<View> view = makeWin32View(runtime().engine, error);
    if (view) std::atexit(explainUnseenEnd);
    return view;
}
bool hasDisplay() {
    std::string why;
    return win32WindowsAvailable(why);
}
#else
std::unique_ptr<View> makeWin32View(ViewHost &, std::string &error) {
    error = "the win32 view is built on Windows only";
    return nullptr;
}
std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Started from a desktop, a program that ends before showing any panel has
// said why only on a standard output nobody reads: the window view tells
// the operator instead.  Registered after the view was made, so it runs
// before the exit handlers of what the view set up.
void explainUnseenEnd() {
    Runtime &rt = runtime();
    View *view = rt.engine.view();
    if (!view || rt.outputIsTerminal || rt.engine.everDisplayed()) return;
    rt.tee.stop();  // flushes stdio and keeps the last, unterminated line
    try {
        std::string diagnostic = lastDiagnostic();
        view->endedUnseen(rt.tee.take(), diagnostic.empty() ? diagnostic : "quornrte: " + diagnostic);
    } catch (...) {
    }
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

std::unique_ptr<View> loadTerminalView(std::string &error) {
    auto create = reinterpret_cast<CreateTerminalViewFn>(
        viewModuleEntry("libquornrte_terminal.so", kCreateTerminalViewSymbol, "terminal", error));
    if (!create) return nullptr;
    char why[512] = {};
    View *view = create(&runtime().engine, writeDiagnostic, why, sizeof why);
    if (!view) error = why[0] ? why : "the terminal view could not start";
    return std::unique_ptr<View>(view);
}

std::unique_ptr<View> loadQtView(const char *programName, std::string &error) {
    auto create =
        reinterpret_cast<CreateQtViewFn>(viewModuleEntry("libquornrte_qt.so", kCreateQtViewSymbol, "window", error));
    if (!create) return nullptr;
    Runtime &rt = runtime();
    rt.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    std::string teeError;
    if (rt.tee.start(STDOUT_FILENO, true, teeError)) {
        // The reader thread dies with the process: at exit, what is still
        // in the pipe (and in stdio's buffer) must reach standard output.
        std::atexit([] { runtime().tee.stop(); });
    } else {
        writeDiagnostic(teeError + " (the window shows no program output)");
    }
    char why[512] = {};
    View *view = create(&rt.engine, rt.tee.active() ? &rt.tee : nullptr, programName, why, sizeof why);
    if (!view) {
        rt.tee.stop();
        error = why[0] ? why : "the window view could not start";
        return nullptr;
    }
    std::atexit(explainUnseenEnd);
    return std::unique_ptr<View>(view);
}

std::unique_ptr<View> loadWindowView(const char *programName, std::string &error) {
    return loadQtView(programName, error);
}

bool hasDisplay() {
    return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty() || !env("QT_QPA_PLATFORM").empty();
}
#endif

std::string baseName(const char *path) {
    std::string s = path;
    auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string versionText() {
    std::string text = "quornrte " QUORNRTE_VERSION " (GUI run-time engine";
    if (std::string path = enginePath(); !path.empty()) text += ", " + path;
    text += ")\n";
    const void *about = nullptr;
    std::string owner;
    if (findProgramMarker("QuornProgramAbout", about, owner) != MarkerLookup::Found || !about ||
        !isProgramCode(about))
        return text;
    char buffer[4096] = {};
    int written = reinterpret_cast<QuornProgramAboutFunction>(const_cast<void *>(about))(buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    if (written >= 0 && buffer[0]) {
        text += buffer;
        if (text.back() != '\n') text += '\n';
    }
    return text;
}

// The status a failed script run ends the process with, whatever main
// returns: set when the script driver stops, acted on once everything else
// has ended.
std::atomic<int> g_exitStatus{0};

// The run-time's one exit handler.  On ELF systems it is registered while
// the library starts, before the program's main runs, so it runs after the
// program's exit handlers, its static destructors and the libraries'
// destructors: the program's clean-up is over and everything it printed can
// be flushed.
// The resources report is written first, on every way out, and only then
// does a failed script's verdict end the process.
void endOfProcess() {
    writeResourceReportAtExit();
    int status = g_exitStatus.load();
    // A program that ends before its event loop (no chassis, no service)
    // never runs the script: none of its checks were made, so the run
    // cannot count as passed.
    const Runtime *rt = g_runtimeMade.load();
    if (status == 0 && rt && rt->script && !rt->script->started()) {
        writeDiagnostic("the script never ran: the program ended before its event loop started");
        status = kScriptFailedExitStatus;
    }
    if (status == 0) return;
    std::fflush(nullptr);
    _exit(status);
}

#if defined(_WIN32)
// A DLL's exit handlers and destructors run when it is detached, after the
// program's; its destructors come last of all, so that is where it ends.
__attribute__((destructor)) void endAtDetach() { endOfProcess(); }
#else
__attribute__((constructor)) void registerEndOfProcess() { std::atexit(endOfProcess); }
#endif

int initialize(char **argv) {
    Runtime &rt = runtime();
    if (rt.initialized) return 1;
    protectLibrarySearch();
    argv = utf8Arguments(argv);
    const char *programName = argv && argv[0] ? argv[0] : "program";
    Settings settings;
    std::string error;
    auto environment = [](const char *name) { return utf8Environment(name); };
    if (!parseOptions(argv, environment, settings, error)) {
        writeDiagnostic(error);
        // Settings that cannot be read leave the run without its checks;
        // a run meant to be scripted must not pass for one that passed.
        if (asksForScript(argv, environment)) g_exitStatus.store(kScriptFailedExitStatus);
        return 0;
    }
    if (settings.help || settings.version) {
        std::string text = settings.help ? usageText(baseName(programName)) : versionText();
        writeOrDrop(stdout, text);
        setResourceReportTarget("");
        return 0;
    }
    if (!settings.resources.value.empty()) setResourceReportTarget(settings.resources.value);
    const std::string &forced = settings.view.value;
    const std::string &script = settings.script.value;
    std::unique_ptr<View> view;

    if (forced == "script" || (forced.empty() && !script.empty())) {
        // A script run asked for whose script cannot be had makes none of its
        // checks: a test stand must not read that as passed.
        if (script.empty()) {
            writeDiagnostic(settings.view.origin +
                            " needs a script: --script=FILE or QUORN_SCRIPT, a file or - for standard input");
            g_exitStatus.store(kScriptFailedExitStatus);
            return 0;
        }
        auto scriptView = openScript(rt.engine, script, writeDiagnostic, error);
        if (scriptView) {
            rt.script = scriptView.get();
            // The run must reach its verdict even when nobody reads its output.
            ignoreClosedPipes();
        } else {
            g_exitStatus.store(kScriptFailedExitStatus);
        }
        view = std::move(scriptView);
    } else if (forced == "qt") {
        view = loadQtView(programName, error);
    } else if (forced == "win32") {
        view = makeWin32View(rt.engine, error);
    } else if (forced == "terminal") {
        view = loadTerminalView(error);
    } else {
        std::string windowError;
        if (hasDisplay()) view = loadWindowView(programName, windowError);
        if (!view) view = loadTerminalView(error);
        if (!view) {
            error = hasDisplay() ? windowError + "; and no terminal: " + error
                                 : "there is no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) and " + error +
                                       "; start it from a desktop session or a terminal, or drive it with "
                                       "QUORN_SCRIPT";
        }
    }
    if (!view) {
        writeDiagnostic("no view can be used: " + error);
        return 0;
    }
    rt.statusView.store(view.get());
    rt.engine.setView(std::move(view));
    rt.initialized = true;
    return 1;
}

template <typename Fn>
int guarded(Fn fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return QUORN_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return QUORN_ERR_VIEW_FAILED;
    }
}

}  // namespace

// A timer's callback that fails the same way on every tick would write the
// same report every second: a tick's report that repeats the last tick's
// report is not written again, whatever the operator's actions reported in
// between; the count of repeats follows when another report comes.
void reportProblem(const std::string &line, const std::string &shown) {
    static std::mutex mutex;
    static std::string lastTickReport;
    static unsigned long repeats = 0;
    {
        std::lock_guard lock(mutex);
        bool fromTick = runtime().engine.ticking();
        if (fromTick && line == lastTickReport) {
            ++repeats;
            return;
        }
        if (repeats > 0)
            writeDiagnostic("(the report before came " + std::to_string(repeats) + " more times from a timer)");
        repeats = 0;
        if (fromTick) lastTickReport = line;
    }
    writeDiagnostic(line);
    if (View *view = runtime().statusView.load()) view->status(shown.empty() ? line : shown);
}

}  // namespace quornrte

using namespace quornrte;

extern "C" {

QUORNRTE_API int InitQuornRTEEx(void * /*module*/, char **argv, void * /*reserved*/) {
    try {
        return initialize(argv);
    } catch (...) {
        writeDiagnostic("the engine could not start: out of memory");
        return 0;
    }
}

QUORNRTE_API int LoadPanel(int parentPanel, const char *fileName, int panelResourceId) {
    return guarded([&] { return runtime().engine.loadPanel(parentPanel, fileName, panelResourceId); });
}

QUORNRTE_API int DisplayPanel(int panel) {
    return guarded([&] { return runtime().engine.displayPanel(panel); });
}

QUORNRTE_API int DiscardPanel(int panel) {
    return guarded([&] { return runtime().engine.discardPanel(panel); });
}

QUORNRTE_API int RunUserInterface(void) {
    int rc = guarded([] { return runtime().engine.run(); });
    if (runtime().script && runtime().script->failed()) g_exitStatus.store(kScriptFailedExitStatus);
    return rc;
}

QUORNRTE_API int QuitUserInterface(int returnCode) {
    return guarded([&] { return runtime().engine.quit(returnCode); });
}

QUORNRTE_API int GetCtrlVal(int panel, int control, void *value) {
    return guarded([&] { return runtime().engine.getValue(panel, control, value); });
}

QUORNRTE_API int SetCtrlVal(int panel, int control, ...) {
    va_list args;
    va_start(args, control);
    int rc = guarded([&] { return runtime().engine.setValue(panel, control, args); });
    va_end(args);
    return rc;
}

}  // extern "C"
