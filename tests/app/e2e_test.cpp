// The real bin/vantelo on the real run-time and service, driven by the
// run-time's script driver, with the service's state in a scratch directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "environment.h"
#include "scratch_dir.h"
#include "velsyscfg.h"

namespace {

namespace fs = std::filesystem;
using Result = test_support::Outcome;
using test_support::ScratchDir;

std::string status(VelSysCfgStatus s) { return std::to_string(s); }

// The simulated chassis takes user fan speeds from 1200 to 4800 RPM and
// starts at 2200; the panel lets an operator ask for up to 20000.
const std::string kSpeed = "3000";
const std::string kTooFast = "6000";

class EndToEnd : public ::testing::Test {
  protected:
    // Runs `exe` on `script` against the service state in this test's
    // scratch directory; `env` adds to or replaces the defaults.
    Result vantelo(const std::string &script, std::vector<std::string> env = {}, const std::string &exe = VANTELO_EXE) {
        return vanteloIn(scratch, script, std::move(env), exe);
    }

    static Result vanteloIn(const ScratchDir &dir, const std::string &script, std::vector<std::string> env,
                            const std::string &exe) {
        fs::create_directories(dir.path() + "/state");
        test_support::addProgramLibraryDir(env, exe);
        env.push_back("QUORN_SCRIPT=" + dir.write("script.txt", script));
        env.push_back("VELSYSCFG_STATE_DIR=" + dir.path() + "/state");
        return test_support::runIsolated(exe, {}, env, dir.path());
    }

    // A copy of the installed layout (bin/, lib/, share/vantelo/; on Windows
    // the libraries sit in bin/) without the service library and with the
    // panel file a case asks for; returns the program's path in it.
    static std::string tree(const ScratchDir &dir, const std::string *panelText) {
        fs::path root = fs::path(dir.path()) / "tree";
        const fs::path program = root / "bin" / fs::path(VANTELO_EXE).filename();
        fs::create_directories(root / "bin");
        fs::create_directories(root / VANTELO_LIBRARY_DIR);
        fs::copy_file(VANTELO_EXE, program);
        fs::copy_file(QUORNRTE_LIB, root / VANTELO_LIBRARY_DIR / QUORNRTE_SONAME);
        if (panelText) dir.write("tree/share/vantelo/Vantelo.uir", *panelText);
        return program.string();
    }

    // The status group never prints: a run that only shows it ends quietly.
    static void expectQuiet(const Result &r) {
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }

    ScratchDir scratch;
};

TEST_F(EndToEnd, SwitchesModeAndSpeedAndASecondRunSeesThem) {
    Result first = vantelo(R"(# the simulated chassis starts in Auto
commit FAN_MODE_READ_BUTTON
expect FAN_MODE_TEXT Fan Mode: Auto
set FAN_MODE_SELECTOR Safe Manual
commit FAN_MODE_SET_BUTTON
# the text shows the new mode only once it is read again
expect FAN_MODE_TEXT Fan Mode: Auto
commit FAN_MODE_READ_BUTTON
expect FAN_MODE_TEXT Fan Mode: Safe Manual
set FAN_SPEED_INPUT )" + kSpeed +
                           R"(
commit FAN_SPEED_SET_BUTTON
expect FAN_SPEED_DISPLAY )" +
                           kSpeed + R"(
commit FAN_SPEED_READ_BUTTON
expect FAN_SPEED_DISPLAY )" +
                           kSpeed + R"(
close
)");
    ASSERT_FALSE(first.timedOut);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "");

    Result second = vantelo(R"(# nothing read or asked for yet: no number
expect FAN_SPEED_DISPLAY
commit FAN_SPEED_READ_BUTTON
expect FAN_SPEED_DISPLAY )" +
                            kSpeed + R"(
commit FAN_MODE_READ_BUTTON
expect FAN_MODE_TEXT Fan Mode: Safe Manual
set FAN_MODE_SELECTOR Auto
commit FAN_MODE_SET_BUTTON
commit FAN_MODE_READ_BUTTON
expect FAN_MODE_TEXT Fan Mode: Auto
close
)");
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "");
}

