#include "alert_log.hpp"

namespace quornrte {

// The Windows build has no log of its own yet: its window shows the alert.
void logAlert(bool, const std::string &) {}

}  // namespace quornrte
