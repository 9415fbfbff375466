// Start-up to the panel's first display and back out, as whole processes:
// vantelo with the script driver, vantelo with the Qt view drawing off
// screen, and the minimal Qt Widgets program as the peer.  Time is the wall
// clock from spawn to exit; peak_rss_MB is the largest resident set any one
// run reached (from wait4).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "timed_process.hpp"

extern char **environ;

namespace {

// A scratch directory for the service's state and the script, made once and
// removed at exit.  The path is never destroyed: the exit handler that
// removes the directory runs after static destructors registered later.
const std::string &scratch() {
    static const std::string *dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantelo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        std::ofstream(pattern + "/close.txt") << "close\n";
        std::filesystem::create_directories(pattern + "/state");
        return new std::string(pattern);
    }();
    static const bool cleanup = (std::atexit([] {
                                     std::error_code ec;
                                     std::filesystem::remove_all(*dir, ec);
                                 }),
                                 true);
    (void)cleanup;
    return *dir;
}

std::vector<std::string> environment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 &&
            std::strncmp(*e, "QUORN_", 6) != 0 && std::strncmp(*e, "VELSYSCFG_", 10) != 0 &&
            std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("VELSYSCFG_STATE_DIR=" + scratch() + "/state");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string withScratch(std::string text) {
    auto at = text.find("@SCRATCH@");
    if (at != std::string::npos) text.replace(at, 9, scratch());
    return text;
}

// One run: returns false when the program did not exit with 0.  `cpuSeconds`
// is the user and system time of the run, which a busy machine disturbs
// less than the wall clock.
bool runOnce(std::vector<std::string> args, std::vector<std::string> env, double &seconds, long &maxRssKiB,
             double *cpuSeconds = nullptr) {
    const std::string out = scratch() + "/stdout.txt";
    bench::TimedRun run;
    bool ok = bench::runTimed(std::move(args), std::move(env), out, "/dev/null", run);
    seconds = run.seconds;
    maxRssKiB = std::max(maxRssKiB, run.maxRssKiB);
    if (cpuSeconds) *cpuSeconds = run.cpuSeconds;
    // A program that printed something did not get to its panel: vantelo
    // prints only when discovery or a fan operation failed.
    return ok && std::filesystem::file_size(out) == 0;
}

// `command` is the program and its arguments; `extra` is added to the
// environment; `shown`, when not empty, is the file that a run writes only
// once its window was shown.  "@SCRATCH@" stands for the scratch directory.
void startUp(benchmark::State &state, std::vector<std::string> command, std::vector<std::string> extra,
             std::string shown) {
    shown = withScratch(shown);
    for (std::string &c : command) c = withScratch(c);
    for (std::string &e : extra) e = withScratch(e);
    const std::vector<std::string> env = environment(extra);
    long maxRssKiB = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!shown.empty()) std::filesystem::remove(shown);
        if (!runOnce(command, env, seconds, maxRssKiB) || (!shown.empty() && !std::filesystem::exists(shown))) {
            state.SkipWithError("the program printed something, failed or never showed its window");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_rss_MB"] = double(maxRssKiB) / 1024.0;
}

// The runs, each once: the program and its arguments, what it adds to the
// environment, and the file that a run writes only once its window was
// shown.  "@SCRATCH@" stands for the scratch directory.
struct Run {
    const char *name;
    std::vector<std::string> command, extra;
    std::string shown;
};
// The Qt runs end through the run-time's unattended screenshot, which grabs
// the shown panel into a PNG and then closes it; the peer does the same.
const Run vanteloScript{"vantelo_script", {VANTELO_EXE}, {"QUORN_SCRIPT=@SCRATCH@/close.txt"}, ""};
const Run vanteloQt{"vantelo_qt_offscreen",
                    {VANTELO_EXE},
                    {"QUORN_VIEW=qt", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=@SCRATCH@",
                     "QUORN_SCREENSHOT=@SCRATCH@/vantelo.png", "QUORN_SCREENSHOT_DELAY_MS=0"},
                    "@SCRATCH@/vantelo.png"};
const Run peer{"minimal_qt_window",
               {MINIMAL_QT_EXE, "@SCRATCH@/peer.png"},
               {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=@SCRATCH@"},
               "@SCRATCH@/peer.png"};

void startUpRun(benchmark::State &state, const Run &run) { startUp(state, run.command, run.extra, run.shown); }

// --alternate=N: the Qt path and the peer, one run of each in turn, N
// times; prints each one's median wall and CPU time and the ratios of the
// medians.  Taken side by side, both see the same load of a shared machine.
int alternate(int times) {
    const Run *runs[] = {&vanteloQt, &peer};
    std::vector<double> seconds[2], cpu[2];
    for (int i = 0; i < times; ++i) {
        for (int r = 0; r < 2; ++r) {
            std::vector<std::string> command = runs[r]->command, extra = runs[r]->extra;
            for (std::string &c : command) c = withScratch(c);
            for (std::string &e : extra) e = withScratch(e);
            const std::string shown = withScratch(runs[r]->shown);
            std::filesystem::remove(shown);
            double s = 0, c = 0;
            long rss = 0;
            if (!runOnce(command, environment(extra), s, rss, &c) || !std::filesystem::exists(shown)) {
                std::fprintf(stderr, "%s failed or never showed its window\n", runs[r]->name);
                return 1;
            }
            seconds[r].push_back(s);
            cpu[r].push_back(c);
        }
    }
    auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double wall[2], used[2];
    for (int r = 0; r < 2; ++r) {
        wall[r] = median(seconds[r]);
        used[r] = median(cpu[r]);
        std::printf("%-22s median %.2f ms wall, %.2f ms CPU, of %d runs\n", runs[r]->name, wall[r] * 1e3, used[r] * 1e3,
                    times);
    }
    std::printf("ratio %.3f wall, %.3f CPU\n", wall[0] / wall[1], used[0] / used[1]);
    return 0;
}

}  // namespace

BENCHMARK_CAPTURE(startUpRun, vantelo_script, vanteloScript)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startUpRun, vantelo_qt_offscreen, vanteloQt)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startUpRun, minimal_qt_window, peer)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    if (argc == 2 && std::strncmp(argv[1], "--alternate=", 12) == 0) {
        int times = std::atoi(argv[1] + 12);
        return times > 0 ? alternate(times) : 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
