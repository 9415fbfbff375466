// The script driver end to end: the test host program on the real engine
// library, driven by scripts, in processes of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "child.h"

namespace {

namespace fs = std::filesystem;

// Runs the test host as a separate process and checks its exit code, standard output and standard
// error, through whole script sessions, refused input, start-up failures and the resources report.
// The fixture gives each test a directory of its own, where write() puts scripts and panels whose
// paths then reach the host as arguments or variables. env() blanks the variables that choose a
// view, script or report, and adds those the test wants. host() joins these steps for the common
// case of one script and one panel.
class ScriptDriver : public ::testing::Test {
  protected:
    // The process id and the test's name both go into the directory name, so tests running at the
    // same time do not share files.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quornrte-script-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string &name, const std::string &text) {
        // The unnamed stream is closed at the end of the statement, so the text is in the file
        // before the path is returned. Writing a name again replaces its text, which the loops
        // that reuse "s" or "run.script" rely on.
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    // No display and no terminal, as in CI, whatever the developer's shell has.
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> e = {{"DISPLAY", ""},    {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""},
                                                {"QUORN_VIEW", ""}, {"QUORN_SCRIPT", ""},    {"QUORN_RESOURCES", ""}};
        // Assigning through [] lets the caller's value replace the blank one; insert would keep
        // the blank.
        for (auto &[k, v] : extra) e[k] = v;
        return e;
    }
    // The script lands in run.script, the name that the expected messages carry, as in
    // "run.script:1:".
    test_support::Outcome host(const std::string &script, const std::string &panel = RUNTIME_TEST_PANELS "/host.uir") {
        return test_support::run({RUNTIME_PANEL_HOST, panel}, env({{"QUORN_SCRIPT", write("run.script", script)}}));
    }

    fs::path dir_;
};

// A script run has no ticks but those it asks for (an indicator that no
// tick has set yet shows nothing).
TEST_F(ScriptDriver, ATimerTicksOnlyWhenTheScriptSaysSo) {
    // TICKS starts out showing nothing, which the bare expect checks. "tick TICKER" makes the
    // first tick. "tick 2" names a control by number and makes one more, not two, so TICKS then
    // shows 2 and the output has exactly two tick lines before the close.
    auto o = test_support::run(
        {RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir", "2"},
        env({{"QUORN_SCRIPT", write("run.script", "expect TICKS\ntick TICKER\ntick 2\nexpect TICKS 2\nclose\n")}}));
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "loaded\ntick 1\ntick 2\npanel 1 event 11\nrun returned 0\n");
}

TEST_F(ScriptDriver, DrivesEveryKindOfControlAndEndsWithTheQuitCode) {
    // A set changes the value and prints nothing; the callback's line comes with commit. So
    // LEVEL_RING, set but never committed, prints just its event 42, while SPEED_INPUT gives
    // "speed 4500". A control can be named by number, as in commit 6 for MODE_SELECTOR, and a list
    // entry by label or value: High is also 30.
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
    // The event commands show the code they were given, and close arrives as panel event 11.
    EXPECT_EQ(o.out, "loaded\nspeed 4500\nmode 1\nmode 0\ncontrol 8 event 42\ncount 1\ncount 2\npanel 1 event 5\n"
                     "panel 1 event 11\nrun returned 0\n");
}

