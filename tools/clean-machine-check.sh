#!/usr/bin/env bash
# Shows that the quick start needs nothing but a bare Debian 12: in a fresh
# minimal bookworm root (debootstrap --variant=minbase) holding a clean
# `git archive` of HEAD, with CI=true, no standard input and no terminal,
#   1. `./build.sh run` as a user other than root stops at once with the
#      exact `sudo apt-get install …` line for every package in RUN_PACKAGES;
#   2. `./build.sh run` as root installs those alone, builds the programs and
#      shows the panel (driven by a script): the packages, the download and
#      the time to the first window are printed (FIRST_WINDOW_ONLY=1 stops
#      here);
#   3. `./build.sh test` as nobody names the TEST_PACKAGES still missing;
#      as root it installs them, builds and passes the suite;
#   4. the dependency step is timed again now that everything is present;
#   5. `./build.sh run` with no display ends at once with the run-time's
#      one-line explanation on standard error.
# Each step's time is printed; any failure exits non-zero.
#
#   tools/clean-machine-check.sh [DIR]
# REV=COMMIT checks that commit instead of HEAD (to measure an older one);
# JOBS=N is handed to build.sh's builds inside the root.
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
  echo "${REV:-HEAD} $(git -C "$repo" rev-parse --short "${REV:-HEAD}") into $root/vantelo"
  git -C "$repo" archive --prefix=vantelo/ "${REV:-HEAD}" | tar -x -C "$root"
}

# list_packages ARRAY...: the packages of build.sh's lists, in their order.
list_packages() {
  bash -c 'eval "$(sed -n "/^[A-Z_]*PACKAGES=(/,/^)/p" "$1")"; shift; for a; do n="$a[*]"; printf "%s " ${!n}; done' \
    _ "$root/vantelo/build.sh" "$@" | sed 's/ $//'
}

# As another user nothing is installed or built: one line names every
# package the command needs.
non_root_hint() {
  local command=$1 packages=() p expected rc=0; shift
  # Those the root does not have yet: a package that came with the root or
  # with an earlier step is not named.
  for p in $(list_packages "$@"); do
    [[ $(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) == ii* ]] || packages+=("$p")
  done
  packages="${packages[*]}"
  expected="  sudo apt-get install -y --no-install-recommends $packages"
  inside nobody:nogroup 60 ./build.sh "$command" >"$scratch/hint.out" 2>&1 || rc=$?
  cat "$scratch/hint.out"
  ((rc != 0 && rc != 124)) || { echo "it did not stop with a failure (exit code $rc)" >&2; return 1; }
  grep -qxF -- "$expected" "$scratch/hint.out" || { echo "expected the line:"$'\n'"$expected" >&2; return 1; }
  [[ $command != run || ! -e $root/vantelo/build ]] || { echo "it went on to build" >&2; return 1; }
}

# A newcomer's first window: `./build.sh run` on the bare root, driven by a
# script so that it ends by itself once the panel has shown the chassis;
# what it installed (packages, .debs downloaded and their size) is printed.
first_window() {
  local before after start took debs size cache=$root/var/cache/apt/archives
  before=$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii')
  # debootstrap leaves the root's own .debs in apt's cache: only new ones count.
  find "$cache" -maxdepth 1 -name '*.deb' >"$scratch/base-debs.out"
  printf 'commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\nclose\n' >"$root/tmp/first.script"
  start=$EPOCHREALTIME
  inside root 3600 env VELSYSCFG_STATE_DIR=/tmp/first-state ./build.sh run --script=/tmp/first.script \
    >"$scratch/first.out" 2>&1 || { tail -n 20 "$scratch/first.out" >&2; return 1; }
  took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
  after=$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii')
  find "$cache" -maxdepth 1 -name '*.deb' | grep -vxFf "$scratch/base-debs.out" >"$scratch/new-debs.out" || true
  debs=$(wc -l <"$scratch/new-debs.out")
  size=$( ( cat "$scratch/new-debs.out"; echo /dev/null ) | xargs du -cm | tail -n 1 | cut -f1)
  echo "first window: $((after - before)) packages installed ($debs .debs, $size MB downloaded)," \
       "$took s from ./build.sh run to the panel, $(find "$root/vantelo/build" -name '*.o' | wc -l) objects built"
}

# The dependency step alone, as build.sh has it, with every package present.
dependency_step() {
  # shellcheck disable=SC2016 # expanded inside the root
  inside root 60 bash -c 'eval "$(sed -n "/^[A-Z_]*PACKAGES=(/,/^)/p; /^install_missing()/,/^}/p" build.sh)"
    declare -F install_missing >/dev/null || { echo "build.sh has no install_missing" >&2; exit 1; }
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"'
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
[[ -n ${FIRST_WINDOW_ONLY:-} ]] || step "./build.sh run as nobody: the install hint" non_root_hint run RUN_PACKAGES
step "./build.sh run as root: a newcomer's first window" first_window
if [[ -n ${FIRST_WINDOW_ONLY:-} ]]; then
  echo "== first window only (FIRST_WINDOW_ONLY)"
  printf '  %s\n' "${times[@]}"
  exit 0
fi
step "./build.sh test as nobody: the rest of the install hint" non_root_hint test TEST_PACKAGES
step "./build.sh test as root: install, build, suite" inside root 7200 ./build.sh test
step "dependency step with everything present" dependency_step
step "./build.sh run with no display or terminal" run_without_view

echo "== all passed"
printf '  %s\n' "${times[@]}"
