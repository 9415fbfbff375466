// The script driver end to end: the test host program on the real engine
// library, driven by scripts, in processes of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "subprocess.hpp"

namespace {

using runtime_test::runProgram;
namespace fs = std::filesystem;

class ScriptDriver : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quornrte-script-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    // No display and no terminal, as in CI, whatever the developer's shell has.
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> e = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""},
                                                {"QUORN_VIEW", ""}, {"QUORN_SCRIPT", ""}, {"QUORN_RESOURCES", ""}};
        for (auto &[k, v] : extra) e[k] = v;
        return e;
    }
    runtime_test::Outcome host(const std::string &script, const std::string &panel = RUNTIME_TEST_PANELS "/host.uir") {
        return runProgram({RUNTIME_PANEL_HOST, panel}, env({{"QUORN_SCRIPT", write("run.script", script)}}));
    }

    fs::path dir_;
};

TEST_F(ScriptDriver, DrivesEveryKindOfControlAndEndsWithTheQuitCode) {
    auto o = host(R"(# a whole session
expect SPEED_INPUT 2200
set SPEED_INPUT 4500
commit SPEED_INPUT
expect SPEED_DISPLAY 4500
expect MODE_TEXT Mode: unknown
set MODE_SELECTOR Safe Manual
commit 6
expect MODE_TEXT Mode: Safe Manual
expect MODE_SELECTOR 1
set MODE_SELECTOR 0
commit MODE_SELECTOR
expect MODE_TEXT Mode: Auto
expect LEVEL_RING Medium
set LEVEL_RING High
expect LEVEL_RING 30
event LEVEL_RING 42
commit COUNT_BUTTON
commit COUNT_BUTTON
expect COUNT 2
event panel 5
close
)");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              "loaded\nspeed 4500\nmode 1\nmode 0\ncontrol 8 event 42\ncount 1\ncount 2\npanel 1 event 5\n"
              "panel 1 event 11\nrun returned 0\n");
}

TEST_F(ScriptDriver, FailuresEndTheLoopWithANegativeCodeAndALineNumber) {
    struct Case {
        const char *name;
        const char *script;
        const char *stderrHas;
    } cases[] = {
        {"expect mismatch", "set SPEED_INPUT 10\ncommit SPEED_INPUT\nexpect SPEED_DISPLAY 11\nclose\n",
         "run.script:3: expect failed: \"expect SPEED_DISPLAY 11\": expected \"11\", shown \"10\""},
        {"unknown command", "# fine\npush SPEED_INPUT\nclose\n", "run.script:2: unknown command \"push\""},
        {"above the operator's limit", "set SPEED_INPUT 20001\nclose\n",
         "run.script:1: set SPEED_INPUT: 20001 is outside 0..20000"},
        {"not a number", "set SPEED_INPUT fast\n", "run.script:1: set SPEED_INPUT: \"fast\" is not a whole number"},
        {"read-only control", "set SPEED_DISPLAY 5\n", "run.script:1: set SPEED_DISPLAY: indicator controls are read-only"},
        {"no such item", "set MODE_SELECTOR Turbo\n", "run.script:1: set MODE_SELECTOR: \"Turbo\" is none of the items"},
        {"unknown control", "commit FAN\n", "run.script:1: panel HOST_PANEL has no control FAN"},
        {"bad event code", "event panel eleven\n", "run.script:1: event code \"eleven\" is not a whole number"},
        {"missing argument", "commit\n", "run.script:1: usage: commit CONTROL"},
        {"ends before quitting", "set SPEED_INPUT 10\n", "run.script: the script ended after line 1 but the program has not quit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto o = host(c.script);
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_NE(o.out.find("run returned -15\n"), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << o.err;
    }
}

TEST_F(ScriptDriver, ReadsStandardInputAndNeverLoadsQt) {
    auto o = runProgram({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"}, env({{"QUORN_SCRIPT", "-"}}),
                        "commit INSPECT_BUTTON\nclose\n");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // From inside a callback: a bad control id is an error code, and the
    // loop refuses to start again.
    EXPECT_NE(o.out.find("qt absent, bad control -10, nested run -17\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("run returned 0\n"), std::string::npos);
}

TEST_F(ScriptDriver, RefusesCallbacksThatAreNotTheProgramsOwnFunctions) {
    struct Case {
        const char *file;
        const char *stderrHas;
    } cases[] = {
        {RUNTIME_TEST_PANELS "/refuses_system.uir", "callback system cannot be bound: it belongs to"},
        {RUNTIME_TEST_PANELS "/refuses_engine.uir", "callback QuitUserInterface cannot be bound: it belongs to"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto o = host("close\n", c.file);
        EXPECT_EQ(o.out, "load returned -8\n");
        EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(std::string(c.file) + ":"), std::string::npos) << o.err;
    }
    std::string data = write("data.uir", "[[panel]]\nname = \"P\"\nid = 1\ncallback = \"hostData\"\n");
    auto o = host("close\n", data);
    EXPECT_EQ(o.out, "load returned -8\n");
    EXPECT_NE(o.err.find("data.uir:4:12: panel P: callback hostData cannot be bound: it is not a function"),
              std::string::npos)
        << o.err;
}

TEST_F(ScriptDriver, ViewChoiceFailuresSayWhyOnOneLine) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        const char *stderrIs;
    } cases[] = {
        {"nothing to show on", {},
         "quornrte: no view can be used: there is no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) and "
         "standard input and output are not a terminal; start it from a desktop session or a terminal, or drive "
         "it with QUORN_SCRIPT\n"},
        {"unknown view", {{"QUORN_VIEW", "web"}}, "quornrte: QUORN_VIEW=web is not a view: use script, qt or terminal\n"},
        {"script without a script", {{"QUORN_VIEW", "script"}},
         "quornrte: QUORN_VIEW=script needs QUORN_SCRIPT: a script file, or - for standard input\n"},
        {"unreachable display", {{"DISPLAY", ":7391"}},
         "quornrte: no view can be used: the X display :7391 cannot be reached; and no terminal: standard input "
         "and output are not a terminal\n"},
        {"forced terminal", {{"QUORN_VIEW", "terminal"}},
         "quornrte: no view can be used: standard input and output are not a terminal\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto o = runProgram({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"}, env(c.env));
        EXPECT_EQ(o.out, "init failed\n");
        EXPECT_EQ(o.err, c.stderrIs);
    }
    auto o = runProgram({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"},
                        env({{"QUORN_SCRIPT", (dir_ / "missing.script").string()}}));
    EXPECT_EQ(o.out, "init failed\n");
    EXPECT_NE(o.err.find("missing.script: cannot be opened: No such file or directory"), std::string::npos) << o.err;
}

TEST_F(ScriptDriver, ExitInsideACallbackStillWritesTheResourceReport) {
    std::string report = (dir_ / "resources.txt").string();
    auto o = runProgram({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"},
                        env({{"QUORN_SCRIPT", write("s", "commit INSPECT_BUTTON\n")},
                             {"QUORN_RESOURCES", report},
                             {"HOST_EXIT_IN_CALLBACK", "1"}}));
    EXPECT_EQ(o.exitCode, 3);
    std::ifstream in(report);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "# 0 resources still recorded");
}

}  // namespace
