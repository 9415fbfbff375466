// The engine's model in-process: panel files and their errors, binding of
// callback names, value typing, operator input, event dispatch and quit.
#include <clocale>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "engine.hpp"
#include "library_errors.hpp"
#include "velsyscfg.h"
#include "views/script/script_view.hpp"

using namespace quornrte;
using ::testing::HasSubstr;

namespace {

Engine *g_engine = nullptr;
std::vector<std::string> g_calls;
int g_quitCode = 0;
std::function<void()> g_refresh;  // what modelRefreshCB does on a tick

}  // namespace

// Callbacks that panel files in these tests name; exported by the test
// program so that the engine can bind them.
extern "C" {
int modelData = 0;

int modelPanelCB(int, int event, void *, int, int) {
    g_calls.push_back("panel " + std::to_string(event));
    if (event == EVENT_CLOSE) {
        g_engine->quit(g_quitCode);
        // Still inside the callback: the loop must not end before it returns.
        g_calls.push_back("after quit");
    }
    return 0;
}

int modelControlCB(int, int control, int event, void *data, int d1, int d2) {
    g_calls.push_back("control " + std::to_string(control) + " " + std::to_string(event) + (data ? " data" : "") + " " +
                      std::to_string(d1) + " " + std::to_string(d2));
    return 0;
}

int modelDiscardCB(int panel, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT) g_engine->discardPanel(panel);
    return 0;
}

int g_ticks = 0;
int modelTickCB(int, int, int event, void *, int, int) {
    if (event == EVENT_TIMER_TICK) ++g_ticks;
    return 0;
}

// Longer than several intervals of the timer below; then, when asked,
// makes the timer (id 2) due at once, as a program does after a change.
bool g_slowResetsTimer = false;
int modelSlowCB(int panel, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT) std::this_thread::sleep_for(std::chrono::milliseconds(120));
    if (event == EVENT_COMMIT && g_slowResetsTimer) g_engine->resetTimer(panel, 2);
    return 0;
}

int modelNestedRunCB(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT) g_calls.push_back("nested " + std::to_string(g_engine->run()));
    return 0;
}

// Exported like the rest, but carries no callback mark.
int modelUnmarkedCB(int, int, int, void *, int, int) { return 0; }

// A mark that holds the address of data, not of a function.
__attribute__((visibility("default"))) extern const QuornCallbackAddress QuornCallback_modelData;
const QuornCallbackAddress QuornCallback_modelData = reinterpret_cast<QuornCallbackAddress>(&modelData);
}

QUORN_CALLBACK(modelPanelCB);
QUORN_CALLBACK(modelControlCB);
QUORN_CALLBACK(modelDiscardCB);
QUORN_CALLBACK(modelNestedRunCB);
QUORN_CALLBACK(modelTickCB);
QUORN_CALLBACK(modelSlowCB);

// Fails (makes a report, as a failed service call does) while asked to.
int g_modelFails = 0;
int modelMaybeFailsCB(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT && g_modelFails)
        g_engine->view()->status(g_engine->statusLine("Saving resource changes failed: no (-5)"));
    return 0;
}
QUORN_CALLBACK(modelMaybeFailsCB);

int modelRefreshCB(int, int, int event, void *, int, int) {
    if (event == EVENT_TIMER_TICK && g_refresh) g_refresh();
    return 0;
}
QUORN_CALLBACK(modelRefreshCB);

namespace {

const char *kPanel = R"(
[[panel]]
name = "MAIN"
id = 1
title = "Main"
callback = "modelPanelCB"

[[panel.control]]
name = "SPEED"
id = 2
kind = "numeric"
type = "uint32"
row = 0
min = 100
max = 20000
callback = "modelControlCB"

[[panel.control]]
name = "SIGNED"
id = 3
kind = "indicator"
type = "int32"
row = 1
default = -5

[[panel.control]]
name = "MODE"
id = 6
kind = "switch"
type = "int32"
row = 2
items = [ { label = "Auto", value = 0 }, { label = "Safe Manual", value = 1 } ]
default = "Safe Manual"
callback = "modelControlCB"

[[panel.control]]
name = "MESSAGE"
id = 7
kind = "text"
type = "string"
row = 3
max_length = 8

[[panel.control]]
name = "GO"
id = 9
kind = "button"
label = "Go"
row = 4
callback = "modelControlCB"

[[panel.control]]
name = "DROP"
id = 10
kind = "button"
row = 5
callback = "modelDiscardCB"

[[panel.control]]
name = "AGAIN"
id = 11
kind = "button"
row = 6
callback = "modelNestedRunCB"

[[panel]]
name = "SECOND"
id = 2
)";

class Model : public ::testing::Test {
  protected:
    Model() : engine_([this](const std::string &line) { diagnostics_.push_back(line); }) {
        g_engine = &engine_;
        g_calls.clear();
        g_quitCode = 0;
    }
    int load(const std::string &text, int id = 1) { return engine_.loadPanelText(0, text, "test.uir", id); }
    int set(int panel, int control, ...) {
        va_list args;
        va_start(args, control);
        int rc = engine_.setValue(panel, control, args);
        va_end(args);
        return rc;
    }
    // A script as the operator.
    void useScript(const std::string &script) {
        auto in = std::make_unique<std::istringstream>(script);
        std::istream &ref = *in;
        engine_.setView(std::make_unique<ScriptView>(engine_, ref, std::move(in), "s",
                                                     [this](const std::string &l) { diagnostics_.push_back(l); }));
    }
    int runScript(int panel, const std::string &script) {
        useScript(script);
        EXPECT_EQ(engine_.displayPanel(panel), 0);
        return engine_.run();
    }

    std::vector<std::string> diagnostics_;
    Engine engine_;
};

TEST_F(Model, ReadsThePanelWithItsDefaultsAndBindsItsCallbacks) {
    int h = load(kPanel);
    ASSERT_GT(h, 0) << ::testing::PrintToString(diagnostics_);
    const Panel *p = engine_.panel(h);
    EXPECT_EQ(p->def.title, "Main");
    EXPECT_EQ(p->def.callback, &modelPanelCB);
    ASSERT_EQ(p->def.controls.size(), 7u);
    EXPECT_EQ(p->def.controls[0].callback, &modelControlCB);
    EXPECT_EQ(p->def.controls[1].callback, nullptr);
    // Defaults: a numeric without one starts at its lowest allowed value; a
    // selector's may be an item label.
    EXPECT_EQ(engine_.shown(h, 0), "100");
    EXPECT_EQ(engine_.shown(h, 1), "-5");
    EXPECT_EQ(engine_.shown(h, 2), "Safe Manual");
    EXPECT_EQ(engine_.shown(h, 3), "");
    // Another panel of the same file gets its own handle.
    int second = load(kPanel, 2);
    EXPECT_GT(second, h);
    EXPECT_EQ(engine_.panel(second)->def.title, "SECOND");
}

