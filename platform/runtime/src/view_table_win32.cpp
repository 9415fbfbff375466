// The views of the Windows build: the script driver and the native window
// view, both inside quornrte.dll.
#include <cstdio>

#include "engine.hpp"
#include "output_tee.hpp"
#include "view_table.hpp"
#include "views/win32/win32_view.hpp"

namespace quornrte {
namespace {

bool windowsAvailable(const ViewStart &, std::string &why) { return win32WindowsAvailable(why); }

std::unique_ptr<View> startWin32(ViewStart &start, std::string &error) {
    // What the program prints before its first loop is in the pane too;
    // the view captures again for each loop and lets go at its end.
    std::string captureError;
    if (!start.output.start(1, true, captureError))
        writeDiagnostic(captureError + " (the window shows no program output)");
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
