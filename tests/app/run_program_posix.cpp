// Starting the program on POSIX: posix_spawn in a process group of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "run_program.h"

// POSIX leaves this declaration to the program.
extern char **environ;

namespace apptest {
namespace {

// Variables that would let the program reach a real display, the user's own
// state or settings, or libraries other than the ones under test.
bool inherited(const char *entry) {
    // Compared as prefixes: an entry ending in "=" drops exactly one variable, so "HOME=" leaves
    // HOMEPAGE=x alone, while "XDG_" drops the whole family.
    static const char *const dropped[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_", "QUORN_",
                                          "VELSYSCFG_", "LD_LIBRARY_PATH=", "QT_QPA_PLATFORM="};
    for (const char *prefix : dropped)
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0)
            return false;
    return true;
}

}  // namespace

Result run(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
           const std::string &workDir, int seconds) {
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e)
        if (inherited(*e))
            envStrings.emplace_back(*e);
    // The inherited HOME was dropped above, so this is the one the program finds unless env adds
    // another.
    envStrings.push_back("HOME=" + workDir);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    // Holds pointers into envStrings, which must therefore not change from here until the spawn.
    // argv and argStrings work the same way.
    std::vector<char *> envp;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // Files rather than pipes: nobody reads while the program runs, and a full pipe would block
    // it.
    const std::string outPath = workDir + "/stdout.txt", errPath = workDir + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a hang can be ended with everything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which the kill below relies on.
    posix_spawnattr_setpgroup(&attr, 0);

    Result result;
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno, hence strerror(rc).
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.err = "cannot start " + program + ": " + std::strerror(rc);
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // With WNOHANG a result of 0 means the child is still running, so the loop polls every 5 ms
    // until it ends or the deadline passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The negative pid addresses the whole group. The blocking waitpid after it reaps the
            // child, so no zombie stays behind.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program ended by a signal has no exit code and keeps the -1.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

}  // namespace apptest
