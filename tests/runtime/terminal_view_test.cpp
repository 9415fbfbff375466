// The terminal view under tmux: keys in, screen out, and the terminal as it
// was once the program ends, by the close event, a signal or exit().
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char *kTmux = "/usr/bin/tmux";

// One tmux server on a private socket, killed with the test.
class Tmux {
  public:
    explicit Tmux(const std::string &name) : socket_("quornrte-" + std::to_string(getpid()) + "-" + name) {}
    ~Tmux() { tmux({"kill-server"}); }

    test_support::Outcome tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {kTmux, "-L", socket_, "-f", "/dev/null"});
        return test_support::run(args, {{"TMUX", ""}});
    }
    void start(const std::string &command, int columns = 100, int lines = 30) {
        auto o =
            tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(lines), "-s", "t", command});
        ASSERT_EQ(o.exitCode, 0) << o.err;
    }
    void keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"send-keys", "-t", "t"});
        tmux(keys);
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
    // Waits for `text` on the screen; the screen as it was last seen.
    std::string waitFor(const std::string &text) {
        std::string s;
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(30ms)) {
            s = screen();
            if (s.find(text) != std::string::npos) return s;
        }
        ADD_FAILURE() << "\"" << text << "\" never appeared; the screen:\n" << s;
        return s;
    }
    int panePid() { return std::atoi(tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out.c_str()); }

  private:
    std::string socket_;
};