TEST_F(Model, EveryFaultInAPanelFileHasItsCodeAndPlace) {
    const std::string head = "[[panel]]\nname = \"P\"\nid = 1\n";
    const std::string control = "[[panel.control]]\nname = \"C\"\nid = 2\nrow = 0\n";
    struct Case {
        std::string text;
        int code;
        const char *message;
        // clang-format off
    } cases[] = {
        {"[[panel]\n", QUORN_ERR_SYNTAX, "test.uir:1:"},
        {"title = 1\n", QUORN_ERR_BAD_PANEL, "test.uir:1:1: file: unknown key \"title\""},
        {"", QUORN_ERR_BAD_PANEL, "the file holds no [[panel]] table"},
        {"[panel]\nname = \"P\"\n", QUORN_ERR_BAD_PANEL, "panel must be an array of tables"},
        {"[[panel]]\nid = 1\n", QUORN_ERR_BAD_PANEL, "test.uir:1:1: panel: missing key \"name\""},
        {"[[panel]]\nname = \"2P\"\nid = 1\n", QUORN_ERR_BAD_PANEL, "test.uir:2:8: panel name \"2P\" is not a C identifier"},
        {"[[panel]]\nname = \"P\"\nid = 0\n", QUORN_ERR_BAD_PANEL, "test.uir:3:6: panel P: id 0 is outside 1..2147483647"},
        {head + "titel = \"x\"\n", QUORN_ERR_BAD_PANEL, "test.uir:4:1: panel P: unknown key \"titel\""},
        {head + "[[panel]]\nname = \"P\"\nid = 2\n", QUORN_ERR_BAD_PANEL, "test.uir:4:1: two panels are named P"},
        {head + "[[panel]]\nname = \"Q\"\nid = 1\n", QUORN_ERR_BAD_PANEL, "panels P and Q share the id 1"},
        {"[[panel]]\nname = \"P\"\nid = 3\n", QUORN_ERR_NO_SUCH_PANEL, "test.uir: no panel has the id 1"},
        {head + control + "type = \"int32\"\n", QUORN_ERR_BAD_CONTROL, "panel P: control C: missing key \"kind\""},
        {head + control + "kind = \"dial\"\n", QUORN_ERR_BAD_CONTROL, "test.uir:8:8: panel P: control C: unknown kind \"dial\""},
        {head + control + "kind = \"numeric\"\n", QUORN_ERR_BAD_CONTROL, "control C: missing key \"type\""},
        {head + control + "kind = \"text\"\ntype = \"int32\"\n", QUORN_ERR_BAD_CONTROL, "a text control cannot hold int32"},
        {head + control + "kind = \"button\"\ntype = \"int32\"\n", QUORN_ERR_BAD_CONTROL, "(a button has no type)"},
        {head + control + "kind = \"indicator\"\ntype = \"int32\"\nmin = 1\n", QUORN_ERR_BAD_CONTROL,
         "test.uir:10:1: panel P: control C: key \"min\" does not apply to indicator controls"},
        {head + control + "kind = \"numeric\"\ntype = \"uint32\"\nmin = -1\n", QUORN_ERR_BAD_CONTROL,
         "control C: min -1 is outside 0..4294967295"},
        {head + control + "kind = \"numeric\"\ntype = \"int32\"\nmin = 5\nmax = 4\n", QUORN_ERR_BAD_CONTROL,
         "min is greater than max"},
        {head + control + "kind = \"numeric\"\ntype = \"int32\"\nmax = 10\ndefault = 11\n", QUORN_ERR_BAD_CONTROL,
         "default 11 is outside -2147483648..10"},
        {head + control + "kind = \"switch\"\ntype = \"int32\"\nitems = [ { label = \"A\", value = 0 } ]\n",
         QUORN_ERR_BAD_CONTROL, "a switch needs exactly 2 items"},
        {head + control + "kind = \"ring\"\ntype = \"int32\"\n", QUORN_ERR_BAD_CONTROL, "control C: missing key \"items\""},
        {head + control + "kind = \"ring\"\ntype = \"int32\"\nitems = [ { label = \"A\", value = 0 }, { label = \"A\", value = 1 } ]\n",
         QUORN_ERR_BAD_CONTROL, "two items are labelled \"A\""},
        {head + control + "kind = \"ring\"\ntype = \"int32\"\nitems = [ { label = \"A\", value = 0 } ]\ndefault = 3\n",
         QUORN_ERR_BAD_CONTROL, "default must be one of the items' values or labels"},
        {head + control + "kind = \"text\"\ntype = \"string\"\nmax_length = 2\ndefault = \"abc\"\n", QUORN_ERR_BAD_CONTROL,
         "default is longer than max_length"},
        {head + control + "kind = \"button\"\n" + control + "kind = \"button\"\n", QUORN_ERR_BAD_CONTROL,
         "two controls are named C"},
        {head + control + "kind = \"button\"\n[[panel.control]]\nname = \"D\"\nid = 3\nrow = 0\nkind = \"button\"\n",
         QUORN_ERR_BAD_CONTROL, "control D takes a grid cell that another control has"},
        {head + "[[panel.control]]\nname = \"T\"\nid = 2\nkind = \"timer\"\n", QUORN_ERR_BAD_CONTROL,
         "control T: missing key \"interval_ms\""},
        {head + "[[panel.control]]\nname = \"T\"\nid = 2\nkind = \"timer\"\ninterval_ms = 5\n", QUORN_ERR_BAD_CONTROL,
         "control T: interval_ms 5 is outside 10..86400000"},
        {head + "[[panel.control]]\nname = \"T\"\nid = 2\nkind = \"timer\"\ntype = \"int32\"\ninterval_ms = 50\n",
         QUORN_ERR_BAD_CONTROL, "(a timer has no type)"},
        {head + control + "kind = \"button\"\ninterval_ms = 50\n", QUORN_ERR_BAD_CONTROL,
         "key \"interval_ms\" does not apply to button controls"},
        {head + control + "kind = \"button\"\n[[panel.control]]\nname = \"D\"\nid = 2\nrow = 1\nkind = \"button\"\n",
         QUORN_ERR_BAD_CONTROL, "test.uir:9:1: panel P: controls C and D share the id 2"},
        // A control clashing with two earlier ones is told about the earlier.
        {head + "[[panel.control]]\nname = \"A\"\nid = 2\nrow = 0\nkind = \"button\"\n" +
             "[[panel.control]]\nname = \"B\"\nid = 3\nrow = 1\nkind = \"button\"\n" +
             "[[panel.control]]\nname = \"B\"\nid = 2\nrow = 2\nkind = \"button\"\n",
         QUORN_ERR_BAD_CONTROL, "controls A and B share the id 2"},
        {head + "[[panel.control]]\nname = \"A\"\nid = 2\nrow = 0\nkind = \"button\"\n" +
             "[[panel.control]]\nname = \"B\"\nid = 3\nrow = 1\nkind = \"button\"\n" +
             "[[panel.control]]\nname = \"A\"\nid = 3\nrow = 2\nkind = \"button\"\n",
         QUORN_ERR_BAD_CONTROL, "two controls are named A"},
        {head + "[[panel]]\nname = \"Q\"\nid = 2\n[[panel]]\nname = \"Q\"\nid = 1\n", QUORN_ERR_BAD_PANEL,
         "panels P and Q share the id 1"},
        {head + control + "kind = \"ring\"\ntype = \"int32\"\nitems = [ { label = \"A\", value = 0 }, { label = \"B\", value = 0 } ]\n",
         QUORN_ERR_BAD_CONTROL, "two items have the value 0"},
        {head + control +
             "kind = \"ring\"\ntype = \"int32\"\nitems = [ { label = \"A\", value = 0 }, { label = \"B\", value = 1 }, "
             "{ label = \"B\", value = 0 } ]\n",
         QUORN_ERR_BAD_CONTROL, "two items have the value 0"},
        {head + control + "kind = \"button\"\nrow = 1\n", QUORN_ERR_SYNTAX, "test.uir:9:7: Error while parsing key-value pair: cannot redefine existing integer"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        diagnostics_.clear();
        EXPECT_EQ(load(c.text), c.code);
        ASSERT_EQ(diagnostics_.size(), 1u);
        EXPECT_THAT(diagnostics_[0], HasSubstr(c.message));
    }
}

TEST_F(Model, BindsOnlyFunctionsThatTheProgramMarksAsCallbacks) {
    const char *unmarked = "the program does not mark it as a callback";
    struct Case {
        const char *name;
        const char *why;
    } cases[] = {
        {"system", unmarked},
        {"printf", unmarked},
        {"modelUnmarkedCB", unmarked},
        {"noSuchFunction", unmarked},
        {"modelData", "its callback mark does not hold a function of the program"},
        {"main", "the name is reserved"},
        {"_start", "the name is reserved"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics_.clear();
        std::string text = std::string("[[panel]]\nname = \"P\"\nid = 1\ncallback = \"") + c.name + "\"\n";
        EXPECT_EQ(load(text), QUORN_ERR_UNKNOWN_CALLBACK);
        ASSERT_EQ(diagnostics_.size(), 1u);
        std::string prefix = std::string("test.uir:4:12: panel P: callback ") + c.name + " cannot be bound: ";
        EXPECT_THAT(diagnostics_[0], HasSubstr(prefix + c.why));
    }
    // Only the requested panel's names are bound: another panel may name
    // functions of another program.
    EXPECT_GT(load("[[panel]]\nname = \"P\"\nid = 1\n[[panel]]\nname = \"Q\"\nid = 2\ncallback = \"elsewhere\"\n"), 0);
}

// The lookups that GetCtrlVal, SetCtrlVal and the script use, on a panel
// big enough that ids and names are nowhere near their positions.
TEST_F(Model, EveryControlIsFoundByItsNameAndByItsIdAndNoOtherIs) {
    constexpr int kControls = 3000;
    auto idOf = [](int i) { return 7 + 3 * (kControls - i); };
    std::string text = "[[panel]]\nname = \"P\"\nid = 1\n";
    for (int i = 0; i < kControls; ++i)
        text += "[[panel.control]]\nname = \"K" + std::to_string(i) + "\"\nid = " + std::to_string(idOf(i)) +
                "\nkind = \"numeric\"\ntype = \"int32\"\nrow = " + std::to_string(i / 256) +
                "\ncolumn = " + std::to_string(i % 256) + "\n";
    int h = load(text);
    ASSERT_GT(h, 0) << ::testing::PrintToString(diagnostics_);
    const Panel *p = engine_.panel(h);
    for (int i = 0; i < kControls; ++i) {
        ASSERT_EQ(p->indexOfName("K" + std::to_string(i)), i);
        ASSERT_EQ(p->indexOfId(idOf(i)), i);
    }
    for (int id : {0, 8, idOf(0) + 1, -idOf(1)}) EXPECT_EQ(p->indexOfId(id), -1) << id;
    for (const char *name : {"", "K", "k1", "K3000", "K01"}) EXPECT_EQ(p->indexOfName(name), -1) << name;

    EXPECT_EQ(set(h, idOf(1234), 42), 0);
    int32_t value = 0;
    EXPECT_EQ(engine_.getValue(h, idOf(1234), &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(engine_.shown(h, 1234), "42");
    EXPECT_EQ(engine_.getValue(h, idOf(0) + 1, &value), QUORN_ERR_BAD_CONTROL_ID);
    EXPECT_EQ(runScript(h, "set K2999 5\nexpect " + std::to_string(idOf(2999)) + " 5\nset 9 6\n"), QUORN_ERR_SCRIPT);
    EXPECT_EQ(diagnostics_.back(), "s:3: panel P has no control 9");
}

TEST_F(Model, ValuesCrossInTheControlsOwnType) {
    int h = load(kPanel);
    ASSERT_GT(h, 0);
    // Integers are exactly 4 bytes: the bytes after them stay untouched.
    unsigned char bytes[8];
    std::memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(set(h, 2, 4294967295u), 0);
    EXPECT_EQ(engine_.getValue(h, 2, bytes), 0);
    uint32_t u = 0;
    std::memcpy(&u, bytes, 4);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(bytes[4], 0xAA);
    // A value that the program sets is shown as it is, outside the
    // operator's limits too.
    EXPECT_EQ(engine_.shown(h, 0), "4294967295");
    EXPECT_EQ(set(h, 3, INT_MIN), 0);
    int32_t i = 0;
    EXPECT_EQ(engine_.getValue(h, 3, &i), 0);
    EXPECT_EQ(i, INT_MIN);
    EXPECT_EQ(set(h, 6, 7), 0);
    EXPECT_EQ(engine_.shown(h, 2), "7");

    // Strings are cut to max_length, never inside a UTF-8 sequence, and
    // come back terminated.
    char text[16];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(set(h, 7, "Mode: Auto"), 0);
    EXPECT_EQ(engine_.getValue(h, 7, text), 0);
    EXPECT_STREQ(text, "Mode: Au");
    EXPECT_EQ(text[9], 'x');
    EXPECT_EQ(set(h, 7, "M\xc3\xa9t\xc3\xa9o\xc3\xa9"), 0);  // the cut would fall inside the last é
    EXPECT_EQ(engine_.getValue(h, 7, text), 0);
    EXPECT_STREQ(text, "M\xc3\xa9t\xc3\xa9o");

    struct Case {
        const char *name;
        int rc;
        int expected;
    } errors[] = {
        {"unknown handle", engine_.getValue(h + 100, 2, &i), QUORN_ERR_BAD_PANEL_HANDLE},
        {"unknown control", engine_.getValue(h, 99, &i), QUORN_ERR_BAD_CONTROL_ID},
        {"null address", engine_.getValue(h, 2, nullptr), QUORN_ERR_NULL_ARGUMENT},
        {"button get", engine_.getValue(h, 9, &i), QUORN_ERR_NO_VALUE},
        {"button set", set(h, 9, 1), QUORN_ERR_NO_VALUE},
        {"null string", set(h, 7, static_cast<const char *>(nullptr)), QUORN_ERR_NULL_ARGUMENT},
        {"unknown handle set", set(-1, 2, 1), QUORN_ERR_BAD_PANEL_HANDLE},
        {"discard unknown", engine_.discardPanel(h + 100), QUORN_ERR_BAD_PANEL_HANDLE},
        {"display without a view", engine_.displayPanel(h), QUORN_ERR_NOT_INITIALIZED},
        {"run without a view", engine_.run(), QUORN_ERR_NOT_INITIALIZED},
        {"quit outside the loop", engine_.quit(0), QUORN_ERR_NOT_RUNNING},
        {"bad parent", engine_.loadPanelText(h + 100, kPanel, "p", 1), QUORN_ERR_BAD_PARENT},
    };
    for (const auto &e : errors) EXPECT_EQ(e.rc, e.expected) << e.name;
    EXPECT_STREQ(text, "M\xc3\xa9t\xc3\xa9o");
}

TEST_F(Model, OperatorInputIsTypedAndRangeChecked) {
    int h = load(kPanel);
    ASSERT_GT(h, 0);
    struct Case {
        int index;
        const char *text;
        bool accepted;
        const char *shownOrError;
    } cases[] = {
        {0, "100", true, "100"},
        {0, " +20000 ", true, "20000"},
        {0, "99", false, "99 is outside 100..20000"},
        {0, "20001", false, "20001 is outside 100..20000"},
        {0, "4294967296", false, "outside"},
        {0, "12abc", false, "\"12abc\" is not a whole number"},
        {0, "", false, "\"\" is not a whole number"},
        {2, "Auto", true, "Auto"},
        {2, "1", true, "Safe Manual"},
        {2, "2", false, "\"2\" is none of the items"},
        {1, "3", false, "indicator controls are read-only"},
        {3, "hello", false, "text controls are read-only"},
        {4, "1", false, "a button holds no value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string before = engine_.shown(h, c.index), error;
        EXPECT_EQ(engine_.enter(h, c.index, c.text, error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(engine_.shown(h, c.index), c.shownOrError);
        } else {
            EXPECT_THAT(error, HasSubstr(c.shownOrError));
            EXPECT_EQ(engine_.shown(h, c.index), before);
        }
    }
}

TEST_F(Model, TheLoopEndsOnlyAfterTheQuittingCallbackReturns) {
    int h = load(kPanel);
    ASSERT_GT(h, 0);
    g_quitCode = 42;
    EXPECT_EQ(runScript(h, "set SPEED 300\ncommit SPEED\nevent GO 5\nclose\ncommit GO\n"), 42);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"control 2 1 0 0", "control 9 5 0 0", "panel 11", "after quit"}));
    // The quit is spent: the loop can run again, with the rest of the script.
    EXPECT_EQ(engine_.run(), QUORN_ERR_SCRIPT);
    EXPECT_EQ(g_calls.back(), "control 9 1 0 0");
    EXPECT_EQ(engine_.quit(0), QUORN_ERR_NOT_RUNNING);
}

// An operator in code: run() is the test's own, status lines are kept.
class StepView final : public View {
  public:
    explicit StepView(std::function<int()> steps) : steps_(std::move(steps)) {}
    const char *name() const override { return "steps"; }
    int run() override { return steps_(); }
    void status(const std::string &line) override { statuses.push_back(line); }
    std::vector<std::string> statuses;

  private:
    std::function<int()> steps_;
};

TEST_F(Model, AnEventTakesEveryPendingEditFirstOrIsStopped) {
    int h = load(kPanel);
    ASSERT_GT(h, 0);
    const int speed = 0, mode = 2, go = 4;
    StepView *view = nullptr;
    auto steps = std::make_unique<StepView>([&] {
        Panel p = *engine_.panel(h);
        engine_.edit(h, speed, "300");
        EXPECT_TRUE(engine_.controlEvent(h, go, EVENT_COMMIT));
        EXPECT_EQ(engine_.shown(h, speed), "300");
        EXPECT_EQ(engine_.pendingEdit(h, speed), nullptr);
        // Below the control's limit: the button's event is stopped, the
        // edit kept and marked, the reason on the status line.
        engine_.edit(h, speed, "99");
        EXPECT_FALSE(engine_.controlEvent(h, go, EVENT_COMMIT));
        EXPECT_EQ(engine_.shown(h, speed), "300");
        EXPECT_TRUE(engine_.pendingEdit(h, speed) && engine_.pendingEdit(h, speed)->refused);
        EXPECT_FALSE(engine_.controlEvent(h, mode, EVENT_COMMIT));
        // Closing is never held back.
        engine_.panelEvent(h, EVENT_CLOSE);
        int result = -1;
        EXPECT_TRUE(engine_.loopShouldEnd(result));
        // Leaving the field takes the edit as Enter does; Esc forgets it.
        engine_.edit(h, speed, "450");
        engine_.leave(h, speed);
        EXPECT_EQ(engine_.shown(h, speed), "450");
        engine_.edit(h, speed, "abc");
        engine_.dropEdit(h, speed);
        EXPECT_TRUE(engine_.controlEvent(h, go, EVENT_COMMIT));
        return 0;
    });
    view = steps.get();
    engine_.setView(std::move(steps));
    ASSERT_EQ(engine_.displayPanel(h), 0);
    EXPECT_EQ(engine_.run(), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"control 9 1 0 0", "panel 11", "after quit", "control 2 1 0 0",
                                                 "control 9 1 0 0"}));
    EXPECT_EQ(view->statuses,
              (std::vector<std::string>{"SPEED: 99 is outside 100..20000", "SPEED: 99 is outside 100..20000"}));
}

TEST_F(Model, ATimerTicksAtOnceThenOnScheduleAndDropsTicksDueWhileACallbackRuns) {
    const std::string panel = R"([[panel]]
name = "T"
id = 1
[[panel.control]]
name = "CLOCK"
id = 2
kind = "timer"
interval_ms = 20
callback = "modelTickCB"
[[panel.control]]
name = "SLOW"
id = 3
kind = "button"
row = 0
callback = "modelSlowCB"
)";
    int h = load(panel);
    ASSERT_GT(h, 0) << (diagnostics_.empty() ? "" : diagnostics_[0]);
    g_ticks = 0;
    engine_.setView(std::make_unique<StepView>([&] {
        int wait = engine_.fireTimers();
        EXPECT_EQ(g_ticks, 1);
        EXPECT_GT(wait, 0);
        EXPECT_LE(wait, 21);
        // Six ticks fall due while the slow callback runs: none of them comes.
        engine_.controlEvent(h, 1, EVENT_COMMIT);
        engine_.fireTimers();
        EXPECT_EQ(g_ticks, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(engine_.fireTimers() + 1));
        engine_.fireTimers();
        EXPECT_EQ(g_ticks, 2);
        // On demand, as the script driver's tick.
        engine_.tick(h, 0);
        engine_.tick(h, 1);  // not a timer: nothing
        EXPECT_EQ(g_ticks, 3);
        // Asked for by a callback: the tick comes at the next look at the
        // timers, although it fell due while that callback ran, and the
        // schedule goes on from there.
        g_slowResetsTimer = true;
        engine_.controlEvent(h, 1, EVENT_COMMIT);
        g_slowResetsTimer = false;
        EXPECT_GT(engine_.fireTimers(), 0);
        EXPECT_EQ(g_ticks, 4);
        engine_.fireTimers();
        EXPECT_EQ(g_ticks, 4);
        EXPECT_LT(engine_.resetTimer(h, 3), 0);  // a button is no timer
        return 0;
    }));
    ASSERT_EQ(engine_.displayPanel(h), 0);
    EXPECT_EQ(engine_.run(), 0);
}

