/*
 * Swaps a pipe in for a standard descriptor and reads it back on a thread. Capture::start saves
 * the original and starts readLoop, which passes each chunk to addText: on to the original if
 * asked, into the lines, then a byte into a wake pipe that the view can poll through wakeFd. stop
 * puts the original back, ends the reader through a pipe of its own and joins it before closing
 * what it used.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "output_tee.hpp"

namespace quornrte {
namespace {

void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A write may take only part of the data, so the rest is tried again; after an error other than an
// interruption the remainder is dropped.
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

struct OutputTee::Capture {
    bool forward = false;
    int fd = -1;
    int original = -1;
    int pipeRead = -1;
    int stopRead = -1, stopWrite = -1;
    int wakeRead = -1, wakeWrite = -1;
    std::thread reader;
    OutputLines lines{false};

    bool active() const { return reader.joinable(); }

    bool start(int target, bool forwardAll, std::string &error) {
        if (active()) return true;
        // The wake pipe outlives stop(), so the view can still be woken for the last lines. It is
        // closed only here and in the destructor, and wakeFd() may differ after a new start.
        closeFd(wakeRead);
        closeFd(wakeWrite);
        int out[2], stop[2], wakePipe[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            error = std::string("cannot capture the program's output: ") + std::strerror(errno);
            return false;
        }
        // Non-blocking at both ends: a full wake pipe must not stall the reader, and take() reads
        // until it is empty.
        if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("cannot capture the program's output: ") + std::strerror(errno);
            ::close(out[0]), ::close(out[1]);
            return false;
        }
        std::FILE *stream = target == STDERR_FILENO ? stderr : stdout;
        // What stdio still holds was printed before the capture, so it goes to the original file.
        std::fflush(stream);
        // From 3 up, so the copy cannot land on a standard descriptor that happens to be closed.
        original = ::fcntl(target, F_DUPFD_CLOEXEC, 3);
        if (original < 0 || ::dup2(out[1], target) < 0) {
            error = std::string("cannot capture the program's output: ") + std::strerror(errno);
            for (int p : {out[0], out[1], stop[0], stop[1], wakePipe[0], wakePipe[1]}) ::close(p);
            closeFd(original);
            return false;
        }
        ::close(out[1]);
        // A pipe would make stdio buffer whole blocks; the operator should see
        // each line as the program prints it.
        if (stream == stdout) std::setvbuf(stdout, nullptr, _IOLBF, 0);
        fd = target;
        forward = forwardAll;
        pipeRead = out[0];
        stopRead = stop[0], stopWrite = stop[1];
        wakeRead = wakePipe[0], wakeWrite = wakePipe[1];
        // Comes last because the thread reads the fields set above.
        reader = std::thread([this] { readLoop(); });
        return true;
    }

    void stop() {
        if (!active()) return;
        // Flushed while the pipe is still in place, so that buffered text reaches the view as
        // well.
        std::fflush(fd == STDERR_FILENO ? stderr : stdout);
        ::dup2(original, fd);
        // The write end may live on in a child process, so end the reader by
        // message rather than by waiting for end of file.
        char byte = 1;
        writeAll(stopWrite, &byte, 1);
        reader.join();
        closeFd(pipeRead);
        closeFd(stopRead);
        closeFd(stopWrite);
        closeFd(original);
        lines.finish();
    }

    void addText(const char *data, size_t size) {
        if (forward) writeAll(original, data, size);
        lines.add(data, size);
        char byte = 1;
        if (std::memchr(data, '\n', size) && ::write(wakeWrite, &byte, 1) < 0) {
            // The wake pipe is full: the view has wake-ups pending already.
        }
    }

    void readLoop() {
        char buffer[4096];
        pollfd fds[2] = {{pipeRead, POLLIN, 0}, {stopRead, POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            // Any event counts, a hang-up or an error as well as the byte that stop() sends.
            bool stopping = fds[1].revents != 0;
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                // Without this the drain would block when a child still holds the write end. With
                // 10000 bytes waiting it reads up to 4096 at a time and ends when a read finds
                // nothing.
                if (stopping) ::fcntl(pipeRead, F_SETFL, O_NONBLOCK);
                // Drain; when stopping, only what is already there.
                for (;;) {
                    ssize_t got = ::read(pipeRead, buffer, sizeof buffer);
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) {
                        if (got == 0) return;  // every writer is gone
                        break;
                    }
                    addText(buffer, static_cast<size_t>(got));
                    // Back to poll after one read: the pipe still blocks here, and a second read
                    // could hang with the stop message unseen.
                    if (!stopping) break;
                }
            }
            if (stopping) return;
        }
    }
};

OutputTee::OutputTee() : capture_(std::make_unique<Capture>()) {}

OutputTee::~OutputTee() {
    // The reader writes to the wake pipe, so it has to be joined before that pipe is closed.
    stop();
    closeFd(capture_->wakeRead);
    closeFd(capture_->wakeWrite);
}

bool OutputTee::startCapture(int fd, bool forward, std::string &error) { return capture_->start(fd, forward, error); }
void OutputTee::stop() { capture_->stop(); }
bool OutputTee::active() const { return capture_->active(); }
int OutputTee::originalFd() const { return capture_->original; }
int OutputTee::wakeFd() const { return capture_->wakeRead; }
void OutputTee::onLines(std::function<void()> wake) { capture_->lines.onLines(std::move(wake)); }

std::vector<std::string> OutputTee::take() {
    // The wake pipe is emptied before the lines are taken. addText adds first and wakes second, so
    // a line that misses this take() leaves a fresh byte behind; in the other order its byte could
    // be swallowed.
    char sink[256];
    while (capture_->wakeRead >= 0 && ::read(capture_->wakeRead, sink, sizeof sink) > 0) {
    }
    return capture_->lines.take();
}

}  // namespace quornrte
