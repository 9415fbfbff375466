// One run of a whole program, measured as the benchmarks of whole processes
// need it: the wall clock from spawn to exit, its processor time and its
// peak resident set and page faults (from wait4).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct TimedRun {
    double seconds = 0;     // spawn to exit, by the wall clock
    double cpuSeconds = 0;  // user and system time
    long maxRssKiB = 0;
    long minorFaults = 0;  // pages the program touched for the first time, mostly
};

// Runs `args` (a path and its arguments) with exactly `env`, standard input
// from /dev/null, standard output into `stdoutPath` and standard error into
// `stderrPath` (the caller's when empty).  False when it could not start or
// did not exit with 0.
inline bool runTimed(std::vector<std::string> args, std::vector<std::string> env, const std::string &stdoutPath,
                     const std::string &stderrPath, TimedRun &run) {
    auto pointers = [](std::vector<std::string> &strings) {
        std::vector<char *> p;
        for (std::string &s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char *> argv = pointers(args), envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!stderrPath.empty()) posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.maxRssKiB = usage.ru_maxrss;
    run.minorFaults = usage.ru_minflt;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
