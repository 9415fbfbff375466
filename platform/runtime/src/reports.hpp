// Problems that the binding layer reports (failed argument checks, library
// errors): one line on standard error and the view's status line.
#pragma once

#include <string>
#include <string_view>

namespace quornrte {

// Any thread.  `shown`, when given, is what the status line shows in place
// of the line written on standard error.
void reportProblem(const std::string &line, const std::string &shown = std::string());

// Control characters in text that came from outside would break the one
// line a report is; they become spaces.
std::string oneLine(std::string_view text);

}  // namespace quornrte
