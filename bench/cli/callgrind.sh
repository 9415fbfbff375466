#!/usr/bin/env bash
# Instructions of whole velsyscfg runs and of their peers, counted by
# callgrind, with the relocations the dynamic loader made before main:
#   bench/cli/callgrind.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
command -v valgrind >/dev/null || { echo "callgrind.sh needs valgrind" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/state" "$scratch/state-large"
printf '# Settings committed through the system-configuration service.\nfan_mode = 1\nfan_user_rpm = 2200\nformat = 1\n' \
  >"$scratch/state/resource-SIM8C-0001.toml"
for ((i = 0; i < 10000; i++)); do
  printf '[[chassis]]\nname = "C%05d"\nserial = "S%05d"\n\n' "$i" "$i"
done >"$scratch/large.toml"

# The state directory as a user's is, unchanged for a while: only then does
# the service trust its change time for a listing of its names.
settled_at=$((SECONDS + 3))
instructions() { # LARGE PROGRAM ARGS...
  local large=$1 out=$scratch/callgrind.out
  shift
  local env=(VELSYSCFG_STATE_DIR="$scratch/state")
  if [[ $large == yes ]]; then
    env=(VELSYSCFG_STATE_DIR="$scratch/state-large" VELSYSCFG_SYSTEM="$scratch/large.toml")
    while ((SECONDS < settled_at)); do sleep 0.2; done
  fi
  env -u QUORN_RESOURCES "${env[@]}" valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}
relocations() { # PROGRAM ARGS...
  env VELSYSCFG_STATE_DIR="$scratch/state" LD_DEBUG=statistics "$@" 2>&1 >/dev/null |
    awk '/number of relocations:/ && !/final|cache/ {print $NF " at start"; exit}'
}

printf '%-34s %14s  %s\n' run instructions relocations
printf '%-34s %14s  %s\n' "floor (libc, the same file read)" "$(instructions no "$build/bin/bench_cli_floor")" \
  "$(relocations "$build/bin/bench_cli_floor")"
printf '%-34s %14s  %s\n' "velsyscfg get" "$(instructions no "$build/bin/velsyscfg" get)" \
  "$(relocations "$build/bin/velsyscfg" get)"
printf '%-34s %14s\n' "TOML parse, 10,000 chassis" "$(instructions yes "$build/bin/bench_cli_toml_parse")"
printf '%-34s %14s\n' "velsyscfg list, 10,000 chassis" "$(instructions yes "$build/bin/velsyscfg" list)"
printf '%-34s %14s\n' "velsyscfg get --chassis, 10,000" "$(instructions yes "$build/bin/velsyscfg" get --chassis C05000)"