TEST_F(EndToEnd, SpeedBeyondTheChassisLimitsIsRefusedAndNothingCommitted) {
    Result r = vantelo(R"(set FAN_MODE_SELECTOR Safe Manual
commit FAN_MODE_SET_BUTTON
set FAN_SPEED_INPUT )" +
                       kSpeed + R"(
commit FAN_SPEED_SET_BUTTON
set FAN_SPEED_INPUT )" +
                       kTooFast + R"(
commit FAN_SPEED_SET_BUTTON
# the display shows what was asked for, the chassis keeps what it had
expect FAN_SPEED_DISPLAY )" +
                       kTooFast + R"(
commit FAN_SPEED_READ_BUTTON
expect FAN_SPEED_DISPLAY )" +
                       kSpeed + R"(
close
)");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Error assigning fan speed: " + status(VelSysCfg_ValueOutOfRange) + "\n");
}

// The program looks for the service only in its own tree: a copy lying in
// the directory it was started from is not taken in its place.
TEST_F(EndToEnd, WithoutTheServiceLibraryTheSessionFails) {
    std::string panel = test_support::readFile(VANTELO_PANEL_FILE);
    fs::copy_file(VELSYSCFG_LIB, fs::path(scratch.path()) / VELSYSCFG_SONAME);
    Result r = vantelo("close\n", {}, tree(scratch, &panel));
    ASSERT_FALSE(r.timedOut);
    // main returns 0, but the script never ran: the run did not pass.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "Error creating session: " + status(VelSysCfg_SysConfigAPINotInstalled) + "\n");
    // The library-error report says what is missing in words.
    EXPECT_NE(r.err.find("the system-configuration service library " VELSYSCFG_SONAME " is not installed"),
              std::string::npos)
        << r.err;
}