TEST_F(ScriptDriver, FailuresEndTheLoopWithANegativeCodeAndALineNumber) {
    // The echoed line is cut at 200 bytes: "expect SPEED_DISPLAY " takes 21, so 179 nines remain,
    // and the full length is 21 + 100000 = 100021.
    const std::string huge(100000, '9');
    struct Case {
        const char *name;
        std::string script;
        std::string stderrHas;
        // clang-format off
    } cases[] = {
        // What the script held is shown cut and with its control characters
        // escaped: the error stays one short line.
        {"huge line", "expect SPEED_DISPLAY " + huge + "\n",
         "run.script:1: expect failed: \"expect SPEED_DISPLAY " + huge.substr(0, 179) +
             "... (cut: 100021 bytes in all)\": expected \"" + huge.substr(0, 200) + "... (cut: 100000 bytes in all)\""},
        {"huge value", "set SPEED_INPUT " + huge + "\n", "(cut: "},
        {"escape sequences", "\x1b[2J\tx\x7f\n", "run.script:1: unknown command \"\\x1b[2J\""},
        {"escapes in a value", "expect MODE_TEXT \x1b]0;title\a\n", "expected \"\\x1b]0;title\\x07\""},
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
        {"tick on a button", "tick COUNT_BUTTON\n", "run.script:1: tick COUNT_BUTTON: not a timer"},
        {"ends before quitting", "set SPEED_INPUT 10\n", "run.script: the script ended after line 1 but the program has not quit"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto o = host(c.script);
        // main returns 0; the run-time gives the process the script's verdict.
        EXPECT_EQ(o.exitCode, 1);
        // The event loop's own result, which the host prints, is the negative code; it is separate
        // from the exit code checked above.
        EXPECT_NE(o.out.find("run returned -15\n"), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << o.err.substr(0, 2000);
        // The rows with 100000 digits must stay under this too, which holds because each quoted
        // part is cut.
        EXPECT_LT(o.err.size(), 2000u);
        // Plain char may be signed; without the cast, a byte above 0x7f would compare as negative
        // and fail.
        for (char ch : o.err) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
    }
}

// Outside input that could never end, or nest deeper than the reader can
// follow: a clear error on one line, no crash and no hang.
TEST_F(ScriptDriver, InputThatCouldNeverEndOrNestsTooDeepIsRefused) {
    // Opening a FIFO for reading can wait for ever when nobody writes to it, so the kind of file
    // has to be found out before it is read.
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string deep = write(
        "deep.uir", "format = 1\na" + [] {
            std::string dots;
            for (int i = 0; i < 40000; ++i) dots += ".a";
            return dots;
        }() + " = 1\n");
    const std::string large = (dir_ / "large.uir").string();
    std::ofstream(large).close();
    // Stretches the empty file to 16777217 bytes, one more than 16 MiB, without the test writing
    // any content.
    fs::resize_file(large, (16u << 20) + 1);
    struct PanelCase {
        const char *name;
        std::string file;
        const char *out;
        std::string stderrHas;
    } panels[] = {
        {"deep nesting", deep, "load returned -4\n", deep + ": line 2: nested deeper than 64 levels"},
        {"a FIFO", fifo, "load returned -3\n", fifo + " is not a regular file"},
        {"a directory", dir_.string(), "load returned -3\n", dir_.string() + " is a directory, not a regular file"},
        {"too large", large, "load returned -3\n", large + " is larger than 16 MiB"},
    };
    for (const auto &c : panels) {
        SCOPED_TRACE(c.name);
        auto o = test_support::run({RUNTIME_PANEL_HOST, c.file}, env({{"QUORN_SCRIPT", write("s", "close\n")}}), {},
                                   std::chrono::seconds(10));
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.out, c.out);
        // The first line is the reader's reason, the second the engine's note at the end of the
        // process. The script itself is good, so exit code 1 comes from its never having run.
        EXPECT_EQ(o.err, "quornrte: " + c.stderrHas +
                             "\nquornrte: the script never ran: the program ended before its event loop started\n");
    }
    // A script path is examined at start-up, so these runs stop at "init failed"; the panel cases
    // above get as far as "load returned".
    struct ScriptCase {
        const char *name;
        std::string script;
        std::string stderrHas;
    } scripts[] = {
        {"endless device", "/dev/zero", "the script /dev/zero is not a regular file"},
        {"a FIFO", fifo, "the script " + fifo + " is not a regular file"},
        {"a directory", dir_.string(), "the script " + dir_.string() + " is a directory, not a regular file"},
    };
    for (const auto &c : scripts) {
        SCOPED_TRACE(c.name);
        auto o = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"},
                                   env({{"QUORN_SCRIPT", c.script}}), {}, std::chrono::seconds(10));
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.exitCode, 1);  // a script run whose script never ran
        EXPECT_EQ(o.out, "init failed\n");
        EXPECT_EQ(o.err, "quornrte: no view can be used: " + c.stderrHas + "\n");
    }
    // Standard input may stream, but a line has an end.
    auto o = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"}, env({{"QUORN_SCRIPT", "-"}}),
                               std::string(3u << 20, '\0'), std::chrono::seconds(10));
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "loaded\nrun returned -15\n");
    EXPECT_EQ(o.err, "quornrte: standard input:1: the line is longer than 2 MiB\n");
}

