// The service's costs for the calls the program makes, through dlopen.
// Run: build/bin/bench_service (it uses a temporary state directory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::string stateDir() { return getenv("VELSYSCFG_STATE_DIR"); }

// A save includes two fsyncs, so its time depends mostly on the disk and on
// whoever else uses it.  Each iteration therefore makes one save through the
// service and one durable replacement of the same bytes by hand (write,
// fsync, rename, fsync of the directory), timed apart: both see the same
// disk at the same moment.  Counters: the median of each, and their ratio.
void BM_SaveAgainstPeer(benchmark::State &state) {
    auto &c = chassis();
    std::string dir = stateDir(), path = dir + "/peer.toml", tmp = path + ".tmp";
    auto peer = [&](const std::string &text) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
        int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && d >= 0 && ::fsync(d) == 0;
        if (d >= 0) ::close(d);
        return ok;
    };
    auto elapsed = [](auto t0) {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> service, direct;
    unsigned rpm = 1200;
    for (auto _ : state) {
        c.api.setResource(c.handle, VelSysCfgPxiPropertyFanUserRpm, rpm);
        auto t0 = std::chrono::steady_clock::now();
        VelSysCfgStatus st = c.api.VelSysCfgSaveResourceChanges(c.handle, nullptr, nullptr);
        service.push_back(elapsed(t0));
        rpm = rpm == 4800 ? 1200 : rpm + 1;  // four digits, so every file has the same size
        std::ifstream in(dir + "/resource-SIM8C-0001-02cff6af8ce32a2b.toml");
        std::ostringstream bytes;
        bytes << in.rdbuf();
        t0 = std::chrono::steady_clock::now();
        bool ok = peer(bytes.str());
        direct.push_back(elapsed(t0));
        if (st != VelSysCfg_OK || !ok) {
            state.SkipWithError(("a save failed: " + std::to_string(st) + (ok ? "" : ", the peer too")).c_str());
            break;
        }
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    double s = median(service), p = median(direct);
    state.counters["service_us"] = s;
    state.counters["peer_us"] = p;
    state.counters["ratio"] = p > 0 ? s / p : 0;
}
BENCHMARK(BM_SaveAgainstPeer)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// A handle's whole life on 1 to 16 threads straight on the service: a filter
// made and closed.  items_per_second is the pairs of all threads together.
void BM_CreateCloseFilter(benchmark::State &state) {
    auto &c = chassis();
    for (auto _ : state) {
        VelSysCfgFilterHandle filter = nullptr;
        if (c.api.VelSysCfgCreateFilter(c.session, &filter) < 0 || c.api.VelSysCfgCloseHandle(filter) < 0) {
            state.SkipWithError("the pair failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateCloseFilter)->ThreadRange(1, 16)->UseRealTime();

// Reads of chassis B while another thread saves chassis A without pause: a
// read must never wait for the other chassis's save.  The counters give the
// mean and the worst read of the run.
void BM_ReadBWhileASaves(benchmark::State &state) {
    auto &api = ServiceApi::get();
    std::string dir = stateDir() + "/two";
    std::filesystem::create_directories(dir);
    std::string description = dir + "/system.toml";
    std::ofstream(description)
        << "[[chassis]]\nname = \"A\"\nserial = \"SA\"\n[[chassis]]\nname = \"B\"\nserial = \"SB\"\n";
    setenv("VELSYSCFG_SYSTEM", description.c_str(), 1);
    VelSysCfgSessionHandle session;
    VelSysCfgEnumResourceHandle found;
    discoverChassis(api, session, found);
    unsetenv("VELSYSCFG_SYSTEM");
    VelSysCfgResourceHandle a = nullptr, b = nullptr;
    api.VelSysCfgNextResource(session, found, &a);
    api.VelSysCfgNextResource(session, found, &b);
    std::atomic<bool> stop{false};
    std::atomic<long> saves{0};
    std::thread saver([&] {
        for (unsigned rpm = 1200; !stop; rpm = rpm == 4800 ? 1200 : rpm + 1) {
            api.setResource(a, VelSysCfgPxiPropertyFanUserRpm, rpm);
            api.VelSysCfgSaveResourceChanges(a, nullptr, nullptr);
            ++saves;
        }
    });
    double worst = 0, total = 0;
    uint32_t rpm = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        api.VelSysCfgGetResourceProperty(b, VelSysCfgPxiPropertyFanUserRpm, &rpm);
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, us), total += us;
        benchmark::DoNotOptimize(rpm);
    }
    stop = true;
    saver.join();
    state.counters["mean_us"] = total / double(state.iterations());
    state.counters["worst_us"] = worst;
    state.counters["saves_of_A"] = double(saves.load());
    api.VelSysCfgCloseHandle(a);
    api.VelSysCfgCloseHandle(b);
    api.VelSysCfgCloseHandle(found);
    api.VelSysCfgCloseHandle(session);
}
BENCHMARK(BM_ReadBWhileASaves)->MinTime(2.0);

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
