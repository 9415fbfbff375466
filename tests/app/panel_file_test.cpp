// Vantelo.uir against Vantelo.h and against what the code does with each
// control: the ids agree both ways, each control holds the value type the
// code reads or writes, every callback is named once on a control that
// sends the commit event, and no two controls share a grid cell.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <toml++/toml.h>
#include <utility>

#include "Vantelo.h"

namespace {

struct Id {
    const char *name;
    int id;
};
#define VANTELO_ID_ROW(name, id) {#name, id},
const Id kPanels[] = {VANTELO_PANELS(VANTELO_ID_ROW)};
const Id kControls[] = {VANTELO_MAIN_PANEL_CONTROLS(VANTELO_ID_ROW)};
#undef VANTELO_ID_ROW

class PanelFile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { file = toml::parse_file(VANTELO_PANEL_FILE_PATH); }

    static const toml::table &mainPanel() { return *file["panel"].as_array()->at(0).as_table(); }

    // The controls of MAIN_PANEL by name.
    static std::map<std::string, const toml::table *> controls() {
        std::map<std::string, const toml::table *> byName;
        for (const toml::node &node : *mainPanel()["control"].as_array()) {
            const toml::table &control = *node.as_table();
            byName[control["name"].value_or(std::string())] = &control;
        }
        return byName;
    }

    static std::string text(const toml::table &t, const char *key) { return t[key].value_or(std::string()); }

    static toml::table file;
};
toml::table PanelFile::file;

TEST_F(PanelFile, PanelsAreTheHeadersPanels) {
    const toml::array &panels = *file["panel"].as_array();
    ASSERT_EQ(panels.size(), std::size(kPanels));
    for (size_t i = 0; i < panels.size(); ++i) {
        const toml::table &panel = *panels[i].as_table();
        EXPECT_EQ(text(panel, "name"), kPanels[i].name);
        EXPECT_EQ(panel["id"].value_or(0), kPanels[i].id);
    }
    EXPECT_EQ(text(mainPanel(), "callback"), "panelCB");
    EXPECT_FALSE(text(mainPanel(), "title").empty());
}

TEST_F(PanelFile, ControlIdsAgreeWithTheHeaderBothWays) {
    auto inFile = controls();
    EXPECT_EQ(inFile.size(), mainPanel()["control"].as_array()->size()) << "a control name is used twice";
    EXPECT_EQ(inFile.size(), std::size(kControls));
    std::set<int> ids;
    for (const Id &expected : kControls) {
        SCOPED_TRACE(expected.name);
        ASSERT_TRUE(inFile.count(expected.name));
        EXPECT_EQ((*inFile[expected.name])["id"].value_or(0), expected.id);
        ids.insert(expected.id);
    }
    EXPECT_EQ(ids.size(), std::size(kControls)) << "an id is used twice";
}

TEST_F(PanelFile, ControlsHoldTheTypesTheCodeUses) {
    auto c = controls();
    // setFanSpeed reads 32 unsigned bits; the operator enters a speed.
    EXPECT_EQ(text(*c["FAN_SPEED_INPUT"], "kind"), "numeric");
    EXPECT_EQ(text(*c["FAN_SPEED_INPUT"], "type"), "uint32");
    // getFanSpeed writes a signed and setFanSpeed an unsigned 32-bit value.
    EXPECT_EQ(text(*c["FAN_SPEED_DISPLAY"], "kind"), "indicator");
    EXPECT_TRUE(std::set<std::string>({"int32", "uint32"}).count(text(*c["FAN_SPEED_DISPLAY"], "type")));
    EXPECT_EQ(text(*c["FAN_MODE_TEXT"], "kind"), "text");
    EXPECT_EQ(text(*c["FAN_MODE_TEXT"], "type"), "string");
    EXPECT_GE((*c["FAN_MODE_TEXT"])["max_length"].value_or(255), int(sizeof "Fan Mode: Safe Manual" - 1));

    // setFanMode reads 32 signed bits and knows only 0 (Auto) and 1 (Safe Manual).
    const toml::table &selector = *c["FAN_MODE_SELECTOR"];
    EXPECT_EQ(text(selector, "type"), "int32");
    std::map<int, std::string> items;
    for (const toml::node &item : *selector["items"].as_array())
        items[(*item.as_table())["value"].value_or(-1)] = text(*item.as_table(), "label");
    EXPECT_EQ(items, (std::map<int, std::string>{{0, "Auto"}, {1, "Safe Manual"}}));
}

