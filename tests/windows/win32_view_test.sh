#!/usr/bin/env bash
# Usage: win32_view_test.sh HOST.exe WINDOW_TEXT.exe HOST_PANEL STATUS_PANEL VANTELO.exe WORK_DIR
# The native window view under wine, on an Xvfb display of its own, driven
# with xdotool like an operator: keys and clicks must reach the program's
# callbacks (their lines on standard output, also shown in the output
# pane), a refused entry must stop a button's event with the reason in the
# status line, and Esc and the window's close box must send the close
# event.  A status panel shows a table, a plot, plain text and an alert
# that reaches the Application event log.  Then the real program's panel
# is photographed to WORK_DIR/screenshot-windows.png, and at 200 % on a
# 900-pixel-high screen it must fit, its texts whole and its numbers
# centred in their boxes.
# The prefix is the test's own (kept between runs: making one takes a
# while), with its own wineserver started with the display set; the server
# and Xvfb are stopped on every way out.
set -euo pipefail
host=$1 reader=$2 host_panel=$3 status_panel=$4 vantelo=$5 work=$6
mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/wine-env.sh"
export WINEDLLOVERRIDES=$VANTELO_WINEDLLOVERRIDES
unset QUORN_SCRIPT QUORN_VIEW WAYLAND_DISPLAY

source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
trap stop_everything EXIT
trap 'exit 130' INT TERM

