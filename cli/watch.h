// velsyscfg watch: the readings of every chassis again and again, each row
// with its time, until the count is reached or a signal ends it.
#ifndef VELSYSCFG_CLI_WATCH_H
#define VELSYSCFG_CLI_WATCH_H

#include <string>

namespace cli {

struct WatchOptions {
    double interval = 2.0;  // seconds between the starts of two readings
    long count = 0;         // readings to make; 0 until a signal
    std::string format = "table";
    std::string chassis;  // empty: every chassis
};

// 0 when it stopped by its count or by SIGINT or SIGTERM and every reading
// succeeded; otherwise the exit status of the latest failure.  A failed
// reading is one line on standard error and the watch goes on.
int watch_command(const WatchOptions &options);

}  // namespace cli

#endif
