// The engine's C interface: one process-wide Engine and the choice of view.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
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
};

Runtime &runtime() {
    // Never destroyed: callbacks, reports and exit handlers may still reach
    // it while the process ends.
    static Runtime *r = new Runtime;
    return *r;
}

#if defined(_WIN32)
// The Windows build has the script view and the native window view.
std::unique_ptr<View> loadQtView(const char *, std::string &error) {
    error = "this build has no Qt view (on Windows the window view is win32)";
    return nullptr;
}
std::unique_ptr<View> makeTerminalView(ViewHost &, Diagnostics, std::string &error) {
    error = "this build has no terminal view";
    return nullptr;
}
std::unique_ptr<View> loadWindowView(const char *, std::string &error) {
    return makeWin32View(runtime().engine, error);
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

std::unique_ptr<View> loadQtView(const char *programName, std::string &error) {
    std::string dir = engineDirectory();
    std::string path = (dir.empty() ? std::string(".") : dir) + "/quornrte/libquornrte_qt.so";
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *why = dlerror();
        error = "the window module cannot be loaded: " + std::string(why ? why : path);
        return nullptr;
    }
    auto create = reinterpret_cast<CreateQtViewFn>(dlsym(module, kCreateQtViewSymbol));
    if (!create) {
        error = path + " is not the window module";
        return nullptr;
    }
    Runtime &rt = runtime();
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

__attribute__((destructor)) void endWithScriptVerdict() {
    int status = g_exitStatus.load();
    if (status == 0) return;
    // The program's destructors and exit handlers have run; what it still
    // buffers is written out, then the process ends with the verdict.
    std::fflush(nullptr);
    _exit(status);
}

int initialize(char **argv) {
    Runtime &rt = runtime();
    if (rt.initialized) return 1;
    protectLibrarySearch();
    const char *programName = argv && argv[0] ? argv[0] : "program";
    Settings settings;
    std::string error;
    if (!parseOptions(argv, [](const char *name) { return std::getenv(name); }, settings, error)) {
        writeDiagnostic(error);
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
        if (script.empty()) {
            writeDiagnostic(settings.view.origin +
                            " needs a script: --script=FILE or QUORN_SCRIPT, a file or - for standard input");
            return 0;
        }
        auto scriptView = openScript(rt.engine, script, writeDiagnostic, error);
        if (scriptView) {
            rt.script = scriptView.get();
            // The run must reach its verdict even when nobody reads its output.
            ignoreClosedPipes();
        }
        view = std::move(scriptView);
    } else if (forced == "qt") {
        view = loadQtView(programName, error);
    } else if (forced == "win32") {
        view = makeWin32View(rt.engine, error);
    } else if (forced == "terminal") {
        view = makeTerminalView(rt.engine, writeDiagnostic, error);
    } else {
        std::string windowError;
        if (hasDisplay()) view = loadWindowView(programName, windowError);
        if (!view) view = makeTerminalView(rt.engine, writeDiagnostic, error);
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

void reportProblem(const std::string &line) {
    writeDiagnostic(line);
    if (View *view = runtime().statusView.load()) view->status(line);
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
