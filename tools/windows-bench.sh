#!/usr/bin/env bash
# The binding layer's per-call benchmark on the Windows build, under wine
# (./build.sh windows-bench).  Debian ships Google Benchmark built for Linux
# only, so its Debian source package is fetched (a deb-src list of this
# script's own, in the build tree; the system's apt lists are not touched)
# and cross-built once into build-windows-bench/benchmark/.
#   tools/windows-bench.sh [benchmark options...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=$PWD/build-windows-bench
jobs=${JOBS:-$(nproc)}
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake

if [[ ! -f $dir/benchmark/install/lib/cmake/benchmark/benchmarkConfig.cmake ]]; then
  src=$dir/benchmark
  mkdir -p "$src/apt/lists/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$src/apt/sources.list"
  apt=(-o "Dir::Etc::SourceList=$src/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
       -o "Dir::State::Lists=$src/apt/lists")
  apt-get "${apt[@]}" update -qq
  (cd "$src" && apt-get "${apt[@]}" source --download-only benchmark >/dev/null 2>&1)
  tar -xzf "$src"/benchmark_*.orig.tar.gz -C "$src"
  cmake -S "$src"/benchmark-*/ -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
    -DCMAKE_INSTALL_PREFIX="$src/install" >/dev/null
  cmake --build "$src/build" -j "$jobs" >/dev/null
  cmake --install "$src/build" >/dev/null
fi

[[ -f $dir/CMakeCache.txt ]] ||
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DVANTELO_BENCH=ON \
    -Dbenchmark_DIR="$dir/benchmark/install/lib/cmake/benchmark" >/dev/null
cmake --build "$dir" -j "$jobs" --target binding_bench

source tools/lib/wine.sh
start_wine "$dir/wine-prefix"
wine "$dir/bench/binding/service/binding_bench.exe" "$@"
