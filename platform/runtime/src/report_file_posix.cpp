#include "report_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quornrte {

std::FILE *openReportFile(const char *target, std::string &why) {
    // Opened without blocking: a FIFO that nobody reads would otherwise
    // hold the process at exit for ever. One with a reader is written as a
    // file is.  A symbolic link is not followed: the report would truncate
    // whatever it points at.
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE *f = nullptr;
    if (fd >= 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        f = fdopen(fd, "w");
        if (!f) close(fd);
    }
    if (!f)
        why = errno == ENXIO   ? "a FIFO that nobody reads"
              : errno == ELOOP ? "a symbolic link, which is not followed"
                               : std::strerror(errno);
    return f;
}

}  // namespace quornrte
