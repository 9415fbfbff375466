// The name is UTF-8, opened through the wide API.  A named pipe without a
// server fails to open at once, so nothing here can block.
#include "report_file.hpp"

#include <cerrno>
#include <cstring>

#include "vantelo/win32_text.hpp"

namespace quornrte {

std::FILE *openReportFile(const char *target, std::string &why) {
    std::FILE *f = _wfopen(vantelo::win32::wide(target).c_str(), L"w");
    if (!f) why = std::strerror(errno);
    return f;
}

}  // namespace quornrte
