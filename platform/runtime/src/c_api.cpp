// The engine's C interface: one process-wide Engine and the choice of view.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "closed_pipes.hpp"
#include "engine.hpp"
#include "library_errors.hpp"
#include "options.hpp"
#include "quornrte.h"
#include "reports.hpp"
#include "resources.hpp"
#include "symbols.hpp"
#include "output_tee.hpp"
#include "view_table.hpp"
#include "views/script/script_view.hpp"

namespace quornrte {
namespace {

struct Runtime {
    Engine engine;
    bool initialized = false;
    OutputTee tee;  // for a window view, which shows what the program prints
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

void stopOutput() { runtime().tee.stop(); }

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
    if (findProgramMarker("QuornProgramAbout", about, owner) != MarkerLookup::Found || !about || !isProgramCode(about))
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
    std::_Exit(status);
}

#if defined(_WIN32)
// A DLL's exit handlers and destructors run when it is detached, after the
// program's; its destructors come last of all, so that is where it ends.
// The output capture's reader thread was ended with every other thread
// before then, so the capture is stopped here: what the reader had not
// passed on yet is still in its pipe.
__attribute__((destructor)) void endAtDetach() {
    if (g_runtimeMade.load()) stopOutput();
    endOfProcess();
}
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
    ViewStart start{rt.engine, settings, programName, rt.tee, stopOutput};
    std::unique_ptr<View> view = chooseView(start, error);
    rt.script = start.script;
    rt.outputIsTerminal = start.outputIsTerminal;
    if (start.scriptFailed) g_exitStatus.store(kScriptFailedExitStatus);
    if (!view) {
        writeDiagnostic(start.errorIsWhole ? error : "no view can be used: " + error);
        return 0;
    }
    if (start.watchUnseenEnd) std::atexit(explainUnseenEnd);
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
    if (View *view = runtime().statusView.load())
        view->status(runtime().engine.statusLine(shown.empty() ? line : shown));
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

QUORNRTE_API int SetCtrlState(int panel, int control, int state) {
    return guarded([&] { return runtime().engine.setState(panel, control, state); });
}

QUORNRTE_API int GetCtrlOperatorChanged(int panel, int control) {
    return guarded([&] { return runtime().engine.operatorChanged(panel, control); });
}

QUORNRTE_API int SetTableRows(int panel, int control, int rows) {
    return guarded([&] { return runtime().engine.setTableRows(panel, control, rows); });
}

QUORNRTE_API int SetTableCell(int panel, int control, int row, int column, const char *text) {
    return guarded([&] { return runtime().engine.setTableCell(panel, control, row, column, text); });
}

QUORNRTE_API int SetTableRowState(int panel, int control, int row, int state) {
    return guarded([&] { return runtime().engine.setTableRowState(panel, control, row, state); });
}

QUORNRTE_API int SetPlotSeries(int panel, int control, int series, const char *name, const char *unit, int style) {
    return guarded([&] { return runtime().engine.setPlotSeries(panel, control, series, name, unit, style); });
}

QUORNRTE_API int AddPlotPoint(int panel, int control, int series, double value) {
    return guarded([&] {
        double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return runtime().engine.addPlotPoint(panel, control, series, value, now);
    });
}

QUORNRTE_API int SetAlert(int panel, int alert, int active, const char *text) {
    return guarded([&] { return runtime().engine.setAlert(panel, alert, active != 0, text); });
}

QUORNRTE_API int GetLibraryErrorText(int status, char *buffer, int size) {
    return guarded([&] {
        if (!buffer || size <= 0) return static_cast<int>(QUORN_ERR_NULL_ARGUMENT);
        std::string text = libraryErrorText(status);
        std::string cut = clipToLength(text, static_cast<size_t>(size) - 1);
        std::memcpy(buffer, cut.c_str(), cut.size() + 1);
        return text.empty() ? 0 : 1;
    });
}

QUORNRTE_API int ResetTimerNow(int panel, int control) {
    return guarded([&] { return runtime().engine.resetTimer(panel, control); });
}

}  // extern "C"