// A panel that cannot be loaded ends the program before any service call:
// the tree has no service library, so a call would print the session error.
TEST_F(EndToEnd, MissingOrBrokenPanelFileEndsWithoutAServiceCall) {
    const std::string good = test_support::readFile(VANTELO_PANEL_FILE);
    struct Case {
        const char *name;
        bool present;
        std::string text;
    } cases[] = {
        {"missing", false, ""},
        {"not TOML", true, "[[panel]\nname = \n"},
        {"no MAIN_PANEL", true, "[[panel]]\nname = \"OTHER\"\nid = 2\ntitle = \"x\"\n"},
        {"unknown callback", true,
         "[[panel]]\nname = \"MAIN_PANEL\"\nid = 1\ntitle = \"x\"\ncallback = \"noSuchFunction\"\n"},
        {"control of the wrong kind", true, good.substr(0, good.find("kind = \"numeric\"")) + "kind = \"dial\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir own;
        Result r = vanteloIn(own, "close\n", {}, tree(own, c.present ? &c.text : nullptr));
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;  // the script never ran
        EXPECT_EQ(r.out, "");
    }
}

// Installed under folders whose names have letters outside ASCII (on
// Windows, some outside the ANSI code page too), the program finds its
// panel file beside it and runs, and so does a script of such a folder,
// named by the option or the variable: every path goes through whole.
TEST_F(EndToEnd, RunsInstalledUnderFolderNamesOutsideAscii) {
    const std::string script = "commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\nclose\n";
    const auto utf8 = [](const fs::path &path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    for (const char *folder : {"Müller", "Łódź 日本 Ünïcode", "Program Files (x86)"}) {
        SCOPED_TRACE(folder);
        ScratchDir own;
        const fs::path root = fs::path(own.path()) / fs::path(std::u8string(reinterpret_cast<const char8_t *>(folder)));
        const fs::path program = root / "bin" / fs::path(VANTELO_EXE).filename();
        fs::create_directories(root / "bin");
        fs::create_directories(root / VANTELO_LIBRARY_DIR);
        fs::create_directories(root / "share" / "vantelo");
        fs::create_directories(fs::path(own.path()) / "state");
        fs::copy_file(VANTELO_EXE, program);
        fs::copy_file(QUORNRTE_LIB, root / VANTELO_LIBRARY_DIR / QUORNRTE_SONAME);
        fs::copy_file(VELSYSCFG_LIB, root / VANTELO_LIBRARY_DIR / VELSYSCFG_SONAME);
        fs::copy_file(VANTELO_PANEL_FILE, root / "share" / "vantelo" / "Vantelo.uir");
        const fs::path scriptFile = root / "fans.script";
        std::ofstream(scriptFile, std::ios::binary) << script;
        const std::string state = "VELSYSCFG_STATE_DIR=" + own.path() + "/state";

        struct Run {
            const char *how;
            Result result;
            // clang-format off
        } runs[] = {
            {"the panel file beside the program", vanteloIn(own, script, {}, utf8(program))},
            {"--script in that folder", test_support::runIsolated(utf8(program), {"--script=" + utf8(scriptFile)}, {state}, own.path())},
            {"QUORN_SCRIPT in that folder",
             test_support::runIsolated(utf8(program), {}, {state, "QUORN_SCRIPT=" + utf8(scriptFile)}, own.path())},
        };
        // clang-format on
        for (const Run &run : runs) {
            SCOPED_TRACE(run.how);
            ASSERT_FALSE(run.result.timedOut);
            EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
            EXPECT_EQ(run.result.out, "");
        }
    }
}

// A system with hardware but no chassis: the one message, and the panel is
// never shown, so the script (which would fail on its first line) never runs,
// and the run says so in its exit status.
TEST_F(EndToEnd, NoChassisEndsWithoutShowingThePanel) {
    std::string system = scratch.write("system.toml", R"(# one device, no PXI chassis
[[devices]]
name = "Dev1"
)");
    Result r = vantelo("not a script command\n", {"VELSYSCFG_SYSTEM=" + system});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "No PXI chassis in the system.");
    EXPECT_EQ(r.err.find("script.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the script never ran"), std::string::npos) << r.err;
}

// Faults set in the system description, one operation at a time: each
// failure prints its one line, and a failed commit leaves the chassis as it
// was.  The discovery cases end before the panel, so their script never runs.
TEST_F(EndToEnd, ServiceFaultsPrintTheirLine) {
    const std::string injected = status(VelSysCfg_InjectedFault);
    struct Case {
        const char *fault;
        const char *script;
        std::string output;
        int exitCode = 0;  // 1 where discovery fails, so the script never runs
    } cases[] = {
        {"operation = \"VelSysCfgInitializeSession\"\nstatus = 5\nperforms = true", "bad line\n",
         "Error creating session: 5\n", 1},
        {"operation = \"VelSysCfgCreateFilter\"", "bad line\n", "Error creating filter: " + injected + "\n", 1},
        {"operation = \"VelSysCfgFindHardware\"", "bad line\n", "Error filtering for chassis: " + injected + "\n", 1},
        {"operation = \"VelSysCfgNextResource\"", "bad line\n", "Error getting chassis: " + injected + "\n", 1},
        {"operation = \"VelSysCfgGetResourceProperty\"\nproperty = \"FanMode\"",
         "commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT (not read yet)\nclose\n",
         "Error acquiring fan mode: " + injected + "\n"},
        {"operation = \"VelSysCfgGetResourceProperty\"\nproperty = \"FanUserRpm\"",
         "commit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 0\nclose\n",
         "Error acquiring fan speed: " + injected + "\n"},
        {"operation = \"VelSysCfgSaveResourceChanges\"",
         "set FAN_MODE_SELECTOR Safe Manual\ncommit FAN_MODE_SET_BUTTON\n"
         "commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\nclose\n",
         "Error assigning fan mode: " + injected + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        ScratchDir own;
        std::string system =
            own.write("system.toml", std::string("[[chassis]]\nname = \"PXI1\"\n\n[[faults]]\n") + c.fault + "\n");
        Result r = vanteloIn(own, c.script, {"VELSYSCFG_SYSTEM=" + system}, VANTELO_EXE);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err.find("script.txt"), std::string::npos) << r.err;
    }
}

// The status group on the simulated chassis: each tick reads what the
// chassis holds now, so an Apply shows on the next tick without a Read.
TEST_F(EndToEnd, StatusGroupShowsTheChassisAsItIsNow) {
    Result r = vantelo(R"(tick STATUS_TIMER
expect STATUS_CHASSIS PXIChassis1
expect STATUS_SIMULATED simulated chassis
expect STATUS_MODEL SIM-PXC8 8-Slot PXI Chassis (simulated)
expect STATUS_SERIAL SIM8C-0001
expect STATUS_FAN_MODE Auto
expect STATUS_USER_SPEED 2200 RPM: the user speed applies in Safe Manual only
expect STATUS_LIMITS 1200 to 4800 RPM
expect STATUS_FULL_SPEED no
expect STATUS_MESSAGE
set FAN_MODE_SELECTOR Safe Manual
commit FAN_MODE_SET_BUTTON
set FAN_SPEED_INPUT )" +
                       kSpeed + R"(
commit FAN_SPEED_SET_BUTTON
# not yet: the group shows what the last tick read
expect STATUS_FAN_MODE Auto
tick STATUS_TIMER
expect STATUS_FAN_MODE Safe Manual
expect STATUS_USER_SPEED )" +
                       kSpeed + R"( RPM
# in Safe Manual the fans turn at the user speed
expect STATUS_FANS Fan 1 (left) | )" +
                       kSpeed + R"( RPM | )" + kSpeed + R"( RPM (user speed) | ok
