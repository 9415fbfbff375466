#!/usr/bin/env bash
# The Windows build (./build.sh windows): cross-build with mingw-w64 into
# build-windows/, run the Windows suite under wine, build the installer.
#   tools/windows.sh [cmake options...]
# One wine prefix inside the build tree and one persistent wineserver for
# the whole run, stopped on every way out.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=build-windows
jobs=${JOBS:-$(nproc)}

[[ -f $dir/CMakeCache.txt ]] ||
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVANTELO_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j "$jobs"

export WINEPREFIX=$PWD/$dir/wine-prefix WINEDEBUG=-all WINEARCH=win64
# No desktop integration or menu entries of the host for what wine installs.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
trap 'exit 130' INT TERM
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "Creating the wine prefix in $WINEPREFIX"
  # wineboot complains about the missing 32-bit wine and the absent
  # display; neither matters to 64-bit console programs.
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [[ -f $WINEPREFIX/system.reg ]] || { echo "wine could not create $WINEPREFIX" >&2; exit 1; }
fi
# Keeps one wineserver for every test process of the run (one that is
# already running for this prefix serves as well), and starts wine's own
# background processes with no output to hold (tools/wine-run.sh says why).
wineserver -p 2>/dev/null || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# The installer first: one of the tests installs it in a prefix of its own.
(cd "$dir" && cpack -G NSIS >/dev/null)
# Under a loaded machine wine now and then fails to start a program at all
# (no output, a few milliseconds): a failed test gets one more run, and
# CTest's log names every test that needed it.
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --repeat until-pass:2
echo "Installer: $(ls "$PWD/$dir"/vantelo-*-win64.exe)"
