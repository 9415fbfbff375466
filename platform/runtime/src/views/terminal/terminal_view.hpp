// The terminal view: the panel drawn in text with curses, for when there is
// a terminal but no display.
#pragma once

#include <memory>
#include <string>

#include "engine.hpp"
#include "view.hpp"

namespace quornrte {

// Null with `error` when standard input and output cannot serve as one.
std::unique_ptr<View> makeTerminalView(ViewHost &host, Diagnostics diagnostics, std::string &error);

}  // namespace quornrte
