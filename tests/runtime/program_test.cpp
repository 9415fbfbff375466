// The run-time under the real program: bin/vantelo on the real service,
// with its state in a scratch directory.  What a test station relies on:
// the README's script, the exit status of a script run, callbacks bound
// only to the program's own handlers, and a run that survives a reader of
// its output going away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "child.h"
#include "environment.h"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;

const std::string kTooFast = "Error assigning fan speed: -2147220474\n";

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quornrte-program-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "state");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> e = {
            {"DISPLAY", ""},          {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},  {"QUORN_VIEW", ""},
            {"QUORN_SCRIPT", ""},     {"QUORN_RESOURCES", ""},
            {"VELSYSCFG_SYSTEM", ""}, {"VELSYSCFG_STATE_DIR", (dir_ / "state").string()}};
        // The sanitizer run-time intercepts dlopen, which then searches as
        // if from a library with no RUNPATH: name the program's own lib/.
        if (std::string lib = test_support::programLibraryDir(VANTELO_EXE); !lib.empty()) e["LD_LIBRARY_PATH"] = lib;
        for (auto &[k, v] : extra) e[k] = v;
        return e;
    }
    // The script on standard input, as the README shows it.
    Outcome vantelo(const std::string &script, const std::string &exe = VANTELO_EXE) const {
        return test_support::run({exe}, env({{"QUORN_SCRIPT", "-"}}), script);
    }
    std::string write(const std::string &name, const std::string &text) const {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }

    fs::path dir_;
};

TEST_F(Program, TheReadmeExamplePassesOnAFreshStateDirectory) {
    Outcome o = vantelo("commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\nclose\n");
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
}

// The README's script sets the mode it expects, so it passes whatever the
// saved settings are: on fresh state, and once Safe Manual was saved.
TEST_F(Program, TheReadmeScriptPassesWhateverTheSavedMode) {
    const std::string readme = "set FAN_MODE_SELECTOR Auto\ncommit FAN_MODE_SET_BUTTON\ncommit FAN_MODE_READ_BUTTON\n"
                               "expect FAN_MODE_TEXT Fan Mode: Auto\nclose\n";
    for (const char *saved : {"Auto", "Safe Manual"}) {
        SCOPED_TRACE(saved);
        Outcome set = vantelo(std::string("set FAN_MODE_SELECTOR ") + saved + "\ncommit FAN_MODE_SET_BUTTON\nclose\n");
        ASSERT_EQ(set.exitCode, 0) << set.err;
        Outcome o = vantelo(readme);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, "");
    }
}

