#!/usr/bin/env bash
# Takes docs/screenshot.png, docs/screenshot-refused.png, and
# docs/screenshot-alerts.png and docs/screenshot-terminal.png (a chassis with
# a stalled fan and a hot sensor), the pictures of the panel in README and
# the user guide: the real window, drawn by the run-time's Qt view
# with no display (offscreen), on the simulated chassis with a state
# directory of its own.  The run-time grabs
# the window once it is shown and then closes it as an operator would.
#   tools/screenshot.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantelo velsyscfg >/dev/null

state=$(mktemp -d)
chmod 700 "$state"
trap 'rm -rf "$state"' EXIT
# The panel as it opens, with the status group's first reading; then an
# operator asking for more than the chassis takes, with the reason shown.
shoot() {
  local out=$PWD/docs/$1 actions=$2
  rm -f "$out"
  QT_QPA_PLATFORM=offscreen QUORN_VIEW=qt QUORN_SCREENSHOT="$out" QUORN_SCREENSHOT_ACTIONS="$actions" \
    VELSYSCFG_STATE_DIR="$state" XDG_RUNTIME_DIR="$state" "$build/bin/vantelo" </dev/null >/dev/null
  [[ -s $out ]] || { echo "screenshot.sh: the run-time wrote no $out" >&2; exit 1; }
  echo "wrote $out"
}
shoot screenshot.png ""
shoot screenshot-refused.png "FAN_SPEED_INPUT=6000;FAN_SPEED_SET_BUTTON"

# A chassis in trouble: a stalled fan and a sensor past its limit, after
# half a minute of history, in the window and in an 80x24 terminal.
alarms=$state/alarms.toml
cat >"$alarms" <<'TOML'
[[chassis]]
name = "Alarms1"
[chassis.fans]
count = 3
stalled = [3]
mode = "safe-manual"
[[chassis.temperature_sensors]]
name = "Intake"
celsius = 27.0
swing = 1.5
period_seconds = 40
[[chassis.temperature_sensors]]
name = "Exhaust"
celsius = 69.0
swing = 3.0
period_seconds = 40
upper_critical = 70.0
TOML
alarm_state=$(mktemp -d)
chmod 700 "$alarm_state"
trap 'rm -rf "$state" "$alarm_state"' EXIT
out=$PWD/docs/screenshot-alerts.png
rm -f "$out"
QT_QPA_PLATFORM=offscreen QUORN_VIEW=qt QUORN_SCREENSHOT="$out" QUORN_SCREENSHOT_DELAY_MS=30000 \
  VELSYSCFG_SYSTEM="$alarms" VELSYSCFG_STATE_DIR="$alarm_state" XDG_RUNTIME_DIR="$alarm_state" \
  "$build/bin/vantelo" </dev/null >/dev/null 2>&1
[[ -s $out ]] || { echo "screenshot.sh: the run-time wrote no $out" >&2; exit 1; }
echo "wrote $out"

# The terminal view: the text of an 80x24 tmux pane, drawn as a picture.
socket=vantelo-shot-$$
text=$alarm_state/terminal.txt
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 24 -s shot \
  "env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 VELSYSCFG_SYSTEM=$alarms VELSYSCFG_STATE_DIR=$alarm_state $build/bin/vantelo; sleep 5"
sleep 30
tmux -L "$socket" capture-pane -p -t shot >"$text"
tmux -L "$socket" send-keys -t shot q
sleep 1
tmux -L "$socket" kill-server 2>/dev/null || true
out=$PWD/docs/screenshot-terminal.png
# Each line written at its own place, so the columns stay as the terminal
# had them.
args=()
y=20
while IFS= read -r line; do
  # Leading blanks become the line's offset (8 pixels a column at this size).
  lead=${line%%[! ]*}
  args+=(-annotate "+$((4 + 8 * ${#lead}))+$y" "${line#"$lead"}")
  args[-1]=${args[-1]//%/%%}
  y=$((y + 18))
done <"$text"
convert -size 650x$((y)) xc:'#1e1e1e' -fill '#e0e0e0' -font DejaVu-Sans-Mono -pointsize 13.3 "${args[@]}" "$out"
echo "wrote $out"
