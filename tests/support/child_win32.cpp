// Children on Windows: CreateProcess in a job object, so that a hang is
// ended with everything it started.  What a run collects goes through files
// in a scratch directory, which need no reader while it runs; a spawned
// child's standard output is a pipe.  Programs write text-mode line ends,
// which the outcome gives back as plain "\n".
#include <windows.h>

#include "win32_command_line.h"

#include <memory>

#include "child.h"
#include "environment.h"
#include "scratch_dir.h"

namespace test_support {

// Everything held for one child, on the stack in `run` and behind a pointer in `Child`, so that
// moving a `Child` leaves the handles where they are. Nothing here closes a handle on destruction;
// `finish` does that.
struct Child::State {
    PROCESS_INFORMATION process{};
    HANDLE job = nullptr;
    HANDLE out = nullptr;  // the pipe's reading end, when spawned
    HANDLE in = nullptr;   // the writing end of standard input, while held
    // `started` is true only while the process handles are open. `finish` closes them and swaps it
    // for `finished`, so a later `kill`, `finish` or destructor does not touch closed handles.
    bool started = false, finished = false;
    std::unique_ptr<ScratchDir> files;
    std::string outPath, errPath, outText, startError;
    DWORD timeoutMs = 0;
};

namespace {

// The handle must be inheritable, or the child could not use it as a standard stream. Writing
// truncates or creates the file; reading needs it to exist. Failure gives INVALID_HANDLE_VALUE,
// not null, which is why `start` tests for both before closing.
HANDLE openForChild(const std::wstring &path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A duplicate, because `start` closes what it passed to the child and must not close this
// process's own standard handle. Null when there is none.
HANDLE inheritable(HANDLE own) {
    HANDLE copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

// The handle for one of the child's outputs; `path` is set when it is a
// file to read afterwards.
HANDLE outputFor(Stream mode, DWORD own, Child::State &s, const char *name, std::string &path) {
    switch (mode) {
    case Stream::capture:
        path = s.files->path() + "/" + name;
        return openForChild(test_support::wide(path), true);
    case Stream::inherit:
        return inheritable(GetStdHandle(own));
    // No broken pipe is made here: a closed pipe is treated as discarded output.
    case Stream::discard:
    case Stream::closedPipe:
        break;
    }
    return openForChild(L"NUL", true);
}

// With `pipeOut` standard output goes to a pipe whatever `c.out` says; otherwise `outputFor`
// chooses. Standard error never gets a pipe, so its text can be read only from the file.
void start(Child::State &s, const Command &c, bool pipeOut) {
    s.files = std::make_unique<ScratchDir>();
    std::wstring block;
    // Each "NAME=value" ends in a null and one more null ends the block: A=1 and B=2 become
    // "A=1\0B=2\0\0".
    for (const std::string &e : environmentWith(c.env, c.unset)) block.append(test_support::wide(e)).push_back(L'\0');
    block.push_back(L'\0');
    std::wstring commandLine = quoted(test_support::wide(c.program));
    for (const std::string &a : c.args) commandLine += L" " + quoted(test_support::wide(a));

    HANDLE in = nullptr;
    if (c.holdInput) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // The writing end is kept out of the child. If the child inherited it, closing ours in
        // `closeInput` would not bring the end of file it waits for.
        if (CreatePipe(&in, &s.in, &inherit, 0)) SetHandleInformation(s.in, HANDLE_FLAG_INHERIT, 0);
    } else {
        in = c.input ? openForChild(test_support::wide(s.files->write("stdin.txt", *c.input)), false)
                     : openForChild(L"NUL", false);
    }
    HANDLE out = nullptr;
    if (pipeOut) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (CreatePipe(&s.out, &out, &inherit, 0)) SetHandleInformation(s.out, HANDLE_FLAG_INHERIT, 0);
    } else {
        out = outputFor(c.out, STD_OUTPUT_HANDLE, s, "stdout.txt", s.outPath);
    }
    HANDLE err = outputFor(c.err, STD_ERROR_HANDLE, s, "stderr.txt", s.errPath);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    s.job = CreateJobObjectW(nullptr, nullptr);
    std::wstring directory = test_support::wide(c.workDir);
    // Created suspended so that it joins the job before running any code; otherwise a process it
    // started early could be outside the job and survive a kill. Handle inheritance must be on for
    // the standard handles to reach it, and the command line is passed as a writable buffer
    // because CreateProcessW may modify it.
    s.started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(),
                               directory.empty() ? nullptr : directory.c_str(), &startup, &s.process);
    // The child has its own copies now. While this process kept the pipe's writing end open,
    // reading `s.out` would never reach its end.
    for (HANDLE h : {in, out, err})
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!s.started) {
        s.startError = "cannot start " + c.program + ": error " + std::to_string(GetLastError());
        return;
    }
    if (s.job) AssignProcessToJobObject(s.job, s.process.hProcess);
    ResumeThread(s.process.hThread);
    s.timeoutMs = static_cast<DWORD>(c.timeout.count()) * 1000;
}