// The verdict comes at process exit, after main's clean-up, with what the
// program printed still written out; the library error names the failed
// function through the program's own symbols.
TEST_F(Program, AFailedScriptEndsTheProcessWithStatusOneAfterItsOutput) {
    struct Case {
        const char *name;
        std::string script;
        const char *stderrHas;
    } cases[] = {
        {"failed expect", "set FAN_SPEED_INPUT 9999\ncommit FAN_SPEED_SET_BUTTON\nexpect FAN_SPEED_DISPLAY 1\nclose\n",
         "standard input:3: expect failed: \"expect FAN_SPEED_DISPLAY 1\": expected \"1\", shown \"9999\""},
        {"bad line", "set FAN_SPEED_INPUT 9999\ncommit FAN_SPEED_SET_BUTTON\npress FAN_SPEED_SET_BUTTON\n",
         "standard input:3: unknown command \"press\""},
        {"ends before the program quit", "set FAN_SPEED_INPUT 9999\ncommit FAN_SPEED_SET_BUTTON\n",
         "standard input: the script ended after line 2 but the program has not quit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = vantelo(c.script);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_EQ(o.out, kTooFast);
        EXPECT_NE(o.err.find("quornrte: VelSysCfgSaveResourceChanges returned -2147220474: "), std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << o.err;
    }
}

TEST_F(Program, HelpAndVersionEndTheProgramBeforeAnythingElse) {
    // A script is set: neither the panel nor the service may be reached.
    Outcome version = test_support::run({VANTELO_EXE, "--version"}, env({{"QUORN_SCRIPT", "-"}}), "close\n");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind("quornrte 1.0.0 (GUI run-time engine, ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find(")\nVantelo " VANTELO_VERSION "\n"), std::string::npos) << version.out;
    Outcome bogus = test_support::run({VANTELO_EXE, "--bogus"}, env({{"QUORN_SCRIPT", "-"}}), "close\n");
    EXPECT_EQ(bogus.exitCode, 1);  // a script was asked for and never ran
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err, "quornrte: unknown option --bogus (see --help)\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "state"));
}

// Settings that cannot be read end the run before the panel: a run meant to
// be scripted made none of its checks and fails with the one line saying
// why; a run without a script keeps the program's own status, 0.
TEST_F(Program, BadSettingsFailAScriptedRunAndOnlyAScriptedRun) {
    const std::string failing =
        write("s", "commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Safe Manual\nclose\n");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::map<std::string, std::string> variables;
        int exitCode;
        std::string err;
    } cases[] = {
        {"unknown view by option",
         {"--script", failing, "--view=bogus"},
         {},
         1,
         "quornrte: --view=bogus is not a view: use script, qt or terminal\n"},
        {"unknown view by variable",
         {},
         {{"QUORN_SCRIPT", failing}, {"QUORN_VIEW", "scrip"}},
         1,
         "quornrte: QUORN_VIEW=scrip is not a view: use script, qt or terminal\n"},
        {"empty script path", {"--script="}, {}, 1, "quornrte: option --script needs a value: --script=FILE\n"},
        {"script option without its value",
         {"--script"},
         {},
         1,
         "quornrte: option --script needs a value: --script=FILE\n"},
        {"empty report target",
         {"--script=" + failing, "--resources="},
         {},
         1,
         "quornrte: option --resources needs a value: --resources=FILE\n"},
        {"script view forced, bad option after it",
         {"--view=script", "--bogus"},
         {},
         1,
         "quornrte: unknown option --bogus (see --help)\n"},
        {"no script: unknown view",
         {"--view=bogus"},
         {},
         0,
         "quornrte: --view=bogus is not a view: use script, qt or terminal\n"},
        {"no script: empty report target",
         {"--resources="},
         {},
         0,
         "quornrte: option --resources needs a value: --resources=FILE\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {VANTELO_EXE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = test_support::run(args, env(c.variables));
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(fs::is_empty(dir_ / "state"));
    }
}

// The resources report is written however the run ends, a failed script
// included, and before the verdict's status ends the process.
TEST_F(Program, AFailedScriptStillWritesTheResourcesReport) {
    const std::string report = (dir_ / "report.txt").string();
    struct Case {
        const char *name;
        std::string script;
        int exitCode;
    } cases[] = {
        {"passed", "commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\nclose\n", 0},
        {"failed expect", "commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Safe Manual\nclose\n", 1},
        {"bad line", "press FAN_MODE_READ_BUTTON\n", 1},
        {"ends before the program quit", "commit FAN_MODE_READ_BUTTON\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = write("run.script", c.script);
        Outcome toStderr = test_support::run({VANTELO_EXE, "--script=" + script, "--resources=-"}, env());
        EXPECT_EQ(toStderr.exitCode, c.exitCode) << toStderr.err;
        // Discovery's session, enumeration and chassis stay open to the end.
        EXPECT_NE(toStderr.err.find("# 3 resources still recorded\n"), std::string::npos) << toStderr.err;
        fs::remove(report);
        Outcome toFile = test_support::run({VANTELO_EXE, "--script=" + script}, env({{"QUORN_RESOURCES", report}}));
        EXPECT_EQ(toFile.exitCode, c.exitCode) << toFile.err;
        std::ifstream in(report);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, "# 3 resources still recorded");
    }
}

// A copy of the installed tree whose panel names functions that the program
// exports but never marked as callbacks: the binding layer's entry points.
// The load is refused, so no button can ever call them.
TEST_F(Program, APanelCannotBindTheBindingLayersEntryPoints) {
    std::ifstream in(VANTELO_PANEL_FILE);
    std::stringstream panel;
    panel << in.rdbuf();
    const std::string original = panel.str();
    fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share" / "vantelo");
    fs::copy_file(VANTELO_EXE, tree / "bin" / "vantelo");
    fs::create_directory_symlink(fs::path(VANTELO_EXE).parent_path().parent_path() / "lib", tree / "lib");
    for (const char *name :
         {"VelSysCfgInitializeSession", "VelSysCfgSaveResourceChanges", "VelSysCfgGetStatusDescription"}) {
        SCOPED_TRACE(name);
        std::string text = original;
        const std::string from = "callback = \"getFanMode\"";
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), std::string("callback = \"") + name + "\"");
        std::ofstream(tree / "share" / "vantelo" / "Vantelo.uir") << text;
        Outcome o = vantelo("commit FAN_MODE_READ_BUTTON\nclose\n", (tree / "bin" / "vantelo").string());
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.exitCode, 1);  // the panel never loads, so the script never runs
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(std::string(": panel MAIN_PANEL: control FAN_MODE_READ_BUTTON: callback ") + name +
                             " cannot be bound: the program does not mark it as a callback"),
                  std::string::npos)
            << o.err;
        EXPECT_TRUE(fs::is_empty(dir_ / "state"));
    }
}

