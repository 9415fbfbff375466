// Panel files: TOML with one or more [[panel]] tables (docs/panel-format.md).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "model.hpp"

namespace quornrte {

// Binds a callback name to a function, or explains in `why` why it cannot.
using CallbackResolver = std::function<void *(const std::string &name, std::string &why)>;

// Reads the panel with resource id `resourceId` out of the file text.  The
// whole file is checked; only that panel's callbacks are bound.  On failure
// returns a negative QUORN_ERR_* code and sets `message` to one line:
// "<source>:<line>:<column>: <what is wrong>".
int parsePanelFile(std::string_view text, const std::string &source, int resourceId, const CallbackResolver &resolve,
                   PanelDef &out, std::string &message);

// Finds the file that LoadPanel means by `name` (see the search rules in
// docs/runtime.md) and reads it whole.
int readPanelFile(const char *name, std::string &path, std::string &text, std::string &message);

}  // namespace quornrte
