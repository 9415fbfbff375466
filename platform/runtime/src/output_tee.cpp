#include "output_tee.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quornrte {
namespace {

// Enough for any message area; older lines go first.
constexpr size_t kMaxKeptLines = 2000;

void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

OutputTee::~OutputTee() {
    stop();
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

bool OutputTee::start(int fd, bool forward, std::string &error) {
    if (active()) return true;
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    int out[2], stop[2], wake[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot capture the program's output: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot capture the program's output: ") + std::strerror(errno);
        ::close(out[0]), ::close(out[1]);
        return false;
    }
    std::FILE *stream = fd == STDERR_FILENO ? stderr : stdout;
    std::fflush(stream);
    original_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (original_ < 0 || ::dup2(out[1], fd) < 0) {
        error = std::string("cannot capture the program's output: ") + std::strerror(errno);
        for (int p : {out[0], out[1], stop[0], stop[1], wake[0], wake[1]}) ::close(p);
        closeFd(original_);
        return false;
    }
    ::close(out[1]);
    // A pipe would make stdio buffer whole blocks; the operator should see
    // each line as the program prints it.
    if (stream == stdout) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fd_ = fd;
    forward_ = forward;
    pipeRead_ = out[0];
    stopRead_ = stop[0], stopWrite_ = stop[1];
    wakeRead_ = wake[0], wakeWrite_ = wake[1];
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

void OutputTee::stop() {
    if (!active()) return;
    std::fflush(fd_ == STDERR_FILENO ? stderr : stdout);
    ::dup2(original_, fd_);
    // The write end may live on in a child process, so end the reader by
    // message rather than by waiting for end of file.
    char byte = 1;
    writeAll(stopWrite_, &byte, 1);
    reader_.join();
    closeFd(pipeRead_);
    closeFd(stopRead_);
    closeFd(stopWrite_);
    closeFd(original_);
    std::lock_guard lock(mutex_);
    if (!partial_.empty()) lines_.push_back(std::move(partial_)), partial_.clear();
}

void OutputTee::addText(const char *data, size_t size) {
    if (forward_) writeAll(original_, data, size);
    bool added = false;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                lines_.push_back(std::move(partial_));
                partial_.clear();
                added = true;
                if (lines_.size() > kMaxKeptLines) lines_.pop_front();
            } else {
                partial_ += data[i];
            }
        }
    }
    char byte = 1;
    if (added && ::write(wakeWrite_, &byte, 1) < 0) {
        // The wake pipe is full: the view has wake-ups pending already.
    }
}

void OutputTee::readLoop() {
    char buffer[4096];
    pollfd fds[2] = {{pipeRead_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        bool stopping = fds[1].revents != 0;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            if (stopping) ::fcntl(pipeRead_, F_SETFL, O_NONBLOCK);
            // Drain; when stopping, only what is already there.
            for (;;) {
                ssize_t got = ::read(pipeRead_, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    if (got == 0) return;  // every writer is gone
                    break;
                }
                addText(buffer, static_cast<size_t>(got));
                if (!stopping) break;
            }
        }
        if (stopping) return;
    }
}

std::vector<std::string> OutputTee::take() {
    char sink[256];
    while (wakeRead_ >= 0 && ::read(wakeRead_, sink, sizeof sink) > 0) {
    }
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    return out;
}

}  // namespace quornrte