// A reader of the program's output that goes away must not end the run:
// the operator's later changes are still made, and the run ends normally.
TEST_F(Program, AClosedOutputPipeLosesOnlyTheOutput) {
    const std::string script = write("s", "set FAN_SPEED_INPUT 9999\ncommit FAN_SPEED_SET_BUTTON\n"
                                          "set FAN_SPEED_INPUT 3456\ncommit FAN_SPEED_SET_BUTTON\n"
                                          "set FAN_MODE_SELECTOR Safe Manual\ncommit FAN_MODE_SET_BUTTON\nclose\n");
    for (int closedFd : {2, 1}) {
        SCOPED_TRACE(closedFd == 2 ? "standard error" : "standard output");
        fs::remove_all(dir_ / "state");
        fs::create_directories(dir_ / "state");
        // As in `program 2>&1 >/dev/null | (exec <&-; ...)`.
        test_support::Command c = test_support::commandFor({VANTELO_EXE}, env({{"QUORN_SCRIPT", script}}));
        (closedFd == 1 ? c.out : c.err) = test_support::Stream::closedPipe;
        (closedFd == 1 ? c.err : c.out) = test_support::Stream::discard;
        Outcome o = test_support::run(c);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.exitCode, 0);
        Outcome check = vantelo("commit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 3456\n"
                                "commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Safe Manual\nclose\n");
        EXPECT_EQ(check.exitCode, 0) << check.err;
    }
}

// The panel's window, grabbed by the run-time: how big it is, from the
// picture's header.
struct Size {
    unsigned width = 0, height = 0;
};
Size pictureSize(const fs::path &png) {
    std::ifstream in(png, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char *>(header), sizeof header);
    auto big = [&](int at) {
        return unsigned(header[at]) << 24 | unsigned(header[at + 1]) << 16 | unsigned(header[at + 2]) << 8 |
               unsigned(header[at + 3]);
    };
    return in ? Size{big(16), big(20)} : Size{};
}

// The window fits an 800-pixel screen with six long fan names, and keeps its
// size when a message comes and a speed is refused; a status that cannot be
// read at all does not widen it (it has no rows to show, so it is lower).
TEST_F(Program, TheWindowFitsAndKeepsItsSizeWhateverItSays) {
    const std::string chassis = R"toml([[chassis]]
name = "PXI6"
[chassis.fans]
count = 6
names = ["Fan 1 (front, lower left)", "Fan 2 (front, lower right)", "Fan 3 (rear, upper left)",
         "Fan 4 (rear, upper right)", "Fan 5 (power supply)", "Fan 6 (card cage, middle)"]
)toml";
    const std::string sixFans = write("six.toml", chassis);
    const std::string failing = write("failing.toml", chassis + R"toml([[faults]]
operation = "VelSysCfgGetResourceProperty"
property = "FanFullSpeedActive"
)toml");
    struct Case {
        const char *name;
        std::string system, actions;
        bool sameHeight;
    } cases[] = {
        {"as it opens", sixFans, "", true},
        {"after a refused speed", sixFans, "FAN_SPEED_INPUT=9000;FAN_SPEED_SET_BUTTON", true},
        {"with a status read that fails", failing, "FAN_SPEED_INPUT=9000;FAN_SPEED_SET_BUTTON", false},
    };
    Size first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path shot = dir_ / "shot.png";
        fs::remove(shot);
        Outcome o = test_support::run({VANTELO_EXE}, env({{"QT_QPA_PLATFORM", "offscreen"},
                                                          {"QUORN_VIEW", "qt"},
                                                          {"XDG_RUNTIME_DIR", dir_.string()},
                                                          {"VELSYSCFG_SYSTEM", c.system},
                                                          {"QUORN_SCREENSHOT", shot.string()},
                                                          {"QUORN_SCREENSHOT_DELAY_MS", "300"},
                                                          {"QUORN_SCREENSHOT_ACTIONS", c.actions}}));
        EXPECT_EQ(o.exitCode, 0) << o.err;
        Size size = pictureSize(shot);
        EXPECT_GT(size.width, 300u);
        EXPECT_LE(size.width, 800u);
        if (first.width == 0) first = size;
        EXPECT_EQ(size.width, first.width);
        if (c.sameHeight) {
            EXPECT_EQ(size.height, first.height);
        }
    }
}

}  // namespace
