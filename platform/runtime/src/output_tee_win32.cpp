// Standard output through an anonymous pipe: a reader thread passes every
// byte on to the original standard output and keeps the lines, calling the
// view's wake function (a message posted to its window) when there are new
// ones.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "output_tee.hpp"
#include "vantelo/win32_text.hpp"

namespace quornrte {
namespace {

using vantelo::win32::systemText;

}  // namespace

struct OutputTee::Capture {
    HANDLE thread = nullptr;
    HANDLE read = nullptr;
    HANDLE forwardTo = INVALID_HANDLE_VALUE;
    HANDLE originalHandle = nullptr;
    int fd = -1;
    int originalFd = -1;
    bool forward = false;
    OutputLines lines{true};

    bool active() const { return thread != nullptr; }

    DWORD stdHandle() const { return fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE; }
    std::FILE *stream() const { return fd == 2 ? stderr : stdout; }

    bool start(int target, bool forwardAll, std::string &error) {
        if (active()) return true;
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &attributes, 0)) {
            error = "cannot capture the program's output: " + systemText(GetLastError());
            return false;
        }
        fd = target;
        std::fflush(stream());
        int writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_TEXT);
        originalFd = _dup(fd);
        originalHandle = GetStdHandle(stdHandle());
        if (writeFd < 0 || _dup2(writeFd, fd) != 0) {
            error = "cannot capture the program's output: standard output cannot be replaced";
            if (writeFd >= 0)
                _close(writeFd);
            else
                CloseHandle(writeEnd);
            CloseHandle(readEnd);
            if (originalFd >= 0) _close(originalFd);
            originalFd = -1;
            return false;
        }
        _close(writeFd);
        SetStdHandle(stdHandle(), reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
        // The C run-time buffers a pipe in blocks and has no line
        // buffering: unbuffered, each line reaches the pane as printed.
        std::setvbuf(stream(), nullptr, _IONBF, 0);
        forward = forwardAll;
        forwardTo =
            forward && originalFd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(originalFd)) : INVALID_HANDLE_VALUE;
        read = readEnd;
        thread = CreateThread(nullptr, 0, &Capture::readerMain, this, 0, nullptr);
        if (!thread) {
            error = "cannot capture the program's output: " + systemText(GetLastError());
            restore();
            if (originalFd >= 0) _close(originalFd);
            originalFd = -1;
            CloseHandle(read);
            read = nullptr;
            return false;
        }
        return true;
    }

    // What is in flight still reaches the original file, and the last
    // partial line is kept.
    void stop() {
        if (!active()) return;
        std::fflush(stream());
        // Closes the pipe's only write end, so the reader sees its end once
        // it has passed on what is in flight; the original file stays open
        // for it until then.
        restore();
        if (WaitForSingleObject(thread, 2000) == WAIT_TIMEOUT) {
            // A child process holds a copy of the write end.
            CancelSynchronousIo(thread);
            WaitForSingleObject(thread, 2000);
        }
        // At the end of the process (exit() in a callback) this runs in the
        // library's destructors, after the system has ended every other
        // thread, the reader among them, perhaps between reading and
        // passing on: what it held and what it had not read are passed on
        // here.  A reader ended inside the lines' lock left it locked: the
        // bytes still reach the original file, the lines are left alone.
        bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
        bool linesUsable = !ended || !addingLines;
        if (ended) drain(linesUsable);
        if (originalFd >= 0) _close(originalFd);
        originalFd = -1;
        CloseHandle(thread);
        thread = nullptr;
        CloseHandle(read);
        read = nullptr;
        if (linesUsable) lines.finish();
    }

    void restore() {
        if (originalFd >= 0)
            _dup2(originalFd, fd);
        else
            _close(fd);
        SetStdHandle(stdHandle(), originalHandle);
    }

    static DWORD WINAPI readerMain(void *self) {
        static_cast<Capture *>(self)->readLoop();
        return 0;
    }

    void readLoop() {
        DWORD got = 0;
        while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) passRead(got, true);
    }

    // Passes on what a reader ended between reading and passing on still
    // held, then what is in the pipe now, without waiting for more: a child
    // process may still hold a write end.
    void drain(bool keepLines) {
        passHeld(keepLines);
        DWORD available = 0, got = 0;
        while (PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(read, buffer, available < sizeof buffer ? available : DWORD{sizeof buffer}, &got, nullptr) &&
               got > 0)
            passRead(got, keepLines);
    }

    // `got` bytes just read into the buffer.
    void passRead(DWORD got, bool keepLines) {
        held = got;
        passedOn = 0;
        kept = false;
        passHeld(keepLines);
    }

    // The bytes are those the program wrote, line ends included.
    void passHeld(bool keepLines) {
        for (DWORD n = 0; forwardTo != INVALID_HANDLE_VALUE && passedOn < held; passedOn += n)
            if (!WriteFile(forwardTo, buffer + passedOn, held - passedOn, &n, nullptr) || n == 0) break;
        if (!kept && keepLines) {
            addingLines = true;
            lines.add(buffer, held);
            addingLines = false;
        }
        kept = true;
        held = 0;
    }

    // The bytes read and not yet passed on: the reader's, or stop()'s once
    // the reader has ended.
    char buffer[4096];
    DWORD held = 0;
    DWORD passedOn = 0;  // of those, written to the original file
    bool kept = true;    // added to the lines
    std::atomic<bool> addingLines{false};
};

OutputTee::OutputTee() : capture_(std::make_unique<Capture>()) {}
OutputTee::~OutputTee() { stop(); }

bool OutputTee::startCapture(int fd, bool forward, std::string &error) { return capture_->start(fd, forward, error); }
void OutputTee::stop() { capture_->stop(); }
bool OutputTee::active() const { return capture_->active(); }
int OutputTee::originalFd() const { return capture_->originalFd; }
int OutputTee::wakeFd() const { return -1; }
void OutputTee::onLines(std::function<void()> wake) { capture_->lines.onLines(std::move(wake)); }
std::vector<std::string> OutputTee::take() { return capture_->lines.take(); }

}  // namespace quornrte
