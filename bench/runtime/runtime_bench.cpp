// What the engine does per operator action and per binding-layer call:
// reading a panel file, a value round trip, one script line, a tracking
// report, and an argument check that passes.  The /N benchmarks run on a
// generated panel of N controls (10, 1k, 4k, 16k): what a bigger panel
// costs per load and per lookup.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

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

// One panel of n numeric controls C0..C<n-1> with ids 1..n, filling the
// grid row by row.
std::string generatedPanel(int n) {
    std::string text = "[[panel]]\nname = \"BIG\"\nid = 1\n";
    for (int i = 0; i < n; ++i)
        text += "[[panel.control]]\nname = \"C" + std::to_string(i) + "\"\nid = " + std::to_string(i + 1) +
                "\nkind = \"numeric\"\ntype = \"int32\"\nrow = " + std::to_string(i / 256) +
                "\ncolumn = " + std::to_string(i % 256) + "\n";
    return text;
}

void panelSizes(benchmark::internal::Benchmark *b) {
    for (int n : {10, 1 << 10, 4 << 10, 16 << 10}) b->Arg(n);
    b->ArgNames({"controls"});
}

void BM_ReadGeneratedPanel(benchmark::State &state) {
    const std::string text = generatedPanel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        quornrte::PanelDef def;
        std::string message;
        if (quornrte::parsePanelFile(text, "big.uir", 1, anyFunction, def, message) != 0) {
            state.SkipWithError(message.c_str());
            break;
        }
        benchmark::DoNotOptimize(def);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadGeneratedPanel)->Apply(panelSizes)->Unit(benchmark::kMillisecond);

// The peer: the same text through the TOML parser alone, the floor of any
// reader built on it.
void BM_ParseGeneratedPanelTomlOnly(benchmark::State &state) {
    const std::string text = generatedPanel(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(toml::parse(text, std::string_view("big.uir")));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseGeneratedPanelTomlOnly)->Apply(panelSizes)->Unit(benchmark::kMillisecond);

// SetCtrlVal and GetCtrlVal on the control read last, the one a search
// through the controls would find last.
void BM_SetAndGetValueOfN(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    quornrte::Engine engine(nullptr, anyFunction);
    int panel = engine.loadPanelText(0, generatedPanel(n), "big.uir", 1);
    int value = 0;
    for (auto _ : state) {
        setValue(engine, panel, n, 4500);
        engine.getValue(panel, n, &value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_SetAndGetValueOfN)->Apply(panelSizes);

// Script lines naming the last control, run by the script driver on a
// displayed panel: per line, parse, lookup and the operation.
void BM_ScriptLineOfN(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    constexpr int kLines = 100;
    std::string script;
    for (int i = 0; i < kLines / 2; ++i)
        script += "set C" + std::to_string(n - 1) + " " + std::to_string(i) + "\nexpect C" + std::to_string(n - 1) +
                  " " + std::to_string(i) + "\n";
    std::istringstream in(script);
    quornrte::Engine engine(nullptr, anyFunction);
    int panel = engine.loadPanelText(0, generatedPanel(n), "big.uir", 1);
    std::string last;
    engine.setView(std::make_unique<quornrte::ScriptView>(engine, in, nullptr, "bench",
                                                          [&last](const std::string &line) { last = line; }));
    engine.displayPanel(panel);
    for (auto _ : state) {
        in.clear();
        in.seekg(0);
        // The driver runs to the script's end and says that the program
        // did not quit: every line ran.
        if (engine.view()->run() != QUORN_ERR_SCRIPT || last.find("the script ended") == std::string::npos) {
            state.SkipWithError(last.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ScriptLineOfN)->Apply(panelSizes);

void BM_ScriptLine(benchmark::State &state) {
    for (auto _ : state) {
        quornrte::ScriptCommand command;
        std::string error;
        benchmark::DoNotOptimize(parseScriptLine("expect MODE_TEXT Fan Mode: Safe Manual", command, error));
    }
}
BENCHMARK(BM_ScriptLine);

// An acquire and a release report of one thread's own resource, as the
// forwarding entry points make them: a handle (a plain type name) or a
// string (a description with a directive).  items_per_second is of all
// threads together.
void BM_TrackResource(benchmark::State &state) {
    static char resources[64][64];
    void *resource = resources[state.thread_index() % 64];
    const bool string = state.range(0) != 0;
    for (auto _ : state) {
        if (string)
            __Quorn_Resource_Acquire(resource, "Memory", "Detailed result 0x%p", resource);
        else
            __Quorn_Resource_Acquire(resource, "System Configuration library", "VelSysCfgFilterHandle");
        __Quorn_Resource_Release(resource);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackResource)->Arg(0)->Arg(1)->ArgNames({"string"})->ThreadRange(1, 16)->UseRealTime();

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
