#!/usr/bin/env bash
# Usage: installer_test.sh INSTALLER WORK_DIR
# The installer, proven in a fresh wine prefix: a silent install (/S), the
# installed program run twice with a script (the second run sees what the
# first one set), then a silent uninstall that leaves nothing behind.
set -euo pipefail
installer=$1 work=$2
[[ -f $installer ]] || { echo "no installer at $installer (cpack -G NSIS makes it)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# This prefix has a wineserver of its own; stop it on every way out, and
# remove the prefix.
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1 || true
wineserver -w

fail() { echo "installer test: $*" >&2; exit 1; }
drive=$WINEPREFIX/drive_c
dir="$drive/Program Files/Vantelo"

wine "$(winepath -w "$installer")" /S >/dev/null 2>&1 || true
wineserver -w
for f in bin/vantelo.exe bin/velsyscfg.dll bin/quornrte.dll share/vantelo/Vantelo.uir; do
  [[ -f $dir/$f ]] || fail "$f was not installed under $dir"
done
[[ -f $dir/Uninstall.exe ]] || fail "no uninstaller"
find "$drive" -iname 'vantelo*.lnk' -path '*Start Menu*' | grep -q . || fail "no Start-menu entry"

run() {  # run SCRIPT: the installed program driven by SCRIPT, from a directory of its own
  printf '%b' "$1" >"$work/script.txt"
  (cd "$work" && QUORN_SCRIPT="$(winepath -w "$work/script.txt")" wine "C:\\Program Files\\Vantelo\\bin\\vantelo.exe" 2>"$work/err.txt")
}
out=$(run 'commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\nset FAN_MODE_SELECTOR Safe Manual\ncommit FAN_MODE_SET_BUTTON\nset FAN_SPEED_INPUT 3100\ncommit FAN_SPEED_SET_BUTTON\ncommit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 3100\nclose\n') ||
  fail "first run failed: $(cat "$work/err.txt")"
[[ -z ${out//$'\r'/} ]] || fail "first run printed: $out"
out=$(run 'commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Safe Manual\ncommit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 3100\nclose\n') ||
  fail "second run did not see the first one's settings: $(cat "$work/err.txt")"
[[ -z ${out//$'\r'/} ]] || fail "second run printed: $out"
# The settings are the user's, under the local application data.
find "$drive/users" -path '*AppData/Local/velsyscfg/*' -name '*.toml' | grep -q . ||
  fail "no settings under %LOCALAPPDATA%\\velsyscfg"

wine "C:\\Program Files\\Vantelo\\Uninstall.exe" /S >/dev/null 2>&1 || true
wineserver -w
[[ ! -e $dir ]] || fail "left behind: $(find "$dir" | head -5)"
if find "$drive" -iname 'vantelo*.lnk' | grep -q .; then fail "the Start-menu entry is left"; fi
if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantelo' >/dev/null 2>&1; then
  fail "the uninstall entry is left in the registry"
fi
echo "installed, run twice and uninstalled cleanly"