class TerminalView : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kTmux)) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() / ("quornrte-tty-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The host in the pane, between two snapshots of the terminal's modes.
    std::string command(const std::string &extraEnv = "", const std::string &panelId = "1") {
        std::string d = dir_.string();
        return "trap true INT; stty -g > " + d + "/before; env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
               "-u QUORN_SCRIPT -u QUORN_VIEW " + extraEnv +
               " " RUNTIME_PANEL_HOST " " RUNTIME_TEST_PANELS "/host.uir " + panelId +
               "; echo \"exit=$?\"; stty -g > " + d + "/after; echo modes-saved; sleep 60";
    }
    std::string file(const char *name) {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void expectTerminalRestored(Tmux &t, const std::string &screen) {
        t.waitFor("modes-saved");
        EXPECT_EQ(file("before"), file("after"));
        EXPECT_FALSE(file("before").empty());
        // The full-screen panel is gone: the shell's own screen is back.
        EXPECT_EQ(screen.find("Tab/arrows: move"), std::string::npos) << screen;
    }

    fs::path dir_;
};

TEST_F(TerminalView, KeysDriveThePanelAndTheCloseEventRestoresTheTerminal) {
    Tmux t("keys");
    t.start(command());
    t.waitFor("Run-time test panel");
    t.waitFor("[2200]");
    // Digits edit the focused number, Enter commits it.
    t.keys({"4", "5", "0", "0", "Enter"});
    std::string s = t.waitFor("speed 4500");
    EXPECT_NE(s.find("Speed (RPM): 4500"), std::string::npos) << s;
    // Tab to the selector, Right changes it (and commits).
    t.keys({"Tab", "Right"});
    s = t.waitFor("State: Mode: Safe Manual");
    EXPECT_NE(s.find("mode 1"), std::string::npos) << s;
    // Out of the operator's range: refused on the status line, not sent,
    // kept marked until Esc forgets it.
    t.keys({"BTab", "9", "9", "9", "9", "9", "Enter"});
    s = t.waitFor("Speed to set (RPM): 99999 is outside 0..20000");
    EXPECT_EQ(s.find("speed 99999"), std::string::npos);
    EXPECT_NE(s.find("[99999!]"), std::string::npos) << s;
    t.keys({"Escape"});
    t.waitFor("[4500]");
    // Down to the button, then Enter twice.
    t.keys({"Down", "Down", "Down", "Enter", "Enter"});
    t.waitFor("count 2");
    t.keys({"q"});
    s = t.waitFor("exit=0");
    // What the program printed while the panel was up is on the terminal now.
    for (const char *line : {"loaded", "speed 4500", "mode 1", "count 2", "panel 1 event 11", "run returned 0"})
        EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
    expectTerminalRestored(t, s);
}

// Leaving a field takes what was typed: the Apply button then writes the
// value on screen, and an entry that cannot be taken stops it.
TEST_F(TerminalView, LeavingAFieldTakesTheEditAndAButtonActsOnIt) {
    Tmux t("apply");
    t.start(command());
    t.waitFor("[2200]");
    // Typed, then Shift+Tab twice to the Apply button and Enter.
    t.keys({"3", "0", "0", "0", "BTab"});
    std::string s = t.waitFor("speed 3000");
    t.keys({"BTab", "Enter"});
    s = t.waitFor("applied 3000");
    EXPECT_NE(s.find("[3000]"), std::string::npos) << s;
    EXPECT_NE(s.find("Applied: 3000"), std::string::npos) << s;
    EXPECT_EQ(s.find("applied 2200"), std::string::npos) << s;
    // Out of range: refused on leaving, kept on screen, and Apply is stopped.
    t.keys({"Tab", "Tab", "9", "9", "9", "9", "9", "BTab"});
    s = t.waitFor("Speed to set (RPM): 99999 is outside 0..20000");
    t.keys({"BTab", "Enter"});
    t.keys({"Tab", "Tab", "Tab"});
    s = t.waitFor("[99999!]");
    EXPECT_EQ(s.find("applied 99999"), std::string::npos) << s;
    EXPECT_NE(s.find("Applied: 3000"), std::string::npos) << s;
    t.keys({"q"});
    s = t.waitFor("exit=0");
    EXPECT_EQ(s.find("applied 99999"), std::string::npos) << s;
}

// A line the program prints about a failed call shows with the reason of
// the library error before it; the status line says when and what failed;
// the terminal afterwards has the program's line exactly as printed.
TEST_F(TerminalView, AProgramLineShowsTheReasonOfItsLibraryError) {
    Tmux t("reason");
    t.start(command());
    t.waitFor("[2200]");
    t.keys({"BTab", "Enter"});
    std::string s = t.waitFor("failed: the chassis said no (-5)");
    EXPECT_NE(s.find("Fail: hostFail failed: the chassis said no (-5)"), std::string::npos) << s;
    t.keys({"q"});
    s = t.waitFor("exit=0");
    EXPECT_NE(s.find("failed: -5\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("failed: -5: the chassis"), std::string::npos) << s;
}

// The terminal view fires a timer on its schedule, with no key pressed.
TEST_F(TerminalView, ATimerTicksOnItsOwn) {
    Tmux t("timer");
    t.start(command("", "2"));
    t.waitFor("Ticks: 3");
    t.keys({"q"});
    std::string s = t.waitFor("exit=0");
    EXPECT_NE(s.find("tick 3"), std::string::npos) << s;
}

TEST_F(TerminalView, SignalsAndExitStillRestoreTheTerminal) {
    struct Case {
        const char *name;
        const char *env;
        std::function<void(Tmux &)> act;
        const char *exitLine;
    } cases[] = {
        {"SIGINT", "", [](Tmux &t) { t.keys({"C-c"}); }, "exit=130"},
        {"SIGTERM", "",
         [](Tmux &t) {
             std::ifstream children("/proc/" + std::to_string(t.panePid()) + "/task/" + std::to_string(t.panePid()) +
                                    "/children");
             int pid = 0;
             children >> pid;
             ASSERT_GT(pid, 0);
             kill(pid, SIGTERM);
         },
         "exit=143"},
        {"exit() in a callback", "HOST_EXIT_IN_CALLBACK=1",
         [](Tmux &t) {
             t.keys({"Tab", "Tab", "Tab", "Tab", "Enter"});
         },
         "exit=3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tmux t(std::string("signal") + std::to_string(&c - cases));
        t.start(command(c.env));
        t.waitFor("Run-time test panel");
        c.act(t);
        std::string s = t.waitFor(c.exitLine);
        expectTerminalRestored(t, s);
        EXPECT_NE(s.find("loaded"), std::string::npos) << s;
    }
}

#ifdef VANTELO_EXE
// The real panel in the terminal sizes an operator has: at 80x24 every row
// with its whole reading and the whole key hint; at 60x20 a refused speed's
// reason whole on screen; below that, a word to enlarge the terminal
// instead of buttons off screen.  A locale without UTF-8 gets ASCII.
TEST_F(TerminalView, ThePanelFitsTheTerminalItIsGiven) {
    struct Case {
        const char *name;
        int columns, lines;
        const char *locale;
        std::vector<std::string> keys;
        std::string waitFor;
        std::vector<std::string> shown, notShown;
        // clang-format off
    } cases[] = {
        {"80x24", 80, 24, "C.UTF-8", {}, "Service library:",
         {"Fan 3 (right)   ", "Exhaust ", "\u00b0C", "Tab/arrows: move  Enter: commit  digits: edit  Left/Right: choose  Esc/q: close",
          "Full speed: no", "User speed setting: \u2139 2200 RPM: the user speed applies in Safe Manual only"},
         {"(more"}},
        {"60x20 with a refused speed", 60, 20, "C.UTF-8", {"Tab", "Tab", "Tab", "Tab", "9", "0", "0", "0", "Tab", "Enter"},
         "(-2147220474)",
         {"Error assigning fan speed: A value is outside the range", "Apply speed: Saving resource changes failed",
          "nothing was saved", "refused 9000 RPM"},
         {"quornrte: VelSysCfgSaveResourceChanges returned"}},
        {"40x20", 40, 20, "C.UTF-8", {}, "Enlarge the terminal", {"to at least 60x20", "(now 40x20)."}, {"[ Apply"}},
        {"ASCII where the locale has no UTF-8", 80, 24, "C", {}, "Service library:", {" C  ", "i 2200 RPM"}, {"\u00b0"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path state = dir_ / (std::string("state-") + std::to_string(c.columns) + c.locale);
        fs::create_directories(state);
        Tmux t(std::string("fit") + std::to_string(c.columns) + c.locale);
        t.start("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORN_SCRIPT -u QUORN_VIEW LC_ALL=" +
                    std::string(c.locale) + " VELSYSCFG_STATE_DIR=" + state.string() +
                    " " VANTELO_EXE "; echo exit=$?; sleep 60",
                c.columns, c.lines);
        t.waitFor(c.columns >= 60 ? "[2200]" : "Enlarge");
        if (!c.keys.empty()) t.keys(c.keys);
        std::string s = t.waitFor(c.waitFor);
        // The program's line and the status line reach the screen in either
        // order: each is waited for.
        for (const std::string &text : c.shown) s = t.waitFor(text);
        for (const std::string &text : c.notShown) EXPECT_EQ(s.find(text), std::string::npos) << text << "\n" << s;
        t.keys({"q"});
        t.waitFor("exit=0");
    }
}
#endif

}  // namespace
