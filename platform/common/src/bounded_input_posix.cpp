// The bounded file reader on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vantelo/bounded_input.hpp"

namespace vantelo {

ReadStatus readBoundedFd(int fd, const std::string &name, std::size_t limit, std::string &text, std::string &error) {
    text.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return ReadStatus::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = name + (S_ISDIR(st.st_mode) ? " is a directory, not a regular file" : " is not a regular file");
        return ReadStatus::NotRegular;
    }
    auto tooLarge = [&] {
        text.clear();
        error = name + " is larger than " + describeSize(limit);
        return ReadStatus::TooLarge;
    };
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) return tooLarge();
    // The size is only a hint: the file may grow or shrink while it is read,
    // so the loop is bounded by the limit, not by the size.
    // One byte more than the size, so that growth shows at once.
    text.resize(std::min(limit, static_cast<std::size_t>(st.st_size)) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (done > limit) return tooLarge();
            text.resize(std::min(limit + 1, done * 2 + 4096));
        }
        ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            text.clear();
            error = "cannot read " + name + ": " + std::strerror(err);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done > limit) return tooLarge();
    text.resize(done);
    return ReadStatus::Ok;
}

ReadStatus readBoundedFile(const std::string &path, std::size_t limit, std::string &text, std::string &error,
                           const ReadOptions &options) {
    text.clear();
    // O_NONBLOCK: opening a FIFO without a writer, or some devices, would
    // otherwise wait; the type is checked before the first read.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (options.noFollow ? O_NOFOLLOW : 0);
    int fd = ::openat(options.directoryFd >= 0 ? options.directoryFd : AT_FDCWD, path.c_str(), flags);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) {
            error = path + " does not exist";
            return ReadStatus::NotFound;
        }
        if (err == ELOOP && options.noFollow) {
            error = path + " is a symbolic link, not a regular file";
            return ReadStatus::NotRegular;
        }
        if (err == ENXIO) {  // a FIFO opened without a writer on some systems, a socket
            error = path + " is not a regular file";
            return ReadStatus::NotRegular;
        }
        error = "cannot open " + path + ": " + std::strerror(err);
        return ReadStatus::Failed;
    }
    ReadStatus st = readBoundedFd(fd, path, limit, text, error);
    ::close(fd);
    return st;
}

}  // namespace vantelo