TEST_F(ScriptDriver, ReadsStandardInputAndNeverLoadsQtOrCurses) {
    // The "-" selects standard input, and the commit runs the callback that prints the line
    // checked below.
    auto o = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"}, env({{"QUORN_SCRIPT", "-"}}),
                               "commit INSPECT_BUTTON\nclose\n");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // From inside a callback: a bad control id is an error code, and the
    // loop refuses to start again.
    EXPECT_NE(o.out.find("qt absent, curses absent, bad control -10, nested run -17\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("run returned 0\n"), std::string::npos);
}

TEST_F(ScriptDriver, RefusesCallbacksThatAreNotTheProgramsOwnFunctions) {
    // The first two rows name functions that exist but carry no callback mark, one from the C
    // library and one from the engine. The third has a mark, but one that belongs to another
    // library, so a mark alone is not enough.
    struct Case {
        const char *file;
        const char *stderrHas;
    } cases[] = {
        {RUNTIME_TEST_PANELS "/refuses_system.uir",
         "callback system cannot be bound: the program does not mark it as a callback"},
        {RUNTIME_TEST_PANELS "/refuses_engine.uir",
         "callback QuitUserInterface cannot be bound: the program does not mark it as a callback"},
        // A library loaded into the program may carry marks of its own.
        {RUNTIME_TEST_PANELS "/refuses_library.uir",
         "callback libraryCallback cannot be bound: its callback mark belongs to "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The script would close the panel, but loading fails first, so the output holds nothing
        // but the load result.
        auto o = host("close\n", c.file);
        EXPECT_EQ(o.out, "load returned -8\n");
        EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(std::string(c.file) + ":"), std::string::npos) << o.err;
    }
    std::string data = write("data.uir", "[[panel]]\nname = \"P\"\nid = 1\ncallback = \"hostData\"\n");
    auto o = host("close\n", data);
    EXPECT_EQ(o.out, "load returned -8\n");
    // The position 4:12 points at the value: callback is on the fourth line, and after its eight
    // letters, a space, the equals sign and a space, the opening quote is column 12.
    EXPECT_NE(o.err.find("data.uir:4:12: panel P: callback hostData cannot be bound: the program does not mark"),
              std::string::npos)
        << o.err;
}

// Options and variables that cannot be used: one line on standard error,
// and InitQuornRTEEx returns 0.
TEST_F(ScriptDriver, StartUpFailuresSayWhyOnOneLine) {
    // Exit code 1 follows from asking for a script run, even when the failure lies elsewhere:
    // QUORN_VIEW=script with --view=web gives 1, while --view=web alone gives 0. The literal with
    // \x9b is split in two because a hex escape takes in every hex digit after it, and the 1 would
    // become part of it.
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        const char *stderrIs;
        int exitCode = 0;  // 1 where a script run was asked for: its script never ran
        // clang-format off
    } cases[] = {
        {"nothing to show on", {}, {},
         "quornrte: no view can be used: there is no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) and "
         "standard input and output are not a terminal; start it from a desktop session or a terminal, or drive "
         "it with QUORN_SCRIPT\n"},
        {"unknown view", {{"QUORN_VIEW", "web"}}, {}, "quornrte: QUORN_VIEW=web is not a view: use script, qt or terminal\n"},
        {"unknown view option", {}, {"--view=web"}, "quornrte: --view=web is not a view: use script, qt or terminal\n"},
        {"script without a script", {{"QUORN_VIEW", "script"}}, {},
         "quornrte: QUORN_VIEW=script needs a script: --script=FILE or QUORN_SCRIPT, a file or - for standard input\n", 1},
        {"script option without a script", {}, {"--view", "script"},
         "quornrte: --view=script needs a script: --script=FILE or QUORN_SCRIPT, a file or - for standard input\n", 1},
        {"unknown option", {}, {"--bogus"}, "quornrte: unknown option --bogus (see --help)\n"},
        {"unknown option with a value", {}, {"--bogus=1"}, "quornrte: unknown option --bogus (see --help)\n"},
        {"short option", {}, {"-x"}, "quornrte: unknown option -x (see --help)\n"},
        {"missing value", {}, {"--script"}, "quornrte: option --script needs a value: --script=FILE\n", 1},
        {"empty value", {}, {"--resources="}, "quornrte: option --resources needs a value: --resources=FILE\n"},
        {"value for a flag", {}, {"--help=all"}, "quornrte: option --help takes no value\n"},
        // The option wins, so the variable's good value does not hide it.
        {"bad option over a good variable", {{"QUORN_VIEW", "script"}}, {"--view=web"},
         "quornrte: --view=web is not a view: use script, qt or terminal\n", 1},
        {"unreachable display", {{"DISPLAY", ":7391"}}, {},
         "quornrte: no view can be used: the X display :7391 cannot be reached; and no terminal: standard input "
         "and output are not a terminal\n"},
        {"forced terminal", {{"QUORN_VIEW", "terminal"}}, {},
         "quornrte: no view can be used: standard input and output are not a terminal\n"},
        // The user's own escape sequences are shown, not obeyed: C0 and C1 alike.
        {"escape sequences in a view", {{"QUORN_VIEW", "\x1b[2J\xc2\x9b" "1m\x9b"}}, {},
         "quornrte: QUORN_VIEW=\\x1b[2J\\xc2\\x9b1m\\x9b is not a view: use script, qt or terminal\n"},
        {"escape sequences in an option", {}, {"--\x1b]0;x\x07"}, "quornrte: unknown option --\\x1b]0;x\\x07 (see --help)\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The options are added after the panel file, so they must be recognised behind an
        // argument that is the program's own.
        std::vector<std::string> args = {RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto o = test_support::run(args, env(c.env));
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_EQ(o.out, "init failed\n");
        EXPECT_EQ(o.err, c.stderrIs);
    }
    auto o = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"},
                               env({{"QUORN_SCRIPT", (dir_ / "missing.script").string()}}));
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "init failed\n");
    EXPECT_NE(o.err.find("missing.script: cannot be opened: No such file or directory"), std::string::npos) << o.err;
    auto escaped = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"},
                                     env({{"QUORN_SCRIPT", (dir_ / "missing\x1b[2J.script").string()}}));
    // The ESC is part of the file's name. No raw ESC byte may reach standard error; the next check
    // wants it spelled out as the four characters \x1b.
    EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos) << escaped.err;
    EXPECT_NE(escaped.err.find("missing\\x1b[2J.script: cannot be opened"), std::string::npos) << escaped.err;
}

