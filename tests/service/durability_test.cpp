// Committed settings across processes: read back by a new process, intact
// after a kill in the middle of saving (SIGKILL, TerminateProcess), and kept
// when two processes save at the same time.
#include <chrono>
#include <random>
#include <thread>

#include "child.h"
#include "service_fixture.h"

namespace {

using test_support::Child;

// The probe with this process's environment, as the fixture left it.
test_support::Command probe(std::vector<std::string> args) {
    test_support::Command c;
    c.program = VELSYSCFG_PROBE_PATH;
    c.args = std::move(args);
    c.err = test_support::Stream::inherit;
    c.timeout = std::chrono::seconds(120);
    return c;
}

// Its exit code and what it printed.
std::pair<int, std::string> finish(Child &c) {
    test_support::Outcome o = c.wait();
    return {o.exitCode, o.out};
}

std::pair<int, std::string> runProbe(std::vector<std::string> args) {
    Child c(probe(std::move(args)));
    return finish(c);
}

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
        Child c(probe({"save-loop"}));
        ASSERT_TRUE(c.started());
        ASSERT_TRUE(c.waitForOutput());  // the session is open: saves are under way
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        c.kill();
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
        Child modes(probe({"hammer-mode", "41"}));
        Child speeds(probe({"hammer-rpm", "40"}));
        EXPECT_EQ(finish(modes).first, 0);
        EXPECT_EQ(finish(speeds).first, 0);
        EXPECT_EQ(runProbe({"get"}), std::make_pair(0, std::string("2 1339\n")));
    }
}

}  // namespace
