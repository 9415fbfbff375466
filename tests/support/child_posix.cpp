// Children on POSIX: posix_spawn into a process group of their own, so that
// a hang is ended with everything it started; pipes watched with poll.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "child.h"
#include "environment.h"

namespace test_support {

struct Child::State {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // this process's ends of the pipes
    std::string input;
    size_t written = 0;
    int status = 0;
    bool reaped = false, timedOut = false, holdInput = false;
    std::string outText, errText, startError;
    std::chrono::steady_clock::time_point deadline;
};

namespace {

void closeFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads until nothing more is there; closes the pipe at its end.
void readAvailable(int &fd, std::string &to) {
    char buffer[4096];
    while (fd >= 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            to.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            closeFd(fd);
    }
}

// Moves what the pipes have ready, waiting up to `waitMs` for any.
void transfer(Child::State &s, int waitMs) {
    pollfd fds[3];
    int *ends[3];
    int n = 0;
    if (s.in >= 0 && s.written < s.input.size()) fds[n] = {s.in, POLLOUT, 0}, ends[n++] = &s.in;
    if (s.out >= 0) fds[n] = {s.out, POLLIN, 0}, ends[n++] = &s.out;
    if (s.err >= 0) fds[n] = {s.err, POLLIN, 0}, ends[n++] = &s.err;
    if (poll(n ? fds : nullptr, static_cast<nfds_t>(n), waitMs) <= 0) return;
    for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        if (ends[i] == &s.in) {
            ssize_t w = write(s.in, s.input.data() + s.written, s.input.size() - s.written);
            if (w > 0) s.written += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || (s.written == s.input.size() && !s.holdInput))
                closeFd(s.in);
        } else {
            readAvailable(*ends[i], ends[i] == &s.out ? s.outText : s.errText);
        }
    }
}

bool reap(Child::State &s, bool block) {
    if (!s.reaped && s.pid > 0) {
        int status = 0;
        pid_t r;
        do r = waitpid(s.pid, &status, block ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == s.pid) s.status = status, s.reaped = true;
    }
    return s.reaped;
}

int millisecondsLeft(const Child::State &s) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 20)));
}

// Runs the child to its end, or kills it at the deadline.
Outcome finish(Child::State &s) {
    Outcome o;
    if (s.pid <= 0) {
        o.err = s.startError;
        return o;
    }
    while (!s.reaped) {
        if (std::chrono::steady_clock::now() >= s.deadline) {
            kill(-s.pid, SIGKILL);
            reap(s, true);
            s.timedOut = true;
        } else {
            transfer(s, millisecondsLeft(s));
            reap(s, false);
        }
    }
    // What it wrote before its end is all in the pipes now; a process it
    // left behind may hold them open, which is not waited for.
    readAvailable(s.out, s.outText);
    readAvailable(s.err, s.errText);
    for (int *fd : {&s.in, &s.out, &s.err}) closeFd(*fd);
    o.timedOut = s.timedOut;
    if (!s.timedOut && WIFEXITED(s.status)) o.exitCode = WEXITSTATUS(s.status);
    if (WIFSIGNALED(s.status)) o.signal = WTERMSIG(s.status);
    o.out = std::move(s.outText);
    o.err = std::move(s.errText);
    return o;
}

// A pipe whose ends this process's other children do not inherit.
bool makePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

void start(Child::State &s, const Command &c) {
    std::vector<std::string> envStrings = environmentWith(c.env, c.unset), argStrings{c.program};
    argStrings.insert(argStrings.end(), c.args.begin(), c.args.end());
    std::vector<char *> envp, argv;
    for (auto &e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto &a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> childEnds;
    int input[2] = {-1, -1};
    if ((c.input || c.holdInput) && makePipe(input)) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        childEnds.push_back(input[0]);
        s.in = input[1];
        s.input = c.input.value_or("");
        s.holdInput = c.holdInput;
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    for (auto [fd, mode, mine] : {std::tuple{1, c.out, &s.out}, std::tuple{2, c.err, &s.err}}) {
        int ends[2];
        if (mode == Stream::discard) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        } else if (mode != Stream::inherit && makePipe(ends)) {
            posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
            childEnds.push_back(ends[1]);
            if (mode == Stream::capture)
                *mine = ends[0];
            else
                close(ends[0]);  // the reader is gone before the child starts
        }
    }
    if (!c.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.workDir.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SIGPIPE at its default, as from a shell, even though this process
    // ignores it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int rc = posix_spawnp(&s.pid, c.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : childEnds) close(fd);
    // A child that stops reading its input must not end this process.
    signal(SIGPIPE, SIG_IGN);
    for (int fd : {s.in, s.out, s.err})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (rc != 0) {
        s.pid = -1;
        s.startError = "cannot start " + c.program + ": " + std::strerror(rc);
        for (int *fd : {&s.in, &s.out, &s.err}) closeFd(*fd);
        return;
    }
    if (s.in >= 0 && s.input.empty() && !s.holdInput) closeFd(s.in);
    s.deadline = std::chrono::steady_clock::now() + c.timeout;
}

}  // namespace

Outcome run(const Command &command) {
    Child::State s;
    start(s, command);
    return finish(s);
}

Child::Child(const Command &command) : state_(std::make_unique<State>()) { start(*state_, command); }

Child::~Child() {
    if (state_ && state_->pid > 0 && !state_->reaped) {
        kill();
        finish(*state_);
    }
}

Child::Child(Child &&) noexcept = default;
Child &Child::operator=(Child &&) noexcept = default;

bool Child::started() const { return state_ && state_->pid > 0; }

bool Child::waitForOutput() {
    State &s = *state_;
    const size_t before = s.outText.size();
    while (s.out >= 0 && s.outText.size() == before && std::chrono::steady_clock::now() < s.deadline)
        transfer(s, millisecondsLeft(s));
    return s.outText.size() > before;
}

const std::string &Child::output() const { return state_->outText; }

void Child::closeInput() { closeFd(state_->in); }

void Child::terminate() {
    if (started() && !state_->reaped) ::kill(state_->pid, SIGTERM);
}

Outcome Child::wait(std::chrono::seconds limit) {
    state_->deadline = std::chrono::steady_clock::now() + limit;
    return finish(*state_);
}

void Child::kill() {
    if (started() && !state_->reaped) ::kill(-state_->pid, SIGKILL);
}

Outcome Child::wait() { return finish(*state_); }

Outcome runInChild(const std::function<int()> &body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) std::exit(body());  // exit, not _exit: what runs at exit is part of the run
    Child::State s;
    s.pid = pid;
    s.startError = "cannot fork";
    s.deadline = std::chrono::steady_clock::time_point::max();
    reap(s, true);
    return finish(s);
}

}  // namespace test_support
