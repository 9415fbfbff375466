#!/usr/bin/env bash
# Runs a Windows program of the build under wine: CTest's emulator for the
# Windows build (cmake/VanteloWindows.cmake).  Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# The build tree's own prefix unless WINEPREFIX names another; wine's debug
# channels off unless WINEDEBUG says otherwise.  Never the user's ~/.wine.
prefix=$1
shift
export WINEPREFIX=${WINEPREFIX:-$prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# shellcheck source=tools/lib/wine-env.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/wine-env.sh"
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-$VANTELO_WINEDLLOVERRIDES}

# The first program of a new wineserver starts wine's own background
# processes, which inherit its standard output and error and keep them open
# as long as the server lives: a caller reading a pipe to the end (CTest,
# $(...)) would wait for ever.  So the server is started here, once, with a
# first program whose output goes nowhere; concurrent callers wait for it.
# Those background processes must not inherit the lock either, or they hold
# it for as long as they live and every later caller waits for ever.
# tools/windows.sh keeps one for its whole run; started here, it ends by
# itself a minute after its last program.
(
  flock 9
  if wineserver -p60 9>&- 2>/dev/null; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
