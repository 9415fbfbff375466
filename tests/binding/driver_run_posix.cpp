// Starting a driver on POSIX: fork and exec, with LD_LIBRARY_PATH naming the
// variants' directories.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "driver_run.h"

extern char **environ;

namespace binding_test {

DriverRun run_driver(const std::string &driver, const std::vector<std::string> &libraryDirs,
                     const std::vector<std::string> &arguments) {
    std::string path = BINDING_SUPPORT_DIR;
    for (const std::string &dir : libraryDirs) path += ":" + dir;

    std::vector<std::string> environment;
    // The inherited LD_LIBRARY_PATH is left out so that the one added below is the sole
    // definition; 16 is the length of the name with its equals sign.
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0) environment.emplace_back(*entry);
    environment.push_back("LD_LIBRARY_PATH=" + path);

    std::vector<std::string> argumentStrings{driver};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    // These pointers reach into the strings above, so both string vectors must be complete by now
    // and stay unchanged until execve.
    std::vector<char *> argv, envp;
    for (std::string &a : argumentStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    DriverRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        int devNull = open("/dev/null", 0);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        execve(driver.c_str(), argv.data(), envp.data());
        // _exit skips the stdio buffers copied from the parent, which exit would flush a second
        // time.
        _exit(127);
    }
    // While the parent holds a write end, the read loop can't see end of file.
    close(pipeEnds[1]);
    std::string output;
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int waitStatus = 0;
    // Waiting comes after reading, since a driver blocked on a full pipe would never exit. A
    // failed fork leaves exitCode at -1.
    if (child > 0 && waitpid(child, &waitStatus, 0) == child)
        run.exitCode = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.lines = split_lines(output);
    return run;
}

}  // namespace binding_test
