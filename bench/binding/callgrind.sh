#!/usr/bin/env bash
# Instructions per call of each benchmark variant, counted by callgrind:
# the difference between runs of 2N and N calls, divided by N, so start-up
# and loading cancel out.
#   bench/binding/callgrind.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
calls=20000
command -v valgrind >/dev/null || { echo "callgrind.sh needs valgrind" >&2; exit 1; }

instructions() { # PROGRAM VARIANT CALLS
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" --calls="$3" --variant="$2" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
  rm -f "$out"
}

printf '%-22s %-16s %s\n' program variant instructions/call
for program in "$build/bin/binding_bench" "$build/bin/binding_protected_bench"; do
  [[ -x $program ]] || continue
  for variant in $("$program" --variants); do
    one=$(instructions "$program" "$variant" "$calls")
    two=$(instructions "$program" "$variant" $((2 * calls)))
    printf '%-22s %-16s %s\n' "$(basename "$program")" "$variant" \
      "$(awk -v a="$one" -v b="$two" -v n="$calls" 'BEGIN {printf "%.1f", (b - a) / n}')"
  done
done
