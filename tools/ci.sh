#!/usr/bin/env bash
# Every gate of the project in one run, with the legs whose build trees are
# independent run side by side:
#   linux    ./build.sh test, the ABI check, then ./build.sh package   (build/)
#   windows  ./build.sh windows                         (build-windows/)
#   asan     tools/check.sh asan                        (build-asan/)
#   tsan     tools/check.sh tsan                        (build-tsan/)
#   fuzz     tools/check.sh fuzz                        (build-fuzz/)
# The same checks as running those commands one after another; the packages
# of every leg are installed first, once, since apt takes one lock.
# Each leg's whole output goes to ci-logs/LEG.log; a failed leg is named and
# the end of its log printed.  CI_LEGS="linux asan" runs only those legs.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_legs=(linux windows asan tsan fuzz)
read -r -a legs <<<"${CI_LEGS:-${all_legs[*]}}"

leg_command() {
  case $1 in
    linux) echo './build.sh test && tools/check.sh abi && ./build.sh package' ;;
    windows) echo './build.sh windows' ;;
    asan | tsan | fuzz) echo "tools/check.sh $1" ;;
    *) return 1 ;;
  esac
}
for leg in "${legs[@]}"; do
  leg_command "$leg" >/dev/null || { echo "ci: unknown leg '$leg' (known: ${all_legs[*]})" >&2; exit 2; }
done

./build.sh deps || exit 1

# Five builds at once: each gets a share of the cores, so the compilers
# together stay within the machine's memory.
cores=$(nproc)
export JOBS=${JOBS:-$(( cores / 3 > 1 ? cores / 3 : 1 ))}
mkdir -p ci-logs
declare -A pid started
for leg in "${legs[@]}"; do
  started[$leg]=$SECONDS
  bash -c "$(leg_command "$leg")" </dev/null >"ci-logs/$leg.log" 2>&1 &
  pid[$leg]=$!
  echo "ci: $leg started ($(leg_command "$leg")), log in ci-logs/$leg.log"
done

failed=()
for leg in "${legs[@]}"; do
  if wait "${pid[$leg]}"; then
    echo "ci: $leg passed after $((SECONDS - started[$leg])) s"
  else
    echo "ci: $leg FAILED after $((SECONDS - started[$leg])) s"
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
echo "ci: all ${#legs[@]} legs passed in $SECONDS s"
echo "ci: $passed passed, $failures failed"
