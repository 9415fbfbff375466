// The engine's model in-process: panel files and their errors, binding of
// callback names, value typing, operator input, event dispatch and quit.
#include <clocale>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    g_calls.push_back("control " + std::to_string(control) + " " + std::to_string(event) + (data ? " data" : "") +
                      " " + std::to_string(d1) + " " + std::to_string(d2));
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

// Longer than several intervals of the timer below.
int modelSlowCB(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT) std::this_thread::sleep_for(std::chrono::milliseconds(120));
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
        engine_.setView(std::make_unique<ScriptView>(
            engine_, ref, std::move(in), "s", [this](const std::string &l) { diagnostics_.push_back(l); }));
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
    EXPECT_EQ(view->statuses, (std::vector<std::string>{"SPEED: 99 is outside 100..20000",
                                                        "SPEED: 99 is outside 100..20000"}));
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
    for (const char *bad : {"sett X 1", "close now", "commit", "commit A B", "event GO", "event GO 1 2",
                            "event GO 99999999999", "set"}) {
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

// Every export of the service has words an operator reads as an action,
// taken from the one export list; other names stay as they are.
TEST(LibraryErrors, EveryServiceOperationIsNamedAsAnAction) {
    const char *const exports[] = {
#define QUORN_TEST_EXPORT_NAME(name, ...) #name,
        VELSYSCFG_EXPORTS(QUORN_TEST_EXPORT_NAME)
#undef QUORN_TEST_EXPORT_NAME
    };
    for (const char *name : exports) {
        SCOPED_TRACE(name);
        std::string words = operationWords(name);
        EXPECT_EQ(words, operationWords(std::string("_UP_") + name));
        ASSERT_FALSE(words.empty());
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(words[0])));
        EXPECT_EQ(words.find("VelSysCfg"), std::string::npos);
        EXPECT_NE(words.find("ing"), std::string::npos);
    }
    const std::pair<const char *, const char *> cases[] = {
        {"VelSysCfgSaveResourceChanges", "Saving resource changes"},
        {"VelSysCfgGetResourceProperty", "Getting resource property"},
        {"_UP_VelSysCfgSetResourceProperty", "Setting resource property"},
        {"VelSysCfgSetResourcePropertyV", "Setting resource property"},
        {"VelSysCfgInitializeSession", "Initializing session"},
        {"VelSysCfgFreeDetailedString", "Freeing detailed string"},
        {"VelSysCfgFormat", "Formatting"},
        {"VelSysCfgNextResource", "Getting the next resource"},
        {"VelSysCfgGetResourceIndexedProperty", "Getting resource indexed property"},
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
        for (const auto &[symbol, words] : cases) EXPECT_EQ(operationWords(symbol), words) << symbol << " in " << turkish;
        std::setlocale(LC_ALL, saved.c_str());
    }
}

// A program's line gets the description of the report whose status it
// prints, once; a line naming no reported status is left alone.
TEST(LibraryErrors, ALineNamingAReportedStatusShowsItsDescriptionOnce) {
    noteLibraryError(-2147220474, "FanUserRpm 5000 is outside 1200 to 4800 RPM; nothing was saved");
    noteLibraryError(-7, "");  // no description: nothing to add
    EXPECT_EQ(withLibraryError("Error acquiring fan speed: -21472204740"), "Error acquiring fan speed: -21472204740");
    EXPECT_EQ(withLibraryError("Error assigning fan speed: -7"), "Error assigning fan speed: -7");
    EXPECT_EQ(withLibraryError("Error assigning fan speed: -2147220474"),
              "Error assigning fan speed: -2147220474: FanUserRpm 5000 is outside 1200 to 4800 RPM; nothing was saved");
    EXPECT_EQ(withLibraryError("Error assigning fan speed: -2147220474"), "Error assigning fan speed: -2147220474");
}