expect STATUS_FANS Fan 3 (right) | )" +
                       kSpeed + R"( RPM | )" + kSpeed + R"( RPM (user speed) | ok
close
)");
    expectQuiet(r);
    // The service library that answered: the simulator of the program's
    // own tree, which on Linux is taken only when the system has none and
    // says so; on Windows it is the one beside the program.
    std::string lib = (fs::canonical(fs::path(VELSYSCFG_LIB).parent_path()) / VELSYSCFG_SONAME).string();
#if !defined(_WIN32)
    lib += " (the simulator: the system has no service library of its own)";
#endif
    Result where = vantelo("tick STATUS_TIMER\nexpect STATUS_LIBRARY " + lib + "\nclose\n");
    expectQuiet(where);
}

// A chassis too hot for Safe Manual: full speed, and the group says so.
TEST_F(EndToEnd, StatusGroupShowsFullSpeed) {
    std::string system = scratch.write("system.toml", R"([[chassis]]
name = "Hot1"
simulated = false
[chassis.fans]
mode = "safe-manual"
[[chassis.temperature_sensors]]
name = "Exhaust"
celsius = 72.0
upper_critical = 60.0
)");
    Result r = vantelo(R"(tick STATUS_TIMER
expect STATUS_CHASSIS Hot1
expect STATUS_SIMULATED
expect STATUS_FULL_SPEED yes: Exhaust is past its upper limit
expect STATUS_TEMPERATURES Exhaust | 72.0 °C | 0.0 to 60.0 °C | past its upper limit
close
)",
                       {"VELSYSCFG_SYSTEM=" + system});
    expectQuiet(r);
}

// A status read that keeps failing: the group says why, the refresh prints
// nothing, and its library-error report is not repeated tick after tick.
TEST_F(EndToEnd, AFailingStatusReadShowsOnceAndPrintsNothing) {
    std::string system = scratch.write("system.toml", R"([[chassis]]
name = "PXI1"
[[faults]]
operation = "VelSysCfgGetResourceProperty"
property = "FanFullSpeedActive"
)");
    Result r = vantelo(R"(tick STATUS_TIMER
tick STATUS_TIMER
# the operator's own failure in between is reported as always
set FAN_SPEED_INPUT )" + kTooFast +
                           R"(
commit FAN_SPEED_SET_BUTTON
tick STATUS_TIMER
expect STATUS_FULL_SPEED
expect STATUS_CHASSIS
expect STATUS_MESSAGE The chassis status cannot be read: The operation failed as the system description's injected fault asks: the system description injects this result into VelSysCfgGetResourceProperty ()" +
                           status(VelSysCfg_InjectedFault) + R"()
close
)",
                       {"VELSYSCFG_SYSTEM=" + system});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Error assigning fan speed: " + status(VelSysCfg_ValueOutOfRange) + "\n");
    EXPECT_NE(r.err.find("VelSysCfgSaveResourceChanges returned"), std::string::npos) << r.err;
    size_t reports = 0;
    const std::string report = "returned " + status(VelSysCfg_InjectedFault);
    for (size_t at = r.err.find(report); at != std::string::npos; at = r.err.find(report, at + 1)) ++reports;
    EXPECT_LE(reports, 1u) << r.err;
}

