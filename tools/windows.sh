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
# shellcheck source=tools/lib/timed.sh
source tools/lib/timed.sh

[[ -f $dir/CMakeCache.txt ]] ||
  timed "configure $dir" cmake --preset windows "$@" >/dev/null
timed "build $dir" cmake --build "$dir" -j "$jobs"

source tools/lib/wine.sh
start_wine "$PWD/$dir/wine-prefix"

# The installer is made by a test of the suite (windows.installer_is_made),
# beside the others; one of them installs it in a prefix of its own.
# Under a loaded machine wine now and then fails to start a program at all
# (no output, a few milliseconds): a failed test gets one more run, and
# CTest's log names every test that needed it.
timed tests ctest --test-dir "$dir" --output-on-failure -j "${TEST_JOBS:-$jobs}" --repeat until-pass:2
echo "Installer: $(ls "$PWD/$dir"/vantelo-*-win64.exe)"
