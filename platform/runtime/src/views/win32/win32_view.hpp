// The native window view on Windows: each displayed panel is a top-level
// window of standard controls (no toolkit), with the program's output and a
// status bar.
#pragma once

#include <memory>
#include <string>

#include "view.hpp"

namespace quornrte {

// Whether this process can show windows at all (an interactive window
// station; a service has none); `why` says so when it cannot.
bool win32WindowsAvailable(std::string &why);

// The view, showing in each window's output pane what `output` captures
// (it resumes the capture for each event loop and stops it at the loop's
// end); null with `error` when no window can be made.
std::unique_ptr<View> makeWin32View(ViewHost &host, OutputSource &output, std::string &error);

}  // namespace quornrte
