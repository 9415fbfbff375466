// velsyscfg as whole processes beside its peers, in one run: `get` against
// a libc program doing the same file read, `list` of 10,000 chassis against
// the TOML parse of the same description, and `get --chassis X` of one of
// them.  Time is the wall clock from spawn to exit; peak_rss_MB is the
// largest resident set of any one run and page_faults the median run's
// (from wait4).  The instruction counts
// come from callgrind.sh beside this file.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "timed_process.hpp"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kChassis = 10000;

// The scratch directory: state directories and the large description, made
// once and removed at exit.
struct Scratch {
    std::string dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "velsyscfg-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::exit(1);
        dir = pattern;
        fs::create_directories(dir + "/state");
        fs::create_directories(dir + "/state-large");
        std::ofstream out(dir + "/large.toml");
        char entry[96];
        for (int i = 0; i < kChassis; ++i) {
            std::snprintf(entry, sizeof entry, "[[chassis]]\nname = \"C%05d\"\nserial = \"S%05d\"\n\n", i, i);
            out << entry;
        }
        // The settings the floor reads, as a save leaves them.
        std::ofstream(dir + "/state/resource-SIM8C-0001.toml")
            << "# Settings committed through the system-configuration service.\nfan_mode = 1\nfan_user_rpm = "
               "2200\nformat = 1\n";
    }
    // A user's state directory has been unchanged for a while, and then the
    // service trusts its change time for a listing of its names (a stamp
    // newer than a second is not trusted): the large runs wait for that.
    std::chrono::steady_clock::time_point made = std::chrono::steady_clock::now();
    void settle() const { std::this_thread::sleep_until(made + std::chrono::milliseconds(2500)); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
Scratch &scratch() {
    static Scratch s;
    return s;
}

// One run with standard output to /dev/null, without the caller's service
// and run-time settings; false unless it exited with 0.
bool run_once(const std::vector<std::string> &command, const std::vector<std::string> &extra, bench::TimedRun &run) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("VELSYSCFG_", 0) != 0 && std::string(*e).rfind("QUORN_", 0) != 0)
            env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return bench::runTimed(command, std::move(env), "/dev/null", "", run);
}

// The largest resident set of any run, and the median of the runs' page
// faults: the memory a run touches, which costs it time beyond its
// instructions.
struct Footprint {
    long maxRssKiB = 0;
    std::vector<long> faults;
    void add(const bench::TimedRun &run) {
        maxRssKiB = std::max(maxRssKiB, run.maxRssKiB);
        faults.push_back(run.minorFaults);
    }
    void report(benchmark::State &state, const char *prefix = "") {
        if (faults.empty()) return;
        std::nth_element(faults.begin(), faults.begin() + faults.size() / 2, faults.end());
        state.counters[std::string(prefix) + "peak_rss_MB"] = double(maxRssKiB) / 1024.0;
        state.counters[std::string(prefix) + "page_faults"] = double(faults[faults.size() / 2]);
    }
};

void process(benchmark::State &state, std::vector<std::string> command, bool large) {
    Scratch &s = scratch();
    std::vector<std::string> env{"VELSYSCFG_STATE_DIR=" + s.dir + (large ? "/state-large" : "/state")};
    if (large) env.push_back("VELSYSCFG_SYSTEM=" + s.dir + "/large.toml"), s.settle();
    Footprint footprint;
    for (auto _ : state) {
        bench::TimedRun run;
        if (!run_once(command, env, run)) {
            state.SkipWithError("the program failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        footprint.add(run);
    }
    footprint.report(state);
}

// A goal as a ratio: each iteration runs the peer and then the program,
// back to back, so that a machine busy in bursts weighs on both alike.  The
// time is the program's; `peer_ms` is the peer's mean and `ratio` the
// median of the pairs' ratios.
void beside(benchmark::State &state, const std::vector<std::string> &peer, const std::vector<std::string> &command,
            bool large) {
    Scratch &s = scratch();
    std::vector<std::string> env{"VELSYSCFG_STATE_DIR=" + s.dir + (large ? "/state-large" : "/state")};
    if (large) env.push_back("VELSYSCFG_SYSTEM=" + s.dir + "/large.toml"), s.settle();
    Footprint mine, peers;
    double peerTotal = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        bench::TimedRun peerRun, run;
        if (!run_once(peer, env, peerRun) || !run_once(command, env, run)) {
            state.SkipWithError("the program failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        peerTotal += peerRun.seconds;
        ratios.push_back(run.seconds / peerRun.seconds);
        mine.add(run);
        peers.add(peerRun);
    }
    if (ratios.empty()) return;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["peer_ms"] = peerTotal * 1000.0 / double(ratios.size());
    mine.report(state);
    peers.report(state, "peer_");
}

// Each run on its own, and the two goals as ratios beside their peers.
void BM_Floor(benchmark::State &state) { process(state, {BENCH_FLOOR_EXE}, false); }
void BM_Get(benchmark::State &state) { process(state, {BENCH_VELSYSCFG, "get"}, false); }
void BM_TomlParseLarge(benchmark::State &state) { process(state, {BENCH_TOML_PARSE_EXE}, true); }
void BM_ListLarge(benchmark::State &state) { process(state, {BENCH_VELSYSCFG, "list"}, true); }
void BM_GetOneOfLarge(benchmark::State &state) {
    process(state, {BENCH_VELSYSCFG, "get", "--chassis", "C05000"}, true);
}
void BM_GetBesideFloor(benchmark::State &state) { beside(state, {BENCH_FLOOR_EXE}, {BENCH_VELSYSCFG, "get"}, false); }
void BM_ListLargeBesideTomlParse(benchmark::State &state) {
    beside(state, {BENCH_TOML_PARSE_EXE}, {BENCH_VELSYSCFG, "list"}, true);
}

BENCHMARK(BM_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Get)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TomlParseLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ListLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GetOneOfLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GetBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListLargeBesideTomlParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
