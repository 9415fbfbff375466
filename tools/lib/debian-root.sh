# shellcheck shell=bash
# A throw-away Debian 12 root for the checks that need a bare machine
# (tools/clean-machine-check.sh, tools/package-check.sh): a minimal bookworm
# root made with debootstrap, mounted for chroot, and on every way out
# unmounted and removed.  Sourced, not run.  The caller sets
#   check_name   the name its messages start with
# and calls scratch_setup "$@" first; then it has $scratch and $root, and
# can use step, detached, inside, make_root, make_root_ahead and mount_all.
MIRROR=http://deb.debian.org/debian
die() { echo "$check_name: $*" >&2; exit 1; }

((EUID == 0)) || die "needs root (debootstrap, chroot, mount)"

# The mark that make_root_ahead leaves beside a root it made for a later
# check; the check that takes the root removes it, so a root serves once.
AHEAD_MARK=root-made-ahead

# scratch_setup [DIR]: the scratch directory, made here or an empty one the
# caller names (never inside the repository); the root is its root/, the
# logs sit beside it.  A DIR where make_root_ahead made a root, unused since,
# is taken over with its root (and removed at the end like one made here).
scratch_setup() {
  made= ahead=
  if [[ -n ${1:-} ]]; then
    scratch=$(realpath -m -- "$1")
    [[ $scratch =~ ^/[A-Za-z0-9._/-]+$ && $scratch != / ]] || die "refusing $scratch: use a plain absolute path"
    [[ $scratch/ != "$repo"/* ]] || die "refusing $scratch: it is inside the repository"
    root=$scratch/root
    if [[ -f $scratch/$AHEAD_MARK && -d $root && -z $(mounts_below_root) ]]; then
      rm -f -- "$scratch/$AHEAD_MARK"
      made=1 ahead=1
    elif [[ -e $scratch ]]; then
      [[ -d $scratch && -z $(ls -A -- "$scratch") ]] || die "refusing $scratch: it exists and is not an empty directory"
    else
      mkdir -p -- "$scratch" && made=1
    fi
  else
    scratch=$(mktemp -d "/tmp/$check_name.XXXXXX") && made=1
  fi
  root=$scratch/root
  trap cleanup EXIT
  trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP
}

# Everything mounted at or below the root, deepest first.
mounts_below_root() { findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1' | sort -r; }

current='' running=''   # the step, and the process group of the command, under way
cleanup() {
  local rc=$? p m
  trap - EXIT INT TERM HUP
  set +eu   # every step below must run, whatever fails before it
  ((rc == 0)) || echo "$check_name: failed at: ${current:-setting up} (exit code $rc)" >&2
  # The command still running, and whatever still runs inside the root (a
  # test's tmux server, say): all of it started here.
  [[ -z $running ]] || kill -KILL -- "-$running" 2>/dev/null
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  for m in $(mounts_below_root); do umount -- "$m" 2>/dev/null || umount --lazy -- "$m"; done
  if [[ -n $(mounts_below_root) ]]; then
    echo "$check_name: still mounted below $root, so $scratch is left in place:" >&2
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
# directory $inside_dir (default /vantelo), in a clean environment (no
# display, no TERM; JOBS passed on when set), for at most LIMIT seconds.
inside() {
  local user=$1 limit=$2 spec=() home=/root; shift 2
  [[ $user == root ]] || { spec=(--userspec="$user"); home=/tmp; }
  detached timeout --kill-after=5 "$limit" chroot "${spec[@]}" "$root" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" CI=true ${JOBS:+JOBS="$JOBS"} \
    bash -c 'cd "$0" && exec "$@"' "${inside_dir:-/vantelo}" "$@"
}

# make_root: debootstrap the root, with the suites a freshly installed
# Debian 12 has; or, where scratch_setup took over a root made ahead, that one.
make_root() {
  if [[ -n $ahead ]]; then
    echo "made ahead, unused until now"
    return 0
  fi
  command -v debootstrap >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  }
  detached debootstrap --variant=minbase bookworm "$root" "$MIRROR" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -n 20 "$scratch/debootstrap.log" >&2; return 1; }
  printf 'deb %s %s main\n' "$MIRROR" bookworm "$MIRROR" bookworm-updates \
    http://deb.debian.org/debian-security bookworm-security >"$root/etc/apt/sources.list"
}

# make_root_ahead: make the root now and leave it, with the mark, for one
# later check that names the same directory; removed if making it fails.
make_root_ahead() {
  step "debootstrap bookworm (minbase), for a later check" make_root
  touch -- "$scratch/$AHEAD_MARK"
  trap - EXIT INT TERM HUP
  echo "== the root is in $root"
}

mount_all() {
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid tmpfs "$root/tmp"
}
