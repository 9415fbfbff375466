#!/usr/bin/env bash
# Shows that the Debian packages install, work and go away again on a bare
# Debian 12: in a fresh minimal bookworm root (as tools/clean-machine-check.sh
# makes it), with no standard input and no terminal,
#   1. apt-get installs vantelo and vantelo-dev with their dependencies;
#   2. vantelo runs a script against the simulated chassis and passes it;
#   3. velsyscfg sets and gets the fan settings, and --version names the
#      installed service library;
#   4. apt-get purge removes both packages and leaves none of their files.
#
#   tools/package-check.sh DEB... [-- DIR]
# DIR as for tools/clean-machine-check.sh. Needs root and the network.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check_name=package-check
debs=()
while (($#)) && [[ $1 != -- ]]; do debs+=("$(realpath -- "$1")"); shift; done
(($#)) && shift
# shellcheck source=tools/lib/debian-root.sh
source "$repo/tools/lib/debian-root.sh"
((${#debs[@]})) || die "usage: $0 DEB... [-- DIR]"
for deb in "${debs[@]}"; do [[ -f $deb && $deb == *.deb ]] || die "not a package: $deb"; done
scratch_setup "$@"
inside_dir=/var/tmp/vantelo-check

copy_packages() {
  mkdir -p "$root$inside_dir"
  cp -- "${debs[@]}" "$root$inside_dir/"
  printf 'commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\ncommit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 3000\nclose\n' \
    >"$root$inside_dir/check.script"
}

install_packages() {
  inside root 600 bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends ./*.deb' >"$scratch/install.log" 2>&1 ||
    { tail -n 20 "$scratch/install.log" >&2; return 1; }
}

# expect_output WHAT EXPECTED COMMAND...: the command, run inside as root,
# exits 0, writes nothing on standard error and EXPECTED on standard output.
expect_output() {
  local what=$1 expected=$2 out; shift 2
  inside root 60 env VELSYSCFG_STATE_DIR=/var/tmp/vantelo-state "$@" >"$scratch/cmd.out" 2>"$scratch/cmd.err" ||
    { cat "$scratch/cmd.err" >&2; echo "$what: exit code $?" >&2; return 1; }
  out=$(<"$scratch/cmd.out")
  [[ $out == "$expected" && ! -s $scratch/cmd.err ]] ||
    { echo "$what: expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$out" >&2; cat "$scratch/cmd.err" >&2; return 1; }
  echo "$what: ok"
}

use_programs() {
  expect_output "velsyscfg set" "" velsyscfg set fan-rpm=3000
  expect_output "velsyscfg get" $'fan-mode=auto\nfan-rpm=3000' velsyscfg get
  expect_output "velsyscfg --version" $'velsyscfg '"$(version)"$'\nservice library: /usr/lib/libvelsyscfg.so.1' \
    velsyscfg --version
  expect_output "vantelo through a script" "" \
    env QUORN_SCRIPT=check.script vantelo
}

version() { dpkg-deb -f "${debs[0]}" Version; }

remove_packages() {
  local left
  inside root 300 bash -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vantelo vantelo-dev' \
    >"$scratch/purge.log" 2>&1 || { tail -n 20 "$scratch/purge.log" >&2; return 1; }
  left=$(cd "$root" && ls -d usr/bin/vantelo usr/bin/velsyscfg usr/lib/libvelsyscfg.so* usr/lib/libquornrte.so* \
    usr/lib/quornrte usr/share/vantelo usr/include/vantelo usr/lib/cmake/Vantelo 2>/dev/null || true)
  [[ -z $left ]] || { echo "left behind:"$'\n'"$left" >&2; return 1; }
}

step "debootstrap bookworm (minbase)" make_root
current=mounting; mount_all
step "copy the packages" copy_packages
step "apt-get install the packages" install_packages
step "vantelo and velsyscfg on the installed tree" use_programs
step "apt-get purge the packages" remove_packages

echo "== all passed"
printf '  %s\n' "${times[@]}"
