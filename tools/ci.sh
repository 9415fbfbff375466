#!/usr/bin/env bash
# Every gate of the project in one run, the legs side by side:
#   linux    ./build.sh test                            (build/)
#   package  ./build.sh package, then the ABI and house-style checks (build/, the same tree)
#   windows  ./build.sh windows                         (build-windows/)
#   asan     tools/check.sh asan                        (build-asan/)
#   tsan     tools/check.sh tsan                        (build-tsan/)
#   fuzz     tools/check.sh fuzz                        (build-fuzz/)
# The same checks as running those commands one after another.  linux and
# package share build/: whichever comes first builds it and the other waits
# for that (build.sh locks the tree), then tests and packages run at once.
# The packages of every leg are installed first, once, since apt takes one
# lock.  Each leg's whole output goes to ci-logs/LEG.log; as each leg ends
# it is named with its own time, its processor time and the phases its log
# timed, a failed one with the end of its log at the close.  CI_LEGS="linux asan" runs only
# those legs; JOBS or TEST_JOBS set every leg's compilers or test processes
# to that number instead of its share below.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_legs=(linux package windows asan tsan fuzz)
read -r -a legs <<<"${CI_LEGS:-${all_legs[*]}}"

leg_command() {
  case $1 in
    linux) echo './build.sh test' ;;
    package) echo './build.sh package && tools/check.sh abi && tools/check.sh format' ;;
    windows) echo './build.sh windows' ;;
    asan | tsan | fuzz) echo "tools/check.sh $1" ;;
    *) return 1 ;;
  esac
}
for leg in "${legs[@]}"; do
  leg_command "$leg" >/dev/null || { echo "ci: unknown leg '$leg' (known: ${all_legs[*]})" >&2; exit 2; }
done

# Each leg's share of the cores, in percent, for its compilers and for its
# test processes.  The compilers of all legs together ask for half as many
# again as the machine has (a compiler often waits on the disk or a link).
# The legs with the most to build and the longest run after it get most,
# so that all end about together: windows (its suite, some 70 s after the
# build), linux and asan (about 60 s: a test waits out the daemon's 60 s
# time-out); tsan builds a third less, and fuzz starts its longest run
# early in its build.  Tests mostly wait on their children and sockets, so
# they take more processes than their share of cores.  linux and package
# share one build, so they get the same number of compilers.
declare -A build_share=([linux]=40 [package]=40 [windows]=40 [asan]=40 [tsan]=20 [fuzz]=20)
declare -A test_share=([linux]=60 [package]=0 [windows]=40 [asan]=60 [tsan]=50 [fuzz]=0)
cores=$(nproc)
share() { local n=$(( cores * $1 / 100 )); echo $(( n > 1 ? n : 1 )); }

./build.sh deps || exit 1

mkdir -p ci-logs
# cpu_seconds FILE: the processor time (user and system) of the children in
# FILE, which holds the output of `times`.
cpu_seconds() {
  awk 'NR == 2 { split($0, t, /[ms ]+/); printf "%.0f", t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$1"
}

# run_leg LEG: the leg's command, its output in its log; then its status,
# its own time and the processor time of all it ran, in seconds, in
# ci-logs/LEG.result.  Run in a subshell of its own, whose `times` are then
# the leg's alone.
run_leg() {
  local leg=$1 start=$EPOCHREALTIME rc=0 took
  JOBS=${JOBS:-$(share "${build_share[$leg]}")} TEST_JOBS=${TEST_JOBS:-$(share "${test_share[$leg]}")} \
    bash -c "$(leg_command "$leg")" </dev/null >"ci-logs/$leg.log" 2>&1 || rc=$?
  took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
  times >"ci-logs/$leg.times"
  echo "$rc $took $(cpu_seconds "ci-logs/$leg.times")" >"ci-logs/$leg.result"
  return "$rc"
}

# phases LEG: the phases the leg's log timed, "build build 112 s, tests 80 s".
phases() {
  sed -n 's/^== \(.*\) \(took\|FAILED after\) \([0-9]*\) s$/\1 \3 s/p' "ci-logs/$1.log" | paste -sd, - | sed 's/,/, /g'
}

declare -A leg_of
for leg in "${legs[@]}"; do
  run_leg "$leg" &
  leg_of[$!]=$leg
  echo "ci: $leg started ($(leg_command "$leg")), log in ci-logs/$leg.log"
done

failed=()
while ((${#leg_of[@]})); do
  wait -n -p ended
  leg=${leg_of[$ended]}
  unset "leg_of[$ended]"
  read -r rc took cpu <"ci-logs/$leg.result" || { rc=1 took='?' cpu='?'; }
  if ((rc == 0)); then
    echo "ci: $leg passed in $took s, $cpu s of CPU ($(phases "$leg"))"
  else
    echo "ci: $leg FAILED after $took s, $cpu s of CPU ($(phases "$leg"))"
    failed+=("$leg")
  fi
done

# What each leg's test runners concluded, then the run's totals: every
# CTest run's count, and each fuzz target as one case.
passed=0 failures=0
for leg in "${legs[@]}"; do
  while read -r pass fail total; do
    echo "ci: $leg: $((total - fail)) of $total tests passed"
    passed=$((passed + total - fail)) failures=$((failures + fail))
  done < <(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/x \1 \2/p' "ci-logs/$leg.log")
  while read -r verdict; do
    if [[ $verdict == clean ]]; then passed=$((passed + 1)); else failures=$((failures + 1)); fi
  done < <(sed -n 's/^  fuzz_[A-Za-z0-9_]*: \(clean\|FAILED\).*/\1/p' "ci-logs/$leg.log")
done
if ((${#failed[@]})); then
  for leg in "${failed[@]}"; do
    echo
    echo "===== the end of ci-logs/$leg.log ====="
    tail -n 120 "ci-logs/$leg.log"
  done
  echo
  echo "ci: FAILED: ${failed[*]}"
  echo "ci: $passed passed, $failures failed"
  exit 1
fi
times >ci-logs/ci.times
echo "ci: all ${#legs[@]} legs passed in $SECONDS s, $(cpu_seconds ci-logs/ci.times) s of CPU"
echo "ci: $passed passed, $failures failed"
