// The one line an alert leaves in the system log when it starts or ends.
#pragma once

#include <string>

namespace quornrte {

void logAlert(bool started, const std::string &text);

}  // namespace quornrte