// What the operator is told, case by case: a saved setting that an Apply
// must not undo, a refused write that the status group shows with its
// reason, readings that explain themselves, errors said once in words, and
// text from the service shown as text.  Each case may first save settings
// with a run of its own, as `velsyscfg set` would.
TEST_F(EndToEnd, TheOperatorIsToldWhatTheChassisHolds) {
    const std::string refused = status(VelSysCfg_ValueOutOfRange);
    const std::string saveSafeManual4100 = "set FAN_MODE_SELECTOR Safe Manual\ncommit FAN_MODE_SET_BUTTON\n"
                                           "set FAN_SPEED_INPUT 4100\ncommit FAN_SPEED_SET_BUTTON\nclose\n";
    struct Case {
        const char *name;
        std::string system;  // a system description, or the built-in one
        std::string setup;   // a run before, to save settings
        std::string script;
        std::string output;                 // what the run prints
        std::vector<std::string> errLines;  // lines its standard error holds
    } cases[] = {
        {"the controls start from the saved setting, so Apply keeps it",
         "",
         saveSafeManual4100,
         "tick STATUS_TIMER\nexpect FAN_MODE_SELECTOR Safe Manual\nexpect FAN_SPEED_INPUT 4100\n"
         "commit FAN_MODE_SET_BUTTON\ncommit FAN_SPEED_SET_BUTTON\ntick STATUS_TIMER\n"
         "expect STATUS_FAN_MODE Safe Manual\nexpect STATUS_USER_SPEED 4100 RPM\nclose\n",
         "",
         {}},
        {"what the operator typed before the first read stays",
         "",
         saveSafeManual4100,
         "set FAN_SPEED_INPUT 3000\ntick STATUS_TIMER\nexpect FAN_SPEED_INPUT 3000\n"
         "expect FAN_MODE_SELECTOR Safe Manual\ntick STATUS_TIMER\nexpect FAN_SPEED_INPUT 3000\nclose\n",
         "",
         {}},
        {"a refused speed: the display keeps the request, the group what the chassis kept and why",
         "",
         saveSafeManual4100,
         "expect FAN_SPEED_DISPLAY\ntick STATUS_TIMER\nset FAN_SPEED_INPUT 9000\ncommit FAN_SPEED_SET_BUTTON\n"
         "expect FAN_SPEED_DISPLAY 9000\ntick STATUS_TIMER\n"
         "expect STATUS_USER_SPEED 4100 RPM: the chassis kept it and refused 9000 RPM\n"
         "expect STATUS_MESSAGE Apply speed was refused: A value is outside the range the property accepts: "
         "FanUserRpm 9000 is outside 1200 to 4800 RPM; nothing was saved (" +
             refused +
             ")\n"
             // a later Apply that is taken leaves the reason behind
             "set FAN_SPEED_INPUT 3900\ncommit FAN_SPEED_SET_BUTTON\ntick STATUS_TIMER\n"
             "expect STATUS_USER_SPEED 3900 RPM\nclose\n",
         "Error assigning fan speed: " + refused + "\n",
         {}},
        {"in Auto the user speed is said to apply in Safe Manual only",
         "",
         "",
         "set FAN_SPEED_INPUT 3900\ncommit FAN_SPEED_SET_BUTTON\ntick STATUS_TIMER\n"
         "expect STATUS_FAN_MODE Auto\n"
         "expect STATUS_USER_SPEED 3900 RPM: the user speed applies in Safe Manual only\nclose\n",
         "",
         {}},
        {"full speed names its sensor, with the limits and a state",
         R"toml([[chassis]]
name = "Hot1"
[[chassis.temperature_sensors]]
name = "Intake"
celsius = 27.0
[[chassis.temperature_sensors]]
name = "Exhaust"
celsius = 72.0
upper_critical = 60.0
)toml",
         "",
         "tick STATUS_TIMER\nexpect STATUS_FULL_SPEED yes: Exhaust is past its upper limit\n"
         "expect STATUS_TEMPERATURES Exhaust | 72.0 °C | 0.0 to 60.0 °C | past its upper limit\n"
         "expect STATUS_TEMPERATURES Intake | 27.0 °C | 0.0 to 70.0 °C | ok\n"
         "expect STATUS_FANS Fan 1 (left) | 5200 RPM | full speed | full speed\ntick STATUS_TIMER\nclose\n",
         "",
         {"quornrte: alert: Fans at full speed: Exhaust is past its upper limit",
          "quornrte: alert: Exhaust is past its upper limit: 72.0 °C, limit 60.0 °C"}},
        {"with two chassis the panel says which one it shows",
         R"toml([[chassis]]
name = "PXIChassis1"
serial = "LAB-A-01"
[[chassis]]
name = "PXIChassis2"
serial = "LAB-A-02"
)toml",
         "",
         "tick STATUS_TIMER\nexpect STATUS_CHASSIS PXIChassis1\n"
         "expect STATUS_OTHERS 2 chassis found: this panel shows LAB-A-01; `velsyscfg list` shows all\nclose\n",
         "",
         {}},
        {"one chassis: no word of others", "", "", "tick STATUS_TIMER\nexpect STATUS_OTHERS\nclose\n", "", {}},
        {"a stalled fan is an alert after several seconds, once",
         R"toml([[chassis]]
name = "Stall1"
[chassis.fans]
stalled = [3]
mode = "safe-manual"
)toml",
         "",
         "tick STATUS_TIMER\ntick STATUS_TIMER\ntick STATUS_TIMER\ntick STATUS_TIMER\n"
         "expect STATUS_FANS Fan 3 (right) | 0 RPM | 2200 RPM (user speed) | ok\n"
         "tick STATUS_TIMER\ntick STATUS_TIMER\ntick STATUS_TIMER\n"
         "expect STATUS_FANS Fan 3 (right) | 0 RPM | 2200 RPM (user speed) | stalled\n"
         "expect STATUS_FANS Fan 1 (left) | 2200 RPM | 2200 RPM (user speed) | ok\nclose\n",
         "",
         {"quornrte: alert: Fan 3 (right) has stalled: 0 RPM where 2200 RPM or more is asked for"}},
        {"text from the service is shown as text",
         R"toml([[chassis]]
name = "PXI1"
serial = "<h1>FAKE</h1><img src=/etc/x.png>"
[chassis.fans]
count = 1
names = ["Fan \u202E1 (left)"]
mode = "safe-manual"
)toml",
         "",
         "tick STATUS_TIMER\nexpect STATUS_SERIAL <h1>FAKE</h1><img src=/etc/x.png>\n"
         "expect STATUS_FANS Fan \\u202E1 (left) | 2200 RPM | 2200 RPM (user speed) | ok\nclose\n",
         "",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir own;
        std::vector<std::string> env;
        if (!c.system.empty()) env.push_back("VELSYSCFG_SYSTEM=" + own.write("system.toml", c.system));
        if (!c.setup.empty()) {
            Result setup = vanteloIn(own, c.setup, env, VANTELO_EXE);
            ASSERT_EQ(setup.exitCode, 0) << setup.err;
        }
        Result r = vanteloIn(own, c.script, env, VANTELO_EXE);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
        for (const std::string &line : c.errLines) {
            size_t first = r.err.find(line + "\n");
            EXPECT_NE(first, std::string::npos) << line << "\n" << r.err;
            // Once when it starts, never again while it holds.
            if (first != std::string::npos) {
                EXPECT_EQ(r.err.find(line + "\n", first + 1), std::string::npos) << r.err;
            }
        }
    }
}

}  // namespace