TEST_F(Model, TheLoopCannotRunWithoutAPanelOrInsideItself) {
    int h = load(kPanel);
    ASSERT_GT(h, 0);
    EXPECT_EQ(runScript(h, "commit AGAIN\nclose\n"), 0);
    EXPECT_EQ(g_calls.front(), "nested -17");
    EXPECT_EQ(engine_.discardPanel(h), 0);
    EXPECT_EQ(engine_.run(), QUORN_ERR_NO_PANEL_DISPLAYED);
    // A callback that discards the last panel ends the loop rather than
    // leaving it waiting for nothing.
    int again = load(kPanel);
    EXPECT_EQ(runScript(again, "commit DROP\nclose\n"), QUORN_ERR_NO_PANEL_DISPLAYED);
    EXPECT_EQ(engine_.panel(again), nullptr);
    EXPECT_THAT(diagnostics_.back(), HasSubstr("every panel was discarded"));
}

TEST_F(Model, DiscardingAParentDiscardsItsChildren) {
    int parent = load(kPanel);
    int child = engine_.loadPanelText(parent, kPanel, "test.uir", 2);
    ASSERT_GT(child, 0);
    EXPECT_EQ(engine_.discardPanel(parent), 0);
    EXPECT_EQ(engine_.panel(child), nullptr);
}

