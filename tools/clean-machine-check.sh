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
MIRROR=http://deb.debian.org/debian
die() { echo "clean-machine-check: $*" >&2; exit 1; }

((EUID == 0)) || die "needs root (debootstrap, chroot, mount)"

# The scratch directory: made here, or an empty one the caller names. The
# root is its root/; the logs sit beside it.
made=
if [[ -n ${1:-} ]]; then
  scratch=$(realpath -m -- "$1")
  [[ $scratch =~ ^/[A-Za-z0-9._/-]+$ && $scratch != / ]] || die "refusing $scratch: use a plain absolute path"
  [[ $scratch/ != "$repo"/* ]] || die "refusing $scratch: it is inside the repository"
  if [[ -e $scratch ]]; then
    [[ -d $scratch && -z $(ls -A -- "$scratch") ]] || die "refusing $scratch: it exists and is not an empty directory"
  else
    mkdir -p -- "$scratch" && made=1
  fi
else
  scratch=$(mktemp -d /tmp/vantelo-clean.XXXXXX) && made=1
fi
root=$scratch/root

# Everything mounted at or below the root, deepest first.
mounts_below_root() { findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1' | sort -r; }

current='' running=''   # the step, and the process group of the command, under way
cleanup() {
  local rc=$? p m
  trap - EXIT INT TERM HUP
  set +eu   # every step below must run, whatever fails before it
  ((rc == 0)) || echo "clean-machine-check: failed at: ${current:-setting up} (exit code $rc)" >&2
  # The command still running, and whatever still runs inside the root (a
  # test's tmux server, say): all of it started here.
  [[ -z $running ]] || kill -KILL -- "-$running" 2>/dev/null
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  for m in $(mounts_below_root); do umount -- "$m" 2>/dev/null || umount --lazy -- "$m"; done
  if [[ -n $(mounts_below_root) ]]; then
    echo "clean-machine-check: still mounted below $root, so $scratch is left in place:" >&2
    mounts_below_root >&2
    rc=1
  elif [[ -n ${KEEP_ROOT:-} ]]; then
    echo "kept $scratch (unmounted)"
  else
    rm -rf --one-file-system -- "$root" "$scratch"/*.log "$scratch"/*.out "$scratch"/*.err
    [[ -z $made ]] || rmdir -- "$scratch"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP

times=()
# step LABEL COMMAND...: run it, print and keep how long it took. A failure
# ends the script (set -e), and cleanup names the step.
step() {
  current=$1; local start=$EPOCHREALTIME took; shift
  echo "== $current"
  "$@"
  took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f s", b - a }')
  echo "== $current: ok, $took"
  times+=("$(printf '%-46s %s' "$current" "$took")")
}

# detached COMMAND...: run it with no standard input and no controlling
# terminal, in a process group of its own that cleanup can end; waited for in
# the background, so that a signal to this script is handled at once.
detached() {
  local rc=0
  setsid --wait "$@" </dev/null &
  running=$!
  wait "$running" || rc=$?
  running=
  return "$rc"
}

# inside USER LIMIT COMMAND...: run COMMAND detached, as USER, in the root's
# copy of the repository, in a clean environment (no display, no TERM), for
# at most LIMIT seconds.
inside() {
  local user=$1 limit=$2 spec=() home=/root; shift 2
  [[ $user == root ]] || { spec=(--userspec="$user"); home=/tmp; }
  detached timeout --kill-after=5 "$limit" chroot "${spec[@]}" "$root" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" CI=true \
    bash -c 'cd /vantelo && exec "$@"' bash "$@"
}

make_root() {
  command -v debootstrap >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  }
  detached debootstrap --variant=minbase bookworm "$root" "$MIRROR" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -n 20 "$scratch/debootstrap.log" >&2; return 1; }
  # The suites a freshly installed Debian 12 has.
  printf 'deb %s %s main\n' "$MIRROR" bookworm "$MIRROR" bookworm-updates \
    http://deb.debian.org/debian-security bookworm-security >"$root/etc/apt/sources.list"
  echo "HEAD $(git -C "$repo" rev-parse --short HEAD) into $root/vantelo"
  git -C "$repo" archive --prefix=vantelo/ HEAD | tar -x -C "$root"
}

mount_all() {
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid tmpfs "$root/tmp"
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

step "debootstrap bookworm (minbase), copy HEAD" make_root
current=mounting; mount_all
step "./build.sh test as nobody: the install hint" non_root_hint
step "./build.sh test as root: install, build, suite" inside root 7200 ./build.sh test
step "dependency step with everything present" dependency_step
step "./build.sh run with no display or terminal" run_without_view

echo "== all passed"
printf '  %s\n' "${times[@]}"
