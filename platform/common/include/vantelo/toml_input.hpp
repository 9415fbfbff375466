// The project's one toml++: compiled once into vantelo_toml (not header-only),
// so the sanitizer and fuzzer builds instrument it as they do our own code,
// and every reader of TOML (panel files, system descriptions, state files,
// imported configurations) goes through the same parser and checks.
#pragma once

#include <string_view>

#include <toml++/toml.h>

#include "vantelo/bounded_input.hpp"

namespace vantelo {

// toml::parse, on a stack deep enough for the deepest nesting that
// checkTomlNesting lets through, whatever the calling thread has left (a
// program started under `ulimit -s 64`, a thread with a small stack): when
// it has too little, the parse runs on a thread of its own with a stack of
// known size.  Throws what toml::parse throws.
toml::table parseTomlOnKnownStack(std::string_view text, std::string_view source = {});

// The way every reader takes outside TOML: a leading byte-order mark
// dropped, checkTomlNesting, then parseTomlOnKnownStack into `out`.  False,
// with the check's "line N: ..." in `error`, when the check refuses the
// text; the parser's own failures are thrown as toml::parse_error.
bool parseOutsideToml(std::string_view text, std::string_view source, toml::table &out, std::string &error);

}  // namespace vantelo
