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

// Starts capturing standard output for the window's output pane (every
// byte still reaches the original standard output) and creates the view;
// null with `error` when no window can be made.
std::unique_ptr<View> makeWin32View(ViewHost &host, std::string &error);

}  // namespace quornrte
