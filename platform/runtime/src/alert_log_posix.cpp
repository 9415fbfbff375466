#include "alert_log.hpp"

#include <syslog.h>

namespace quornrte {

// The program's own name and process id come from syslog's defaults; the
// text is plain already (no control characters), so it cannot forge lines.
void logAlert(bool started, const std::string &text) {
    syslog(LOG_USER | (started ? LOG_WARNING : LOG_NOTICE), "%s%s",
           started ? "alert: " : "alert ended: ", text.c_str());
}

}  // namespace quornrte
