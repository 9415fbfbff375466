// The probe as a child process on POSIX: posix_spawn and a pipe.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "probe_process.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// variables as setenv last left them.
extern char **environ;

Child spawnProbe(std::vector<std::string> args) {
    args.insert(args.begin(), VELSYSCFG_PROBE_PATH);
    std::vector<char *> argv;
    // The pointers reach into the strings of args, so args must not grow or change between here
    // and the spawn.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    Child c;
    if (pipe(pipeFds) != 0) return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) c.process = pid;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, read in finish sees no end of file, even after the
    // child has exited.
    close(pipeFds[1]);
    c.out = pipeFds[0];
    return c;
}

bool waitForOutput(Child &c) {
    char ready[8];
    return read(static_cast<int>(c.out), ready, sizeof ready) > 0;
}

void killNow(Child &c) { kill(static_cast<pid_t>(c.process), SIGKILL); }

std::pair<int, std::string> finish(Child c) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(static_cast<int>(c.out), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(static_cast<int>(c.out));
    int status = 0;
    waitpid(static_cast<pid_t>(c.process), &status, 0);
    // A child ended by a signal, as after killNow, has no exit code and yields -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