// The views' modules lie beside the engine: a tree without one, or with
// something else in its place, says so and tries what else there is.
TEST_F(ScriptDriver, AMissingViewModuleIsNamedAndTheOtherViewTried) {
    // The host lies in bin under the build tree, so two steps up give the root that also holds
    // lib.
    const fs::path built = fs::path(RUNTIME_PANEL_HOST).parent_path().parent_path();
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        const char *qtModule, *terminalModule;  // the file put in each one's place, or null
        std::vector<const char *> stderrHas;
    } cases[] = {
        {"no terminal module",
         {{"QUORN_VIEW", "terminal"}},
         "libquornrte_qt.so",
         nullptr,
         {"quornrte: no view can be used: the terminal module cannot be loaded: ", "libquornrte_terminal.so"}},
        {"no window module",
         {{"QUORN_VIEW", "qt"}},
         nullptr,
         "libquornrte_terminal.so",
         {"quornrte: no view can be used: the window module cannot be loaded: ", "libquornrte_qt.so"}},
        {"no window module, so the terminal",
         {{"QT_QPA_PLATFORM", "offscreen"}},
         nullptr,
         "libquornrte_terminal.so",
         {"quornrte: no view can be used: the window module cannot be loaded: ",
          "; and no terminal: standard input and output are not a terminal\n"}},
        // The window module stands for any library without the terminal's entry.
        {"another library in its place",
         {{"QUORN_VIEW", "terminal"}},
         nullptr,
         "libquornrte_qt.so",
         {"quornrte: no view can be used: ", "libquornrte_terminal.so is not the terminal module\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tree = dir_ / "tree";
        // copy_file throws when its target exists, so what the row before left has to go first.
        fs::remove_all(tree);
        fs::create_directories(tree / "bin");
        fs::create_directories(tree / "lib" / "quornrte");
        fs::copy_file(RUNTIME_PANEL_HOST, tree / "bin" / "runtime_panel_host");
        // canonical follows a symbolic link to the real file, and the copy gets the plain name
        // under which the library is looked for.
        for (const char *library : {"libquornrte.so.1", "libruntime_marked_library.so"})
            fs::copy_file(fs::canonical(built / "lib" / library), tree / "lib" / library);
        // Looks for the module in lib/quornrte and then in lib. A null file leaves the place
        // empty, which is the missing module that the row is about.
        auto place = [&](const char *file, const char *as) {
            if (!file) return;
            fs::path from = built / "lib" / "quornrte" / file;
            if (!fs::exists(from)) from = built / "lib" / file;
            fs::copy_file(fs::canonical(from), tree / "lib" / "quornrte" / as);
        };
        // The last row passes libquornrte_qt.so as terminalModule, so that library is copied under
        // the terminal module's name, and the window module's own place stays empty.
        place(c.qtModule, "libquornrte_qt.so");
        place(c.terminalModule, "libquornrte_terminal.so");
        auto o = test_support::run({(tree / "bin" / "runtime_panel_host").string(), RUNTIME_TEST_PANELS "/host.uir"},
                                   env(c.env));
        EXPECT_EQ(o.out, "init failed\n");
        for (const char *part : c.stderrHas) EXPECT_NE(o.err.find(part), std::string::npos) << part << " in " << o.err;
        // Even when two views were tried, both reasons are joined into one line by "; and no
        // terminal".
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

// --help and --version print on standard output and nothing else, not even
// the resources report, and the program ends at once.
TEST_F(ScriptDriver, HelpAndVersionPrintTheirTextAndEndTheProgram) {
    // A script and a resources report are both asked for, so the checks below would notice if
    // --help let the run go on.
    auto help = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir", "--help"},
                                  env({{"QUORN_RESOURCES", "-"}, {"QUORN_SCRIPT", write("s", "close\n")}}));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    EXPECT_EQ(help.out.rfind("Usage: runtime_panel_host [OPTION]...\n", 0), 0u) << help.out;
    for (const char *option :
         {"--view=script|qt|terminal", "--script=FILE", "--resources=FILE", "--help", "--version",
          "(variable QUORN_VIEW)", "(variable QUORN_SCRIPT)", "(variable QUORN_RESOURCES)", "exits with status 1"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The host sees start-up stop as it does for a bad option, yet here the exit status is 0, even
    // with a script asked for.
    EXPECT_NE(help.out.find("init failed\n"), std::string::npos);

    // The option stands before the panel file here and after it in the help run; both places must
    // work.
    auto version = test_support::run({RUNTIME_PANEL_HOST, "--version", RUNTIME_TEST_PANELS "/host.uir"}, env());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.err, "");
    // The version is followed by the absolute path of the engine library, whose end the next check
    // matches.
    EXPECT_EQ(version.out.rfind("quornrte 1.0.0 (GUI run-time engine, /", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("libquornrte.so.1)\n"), std::string::npos) << version.out;
    // The host's own about hook, after the run-time's line.
    EXPECT_NE(version.out.find(")\nruntime_panel_host: a test host\n  of the run-time\ninit failed\n"),
              std::string::npos)
        << version.out;
}

// Each option wins over its variable; arguments that are not options are
// the program's (here the panel file and its id).
TEST_F(ScriptDriver, OptionsWinOverTheirVariables) {
    std::string report = (dir_ / "resources.txt").string();
    // Each variable would spoil the run if it won: there is no terminal for the terminal view,
    // missing.script cannot be opened, and "-" would send the report away from the file read
    // below. --script takes its value after an equals sign and --resources as the next argument,
    // so the last "1" is left to the program.
    auto o = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir", "1", "--view=script",
                                "--script=" + write("good.script", "close\n"), "--resources", report, "1"},
                               env({{"QUORN_VIEW", "terminal"},
                                    {"QUORN_SCRIPT", (dir_ / "missing.script").string()},
                                    {"QUORN_RESOURCES", "-"}}));
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("run returned 0\n"), std::string::npos) << o.out;
    std::ifstream in(report);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "# 0 resources still recorded");
    // After "--" nothing is an option.
    auto rest = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir", "1", "--", "--bogus"},
                                  env({{"QUORN_SCRIPT", write("s", "close\n")}}));
    // The start-up cases show --bogus refused as unknown; behind "--" the same word goes to the
    // program and the run succeeds.
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_NE(rest.out.find("run returned 0\n"), std::string::npos) << rest.out;
}

