// The daemon's log: one line per event on standard error (the journal under
// systemd), written with one write so lines of threads never mix.
#pragma once

#include <string>

namespace velsyscfgd {

void log_line(const std::string &message);

// Text from outside (a user name, a path) with control characters and
// everything past 128 bytes replaced, so it cannot forge log lines.
std::string printable(const std::string &text);

}  // namespace velsyscfgd
