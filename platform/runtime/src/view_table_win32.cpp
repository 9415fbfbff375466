// The views of the Windows build: the script driver and the native window
// view, both inside quornrte.dll.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "engine.hpp"
#include "output_tee.hpp"
#include "view_table.hpp"
#include "views/win32/win32_view.hpp"

namespace quornrte {
namespace {

// A DLL's own exit handlers run when it is detached, after the system has
// ended every other thread; the C run-time's process-wide list runs inside
// exit(), before that.  Registered once.
void stopInExit(void (*stop)()) {
    static void (*registered)() = nullptr;
    if (registered) return;
    using OnExit = _onexit_t(__cdecl *)(_onexit_t);
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    auto onExit = crt ? reinterpret_cast<OnExit>(reinterpret_cast<void *>(GetProcAddress(crt, "_onexit"))) : nullptr;
    if (!onExit) return;  // the library's detach still passes on what the pipe holds
    registered = stop;
    onExit([]() -> int {
        registered();
        return 0;
    });
}

bool windowsAvailable(const ViewStart &, std::string &why) { return win32WindowsAvailable(why); }

std::unique_ptr<View> startWin32(ViewStart &start, std::string &error) {
    // What the program prints before its first loop is in the pane too;
    // the view captures again for each loop and lets go at its end.
    std::string captureError;
    if (start.output.start(1, true, captureError)) {
        // exit() in a callback: what is still in the pipe must reach the
        // original standard output while the reader thread still runs.
        stopInExit(start.stopOutputAtExit);
    } else {
        writeDiagnostic(captureError + " (the window shows no program output)");
    }
    auto view = makeWin32View(start.engine, start.output, error);
    if (!view) start.output.stop();
    // Started from the Start menu, a program that ends before showing any
    // panel has no console to say why on: the window view tells the operator.
    // Whether there is a console the view sees for itself when it comes to
    // that (its standard error), so the start claims none.
    else {
        start.watchUnseenEnd = true;
        start.outputIsTerminal = false;
    }
    return view;
}

const ViewEntry kViews[] = {
    {"script", scriptAvailable, startScript, false},
    {"win32", windowsAvailable, startWin32, false},
};

}  // namespace

const char *const kNoViewHint = "; start it from a desktop session, or drive it with QUORN_SCRIPT";

std::span<const ViewEntry> viewTable() { return kViews; }

}  // namespace quornrte
