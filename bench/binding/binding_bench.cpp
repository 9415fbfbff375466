// Cost of one call, side by side: the export called through its pointer,
// the forwarding entry point, the protected entry point (when built with
// the run-time), and two peers that guard the load with std::call_once and
// with a mutex instead of the published handle.
//
//   binding_bench [benchmark options]         Google Benchmark
//   binding_bench --calls=N --variant=NAME    N calls of one variant, for callgrind.sh
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "loader.h"
#include "velsyscfg.h"
#ifdef BENCH_PROTECTED
#include "velsyscfg_protected.h"
#endif

namespace {

using velsyscfg::exports;

// A real object, so a run-time that looks behind the pointer finds memory.
char sessionObject[64];
VelSysCfgSessionHandle const session = sessionObject;

__attribute__((noinline)) VelSysCfgStatus direct(uint32_t timeout) {
    return exports.VelSysCfgSetRemoteTimeout_Ptr(session, timeout);
}

__attribute__((noinline)) VelSysCfgStatus forwarding(uint32_t timeout) {
    return VelSysCfgSetRemoteTimeout(session, timeout);
}

#ifdef BENCH_PROTECTED
__attribute__((noinline)) VelSysCfgStatus protected_entry(uint32_t timeout) {
    return _UP_VelSysCfgSetRemoteTimeout(session, timeout);
}
#endif

std::once_flag onceFlag;
VelSysCfgStatus onceStatus = VelSysCfg_OK;
__attribute__((noinline)) VelSysCfgStatus call_once_peer(uint32_t timeout) {
    std::call_once(onceFlag, [] { onceStatus = velsyscfg::LoadDLLSlowPath(); });
    if (onceStatus < 0) return onceStatus;
    return exports.VelSysCfgSetRemoteTimeout_Ptr(session, timeout);
}

std::mutex peerLock;
bool peerLoaded = false;
__attribute__((noinline)) VelSysCfgStatus mutex_peer(uint32_t timeout) {
    {
        std::lock_guard guard(peerLock);
        if (!peerLoaded) {
            VelSysCfgStatus status = velsyscfg::LoadDLLSlowPath();
            if (status < 0) return status;
            peerLoaded = true;
        }
    }
    return exports.VelSysCfgSetRemoteTimeout_Ptr(session, timeout);
}

struct Variant {
    const char *name;
    VelSysCfgStatus (*call)(uint32_t);
};
const Variant variants[] = {
    {"direct", direct},
    {"forwarding", forwarding},
#ifdef BENCH_PROTECTED
    {"protected", protected_entry},
#endif
    {"call_once_peer", call_once_peer},
    {"mutex_peer", mutex_peer},
};

void run_variant(benchmark::State &state, VelSysCfgStatus (*call)(uint32_t)) {
    uint32_t timeout = 0;
    for (auto _ : state) benchmark::DoNotOptimize(call(++timeout));
    state.SetItemsProcessed(state.iterations());
}

// The library is loaded before any measurement, so every variant measures
// its fast path.
bool load_service() {
    VelSysCfgStatus status = velsyscfg::LoadDLLIfNeeded();
    if (status < 0) std::fprintf(stderr, "the benchmark's service library did not load: %d\n", status);
    return status >= 0;
}

int callgrind_run(const char *variantName, long calls) {
    for (const Variant &variant : variants) {
        if (std::strcmp(variant.name, variantName) != 0) continue;
        for (long i = 0; i < calls; ++i) benchmark::DoNotOptimize(variant.call(static_cast<uint32_t>(i)));
        return 0;
    }
    std::fprintf(stderr, "no variant %s\n", variantName);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (!load_service()) return 1;
    if (argc == 3 && std::strncmp(argv[1], "--calls=", 8) == 0 && std::strncmp(argv[2], "--variant=", 10) == 0)
        return callgrind_run(argv[2] + 10, std::atol(argv[1] + 8));
    if (argc == 2 && std::strcmp(argv[1], "--variants") == 0) {
        for (const Variant &variant : variants) std::printf("%s\n", variant.name);
        return 0;
    }
    for (const Variant &variant : variants)
        benchmark::RegisterBenchmark(variant.name, run_variant, variant.call)->Threads(1)->Threads(8)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
