#!/usr/bin/env bash
# Usage: installer_test.sh INSTALLER STANDIN_DLL WINDOW_TEXT.exe WORK_DIR
# The installer, proven in a fresh wine prefix on an Xvfb display of its
# own, as a user would meet it:
#   - its licence page shows the project's licence;
#   - a silent install (/S /D=...) into a folder with spaces and letters
#     outside ASCII: the programs, the console launcher, velsyscfg, the
#     HTML documents with their Start-menu entry, and the simulator
#     component, which answers while the system has no service library;
#   - from a console, `vantelo` prints there and its exit status reaches
#     it; velsyscfg lists the chassis;
#   - a service library in the system's folder (a stand-in built for
#     another, real chassis) answers before the simulator, and an install made
#     then leaves the simulator out;
#   - an install into another folder removes the first one entirely, and
#     the registry and Start menu name the new one; one into the same
#     folder replaces it, with or without the simulator;
#   - the window view opens under the non-ASCII folder, and says why when
#     its panel file is missing;
#   - uninstalling while Vantelo runs fails with a non-zero status and
#     removes nothing; afterwards it leaves nothing behind.
set -euo pipefail
installer=$1 standin=$2 reader=$3 work=$4
[[ -f $installer ]] || { echo "no installer at $installer (cpack -G NSIS makes it)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/wine-env.sh"
export WINEDLLOVERRIDES=$VANTELO_WINEDLLOVERRIDES
# Folder names outside ASCII reach wine as UTF-8.
export LC_ALL=C.UTF-8
unset QUORN_SCRIPT QUORN_VIEW WAYLAND_DISPLAY VELSYSCFG_SYSTEM VELSYSCFG_STATE_DIR

source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
cleanup() {
  stop_everything
  [[ -n ${KEEP_PREFIX:-} ]] || rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "installer test: $*" >&2; exit 1; }
start_display "$work"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
drive=$WINEPREFIX/drive_c
system32=$drive/windows/system32

first_w='C:\Müller Ünïcode\Vantelo'
first=$drive/'Müller Ünïcode/Vantelo'
second_w='C:\Other place\Vantelo'
second=$drive/'Other place/Vantelo'
installer_w=$(winepath -w "$installer")
reader_w=$(winepath -w "$reader")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantelo'

window_named() { xdotool search --name "^$1\$" 2>/dev/null | head -1 | grep .; }
shown() { { wine "$reader_w" "$1" </dev/null 2>/dev/null || true; } | tr -d '\r'; }
# install FOLDER [OPTION...]: a silent install; its exit status.  /D= must
# reach the installer unquoted, spaces and all, as typed at a prompt: wine
# would quote an argument with spaces, so cmd puts the folder in.
install() {
  local folder=$1; shift
  local status=0
  INSTALL_TARGET=$folder wine cmd /d /c "$installer_w /S $* /D=%INSTALL_TARGET%" >/dev/null 2>&1 </dev/null ||
    status=$?
  return $status
}
# in_console FOLDER COMMAND: COMMAND run by cmd in FOLDER\bin, as typed at a
# prompt; prints what it prints (without \r), returns its status.  The
# folder goes in through the environment (wine would escape quotes in it).
in_console() {
  local status=0
  CONSOLE_DIR=$1 wine cmd /d /c "cd /d %CONSOLE_DIR%\\bin && $2" </dev/null 2>&1 | tr -d '\r' ||
    status=${PIPESTATUS[0]}
  return $status
}
# The folder the uninstall key names.  reg query prints in the console's
# code page, reg export in UTF-16 with the backslashes doubled.
registered_location() {
  rm -f "$work/key.reg"
  wine reg export "$uninstall_key" "$(winepath -w "$work/key.reg")" /y >/dev/null 2>&1 </dev/null || return 0
  iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r' |
    sed -n 's/^"InstallLocation"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g'
}
start_menu() { find "$drive" -path '*Start Menu*' -iname '*.lnk' -path '*Vantelo*'; }

# ---- The licence page: Next on the welcome page, then the page's text.
wine "$installer_w" >/dev/null 2>&1 </dev/null &
program_pid=$!
wait_for 60 window_named "Vantelo Setup" >/dev/null || fail "the installer's window did not appear"
xdotool windowfocus "$(window_named "Vantelo Setup")" 2>/dev/null || true
sleep 1
xdotool key Return
# Each page gives the window a caption of its own, after "Vantelo Setup".
setup_shown() {
  local window
  window=$(xdotool search --name '^Vantelo Setup' 2>/dev/null | head -1) || return 0
  shown "$(xdotool getwindowname "$window")"
}
licence=
licence_shown() { licence=$(setup_shown); grep -q 'Apache License' <<<"$licence"; }
wait_for 20 licence_shown || true
grep -q 'Apache License' <<<"$licence" || fail "the licence page does not show the Apache License: $licence"
grep -q 'Version 2.0, January 2004' <<<"$licence" || fail "the licence page shows another text: $licence"
if grep -qi 'No license provided\|created using CPack' <<<"$licence"; then fail "the licence page is CPack's placeholder"; fi
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=
wineserver -k 2>/dev/null || true
wineserver -w

# ---- A silent install under spaces and letters outside ASCII; no service
# library on the system, so the simulator component comes with it.
install "$first_w" || fail "the install into $first_w failed with status $?"
for f in Uninstall.exe LICENSE.txt bin/vantelo.exe bin/vantelo.com bin/velsyscfg.exe bin/quornrte.dll \
         bin/simulator/velsyscfg.dll share/vantelo/Vantelo.uir doc/user-guide.html doc/vantelo.1.html \
         doc/velsyscfg.1.html; do
  [[ -f $first/$f ]] || fail "$f was not installed under $first"
done
[[ ! -e $first/bin/velsyscfg.dll ]] || fail "the simulator lies beside the programs, where the DLL search takes it first"
# Every page the user guide links is installed beside it.
for link in $(grep -o 'href="[^"#:]*' "$first/doc/user-guide.html" | sed 's/href="//' | sort -u); do
  [[ -f $first/doc/$link ]] || fail "the user guide links $link, which is not installed"
done
[[ $(registered_location) == "$first_w" ]] || fail "the uninstall key names \"$(registered_location)\", not $first_w"
start_menu | grep -q '/Vantelo.lnk$' || fail "no Start-menu entry for Vantelo"
start_menu | grep -q '/Vantelo User Guide.lnk$' || fail "no Start-menu entry for the user guide"

# ---- From a console: the launcher prints there and hands on the status.
out=$(in_console "$first_w" 'vantelo --version') || fail "vantelo --version failed: $out"
grep -qiF 'service library: C:\Müller Ünïcode\Vantelo\bin\simulator\velsyscfg.dll' <<<"$out" ||
  fail "vantelo --version does not name the simulator: $out"
printf 'set FAN_MODE_SELECTOR Safe Manual\ncommit FAN_MODE_SET_BUTTON\nset FAN_SPEED_INPUT 3100\ncommit FAN_SPEED_SET_BUTTON\ncommit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 3100\nclose\n' >"$work/good.txt"
printf 'commit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 1\nclose\n' >"$work/bad.txt"
out=$(in_console "$first_w" "vantelo --script=$(winepath -w "$work/good.txt")") ||
  fail "a passing script run under $first_w failed with status $?: $out"
status=0
out=$(in_console "$first_w" "vantelo --script=$(winepath -w "$work/bad.txt")") || status=$?
[[ $status -eq 1 ]] || fail "a failing script run ended with status $status in the console, not 1: $out"
grep -q 'expect failed' <<<"$out" || fail "a failing script run printed nothing to the console: $out"
out=$(in_console "$first_w" 'velsyscfg list') || fail "velsyscfg list failed: $out"
grep -q $'^PXIChassis1\t.*\tsimulated$' <<<"$out" || fail "velsyscfg list does not show the simulated chassis: $out"
# A file named with letters outside the code page is that file.
mkdir -p "$drive/Łódź"
out=$(in_console "$first_w" 'velsyscfg export C:\Łódź\fans.toml') || fail "velsyscfg export failed: $out"
[[ -s $drive/Łódź/fans.toml ]] || fail "velsyscfg export did not write C:\Łódź\fans.toml: $(find "$drive" -maxdepth 1)"
out=$(in_console "$first_w" 'velsyscfg --version') || fail "velsyscfg --version failed: $out"
grep -qiF 'simulator\velsyscfg.dll (the simulator' <<<"$out" || fail "velsyscfg --version does not name the simulator: $out"

# ---- The system's own service library answers first.
cp "$standin" "$system32/velsyscfg.dll"
out=$(in_console "$first_w" 'vantelo --version') || fail "vantelo --version failed: $out"
grep -qiF 'service library: C:\windows\system32\velsyscfg.dll' <<<"$out" ||
  fail "the system's service library does not answer before the simulator: $out"
out=$(in_console "$first_w" 'velsyscfg list') || fail "velsyscfg list failed: $out"
grep -q $'^StationChassis\t.*\treal$' <<<"$out" || fail "velsyscfg list does not show the system's chassis: $out"
if grep -qi 'simulator' <<<"$(in_console "$first_w" 'velsyscfg --version')"; then
  fail "velsyscfg --version calls the system's library the simulator"
fi

# ---- An install into another folder while the system has a service
# library: the first install goes entirely, the simulator is left out.
install "$second_w" || fail "the install into $second_w failed with status $?"
wait_for 30 test ! -e "$first" || fail "the first install is left behind: $(find "$first" | head -5)"
[[ -f $second/bin/vantelo.exe && -f $second/Uninstall.exe ]] || fail "the second install is incomplete"
[[ ! -e $second/bin/simulator ]] || fail "the simulator was installed although the system has a velsyscfg.dll"
[[ $(registered_location) == "$second_w" ]] || fail "the uninstall key names \"$(registered_location)\", not $second_w"
lnk=$(start_menu | grep '/Vantelo.lnk$') || fail "no Start-menu entry after the second install"
strings -el "$lnk" | grep -qiF 'Other place' || fail "the Start-menu entry does not point into $second_w"
rm "$system32/velsyscfg.dll"
status=0
out=$(in_console "$second_w" 'velsyscfg list') || status=$?
[[ $status -eq 5 ]] || fail "with no service library velsyscfg list ended with status $status, not 5: $out"

# ---- Back into the first folder, the simulator chosen on the command line.
install "$first_w" /SIMULATOR=1 || fail "the install back into $first_w failed with status $?"
wait_for 30 test ! -e "$second" || fail "the second install is left behind: $(find "$second" | head -5)"
[[ -f $first/bin/simulator/velsyscfg.dll ]] || fail "/SIMULATOR=1 did not install the simulator"
# Again into the same folder, the simulator left out this time: it goes,
# the rest is there and the folder keeps its uninstaller.
install "$first_w" /SIMULATOR=0 || fail "the install over the one in $first_w failed with status $?"
[[ ! -e $first/bin/simulator ]] || fail "a reinstall without the simulator left it in place"
for f in Uninstall.exe uninstall/vantelo-uninstall.exe bin/vantelo.exe bin/quornrte.dll share/vantelo/Vantelo.uir; do
  [[ -f $first/$f ]] || fail "the reinstall into the same folder lost $f"
done
[[ $(registered_location) == "$first_w" ]] || fail "after the reinstall the uninstall key names \"$(registered_location)\""
install "$first_w" /SIMULATOR=1 || fail "the install back with the simulator failed with status $?"
[[ -f $first/bin/simulator/velsyscfg.dll && -f $first/Uninstall.exe ]] || fail "the reinstall with the simulator is incomplete"

# ---- The window view under the non-ASCII folder.
wine "$first_w\\bin\\vantelo.exe" >"$work/out.txt" 2>"$work/err.txt" </dev/null &
program_pid=$!
wait_for 60 window_named "Vantelo: PXI chassis fans" >/dev/null || fail "the panel's window did not open under $first_w: $(cat "$work/err.txt")"

# ---- Uninstalling (or installing over it) while it runs: refused, nothing removed.
status=0
wine "$first_w\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || status=$?
[[ $status -ne 0 ]] || fail "the silent uninstall succeeded while Vantelo runs"
for f in Uninstall.exe bin/vantelo.exe bin/quornrte.dll share/vantelo/Vantelo.uir doc/user-guide.html; do
  [[ -f $first/$f ]] || fail "the refused uninstall removed $f"
done
[[ $(registered_location) == "$first_w" ]] || fail "the refused uninstall removed the registry key"
status=0
install "$first_w" || status=$?
[[ $status -ne 0 ]] || fail "a silent install over the running Vantelo succeeded"
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=
wait_for 20 sh -c '! xdotool search --name "^Vantelo: PXI chassis fans$" >/dev/null 2>&1' || fail "the panel did not close"

# ---- A window view that cannot open its panel says so.
mv "$first/share/vantelo/Vantelo.uir" "$work/Vantelo.uir"
wine "$first_w\\bin\\vantelo.exe" >"$work/out.txt" 2>"$work/err.txt" </dev/null &
program_pid=$!
wait_for 60 window_named vantelo >/dev/null || fail "no message said why the panel did not open: $(cat "$work/err.txt")"
message=$(shown vantelo)
grep -q 'ended without showing its window' <<<"$message" || fail "the message does not say the program ended: $message"
grep -q 'Vantelo.uir' <<<"$message" || fail "the message does not name the panel file: $message"
xdotool windowfocus "$(window_named vantelo)" 2>/dev/null || true
xdotool key Return
wait_for 20 sh -c "! kill -0 $program_pid 2>/dev/null" || fail "the program did not end once the message was closed"
program_pid=
mv "$work/Vantelo.uir" "$first/share/vantelo/Vantelo.uir"

# ---- Uninstalled, nothing is left: files, Start menu, registry.
wineserver -w
status=0
wine "$first_w\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "the silent uninstall failed with status $status"
wait_for 30 test ! -e "$first" || fail "left behind: $(find "$first" | head -5)"
[[ -z $(start_menu) ]] || fail "Start-menu entries are left: $(start_menu)"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "the uninstall entry is left in the registry"; fi
if wine reg query 'HKLM\Software\Vantelo' >/dev/null 2>&1; then fail "the program's key is left in the registry"; fi
# The settings are the user's and stay.
find "$drive/users" -path '*AppData/Local/velsyscfg/*' -name '*.toml' | grep -q . ||
  fail "the user's settings under %LOCALAPPDATA%\\velsyscfg went with the program"
echo "licence shown; installed under $first_w and $second_w, replaced, run, refused while running and uninstalled cleanly"
