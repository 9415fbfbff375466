// Writing TOML that reads back as it was written.
#pragma once

#include <ostream>

#include "vantelo/toml_input.hpp"

namespace velsyscfg {

// The TOML library's default output may put a text into a literal string
// ('...' or '''...''') even when the text itself holds the closing quotes,
// which makes a file that no reader accepts.  Basic strings escape every
// character they cannot hold, so every text the service writes is one.
inline std::ostream &writeToml(std::ostream &os, const toml::table &table) {
    constexpr auto flags = toml::toml_formatter::default_flags &
                           ~(toml::format_flags::allow_literal_strings | toml::format_flags::allow_multi_line_strings);
    return os << toml::toml_formatter(table, flags);
}

}  // namespace velsyscfg
