#!/usr/bin/env bash
# What an open panel costs while nobody touches it: instructions per second
# of the Qt view and of the terminal view, each beside its peer (a minimal
# program that keeps the same texts, tables and history on screen, updated
# once a second), counted by callgrind.  Each program runs twice, for SHORT
# and for LONG seconds of its event loop; the difference divided by the
# difference in seconds leaves start-up and shutdown out.
#   bench/app/idle.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${1:-build}
short=${IDLE_SHORT_S:-5}
long=${IDLE_LONG_S:-25}
command -v valgrind >/dev/null || { echo "idle.sh needs valgrind" >&2; exit 1; }
cmake --build "$build" -j "${JOBS:-5}" --target vantelo velsyscfg bench_idle_qt_peer bench_idle_terminal_peer >/dev/null

scratch=$(mktemp -d)
chmod 700 "$scratch"
trap 'rm -rf "$scratch"' EXIT

count() { # OUT-FILE: the instructions callgrind counted
  awk '/^(summary|totals):/ {print $2; exit}' "$1"
}

qt_panel() { # SECONDS
  env QT_QPA_PLATFORM=offscreen QUORN_VIEW=qt XDG_RUNTIME_DIR="$scratch" VELSYSCFG_STATE_DIR="$scratch" \
    QUORN_SCREENSHOT="$scratch/shot.png" QUORN_SCREENSHOT_DELAY_MS=$(($1 * 1000)) \
    valgrind --tool=callgrind --callgrind-out-file="$scratch/out" "$build/bin/vantelo" </dev/null >/dev/null 2>&1
}
qt_peer() {
  env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch" \
    valgrind --tool=callgrind --callgrind-out-file="$scratch/out" "$build/bin/bench_idle_qt_peer" $(($1 * 1000)) \
    </dev/null >/dev/null 2>&1
}
# The terminal programs get a pseudo-terminal of 80x24 from script(1); the
# panel is closed with q after the time.
terminal_panel() {
  (sleep "$1"; printf q) | env TERM=xterm-256color LC_ALL=C.UTF-8 COLUMNS=80 LINES=24 \
    VELSYSCFG_STATE_DIR="$scratch" script -qfec \
    "stty cols 80 rows 24; valgrind --tool=callgrind --callgrind-out-file=$scratch/out $build/bin/vantelo --view terminal" \
    /dev/null >/dev/null 2>&1 || true
}
terminal_peer() {
  env TERM=xterm-256color LC_ALL=C.UTF-8 script -qfec \
    "stty cols 80 rows 24; valgrind --tool=callgrind --callgrind-out-file=$scratch/out $build/bin/bench_idle_terminal_peer $(($1 * 1000))" \
    /dev/null </dev/null >/dev/null 2>&1 || true
}

per_second() { # RUNNER
  "$1" "$short"
  local a b
  a=$(count "$scratch/out")
  "$1" "$long"
  b=$(count "$scratch/out")
  awk -v a="$a" -v b="$b" -v s="$short" -v l="$long" 'BEGIN {printf "%.0f", (b - a) / (l - s)}'
}

printf '%-16s %16s %16s %8s\n' view panel/s peer/s ratio
for view in qt terminal; do
  panel=$(per_second "${view}_panel")
  peer=$(per_second "${view}_peer")
  printf '%-16s %16s %16s %8s\n' "$view" "$panel" "$peer" "$(awk -v a="$panel" -v b="$peer" 'BEGIN {printf "%.2f", a / b}')"
done
