/*
 * Writes UTC-stamped lines to standard error and makes foreign text fit for them; callers apply
 * printable themselves, as log_line does not.
 */
#include "log.h"

#include <unistd.h>

#include <ctime>

namespace velsyscfgd {

void log_line(const std::string &message) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(stamp) + " velsyscfgd: " + message + "\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

std::string printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= 128) {
            out += "...";
            break;
        }
        // Without the cast, UTF-8 bytes would be negative where char is signed and become '?'.
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? '?' : c;
    }
    return out;
}

}  // namespace velsyscfgd
