// What the engine does per operator action and per binding-layer call:
// reading a panel file, a value round trip, one script line, a tracking
// report, and an argument check that passes.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>

#include "engine.hpp"
#include "quornrte.h"
#include "views/script/script_view.hpp"

namespace {

std::string hostPanel() {
    std::ifstream in(RUNTIME_BENCH_PANEL);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void *anyFunction(const std::string &, std::string &) { return reinterpret_cast<void *>(&hostPanel); }

void BM_ReadPanelFile(benchmark::State &state) {
    std::string text = hostPanel();
    for (auto _ : state) {
        quornrte::PanelDef def;
        std::string message;
        benchmark::DoNotOptimize(quornrte::parsePanelFile(text, "host.uir", 1, anyFunction, def, message));
    }
}
BENCHMARK(BM_ReadPanelFile);

int setValue(quornrte::Engine &engine, int panel, int control, ...) {
    va_list args;
    va_start(args, control);
    int rc = engine.setValue(panel, control, args);
    va_end(args);
    return rc;
}

void BM_SetAndGetValue(benchmark::State &state) {
    quornrte::Engine engine(nullptr, anyFunction);
    int panel = engine.loadPanelText(0, hostPanel(), "host.uir", 1);
    const bool text = state.range(0) != 0;
    char buffer[64];
    unsigned value = 0;
    for (auto _ : state) {
        if (text) {
            setValue(engine, panel, 7, "Mode: Safe Manual");
            engine.getValue(panel, 7, buffer);
        } else {
            setValue(engine, panel, 4, 4500);
            engine.getValue(panel, 4, &value);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetAndGetValue)->Arg(0)->Arg(1)->ArgNames({"string"});

void BM_ScriptLine(benchmark::State &state) {
    for (auto _ : state) {
        quornrte::ScriptCommand command;
        std::string error;
        benchmark::DoNotOptimize(parseScriptLine("expect MODE_TEXT Fan Mode: Safe Manual", command, error));
    }
}
BENCHMARK(BM_ScriptLine);

void BM_TrackResource(benchmark::State &state) {
    static char resource;
    for (auto _ : state) {
        __Quorn_Resource_Acquire(&resource, "Memory", "Detailed result 0x%p", &resource);
        __Quorn_Resource_Release(&resource);
    }
}
BENCHMARK(BM_TrackResource)->ThreadRange(1, 4);

void BM_PassingChecks(benchmark::State &state) {
    int value = 0;
    for (auto _ : state) {
        _UPLibChkSize(&value, 4, 1, 0, 1, nullptr);
        _UPLibChkString("vel-pxi", 1, 4, nullptr);
        _UPLibClearArgs();
    }
}
BENCHMARK(BM_PassingChecks);

}  // namespace

BENCHMARK_MAIN();
