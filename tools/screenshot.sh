#!/usr/bin/env bash
# Takes docs/screenshot.png and docs/screenshot-refused.png, the README's
# pictures of the panel: the real window, drawn by the run-time's Qt view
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