TEST_F(PanelFile, SpeedInputRangeHoldsItsDefault) {
    const toml::table &input = *controls()["FAN_SPEED_INPUT"];
    int64_t min = input["min"].value_or(int64_t{-1}), max = input["max"].value_or(int64_t{-1});
    int64_t initial = input["default"].value_or(int64_t{-1});
    EXPECT_GE(min, 0);
    EXPECT_LE(min, initial);
    EXPECT_LE(initial, max);
    EXPECT_LE(max, int64_t{UINT32_MAX});
}

TEST_F(PanelFile, EachControlCallbackOnceOnAButtonBesideItsValue) {
    // callback -> the value control that the button acts on
    const std::map<std::string, std::string> expected = {{"getFanMode", "FAN_MODE_TEXT"},
                                                         {"setFanMode", "FAN_MODE_SELECTOR"},
                                                         {"getFanSpeed", "FAN_SPEED_DISPLAY"},
                                                         {"setFanSpeed", "FAN_SPEED_INPUT"}};
    auto c = controls();
    std::map<std::string, int> seen;
    for (const auto &[name, control] : c) {
        std::string callback = text(*control, "callback");
        if (callback.empty()) continue;
        SCOPED_TRACE(name);
        // The status group's refresh is the one callback not on a button.
        if (callback == "refreshStatus") {
            EXPECT_EQ(text(*control, "kind"), "timer");
            EXPECT_GT((*control)["interval_ms"].value_or(0), 0);
            continue;
        }
        ASSERT_TRUE(expected.count(callback)) << "unknown callback " << callback;
        ++seen[callback];
        EXPECT_EQ(text(*control, "kind"), "button");
        EXPECT_FALSE(text(*control, "label").empty());
        const toml::table &value = *c[expected.at(callback)];
        EXPECT_EQ((*control)["row"].value_or(-1), value["row"].value_or(-2));
    }
    for (const auto &[callback, valueControl] : expected) EXPECT_EQ(seen[callback], 1) << callback;
}

TEST_F(PanelFile, NoTwoControlsShareACell) {
    std::set<std::pair<int, int>> cells;
    for (const auto &[name, control] : controls()) {
        SCOPED_TRACE(name);
        if (text(*control, "kind") == "timer") continue;  // not shown
        EXPECT_TRUE(cells.insert({(*control)["row"].value_or(-1), (*control)["column"].value_or(0)}).second);
        // The badge beside the chassis name and the note below it on other
        // chassis found are their own labels.
        if (name != "STATUS_SIMULATED" && name != "STATUS_OTHERS") {
            EXPECT_FALSE(text(*control, "label").empty());
        }
    }
}

// The two values that the Read buttons fill are what was last read (or, for
// the speed, asked for): their labels say so and never call them current;
// the mode's text says "Fan Mode: ..." itself, so its label does not; the
// live status group is what says "now".  No number shows before anyone
// read or asked for one.
TEST_F(PanelFile, LastReadValuesAreNotCalledCurrent) {
    auto c = controls();
    struct Case {
        const char *control;
        std::vector<std::string> labelHas, labelLacks;
    } cases[] = {
        {"FAN_SPEED_DISPLAY", {"ast read", "asked for"}, {"urrent", "now"}},
        {"FAN_MODE_TEXT", {"ast read"}, {"urrent", "now", "ode"}},
        {"STATUS_FAN_MODE", {"now"}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.control);
        ASSERT_TRUE(c.count(k.control));
        std::string label = text(*c[k.control], "label");
        for (const std::string &word : k.labelHas) EXPECT_NE(label.find(word), std::string::npos) << label;
        for (const std::string &word : k.labelLacks) EXPECT_EQ(label.find(word), std::string::npos) << label;
    }
    EXPECT_FALSE((*c["FAN_SPEED_DISPLAY"]).contains("default"));
}

}  // namespace
