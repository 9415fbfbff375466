// Runs a program to its end with a chosen environment and standard input,
// and collects what it writes: for the end-to-end tests of the engine.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Starts a child with posix_spawn, waits for it to end and reports its exit code or fatal signal,
// with the text it wrote where that is captured. Both run functions build the child's environment
// from this process's own plus overrides, lay out its descriptors as spawn file actions and start
// it through one shared helper that resets SIGPIPE. One then only polls for the end of the child,
// while the other feeds its input and drains two pipes until both reach end of file. A steady
// clock deadline ends either wait with SIGKILL.
extern char **environ;

namespace runtime_test {

// A program that never started leaves exitCode at -1 and signal at 0, so a nonzero signal is what
// tells a kill from a failed start.
struct Outcome {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out, err;
};

// The environment of this process with `env` applied ("" removes a variable).
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string> &env) {
    std::map<std::string, std::string> merged;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        // Splits at the first '=' only, so A=b=c gives the name A and the value b=c.
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &[k, v] : env) {
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    std::vector<std::string> out;
    for (const auto &[k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

// The child starts with SIGPIPE at its default, as from a shell, even
// though this process ignores it.
inline int spawnWithDefaultSignals(pid_t &pid, const char *path, const posix_spawn_file_actions_t &actions,
                                   char *const *argv, char *const *envp) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An ignored signal stays ignored across exec, so it has to be reset here; the set takes
    // effect only with the flag below.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawn(&pid, path, &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

// Runs a program whose file descriptor `closedFd` (1 or 2) is a pipe whose
// reader has gone, as in `program 2>&1 >/dev/null | (exec <&-; ...)`; the
// other output goes to /dev/null, standard input is empty.
inline Outcome runWithClosedOutput(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                                   int closedFd, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // These strings own the memory that envp and argv point into, so they must stay unchanged
    // until the spawn. args needs at least one element: the first is the path, used without a PATH
    // search.
    std::vector<std::string> envStrings = environmentWith(env), argsCopy = args;
    std::vector<char *> envp, argv;
    for (auto &s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : argsCopy) argv.push_back(s.data());
    argv.push_back(nullptr);
    int gone[2];
    if (pipe(gone)) return {};
    // With no read end left, the child's first write to this pipe raises SIGPIPE, or fails with
    // EPIPE if the child ignores the signal.
    close(gone[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, closedFd == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, gone[1], closedFd);
    posix_spawn_file_actions_addclose(&actions, gone[1]);
    pid_t pid = 0;
    int rc = spawnWithDefaultSignals(pid, argv[0], actions, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(gone[1]);
    Outcome o;
    if (rc != 0) return o;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child and fills status, so the outcome shows SIGKILL.
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
}

// env: variables to set ("" value removes the variable); stdinText is fed
// on standard input (closed right after).  Killed after `limit`.
inline Outcome runProgram(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                          const std::string &stdinText = {}, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::vector<std::string> envStrings = environmentWith(env);
    std::vector<char *> envp, argv;
    for (auto &s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (auto &s : argsCopy) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child must not keep in[1], or it would hold its own input open and never see end of
    // file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    int rc = spawnWithDefaultSignals(pid, argv[0], actions, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the reads below could never report end of file.
    close(in[0]), close(out[1]), close(err[1]);
    Outcome o;
    if (rc != 0) {
        // posix_spawn returns the error number itself, so rc is used and not errno.
        o.err = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        close(in[1]), close(out[0]), close(err[0]);
        return o;
    }
    // A child that exits without reading its input would otherwise kill this process during the
    // write.
    signal(SIGPIPE, SIG_IGN);
    if (!stdinText.empty()) (void)!write(in[1], stdinText.data(), stdinText.size());
    close(in[1]);
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted call goes back to the top, where the time left is computed
        // afresh.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents, and the read then returns 0 and closes
            // that stream.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? o.out : o.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    // After a timeout this collects the killed child, and the output read so far is kept.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    return o;
}

}  // namespace runtime_test
