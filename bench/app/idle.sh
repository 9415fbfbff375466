#!/usr/bin/env bash
# What an open panel costs while nobody touches it: the instructions of one
# status tick (one a second) of the Qt view and of the terminal view, each
# beside its peer (a minimal program that keeps the same texts, tables and
# history on screen, updated once a second), counted by callgrind.
#
# Each program runs under callgrind with a dump after every tick (the
# panel's refreshStatus, the peers' peerTick), so that a dump holds exactly
# one tick and all that follows from it (drawing, the event loop) whatever
# the wall clock does: a late tick, a machine slowed by valgrind or by load
# moves no work from one window into another.  The first WARM ticks hold the
# start-up and are left out; the next TICKS are summed.  The panel and its
# peer run side by side, so both read the same simulated seconds and fill
# their history to the same point; RUNS rounds show how well runs agree.
#   bench/app/idle.sh [BUILD_DIR]      (default: build)
#   IDLE_WARM_TICKS (5) IDLE_TICKS (30) IDLE_RUNS (3) IDLE_VIEWS ("qt terminal")
#   IDLE_OUT=DIR keeps every run's dumps there (DIR/VIEW-RUN-panel/out.N)
#   IDLE_SECONDS: how long each program runs (default: enough for the ticks)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${1:-build}
warm=${IDLE_WARM_TICKS:-5}
ticks=${IDLE_TICKS:-30}
runs=${IDLE_RUNS:-3}
views=${IDLE_VIEWS:-qt terminal}
for n in "$warm" "$ticks" "$runs"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "idle.sh: IDLE_WARM_TICKS, IDLE_TICKS and IDLE_RUNS are whole numbers" >&2; exit 2; }
done
((ticks > 0 && runs > 0)) || { echo "idle.sh: IDLE_TICKS and IDLE_RUNS must be at least 1" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "idle.sh needs valgrind" >&2; exit 1; }
command -v script >/dev/null || { echo "idle.sh needs script(1) (bsdutils)" >&2; exit 1; }
cmake --build "$build" -j "${JOBS:-5}" --target vantelo velsyscfg bench_minimal_qt_window bench_idle_terminal_peer >/dev/null

if [[ -n ${IDLE_OUT:-} ]]; then
  scratch=$IDLE_OUT
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
fi
chmod 700 "$scratch"
# Seconds of wall clock that surely hold the ticks wanted: start-up under
# valgrind, then one a second, with room for a loaded machine.
seconds=${IDLE_SECONDS:-$((warm + ticks + 15))}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "idle.sh: IDLE_SECONDS is a whole number" >&2; exit 2; }

grind() { # OUT-PREFIX TICK-FUNCTION PROGRAM...
  local out=$1 fn=$2
  shift 2
  echo "valgrind --tool=callgrind --dump-after=$fn --callgrind-out-file=$out $*"
}

qt_panel() { # DIR
  mkdir -p "$1/state"
  env QT_QPA_PLATFORM=offscreen QUORN_VIEW=qt XDG_RUNTIME_DIR="$1" VELSYSCFG_STATE_DIR="$1/state" \
    QUORN_SCREENSHOT="$1/shot.png" QUORN_SCREENSHOT_DELAY_MS=$((seconds * 1000)) \
    $(grind "$1/out" refreshStatus "$build/bin/vantelo") </dev/null >/dev/null 2>"$1/log"
}
qt_peer() {
  env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$1" \
    $(grind "$1/out" peerTick "$build/bin/bench_minimal_qt_window" --idle $((seconds * 1000))) \
    </dev/null >/dev/null 2>"$1/log"
}
# The terminal programs get a pseudo-terminal of 80x24 from script(1); the
# panel is closed with q after the time.
terminal_panel() {
  mkdir -p "$1/state"
  (sleep "$seconds"; printf q) | env TERM=xterm-256color LC_ALL=C.UTF-8 VELSYSCFG_STATE_DIR="$1/state" \
    script -qfec "stty cols 80 rows 24; $(grind "$1/out" refreshStatus "$build/bin/vantelo" --view terminal) 2>$1/log" \
    /dev/null >/dev/null 2>&1 || true
}
terminal_peer() {
  env TERM=xterm-256color LC_ALL=C.UTF-8 script -qfec \
    "stty cols 80 rows 24; $(grind "$1/out" peerTick "$build/bin/bench_idle_terminal_peer" $((seconds * 1000))) 2>$1/log" \
    /dev/null </dev/null >/dev/null 2>&1 || true
}

count() { awk '/^(summary|totals):/ {print $2; exit}' "$1"; }

# DIR: instructions of the ticks counted, "sum min max"; fails when the run
# did not reach them.
ticks_of() {
  local sum=0 min= max=0 n k
  for ((k = warm + 1; k <= warm + ticks; ++k)); do
    [[ -f $1/out.$k ]] || { echo "idle.sh: $1 reached only $((k - 1)) ticks (see $1/log)" >&2; return 1; }
    n=$(count "$1/out.$k")
    sum=$((sum + n))
    ((max < n)) && max=$n
    [[ -z $min ]] || ((min > n)) && min=$n
  done
  echo "$sum $min $max"
}

printf '%-9s %4s %14s %14s %7s   %s\n' view run panel/tick peer/tick ratio 'per tick, lowest to highest (panel; peer)'
for view in $views; do
  for ((run = 1; run <= runs; ++run)); do
    p=$scratch/$view-$run-panel q=$scratch/$view-$run-peer
    mkdir -p "$p" "$q"
    "${view}_panel" "$p" &
    "${view}_peer" "$q" &
    wait
    read -r ps pmin pmax < <(ticks_of "$p")
    read -r qs qmin qmax < <(ticks_of "$q")
    [[ -n ${ps:-} && -n ${qs:-} ]] || exit 1
    awk -v v="$view" -v r="$run" -v p="$ps" -v q="$qs" -v n="$ticks" -v a="$pmin" -v b="$pmax" -v c="$qmin" -v d="$qmax" \
      'BEGIN {printf "%-9s %4d %14.0f %14.0f %7.3f   %.2f-%.2f M; %.2f-%.2f M\n", v, r, p / n, q / n, p / q,
              a / 1e6, b / 1e6, c / 1e6, d / 1e6}'
    ps= qs=
  done
done
