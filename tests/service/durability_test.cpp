// Committed settings across processes: read back by a new process, intact
// after a SIGKILL in the middle of saving, and kept when two processes save
// at the same time.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "service_fixture.h"

extern char **environ;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

Child spawnProbe(std::vector<std::string> args) {
    args.insert(args.begin(), VELSYSCFG_PROBE_PATH);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    Child c;
    if (pipe(pipeFds) != 0) return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    c.out = pipeFds[0];
    return c;
}

// Waits for the child and returns its exit code and what it printed.
std::pair<int, std::string> finish(Child c) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::pair<int, std::string> runProbe(std::vector<std::string> args) { return finish(spawnProbe(std::move(args))); }

class DurabilityTest : public ServiceTest {};

TEST_F(DurabilityTest, ANewProcessReadsBackWhatWasSaved) {
    EXPECT_EQ(runProbe({"get"}), std::make_pair(0, std::string("1 2200\n")));
    ASSERT_EQ(runProbe({"set", "2", "3900"}).first, 0);
    EXPECT_EQ(runProbe({"get"}), std::make_pair(0, std::string("2 3900\n")));
    // A value out of range is refused and the saved one stays.
    EXPECT_EQ(runProbe({"set", "1", "100"}).first, 1);
    EXPECT_EQ(runProbe({"get"}), std::make_pair(0, std::string("2 3900\n")));
}

TEST_F(DurabilityTest, AKilledSaveLeavesTheOldOrTheNewSettings) {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayUs(0, 15000);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        Child c = spawnProbe({"save-loop"});
        ASSERT_GT(c.pid, 0);
        char ready[8];
        ASSERT_GT(read(c.out, ready, sizeof ready), 0);  // the session is open: saves are under way
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        kill(c.pid, SIGKILL);
        finish(c);
        // The loop saves the two settings together, so only these pairs may
        // be found; the defaults only if no save had finished yet.
        auto [code, out] = runProbe({"get"});
        ASSERT_EQ(code, 0);
        EXPECT_TRUE(out == "2 1500\n" || out == "1 3500\n" || out == "1 2200\n") << out;
    }
    // No reading ever found a broken file.
    EXPECT_FALSE(std::filesystem::exists(stateDir / "velsyscfg.log"));
}

TEST_F(DurabilityTest, TwoProcessesSavingAtOnceLoseNeither) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(stateDir);
        // Each saves one setting only, many times; the last of each must be there.
        Child modes = spawnProbe({"hammer-mode", "41"});
        Child speeds = spawnProbe({"hammer-rpm", "40"});
        EXPECT_EQ(finish(modes).first, 0);
        EXPECT_EQ(finish(speeds).first, 0);
        EXPECT_EQ(runProbe({"get"}), std::make_pair(0, std::string("2 1339\n")));
    }
}

}  // namespace
