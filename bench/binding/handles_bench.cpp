// A handle's whole life, side by side on 1 to 16 threads: a filter created
// and closed through the forwarding entry points (two tracking reports to
// the real run-time) and the same pair called straight on the real
// service's exports.  items_per_second is the pairs of all threads together.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "loader.h"
#include "velsyscfg.h"

namespace {

using velsyscfg::exports;

VelSysCfgSessionHandle session = nullptr;

void BM_TrackedCreateClose(benchmark::State &state) {
    for (auto _ : state) {
        VelSysCfgFilterHandle filter = nullptr;
        if (VelSysCfgCreateFilter(session, &filter) < 0 || VelSysCfgCloseHandle(filter) < 0) {
            state.SkipWithError("the pair failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DirectCreateClose(benchmark::State &state) {
    for (auto _ : state) {
        VelSysCfgFilterHandle filter = nullptr;
        if (exports.VelSysCfgCreateFilter_Ptr(session, &filter) < 0 || exports.VelSysCfgCloseHandle_Ptr(filter) < 0) {
            state.SkipWithError("the pair failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Alternated per thread count, so that both see the same machine load.
void threadCounts(benchmark::internal::Benchmark *b) { b->ThreadRange(1, 16)->UseRealTime(); }
BENCHMARK(BM_DirectCreateClose)->Apply(threadCounts);
BENCHMARK(BM_TrackedCreateClose)->Apply(threadCounts);

}  // namespace

int main(int argc, char **argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "velsyscfg-handles-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    setenv("VELSYSCFG_STATE_DIR", dir.c_str(), 1);
    unsetenv("VELSYSCFG_SYSTEM");
    VelSysCfgStatus status = velsyscfg::LoadDLLIfNeeded();
    if (status >= 0)
        status = exports.VelSysCfgInitializeSession_Ptr(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &session);
    if (status < 0) {
        std::fprintf(stderr, "no session on the service: %d\n", status);
        return 1;
    }
    // Without the run-time's hooks the tracked pair would measure nothing.
    if (velsyscfg::AcquireQuornResource == velsyscfg::InternalAcquireResource) {
        std::fprintf(stderr, "the run-time's tracking entries were not found\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