fail() {
  echo "win32 view test: $*" >&2
  for f in out err; do [[ -s $work/$f.txt ]] && { echo "--- program's standard $f:" >&2; tr -d '\r' <"$work/$f.txt" >&2; }; done
  exit 1
}
# A screen 900 pixels high: the window must fit it, at 200 % too.
start_display "$work" 1600x900

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [[ -f $WINEPREFIX/system.reg ]] || fail "wine could not create $WINEPREFIX"
fi
# The title bar's button glyphs are a font of wine's own (fonts-wine),
# which a prefix does not always find by itself.
for font in /usr/share/wine/fonts/marlett.ttf; do
  [[ -f $font && ! -f $WINEPREFIX/drive_c/windows/Fonts/${font##*/} ]] && cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
done
# Wine draws the windows' frames itself (there is no window manager on
# the display), title bar and close box included.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
# The display's scale: 96 dots per inch (100 %), whatever an earlier run
# stopped with; the last step below changes it.
set_dpi() { wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 || true; }
set_dpi 96
wineserver -k 2>/dev/null || true
wineserver -w

# start PROGRAM TITLE ARGS...: runs the program under wine in the
# background, its output to out.txt and err.txt, and waits for its window.
start() {
  local program=$1 title=$2; shift 2
  : >"$work/out.txt"
  : >"$work/err.txt"
  wine "$program" "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null &
  program_pid=$!
  wait_for 60 window_named "$title" >/dev/null || fail "no window \"$title\" appeared"
  window=$(window_named "$title")
  xdotool windowfocus "$window" 2>/dev/null || true
  sleep 0.5
}
window_named() { xdotool search --name "^$1\$" 2>/dev/null | head -1 | grep .; }
# The program's lines so far, without the \r of Windows' line ends.
lines() { tr -d '\r' <"$work/out.txt"; }
has_line() { lines | grep -qxF -- "$1"; }
expect_line() { wait_for 10 has_line "$1" || fail "expected the line \"$1\""; }
# The program has ended with status 0 and printed "run returned 0".
expect_end() {
  local status=0
  wait_for 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the program did not end"
  wait "$program_pid" || status=$?
  program_pid=
  [[ $status -eq 0 ]] || fail "the program ended with status $status"
  has_line "run returned 0" || fail "the loop did not return 0"
}
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
# What the window's controls show, "CLASS<TAB>TEXT" a line (window_text.cpp).
shown() { { wine "$(winepath -w "$reader")" "$1" </dev/null 2>/dev/null || true; } | tr -d "\r"; }
expect_shown() {  # expect_shown TITLE CLASS TEXT: a control of that class shows exactly TEXT
  local all
  all=$(shown "$1")
  grep -qxF -- "$2"$'\t'"$3" <<<"$all" || fail "no $2 shows \"$3\"; the window shows:"$'\n'"$all"
}

# A refused entry is drawn marked: dark red on pale red.  The pixel looked
# at is inside the entry, left of its right-aligned text.
entry_pixel() {  # entry_pixel TITLE TEXT: the colour there, as "R G B"
  local place x y w h
  place=$({ wine "$(winepath -w "$reader")" "$1" rects </dev/null 2>/dev/null || true; } | tr -d "\r" |
          awk -F'\t' -v t="$2" '$1 == "Edit" && $2 == t {print $3; exit}')
  [[ -n $place ]] || fail "no entry shows \"$2\""
  read -r x y w h <<<"$place"
  import -window root -crop "1x1+$((x + 6))+$((y + h / 2))" +repage -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -1
}
is_marked() { local r g b; read -r r g b <<<"$(entry_pixel "$1" "$2")"; ((r > 200 && g < 225 && r - g > 30)); }
expect_marked() { wait_for 5 is_marked "$1" "$2" || fail "the refused entry \"$2\" is not marked: $(entry_pixel "$1" "$2")"; }
is_unmarked() { ! is_marked "$@"; }
expect_unmarked() { wait_for 5 is_unmarked "$1" "$2" || fail "the entry \"$2\" is still marked: $(entry_pixel "$1" "$2")"; }

# Every text of the window shows whole and every entry's number sits in
# the middle of its box (window_text.cpp says how it tells).
expect_all_fit() {
  local all bad
  all=$({ wine "$(winepath -w "$reader")" "$1" fits </dev/null 2>/dev/null || true; } | tr -d "\r")
  [[ -n $all ]] || fail "the window \"$1\" could not be read"
  bad=$(grep -P '\t(cut|off-centre)$' <<<"$all" || true)
  [[ -z $bad ]] || fail "in \"$1\" these do not fit ($2):"$'\n'"$bad"
}

host_w=$(winepath -w "$host")
panel_w=$(winepath -w "$host_panel")

# The keyboard.  The focus starts in the first control, the speed entry
# (row 0); Tab goes on row by row: the mode switch (row 1), the level ring
# (row 2), the Count button (row 3).
start "$host_w" "Run-time test panel" "$panel_w"
has_line loaded || fail "the output before the loop is missing"
xdotool type --delay 60 3000
keys Return
expect_line "speed 3000"
# A step (the Up key, as the up-down control's upper arrow) commits.
keys Up
expect_line "speed 3001"
# A new item of the ring commits.
keys Tab Tab Down
expect_line "control 8 event 1"
keys shift+Tab shift+Tab Tab Tab Tab Return
expect_line "count 1"
keys space
expect_line "count 2"
# Leaving a number entry takes what was typed, as Enter would; a refused
# entry stays as typed, marked, the status bar naming the entry by its
# label, and it stops the button's event.
keys shift+Tab shift+Tab shift+Tab
xdotool type --delay 60 30000
keys Tab
title="Run-time test panel"
expect_shown "$title" Static "Speed to set (RPM): 30000 is outside 0..20000"
expect_shown "$title" Edit "30000"  # as typed
expect_marked "$title" 30000
keys Tab Tab space
sleep 1
has_line "count 3" && fail "the button's event was sent with a refused entry pending"
expect_shown "$title" Edit "3001"  # the speed the program shows is unchanged
expect_shown "$title" Edit "loaded | speed 3000 | speed 3001 | control 8 event 1 | count 1 | count 2"
# An entry in range is taken as the operator leaves it, with its commit
# event; the mark goes with it.
keys shift+Tab shift+Tab shift+Tab
xdotool type --delay 60 4500
keys Tab
expect_line "speed 4500"
expect_unmarked "$title" 4500
keys Tab Tab Return
expect_line "count 3"
# The arrow keys change the switch, which commits.
keys shift+Tab shift+Tab Right
expect_line "mode 1"
# Esc sends the close event; the program quits from its panel callback.
keys Escape
expect_line "panel 1 event 11"
expect_end
[[ $(lines | grep '^speed ' | tr '\n' ' ') == "speed 3000 speed 3001 speed 4500 " ]] ||
  fail "the entry's commits were not one each for Enter, the step and leaving: $(lines | grep '^speed ' | tr '\n' ' ')"

# The close box sends the close event too.
start "$host_w" "Run-time test panel" "$panel_w"
eval "$(xdotool getwindowgeometry --shell "$window")"
# The close box is the rightmost of the title bar's buttons.
xdotool mousemove "$((X + WIDTH - 12))" "$((Y + 11))" click 1
expect_line "panel 1 event 11"
expect_end

# exit() in a callback: what the program printed still reaches its
# standard output, and the status is the program's.
HOST_EXIT_IN_CALLBACK=1 start "$host_w" "Run-time test panel" "$panel_w"
keys Tab Tab Tab Tab Return
wait_for 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the program did not end with exit()"
status=0
wait "$program_pid" || status=$?
program_pid=
[[ $status -eq 3 ]] || fail "exit(3) in a callback ended the program with status $status"
has_line "qt absent, curses absent, bad control -10, nested run -17" || fail "the callback's line before exit() is lost"

# A status panel: a long readout wraps instead of being cut, a table with
# each row's state, a plot, plain text for what came from outside, and an
# alert: on the status line as it starts, and one event in the
# Application log when it starts and one when it ends (wine writes what
# an event says on its eventlog debug channel).
status_w=$(winepath -w "$status_panel")
WINEDEBUG=-all,+eventlog start "$host_w" "Run-time status panel" "$status_w" 3
title="Run-time status panel"
sleep 2.5  # eight ticks: the alert has started and ended
expect_shown "$title" Static '<b>SIM8C-0001</b>\n Serial number: SPOOFED'
expect_shown "$title" Static "▲ Fan 1 (left): 2728 RPM, Fan 2 (middle): 2731 RPM, Fan 3 (right): 0 RPM, Fan 4 (rear left): 2726 RPM, Fan 5 (rear right): 2729 RPM"
expect_shown "$title" Edit "2728"
expect_all_fit "$title" "at 100 %"
# The alert has ended: its line stays, greyed (no pixel of it as dark as
# black text).
expect_shown "$title" Static "ended: Fan 3 (right) has stalled"
place=$({ wine "$(winepath -w "$reader")" "$title" rects </dev/null 2>/dev/null || true; } | tr -d "\r" |
        awk -F'\t' '$1 == "Static" && $2 == "ended: Fan 3 (right) has stalled" {print $3; exit}')
read -r sx sy sw sh <<<"$place"
darkest=$(import -window root -crop "${sw}x${sh}+${sx}+${sy}" +repage -colorspace gray -format '%[fx:int(minima*255)]' info: 2>/dev/null)
((darkest > 80)) || fail "the ended alert's line is not greyed (its darkest pixel is $darkest of 255)"
cells=$({ wine "$(winepath -w "$reader")" "$title" cells </dev/null 2>/dev/null || true; } | tr -d "\r")
for row in "Fan 1 (left) | 2728 RPM | 1200 to 4800 RPM | ok" "Fan 3 (right) | 0 RPM | 1200 to 4800 RPM | ✖ stalled" \
           'Inlet \u202Etemperature | 61 °C | up to 55 °C | ▲ past its limit'; do
  grep -qxF -- "SysListView32"$'\t'"$row" <<<"$cells" || fail "the table has no row \"$row\"; it shows:"$'\n'"$cells"
done
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/screenshot-status.png" ||
  fail "the status panel's screenshot could not be taken"
keys Escape
expect_end
for event in "alert: Fan 3 (right) has stalled" "alert ended: Fan 3 (right) has stalled"; do
  n=$(tr -d '\r' <"$work/err.txt" | grep -cF "L\"$event\"" || true)
  [[ $n -eq 1 ]] || fail "the event log has \"$event\" $n times, not once"
done

# The real program's panel, photographed and closed with Esc.
export VELSYSCFG_STATE_DIR=$(winepath -w "$work/state")
mkdir -p "$work/state"
start "$(winepath -w "$vantelo")" "Vantelo: PXI chassis fans"
# Read mode (the first button has the focus), then Read speed: the panel
# shows what the chassis holds.
keys Return
keys Tab Tab Tab Return
sleep 1
expect_all_fit "Vantelo: PXI chassis fans" "at 100 %"
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/screenshot-windows.png" ||
  fail "the screenshot could not be taken"
keys Escape
wait_for 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "vantelo did not end on Esc"
program_pid=

# At 150 % the window and everything in it grow with the scale
width96=$WIDTH height96=$HEIGHT
set_dpi 144
wineserver -k 2>/dev/null || true
wineserver -w
start "$(winepath -w "$vantelo")" "Vantelo: PXI chassis fans"
eval "$(xdotool getwindowgeometry --shell "$window")"
# (or as tall as the screen, which it stays inside).
screen_h=$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[2]}')
((WIDTH * 100 >= width96 * 135 && (HEIGHT * 100 >= height96 * 135 || Y + HEIGHT == screen_h))) ||
  fail "at 150 % the window is ${WIDTH}x${HEIGHT}, at 100 % ${width96}x${height96}"
keys Escape
wait_for 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "vantelo did not end on Esc"
program_pid=

# At 200 % on this 900-pixel-high screen the window is inside the screen,
# every text whole (the fans' readout included, once read) and every number
# centred in its box.
set_dpi 192
wineserver -k 2>/dev/null || true
wineserver -w
start "$(winepath -w "$vantelo")" "Vantelo: PXI chassis fans"
sleep 1.5  # the status group has been read
eval "$(xdotool getwindowgeometry --shell "$window")"
screen_w=$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1]}')
screen_h=$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[2]}')
((X >= 0 && Y >= 0 && X + WIDTH <= screen_w && Y + HEIGHT <= screen_h)) ||
  fail "at 200 % the window (${WIDTH}x${HEIGHT} at $X,$Y) is not inside the ${screen_w}x${screen_h} screen"
expect_all_fit "Vantelo: PXI chassis fans" "at 200 %"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/screenshot-windows-200.png" || true
keys Escape
wait_for 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "vantelo did not end on Esc"
program_pid=
set_dpi 96

# A process with no display (the wineserver's desktop has one) can show no
# window: the start says so and fails.
env -u DISPLAY wine "$host_w" "$panel_w" >"$work/out.txt" 2>"$work/err.txt" </dev/null || true
has_line "init failed" && tr -d '\r' <"$work/err.txt" |
  grep -qF "no view can be used: no window can be shown: there is no display" ||
  fail "a start with no display did not fail with the reason"
echo "keys, clicks and the close box reach the callbacks; screenshot: $work/screenshot-windows.png"
