#!/usr/bin/env bash
# Usage: check_subsystem.sh FILE SUBSYSTEM [FILE SUBSYSTEM...]
# Each program's PE header names the subsystem given: "Windows GUI" for a
# window program (no console of its own), "Windows CUI" for a console one.
set -euo pipefail
status=0
while (($# >= 2)); do
  found=$("${OBJDUMP:-objdump}" -p "$1" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*(\(.*\))$/\1/p')
  if [[ $found != "$2" ]]; then
    echo "${1##*/}: subsystem \"$found\", not \"$2\"" >&2
    status=1
  fi
  shift 2
done
exit $status
