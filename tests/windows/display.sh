# shellcheck shell=bash
# What the Windows suite's tests with windows share, sourced by them: an
# Xvfb display of their own, waiting with a bound, and the clean-up on every
# way out.  The test defines fail MESSAGE, and sets program_pid to a
# program it started in the background.
xvfb_pid=
program_pid=

# stop_everything: the test's program, the prefix's wineserver and Xvfb,
# each whatever the one before it did.
stop_everything() {
  set +e
  if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null; fi
  wineserver -k 2>/dev/null
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  return 0
}

# wait_for SECONDS COMMAND...: until the command succeeds, at most that long.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# start_display WORK_DIR [WIDTHxHEIGHT]: Xvfb on a free display, which it
# picks and writes down itself (no race with another run taking the same
# number); exports DISPLAY once the display answers.
start_display() {
  local work=$1 size=${2:-1024x768}
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 3>"$work/display" &
  xvfb_pid=$!
  wait_for 10 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(tr -dc 0-9 <"$work/display")
  wait_for 10 xdpyinfo >/dev/null 2>&1 || fail "Xvfb $DISPLAY cannot be reached"
}
