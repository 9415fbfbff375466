// The service's costs for the calls the program makes, through dlopen.
// Run: build/bin/bench_service (it uses a temporary state directory).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "service_api.h"

namespace {

struct Chassis {
    ServiceApi &api = ServiceApi::get();
    VelSysCfgSessionHandle session = nullptr;
    VelSysCfgResourceHandle handle = nullptr;
    Chassis() {
        VelSysCfgEnumResourceHandle found;
        discoverChassis(api, session, found);
        api.VelSysCfgNextResource(session, found, &handle);
    }
};

Chassis &chassis() {
    static Chassis c;
    return c;
}

void BM_GetFanMode(benchmark::State &state) {
    auto &c = chassis();
    int32_t mode = 0;
    for (auto _ : state) {
        c.api.VelSysCfgGetResourceProperty(c.handle, VelSysCfgPxiPropertyFanMode, &mode);
        benchmark::DoNotOptimize(mode);
    }
}
BENCHMARK(BM_GetFanMode);

void BM_GetFanReading(benchmark::State &state) {
    auto &c = chassis();
    uint32_t rpm = 0;
    for (auto _ : state) {
        c.api.VelSysCfgGetResourceIndexedProperty(c.handle, VelSysCfgIndexedPropertyFanReading, 0, &rpm);
        benchmark::DoNotOptimize(rpm);
    }
}
BENCHMARK(BM_GetFanReading);

// Includes two fsyncs: the figure depends mostly on the file system.
void BM_SetAndSaveUserRpm(benchmark::State &state) {
    auto &c = chassis();
    unsigned rpm = 1200;
    for (auto _ : state) {
        c.api.setResource(c.handle, VelSysCfgPxiPropertyFanUserRpm, rpm);
        c.api.VelSysCfgSaveResourceChanges(c.handle, nullptr, nullptr);
        rpm = rpm == 4800 ? 1200 : rpm + 1;
    }
}
BENCHMARK(BM_SetAndSaveUserRpm)->Unit(benchmark::kMicrosecond);

void BM_Discovery(benchmark::State &state) {
    auto &api = ServiceApi::get();
    for (auto _ : state) {
        VelSysCfgSessionHandle session;
        VelSysCfgEnumResourceHandle found;
        discoverChassis(api, session, found);
        api.VelSysCfgCloseHandle(found);
        api.VelSysCfgCloseHandle(session);
    }
}
BENCHMARK(BM_Discovery)->Unit(benchmark::kMicrosecond);

void BM_StatusDescription(benchmark::State &state) {
    auto &api = ServiceApi::get();
    for (auto _ : state) {
        char *text = nullptr;
        api.VelSysCfgGetStatusDescription(nullptr, VelSysCfg_ValueOutOfRange, &text);
        api.VelSysCfgFreeDetailedString(text);
    }
}
BENCHMARK(BM_StatusDescription);

}  // namespace

int main(int argc, char **argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "velsyscfg-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    setenv("VELSYSCFG_STATE_DIR", dir.c_str(), 1);
    unsetenv("VELSYSCFG_SYSTEM");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
