#!/usr/bin/env bash
# The quality gates beyond the ordinary suite, in build trees of their own:
#   build-asan  the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, leaks checked
#   build-tsan  the concurrency tests (CTest label "concurrency") under ThreadSanitizer,
#               building only what they run (the target concurrency_tests)
#   build-fuzz  every libFuzzer target from its seed corpus (each started as
#               soon as it is built), a fixed number of
#               inputs from a fixed seed: the same inputs on every run, so a
#               pass or a failure is the commit's, not the seed's
#   abi         the C libraries of build/ against their ABI dumps in abi/ (tools/abi.sh)
#   format      every C and C++ file as .clang-format (and app/.clang-format) has it
# Run by `./build.sh check` after the ordinary suite; each gate can be run alone:
#   tools/check.sh asan | tsan | fuzz | abi | format
# FUZZ_RUNS (default 100000) and FUZZ_SEED (default 1) fix the fuzz gate's
# inputs.  Open-ended fuzzing, until Ctrl-C, every target at once, keeping
# what it learns in build-fuzz/fuzz-work/NAME/corpus:
#   tools/check.sh fuzz-forever
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

JOBS=${JOBS:-$(nproc)}
FUZZ_RUNS=${FUZZ_RUNS:-100000}
FUZZ_SEED=${FUZZ_SEED:-1}
SUPP=$PWD/tools/sanitizer
TEST_JOBS=${TEST_JOBS:-$JOBS}
# shellcheck source=tools/lib/timed.sh
source tools/lib/timed.sh

# clang links the sanitizer runtimes into each executable.  With a shared
# runtime (gcc's default) its dlopen interceptor becomes the caller of
# dlopen, and the loader would search the runtime's RUNPATH instead of the
# program's, so the program would not find the service beside it.
# Each tree is configured from its preset in CMakePresets.json.
# configure_and_build PRESET [TARGET]: everything, or only TARGET.
configure_and_build() {
  local preset=$1 dir=build-$1
  [[ -f $dir/CMakeCache.txt ]] || timed "configure $dir" cmake --preset "$preset" >/dev/null
  timed "build $dir" cmake --build "$dir" -j "$JOBS" ${2:+--target "$2"}
}

# LeakSanitizer's end-of-process check now and then dies in its own tracer
# ("Tracer caught signal 11") on a loaded machine, in programs with many
# threads (the Qt window view): a failed test gets one more run, and a real
# leak or error fails both.
gate_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
  configure_and_build asan
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions=$SUPP/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timed tests ctest --test-dir build-asan --output-on-failure -j "$TEST_JOBS" --repeat until-pass:2
}

gate_tsan() {
  echo "== ThreadSanitizer: concurrency tests"
  # Only what those tests run (tests/CMakeLists.txt), not the whole tree.
  configure_and_build tsan concurrency_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp \
    timed tests ctest --test-dir build-tsan --output-on-failure -j "$TEST_JOBS" -L concurrency
}

configure_fuzzers() {
  [[ -f build-fuzz/CMakeCache.txt ]] || timed "configure build-fuzz" cmake --preset fuzz >/dev/null
  [[ -s build-fuzz/fuzz_targets.txt ]] || { echo "no fuzz targets"; return 1; }
}

# fuzz_all MODE: "gate" runs FUZZ_RUNS inputs from FUZZ_SEED on a fresh
# scratch corpus; "forever" runs until stopped and keeps the scratch corpus.
# The targets go in the order of build-fuzz/fuzz_targets.txt, each started
# as soon as it is built, while the next one builds: a run is one process
# of a fixed length, so the sooner the longest starts the sooner all end.
fuzz_all() {
  local mode=$1 pids=() name corpus maxlen work failed=0 limits
  while IFS="=" read -r name corpus maxlen; do
    [[ -n $name ]] || continue
    timed "build $name" cmake --build build-fuzz -j "$JOBS" --target "$name" </dev/null || { failed=1; break; }
    work=build-fuzz/fuzz-work/$name
    if [[ $mode == gate ]]; then
      rm -rf "$work"
      limits=(-runs="$FUZZ_RUNS" -seed="$FUZZ_SEED")
    else
      limits=(-max_total_time=0)
    fi
    mkdir -p "$work/corpus" "$work/artifacts"
    # New inputs go to the scratch corpus; the committed seeds stay as they are.
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$SUPP/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      timed "fuzz $name" run_to "$work/log" "build-fuzz/bin/$name" "${limits[@]}" -timeout=10 -rss_limit_mb=2048 \
      ${maxlen:+-max_len=$maxlen} -artifact_prefix="$work/artifacts/" "$work/corpus" "$corpus" </dev/null &
    pids+=("$!:$name")
  done < build-fuzz/fuzz_targets.txt
  [[ $mode == forever ]] && echo "  fuzzing ${#pids[@]} targets until Ctrl-C; logs in build-fuzz/fuzz-work/*/log"
  for entry in "${pids[@]}"; do
    if wait "${entry%%:*}"; then
      echo "  ${entry#*:}: clean, $(grep -o 'Done [0-9]* runs' "build-fuzz/fuzz-work/${entry#*:}/log" | tail -1 | cut -d' ' -f2) inputs"
    else
      failed=1
      echo "  ${entry#*:}: FAILED; the input is in build-fuzz/fuzz-work/${entry#*:}/artifacts/."
      echo "  Keep it as a regression case in that target's corpus folder. Log tail:"
      tail -n 30 "build-fuzz/fuzz-work/${entry#*:}/log" | sed 's/^/    /'
    fi
  done
  return $failed
}

gate_fuzz() {
  echo "== libFuzzer: ${FUZZ_RUNS} inputs per target from seed ${FUZZ_SEED}"
  configure_fuzzers && fuzz_all gate
}

fuzz_forever() {
  echo "== libFuzzer: open-ended"
  configure_fuzzers && fuzz_all forever
}

gate_abi() {
  echo "== ABI of the C libraries in build/"
  tools/abi.sh check build
}

# The house style; `git ls-files ... | xargs clang-format -i` applies it.
# Tables laid out by hand sit between clang-format off and on.
gate_format() {
  echo "== the house style of every C and C++ file"
  git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror
}

case ${1:-all} in
  abi) gate_abi ;;
  format) gate_format ;;
  asan) gate_asan ;;
  tsan) gate_tsan ;;
  fuzz) gate_fuzz ;;
  fuzz-forever) fuzz_forever ;;
  all) gate_format && gate_abi && gate_asan && gate_tsan && gate_fuzz ;;
  *) echo "usage: $0 [asan|tsan|fuzz|fuzz-forever|abi|format]" >&2; exit 2 ;;
esac
