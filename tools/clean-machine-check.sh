#!/usr/bin/env bash
# Shows that the quick start needs nothing but a bare Debian 12: in a fresh
# minimal bookworm root (debootstrap --variant=minbase) holding a clean
# `git archive` of HEAD, with CI=true, no standard input and no terminal,
#   1. `./build.sh test` as a user other than root stops at once with the
#      exact `sudo apt-get install …` line for every package in PACKAGES;
#   2. `./build.sh test` as root installs them, builds and passes the suite;
#   3. the dependency step is timed again now that everything is present;
#   4. `./build.sh run` with no display ends at once with the run-time's
#      one-line explanation on standard error.
# Each step's time is printed; any failure exits non-zero.
#
#   tools/clean-machine-check.sh [DIR]
# DIR, the scratch directory (default: a new one under /tmp), must not exist
# or be empty; the root is DIR/root. On every way out everything is unmounted
# and what was made is removed; KEEP_ROOT=1 keeps it, unmounted, to look into.
# Needs root and the network; installs debootstrap if missing.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check_name=clean-machine-check
# shellcheck source=tools/lib/debian-root.sh
source "$repo/tools/lib/debian-root.sh"
scratch_setup "$@"

# The root, with a clean `git archive` of HEAD in /vantelo.
make_root_with_head() {
  make_root
  echo "HEAD $(git -C "$repo" rev-parse --short HEAD) into $root/vantelo"
  git -C "$repo" archive --prefix=vantelo/ HEAD | tar -x -C "$root"
}

# As another user nothing is installed or built: one line names every package.
non_root_hint() {
  local packages expected rc=0
  packages=$(bash -c 'eval "$(sed -n "/^PACKAGES=(/,/^)/p" "$1")"; echo "${PACKAGES[*]}"' _ "$root/vantelo/build.sh")
  expected="  sudo apt-get install -y --no-install-recommends $packages"
  inside nobody:nogroup 60 ./build.sh test >"$scratch/hint.out" 2>&1 || rc=$?
  cat "$scratch/hint.out"
  ((rc != 0 && rc != 124)) || { echo "it did not stop with a failure (exit code $rc)" >&2; return 1; }
  grep -qxF -- "$expected" "$scratch/hint.out" || { echo "expected the line:"$'\n'"$expected" >&2; return 1; }
  [[ ! -e $root/vantelo/build ]] || { echo "it went on to build" >&2; return 1; }
}

# The dependency step alone, as build.sh has it, with every package present.
dependency_step() {
  # shellcheck disable=SC2016 # expanded inside the root
  inside root 60 bash -c 'eval "$(sed -n "/^PACKAGES=(/,/^)/p; /^install_missing()/,/^}/p" build.sh)"
    declare -F install_missing >/dev/null || { echo "build.sh has no install_missing" >&2; exit 1; }
    install_missing'
}

# No display and no terminal: the run-time must say why and what to do, and end.
run_without_view() {
  local rc=0 why
  inside root 120 ./build.sh run >"$scratch/run.out" 2>"$scratch/run.err" || rc=$?
  tail -n 2 "$scratch/run.out"; cat "$scratch/run.err"
  ((rc != 124)) || { echo "it hung: stopped after 120 s" >&2; return 1; }
  ((rc == 0)) || { echo "exit code $rc" >&2; return 1; }
  why=$(<"$scratch/run.err")
  [[ $why != *$'\n'* && $why == *"no display"* && $why == *QUORN_SCRIPT* ]] ||
    { echo "standard error is not the run-time's one line saying why and what to do" >&2; return 1; }
}

step "debootstrap bookworm (minbase), copy HEAD" make_root_with_head
current=mounting; mount_all
step "./build.sh test as nobody: the install hint" non_root_hint
step "./build.sh test as root: install, build, suite" inside root 7200 ./build.sh test
step "dependency step with everything present" dependency_step
step "./build.sh run with no display or terminal" run_without_view

echo "== all passed"
printf '  %s\n' "${times[@]}"
