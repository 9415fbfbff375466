# shellcheck shell=bash
# timed NAME COMMAND...: run COMMAND, then say how long it took, "== NAME
# took N s" or "== NAME FAILED after N s", on standard error (so that it
# stays when the command's output is thrown away), and return its status.
# CI (tools/ci.sh) lists these lines of each leg's log as the leg's phases.
# Sourced, not run.
timed() {
  local name=$1 start=$EPOCHREALTIME rc=0
  shift
  "$@" || rc=$?
  awk -v name="$name" -v a="$start" -v b="$EPOCHREALTIME" -v rc="$rc" \
    'BEGIN { printf "== %s %s %.0f s\n", name, rc == 0 ? "took" : "FAILED after", b - a }' >&2
  return "$rc"
}

# run_to FILE COMMAND...: COMMAND with both its outputs in FILE (so that
# `timed NAME run_to FILE ...` keeps its own line out of FILE).
run_to() {
  local file=$1
  shift
  "$@" >"$file" 2>&1
}