TEST(ScriptLine, SplitsCommandsAndKeepsTheRestOfTheLineAsTheValue) {
    using Op = ScriptCommand::Op;
    struct Case {
        const char *line;
        Op op;
        const char *target;
        const char *value;
        int code;
        // clang-format off
    } cases[] = {
        {"", Op::Blank, "", "", 0},
        {"   # a comment", Op::Blank, "", "", 0},
        {"set MODE Safe Manual  \r", Op::Set, "MODE", "Safe Manual", 0},
        {"\tset  2   17", Op::Set, "2", "17", 0},
        {"commit GO", Op::Commit, "GO", "", 0},
        {"close", Op::Close, "", "", 0},
        {"event GO -3", Op::Event, "GO", "", -3},
        {"event panel 11", Op::PanelEvent, "panel", "", 11},
        {"expect TEXT Fan Mode: Auto", Op::Expect, "TEXT", "Fan Mode: Auto", 0},
        {"expect TEXT", Op::Expect, "TEXT", "", 0},
        {"panel SECOND", Op::SelectPanel, "SECOND", "", 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ScriptCommand command;
        std::string error;
        ASSERT_TRUE(parseScriptLine(c.line, command, error)) << error;
        EXPECT_EQ(command.op, c.op);
        EXPECT_EQ(command.target, c.target);
        EXPECT_EQ(command.value, c.value);
        EXPECT_EQ(command.code, c.code);
    }
    for (const char *bad :
         {"sett X 1", "close now", "commit", "commit A B", "event GO", "event GO 1 2", "event GO 99999999999", "set"}) {
        ScriptCommand command;
        std::string error;
        EXPECT_FALSE(parseScriptLine(bad, command, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// What an error line shows of the script: control characters escaped, cut
// at the limit but never inside a UTF-8 sequence, the cut said at the end.
TEST(ScriptLine, EchoedTextIsEscapedAndCut) {
    struct Case {
        std::string text;
        size_t limit;
        std::string shown;
    } cases[] = {
        {"plain", 200, "plain"},
        {"\x1b[2J\t\r\n\x7f\x01", 200, "\\x1b[2J\\t\\r\\n\\x7f\\x01"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef... (cut: 7 bytes in all)"},
        // "é" is two bytes; the cut comes before it, not inside it.
        {"abcde\xc3\xa9z", 6, "abcde... (cut: 8 bytes in all)"},
        {"abcd\xc3\xa9z", 6, "abcd\xc3\xa9... (cut: 7 bytes in all)"},
        {"\x1b\x1b\x1b", 5, "\\x1b\\x1b... (cut: 3 bytes in all)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(echoed(c.text, c.limit), c.shown);
    }
}

TEST_F(Model, ScriptsAddressTheLastDisplayedPanelUnlessOneIsSelected) {
    int first = load(kPanel);
    int second = load(kPanel);
    useScript("set SPEED 300\npanel MAIN\nset SPEED 5000\nclose\n");
    ASSERT_EQ(engine_.displayPanel(first), 0);
    ASSERT_EQ(engine_.displayPanel(second), 0);
    EXPECT_EQ(engine_.run(), 0);
    EXPECT_EQ(engine_.shown(second, 0), "300");
    EXPECT_EQ(engine_.shown(first, 0), "5000");
}

TEST(PanelSearch, ABareNameComesFromBesideTheProgramNeverFromTheCurrentDirectory) {
    namespace fs = std::filesystem;
    fs::path exe = fs::read_symlink("/proc/self/exe");
    fs::path share = exe.parent_path().parent_path() / "share" / exe.filename();
    fs::create_directories(share);
    const std::string name = "search-" + std::to_string(getpid()) + ".uir";
    auto writePanel = [](const fs::path &path, const char *title) {
        std::ofstream(path) << "[[panel]]\nname = \"P\"\nid = 1\ntitle = \"" << title << "\"\n";
    };
    fs::path cwd = fs::temp_directory_path() / ("quornrte-cwd-" + std::to_string(getpid()));
    fs::create_directories(cwd);
    fs::path old = fs::current_path();
    fs::current_path(cwd);
    writePanel(cwd / name, "current directory");
    std::string path, text, message;
    EXPECT_EQ(readPanelFile(name.c_str(), path, text, message), QUORN_ERR_FILE_NOT_FOUND);
    EXPECT_THAT(message, HasSubstr(name + ": not found in " + exe.parent_path().string()));
    writePanel(share / name, "share");
    EXPECT_EQ(readPanelFile(name.c_str(), path, text, message), 0);
    EXPECT_EQ(path, (share / name).string());
    writePanel(exe.parent_path() / name, "beside");
    EXPECT_EQ(readPanelFile(name.c_str(), path, text, message), 0);
    EXPECT_THAT(text, HasSubstr("beside"));
    // A name with a directory part is taken as given, relative ones too.
    EXPECT_EQ(readPanelFile(("./" + name).c_str(), path, text, message), 0);
    EXPECT_THAT(text, HasSubstr("current directory"));
    EXPECT_EQ(readPanelFile(cwd.c_str(), path, text, message), QUORN_ERR_FILE_UNREADABLE);
    EXPECT_EQ(readPanelFile("", path, text, message), QUORN_ERR_NULL_ARGUMENT);
    EXPECT_EQ(readPanelFile(nullptr, path, text, message), QUORN_ERR_NULL_ARGUMENT);
    fs::current_path(old);
    fs::remove(exe.parent_path() / name);
    fs::remove(share / name);
    fs::remove_all(cwd);
}

}  // namespace

// The run-time holds no vocabulary of its own: it asks the program's
// QuornOperationWords (this test program offers one) and names every other
// function by its symbol.
extern "C" int QuornOperationWords(const char *function, char *words, int size) {
    if (std::string(function) != "VelSysCfgSaveResourceChanges" || size < 32) return 0;
    std::snprintf(words, static_cast<size_t>(size), "%s", "Saving resource changes");
    return 1;
}

TEST(LibraryErrors, TheProgramNamesItsOperations) {
    const std::pair<const char *, const char *> cases[] = {
        {"VelSysCfgSaveResourceChanges", "Saving resource changes"},
        {"VelSysCfgGetResourceProperty", "VelSysCfgGetResourceProperty"},
        {"hostCount", "hostCount"},
        {"0x1234", "0x1234"},
    };
    for (const auto &[symbol, words] : cases) EXPECT_EQ(operationWords(symbol), words) << symbol;
    // The same words whatever locale a GUI has set: in Turkish "I" has no
    // lower case of one byte.
    for (const char *turkish : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "tr_TR"}) {
        const char *old = std::setlocale(LC_ALL, nullptr);
        std::string saved = old ? old : "C";
        if (!std::setlocale(LC_ALL, turkish)) continue;
        for (const auto &[symbol, words] : cases)
            EXPECT_EQ(operationWords(symbol), words) << symbol << " in " << turkish;
        std::setlocale(LC_ALL, saved.c_str());
    }
}

// A program's line gets the description of the report whose status it
// prints, once, words first and the number after them; a line naming no
// reported status is left alone.
TEST(LibraryErrors, ALineNamingAReportedStatusShowsItsDescriptionOnce) {
    noteLibraryError(-2147220474, "FanUserRpm 5000 is outside 1200 to 4800 RPM; nothing was saved");
    noteLibraryError(-7, "");  // no description: nothing to add
    EXPECT_EQ(withLibraryError("Error acquiring fan speed: -21472204740"), "Error acquiring fan speed: -21472204740");
    EXPECT_EQ(withLibraryError("Error assigning fan speed: -7"), "Error assigning fan speed: -7");
    EXPECT_EQ(
        withLibraryError("Error assigning fan speed: -2147220474"),
        "Error assigning fan speed: FanUserRpm 5000 is outside 1200 to 4800 RPM; nothing was saved (-2147220474)");
    EXPECT_EQ(withLibraryError("Error assigning fan speed: -2147220474"), "Error assigning fan speed: -2147220474");
    // A number that is not the end of the line keeps the description after it.
    noteLibraryError(-5, "the reason");
    EXPECT_EQ(withLibraryError("Error -5 while saving"), "Error -5 while saving: the reason");
}

// ---- Presentation: tables, plots, states, alerts, plain text ----------------

namespace {

const char *kStatusPanel = R"([[panel]]
name = "S"
id = 1
[[panel.control]]
name = "SENSORS"
id = 2
kind = "table"
row = 0
columns = ["Sensor", "Reading", "Limits", "State"]
[[panel.control]]
name = "HISTORY"
id = 3
kind = "plot"
row = 1
span_s = 60
[[panel.control]]
name = "NOTE"
id = 4
kind = "text"
type = "string"
row = 2
[[panel.control]]
name = "READ"
id = 5
kind = "indicator"
type = "uint32"
row = 3
[[panel.control]]
name = "REFRESH"
id = 6
kind = "timer"
interval_ms = 1000
callback = "modelRefreshCB"
)";

// Records what the views are told.
class RecordingView final : public View {
  public:
    const char *name() const override { return "recording"; }
    int run() override { return 0; }
    void valueChanged(int, int index) override { changes.push_back(index); }
    void status(const std::string &line) override { lines.push_back(line); }
    void statusResolved() override { lines.push_back("(resolved)"); }
    void alert(bool started, const std::string &text) override {
        lines.push_back((started ? "alert: " : "ended: ") + text);
    }
    std::vector<int> changes;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(Model, ATableHoldsRowsOfCellsWithAStateAndReadsAsOneLineARow) {
    int h = load(kStatusPanel);
    ASSERT_GT(h, 0) << (diagnostics_.empty() ? "" : diagnostics_[0]);
    ASSERT_EQ(engine_.setTableRows(h, 2, 2), 0);
    const std::vector<std::tuple<int, int, const char *>> cells = {
        {0, 0, "Intake"},  {0, 1, "27.0 °C"}, {0, 2, "0.0 to 70.0 °C"}, {0, 3, "ok"},
        {1, 0, "Exhaust"}, {1, 1, "72.5 °C"}, {1, 2, "0.0 to 70.0 °C"}, {1, 3, "past its upper limit"}};
    for (const auto &[row, column, text] : cells) EXPECT_EQ(engine_.setTableCell(h, 2, row, column, text), 0);
    EXPECT_EQ(engine_.setTableRowState(h, 2, 1, QUORN_STATE_ALARM), 0);
    const Panel *p = engine_.panel(h);
    EXPECT_EQ(p->values[0].rows[1].state, QUORN_STATE_ALARM);
    EXPECT_EQ(engine_.shown(h, 0), "Intake | 27.0 °C | 0.0 to 70.0 °C | ok\n"
                                   "Exhaust | 72.5 °C | 0.0 to 70.0 °C | past its upper limit");
    EXPECT_TRUE(
        shownMatches(p->def.controls[0], p->values[0], "Exhaust | 72.5 °C | 0.0 to 70.0 °C | past its upper limit"));
    EXPECT_FALSE(shownMatches(p->def.controls[0], p->values[0], "Exhaust"));

    // Out of the table, a wrong kind, a bad state: refused with a reason.
    const std::vector<std::pair<std::function<int()>, const char *>> refused = {
        {[&] { return engine_.setTableCell(h, 2, 2, 0, "x"); }, "no cell at row 2"},
        {[&] { return engine_.setTableCell(h, 2, 0, 4, "x"); }, "column 4"},
        {[&] { return engine_.setTableCell(h, 2, 0, 0, nullptr); }, "the text is null"},
        {[&] { return engine_.setTableRows(h, 2, 65); }, "0 to 64"},
        {[&] { return engine_.setTableRows(h, 4, 1); }, "NOTE is no table"},
        {[&] { return engine_.setTableRowState(h, 2, 0, 9); }, "9 is no state"},
        {[&] { return engine_.setState(h, 4, -1); }, "-1 is no state"},
    };
    for (const auto &[call, words] : refused) {
        EXPECT_LT(call(), 0) << words;
        EXPECT_THAT(diagnostics_.empty() ? "" : diagnostics_.back(), HasSubstr(words));
    }
    std::string error;
    EXPECT_FALSE(engine_.enter(h, 0, "x", error));
    EXPECT_EQ(error, "table controls are read-only");
}

TEST_F(Model, APlotKeepsItsSpanAndNeverMoreThanItsCapacity) {
    int h = load(kStatusPanel);
    ASSERT_GT(h, 0);
    ASSERT_EQ(engine_.setPlotSeries(h, 3, 0, "Fan 1", "RPM", QUORN_PLOT_TRACE), 0);
    ASSERT_EQ(engine_.setPlotSeries(h, 3, 1, "User speed", "RPM", QUORN_PLOT_LEVEL), 0);
    const PlotSeries &fan = engine_.panel(h)->values[1].series[0];
    // One point a second for two minutes: only the last 60 s stay.
    for (int t = 0; t < 120; ++t) ASSERT_EQ(engine_.addPlotPoint(h, 3, 0, 1000 + t, 1000.0 + t), 0);
    EXPECT_EQ(fan.size(), 61u);
    EXPECT_EQ(fan.at(0).time, 1059.0);
    EXPECT_EQ(fan.last()->value, 1119.0);
    // Far more points than a span can hold, all in one second: bounded.
    for (size_t i = 0; i < 3 * Engine::kPlotCapacity; ++i) engine_.addPlotPoint(h, 3, 0, 1.0, 2000.0);
    EXPECT_EQ(fan.size(), Engine::kPlotCapacity);
    EXPECT_EQ(fan.ring.size(), Engine::kPlotCapacity);
    // The clock set back: the line starts again instead of running backwards.
    engine_.addPlotPoint(h, 3, 0, 5.0, 100.0);
    EXPECT_EQ(fan.size(), 1u);

    const std::vector<std::pair<std::function<int()>, const char *>> refused = {
        {[&] { return engine_.addPlotPoint(h, 3, 2, 1.0, 1.0); }, "no series 2"},
        {[&] { return engine_.addPlotPoint(h, 3, 0, std::nan(""), 1.0); }, "not a number"},
        {[&] { return engine_.setPlotSeries(h, 3, 16, "x", "", QUORN_PLOT_TRACE); }, "series 0 to 15"},
        {[&] { return engine_.setPlotSeries(h, 3, 0, "x", "", 7); }, "7 is no series style"},
        {[&] { return engine_.setPlotSeries(h, 2, 0, "x", "", QUORN_PLOT_TRACE); }, "SENSORS is no plot"},
    };
    for (const auto &[call, words] : refused) {
        EXPECT_LT(call(), 0) << words;
        EXPECT_THAT(diagnostics_.empty() ? "" : diagnostics_.back(), HasSubstr(words));
    }
}

// An alert is told once when it starts and once when it ends, to the view
// and to the log, however often the program says it holds.
TEST_F(Model, AnAlertIsToldOnceWhenItStartsAndOnceWhenItEnds) {
    int h = load(kStatusPanel);
    ASSERT_GT(h, 0);
    auto view = std::make_unique<RecordingView>();
    RecordingView *seen = view.get();
    engine_.setView(std::move(view));
    std::vector<std::string> logged;
    engine_.setAlertLog([&](bool started, const std::string &text) { logged.push_back((started ? "+" : "-") + text); });
    const std::vector<std::tuple<int, bool, const char *, int>> steps = {
        {1, true, "Fan 3 has stalled", 1},  {1, true, "Fan 3 has stalled", 0},  {1, true, "Fan 3 has stalled", 0},
        {2, true, "Exhaust is too hot", 1}, {1, false, "Fan 3 turns again", 1}, {1, false, "Fan 3 turns again", 0},
        {2, false, "Exhaust\nis cool", 1},
    };
    for (const auto &[alert, active, text, told] : steps)
        EXPECT_EQ(engine_.setAlert(h, alert, active, text), told) << text;
    EXPECT_EQ(logged, (std::vector<std::string>{"+Fan 3 has stalled", "+Exhaust is too hot", "-Fan 3 turns again",
                                                "-Exhaust\\nis cool"}));
    EXPECT_EQ(seen->lines, (std::vector<std::string>{"alert: Fan 3 has stalled", "alert: Exhaust is too hot",
                                                     "ended: Fan 3 turns again", "ended: Exhaust\\nis cool"}));
    EXPECT_LT(engine_.setAlert(h, 64, true, "x"), 0);
    EXPECT_LT(engine_.setAlert(h + 5, 1, true, "x"), 0);
}

// A value set again unchanged tells the views nothing, so an idle panel
// that reads the same status every second redraws nothing; an indicator
// nobody has set shows nothing.
TEST_F(Model, OnlyAChangeIsToldToTheViewsAndAnUnsetIndicatorShowsNothing) {
    int h = load(kStatusPanel);
    ASSERT_GT(h, 0);
    auto view = std::make_unique<RecordingView>();
    RecordingView *seen = view.get();
    engine_.setView(std::move(view));
    EXPECT_EQ(engine_.shown(h, 3), "");
    set(h, 5, 0u);
    EXPECT_EQ(engine_.shown(h, 3), "0");
    set(h, 5, 0u);
    set(h, 4, "same");
    set(h, 4, "same");
    engine_.setTableRows(h, 2, 1);
    engine_.setTableRows(h, 2, 1);
    engine_.setTableCell(h, 2, 0, 0, "Intake");
    engine_.setTableCell(h, 2, 0, 0, "Intake");
    engine_.setState(h, 4, QUORN_STATE_WARNING);
    engine_.setState(h, 4, QUORN_STATE_WARNING);
    EXPECT_EQ(seen->changes, (std::vector<int>{3, 2, 0, 0, 2}));
}

// What a callback changes reaches the views when it returns, each control
// once however many of its cells, points or states changed: a status
// refresh then costs a view one update of each control, not one a cell.
TEST_F(Model, ACallbacksChangesAreToldOnceEachWhenItReturns) {
    int h = load(kStatusPanel);
    ASSERT_GT(h, 0) << (diagnostics_.empty() ? "" : diagnostics_[0]);
    auto view = std::make_unique<RecordingView>();
    RecordingView *seen = view.get();
    engine_.setView(std::move(view));
    std::vector<int> toldDuring;
    g_refresh = [&] {
        engine_.setTableRows(h, 2, 3);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 4; ++column) engine_.setTableCell(h, 2, row, column, "x");
            engine_.setTableRowState(h, 2, row, QUORN_STATE_WARNING);
        }
        engine_.setPlotSeries(h, 3, 0, "Fan 1", "RPM", QUORN_PLOT_TRACE);
        for (int t = 0; t < 5; ++t) engine_.addPlotPoint(h, 3, 0, 2000 + t, 1000.0 + t);
        set(h, 4, "first");
        set(h, 4, "second");
        set(h, 5, 7u);
        toldDuring = seen->changes;
    };
    engine_.tick(h, 4);
    EXPECT_TRUE(toldDuring.empty());
    EXPECT_EQ(seen->changes, (std::vector<int>{0, 1, 2, 3}));
    // Each value as the callback left it.
    EXPECT_EQ(engine_.shown(h, 2), "second");
    EXPECT_EQ(engine_.panel(h)->values[1].series[0].size(), 5u);

    // A tick that changes nothing tells nothing; outside a callback a change
    // is told at once.
    seen->changes.clear();
    g_refresh = [&] {
        engine_.setTableCell(h, 2, 0, 0, "x");
        set(h, 4, "second");
    };
    engine_.tick(h, 4);
    EXPECT_TRUE(seen->changes.empty());
    set(h, 5, 8u);
    EXPECT_EQ(seen->changes, (std::vector<int>{3}));

    // A callback that discards its panel leaves nothing to tell.
    seen->changes.clear();
    g_refresh = [&] {
        set(h, 4, "third");
        engine_.discardPanel(h);
    };
    engine_.tick(h, 4);
    EXPECT_TRUE(seen->changes.empty());
    g_refresh = nullptr;
}

// Text from the service shown as plain text: nothing that a view could take
// for a new line, a hidden character or a change of direction.
TEST(PlainText, ControlAndDirectionCharactersAreShownEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<h1>FAKE</h1>", "<h1>FAKE</h1>"},  // markup is the views' to refuse: kept as text
        {"PXI\n Serial number: SPOOFED", "PXI\\n Serial number: SPOOFED"},
        {"Fan \xE2\x80\xAE"
         "1 2685 RPM",
         "Fan \\u202E1 2685 RPM"},
        {"a\xE2\x81\xA6"
         "b\xE2\x80\x8F",
         "a\\u2066b\\u200F"},
        {"tab\there\r", "tab\\there\\r"},
        {"bell\x07"
         "del\x7F",
         "bell\\x07del\\x7F"},
        {"bad \xFF byte, cut \xE2\x80", "bad \\xFF byte, cut \\xE2\\x80"},
        {"\xC2\x85"
         "next line",
         "\\u0085next line"},
        {"27.0 \xC2\xB0"
         "C, Fan 1 (links) \xC3\xA4",
         "27.0 \xC2\xB0"
         "C, Fan 1 (links) \xC3\xA4"},
        {"\xF0\x9F\x8C\xA1 thermometer", "\xF0\x9F\x8C\xA1 thermometer"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(plainText(in), out) << in;
}

// The status line names the control whose action failed, and goes grey
// once that same action succeeds; another control's success leaves it.
TEST_F(Model, TheStatusLineNamesWhatFailedAndGoesGreyOnceItSucceeds) {
    int h = load(R"([[panel]]
name = "P"
id = 1
[[panel.control]]
name = "APPLY"
id = 2
kind = "button"
label = "&Apply speed"
row = 0
callback = "modelMaybeFailsCB"
[[panel.control]]
name = "OTHER"
id = 3
kind = "button"
label = "Read"
row = 1
callback = "modelMaybeFailsCB"
)");
    ASSERT_GT(h, 0) << (diagnostics_.empty() ? "" : diagnostics_[0]);
    auto view = std::make_unique<RecordingView>();
    RecordingView *seen = view.get();
    engine_.setView(std::move(view));
    const std::vector<std::pair<int, int>> presses = {{0, 1}, {1, 0}, {0, 1}, {0, 0}, {0, 0}};
    for (const auto &[control, fails] : presses) {
        g_modelFails = fails;
        engine_.controlEvent(h, control, EVENT_COMMIT);
    }
    EXPECT_EQ(seen->lines,
              (std::vector<std::string>{"Apply speed: Saving resource changes failed: no (-5)",
                                        "Apply speed: Saving resource changes failed: no (-5)", "(resolved)"}));
    // Outside any callback a report is shown as it is.
    EXPECT_EQ(engine_.statusLine("x"), "x");
}