// A report that cannot be written is one line, and the run still ends with
// its own verdict: a FIFO nobody reads must not hold the process at exit.
TEST_F(ScriptDriver, AResourceReportThatCannotBeWrittenNeitherHangsNorFails) {
    // Opening a FIFO for writing normally waits for a reader, and none comes here.
    std::string fifo = (dir_ / "report.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string precious = (dir_ / "precious").string(), link = (dir_ / "report.link").string();
    std::ofstream(precious) << "keep\n";
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    struct Case {
        const char *name;
        std::string target, stderrIs;
    } cases[] = {
        {"a FIFO with no reader", fifo,
         "quornrte: resources report " + fifo + ": cannot be written: a FIFO that nobody reads\n"},
        {"a directory", dir_.string(),
         "quornrte: resources report " + dir_.string() + ": cannot be written: Is a directory\n"},
        {"a symbolic link", link,
         "quornrte: resources report " + link + ": cannot be written: a symbolic link, which is not followed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto o =
            test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir", "1", "--resources=" + c.target},
                              env({{"QUORN_SCRIPT", write("s", "close\n")}}), {}, std::chrono::seconds(10));
        EXPECT_EQ(o.signal, 0);
        // The script ran and closed the panel, so its verdict of 0 stands although the report
        // failed.
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.err, c.stderrIs);
    }
    // Had the link been followed, the report would have replaced this text.
    std::ifstream kept(precious);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep");
}

TEST_F(ScriptDriver, ExitInsideACallbackStillWritesTheResourceReport) {
    std::string report = (dir_ / "resources.txt").string();
    // The script has no close: with HOST_EXIT_IN_CALLBACK set, the callback that the commit runs
    // ends the process itself.
    auto o = test_support::run({RUNTIME_PANEL_HOST, RUNTIME_TEST_PANELS "/host.uir"},
                               env({{"QUORN_SCRIPT", write("s", "commit INSPECT_BUTTON\n")},
                                    {"QUORN_RESOURCES", report},
                                    {"HOST_EXIT_IN_CALLBACK", "1"}}));
    // 3 is the status the host exits with. It must come through unchanged, not turned into the 1
    // of a script that ends before the program has quit.
    EXPECT_EQ(o.exitCode, 3);
    std::ifstream in(report);
    std::string first;
    std::getline(in, first);
    // The heading is there although the event loop never returned to main, so the report depends
    // on process exit and not on an orderly end of the loop.
    EXPECT_EQ(first, "# 0 resources still recorded");
}

}  // namespace
