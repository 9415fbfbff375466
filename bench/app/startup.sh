#!/usr/bin/env bash
# Builds and runs the application's start-up benchmarks and prints, for each
# of vantelo (script driver), vantelo (Qt view, offscreen) and the minimal Qt
# Widgets program, the start-up-to-exit time (mean, median, spread of 5
# repetitions) and peak_rss_MB, the largest resident set of any one run.
#   bench/app/startup.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${1:-build}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_app_startup >/dev/null
exec "$build/bin/bench_app_startup" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5
