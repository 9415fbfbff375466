# shellcheck shell=bash
# One wine prefix and one persistent wineserver for a whole run of Windows
# programs (tools/windows.sh, tools/windows-bench.sh).  Sourced, not run:
#   start_wine PREFIX
# makes the 64-bit prefix if it is new, keeps a wineserver for every program
# of the run, and stops it on every way out.
start_wine() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
  # shellcheck source=tools/lib/wine-env.sh
  source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
  export WINEDLLOVERRIDES=$VANTELO_WINEDLLOVERRIDES
  trap 'wineserver -k 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "Creating the wine prefix in $WINEPREFIX"
    # wineboot complains about the missing 32-bit wine and the absent
    # display; neither matters to 64-bit console programs.
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [[ -f $WINEPREFIX/system.reg ]] || { echo "wine could not create $WINEPREFIX" >&2; exit 1; }
  fi
  # One wineserver for every process of the run (one that is already
  # running for this prefix serves as well), and wine's own background
  # processes started with no output to hold (tools/wine-run.sh says why).
  wineserver -p 2>/dev/null || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
