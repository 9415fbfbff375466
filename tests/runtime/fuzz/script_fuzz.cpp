// Any bytes as a script for the script driver, run against a panel of
// every kind of control: a bad line must end the loop with an error, never
// crash or hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "engine.hpp"
#include "views/script/script_view.hpp"

namespace {

quornrte::Engine *g_engine = nullptr;

int panelCallback(int, int event, void *, int, int) {
    if (event == EVENT_CLOSE) g_engine->quit(0);
    return 0;
}
int controlCallback(int panel, int control, int event, void *, int, int) {
    // What a program does in a callback: read a value, show another.
    if (event == EVENT_COMMIT && control == 9) g_engine->discardPanel(panel);
    return 0;
}

const char *kPanel = R"(
[[panel]]
name = "P"
id = 1
callback = "panelCallback"
[[panel.control]]
name = "N"
id = 2
kind = "numeric"
type = "uint32"
row = 0
min = 5
max = 20000
callback = "controlCallback"
[[panel.control]]
name = "I"
id = 3
kind = "indicator"
type = "int32"
row = 1
[[panel.control]]
name = "S"
id = 4
kind = "switch"
type = "int32"
row = 2
items = [ { label = "Auto", value = 0 }, { label = "Safe Manual", value = 1 } ]
callback = "controlCallback"
[[panel.control]]
name = "R"
id = 5
kind = "ring"
type = "uint32"
row = 3
items = [ { label = "Low", value = 1 }, { label = "High", value = 2 } ]
[[panel.control]]
name = "T"
id = 6
kind = "text"
type = "string"
row = 4
max_length = 8
[[panel.control]]
name = "B"
id = 9
kind = "button"
row = 5
callback = "controlCallback"
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto resolve = [](const std::string &name, std::string &) {
        return name == "panelCallback" ? reinterpret_cast<void *>(&panelCallback)
                                       : reinterpret_cast<void *>(&controlCallback);
    };
    quornrte::Engine engine(nullptr, resolve);
    g_engine = &engine;
    int panel = engine.loadPanelText(0, kPanel, "fuzz.uir", 1);
    if (panel <= 0) __builtin_trap();
    auto in = std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char *>(data), size));
    std::istream &ref = *in;
    engine.setView(std::make_unique<quornrte::ScriptView>(engine, ref, std::move(in), "fuzz", nullptr));
    engine.displayPanel(panel);
    engine.run();
    g_engine = nullptr;
    return 0;
}