// Reads until the pipe breaks or gives nothing. For `run` there is no pipe, `s.out` is null and
// this returns at once.
void readPipe(Child::State &s) {
    char chunk[4096];
    DWORD got = 0;
    while (s.out && ReadFile(s.out, chunk, sizeof chunk, &got, nullptr) && got > 0) s.outText.append(chunk, got);
}

// Releases the handles and builds the outcome, so it does its work once: a second call finds
// `started` false and returns an exit code of -1 with no output.
Outcome finish(Child::State &s) {
    Outcome o;
    if (!s.started) {
        o.err = s.startError;
        if (s.job) CloseHandle(s.job);
        if (s.out) CloseHandle(s.out);
        if (s.in) CloseHandle(s.in);
        s.job = s.out = s.in = nullptr;
        return o;
    }
    readPipe(s);
    if (WaitForSingleObject(s.process.hProcess, s.timeoutMs) == WAIT_TIMEOUT) {
        // The process is also ended directly, in case no job could be made. Termination is
        // asynchronous, hence the unlimited wait before the output files are read.
        if (s.job) TerminateJobObject(s.job, 1);
        TerminateProcess(s.process.hProcess, 1);
        WaitForSingleObject(s.process.hProcess, INFINITE);
        o.timedOut = true;
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(s.process.hProcess, &code)) o.exitCode = static_cast<int>(code);
    }
    CloseHandle(s.process.hThread);
    CloseHandle(s.process.hProcess);
    for (HANDLE *h : {&s.job, &s.out, &s.in})
        if (*h) CloseHandle(*h), *h = nullptr;
    s.started = false;
    s.finished = true;
    // `outPath` is set only when output was captured to a file; otherwise the text comes from the
    // pipe, and is empty if there was none.
    o.out = withoutCarriageReturns(s.outPath.empty() ? s.outText : readFile(s.outPath));
    if (!s.errPath.empty()) o.err = withoutCarriageReturns(readFile(s.errPath));
    return o;
}

}  // namespace

Outcome run(const Command &command) {
    Child::State s;
    start(s, command, false);
    return finish(s);
}

Child::Child(const Command &command) : state_(std::make_unique<State>()) { start(*state_, command, true); }

Child::~Child() {
    // `state_` is null after a move. The kill comes first because `finish` would otherwise wait
    // for a child that is still running.
    if (state_ && state_->started) {
        kill();
        finish(*state_);
    }
}

Child::Child(Child &&) noexcept = default;
Child &Child::operator=(Child &&) noexcept = default;

// Stays true after the child has ended, since `finish` sets `finished` as it clears `started`.
bool Child::started() const { return state_ && (state_->started || state_->finished); }

bool Child::waitForOutput() {
    State &s = *state_;
    char chunk[4096];
    DWORD got = 0;
    // Blocks until some bytes arrive, at most 4096 a call. They are stored as written, so `output`
    // can still show "\r\n"; only the outcome is converted.
    if (!s.out || !ReadFile(s.out, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
    s.outText.append(chunk, got);
    return true;
}

const std::string &Child::output() const { return state_->outText; }

void Child::closeInput() {
    if (state_->in) CloseHandle(state_->in);
    // Null keeps `finish` from closing the handle again.
    state_->in = nullptr;
}

void Child::terminate() { kill(); }

Outcome Child::wait(std::chrono::seconds limit) {
    state_->timeoutMs = static_cast<DWORD>(limit.count()) * 1000;
    return finish(*state_);
}

// TerminateProcess ends it wherever it is.
void Child::kill() {
    // Only requests the end: the handles stay open and `started` stays true, so `wait` can still
    // collect the output.
    if (state_ && state_->started) {
        if (state_->job) TerminateJobObject(state_->job, 9);
        TerminateProcess(state_->process.hProcess, 9);
    }
}

Outcome Child::wait() { return finish(*state_); }

}  // namespace test_support
