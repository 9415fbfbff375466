#!/usr/bin/env bash
# Shows that the Debian packages install, work and go away again on a bare
# Debian 12, and that a station's own service library answers before the
# simulator: in a fresh minimal bookworm root (as tools/clean-machine-check.sh
# makes it), with no standard input and no terminal,
#   1. apt-get installs vantelo (and libquornrte1) alone: with no service
#      library at all, the panel prints the session error and the script
#      run fails, velsyscfg fails with status 5, and both say how to
#      install the simulator;
#   2. with vantelo-simulator and vantelo-dev: the simulator answers and
#      says so; vantelo runs a script and passes it; velsyscfg sets and
#      gets the fan settings;
#   3. a stand-in for a station's own service library (a build of the
#      service whose built-in system is another chassis, "StationChassis"),
#      packaged and installed as a vendor's package would be (the multiarch
#      directory, the ldconfig trigger), answers before the simulator, and
#      still answers once the simulator is removed;
#   4. every relative link of the installed documents resolves, and the
#      man pages are there;
#   5. apt-get purge removes every package and leaves none of their files.
#
#   tools/package-check.sh --standin LIBRARY DEB... [-- DIR]
#   tools/package-check.sh --make-root DIR
# LIBRARY is the stand-in's libvelsyscfg.so.1 (build/tests/standin/). DIR as
# for tools/clean-machine-check.sh. Needs root and the network. --make-root
# only debootstraps the fresh root into DIR and leaves it there for one later
# check with `-- DIR`, so the slow debootstrap can run while the packages are
# still being built (CI does).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check_name=package-check
standin= debs=()
if [[ ${1:-} == --make-root ]]; then
  (($# == 2)) || { echo "usage: $0 --make-root DIR" >&2; exit 2; }
  # shellcheck source=tools/lib/debian-root.sh
  source "$repo/tools/lib/debian-root.sh"
  scratch_setup "$2"
  make_root_ahead
  exit 0
fi
if [[ ${1:-} == --standin ]]; then standin=$(realpath -- "$2"); shift 2; fi
while (($#)) && [[ $1 != -- ]]; do debs+=("$(realpath -- "$1")"); shift; done
(($#)) && shift
# shellcheck source=tools/lib/debian-root.sh
source "$repo/tools/lib/debian-root.sh"
((${#debs[@]})) && [[ -f $standin ]] || die "usage: $0 --standin LIBRARY DEB... [-- DIR]"
for deb in "${debs[@]}"; do [[ -f $deb && $deb == *.deb ]] || die "not a package: $deb"; done
deb_of() { local d; for d in "${debs[@]}"; do [[ $(basename "$d") == "$1"_* ]] && { echo "$d"; return; }; done; die "no $1 package"; }
for p in vantelo libquornrte1 vantelo-simulator vantelo-dev; do deb_of "$p" >/dev/null; done
scratch_setup "$@"
inside_dir=/var/tmp/vantelo-check
version=$(dpkg-deb -f "$(deb_of vantelo)" Version)
multiarch=$(dpkg-deb -c "$(deb_of libquornrte1)" | sed -n 's|.*usr/lib/\([^/]*\)/libquornrte\.so\.1\.[0-9.]*$|\1|p')
simulator=/usr/lib/$multiarch/vantelo/simulator/libvelsyscfg.so.1
station=/usr/lib/$multiarch/libvelsyscfg.so.1
note=" (the simulator: the system has no service library of its own)"
hint="for a simulated chassis, install the simulator: apt install vantelo-simulator"

copy_packages() {
  mkdir -p "$root$inside_dir"
  cp -- "${debs[@]}" "$root$inside_dir/"
  printf 'commit FAN_MODE_READ_BUTTON\nexpect FAN_MODE_TEXT Fan Mode: Auto\ncommit FAN_SPEED_READ_BUTTON\nexpect FAN_SPEED_DISPLAY 3000\nclose\n' \
    >"$root$inside_dir/check.script"
  printf 'close\n' >"$root$inside_dir/close.script"
}

# The stand-in as a vendor would ship it: its library in the multiarch
# directory, the SONAME link, and dpkg's ldconfig trigger.
make_standin_package() {
  local tree=$root/var/tmp/standin-tree
  mkdir -p "$tree/DEBIAN" "$tree/usr/lib/$multiarch"
  cp -- "$standin" "$tree/usr/lib/$multiarch/libvelsyscfg.so.1.0.0"
  ln -s libvelsyscfg.so.1.0.0 "$tree/usr/lib/$multiarch/libvelsyscfg.so.1"
  cat >"$tree/DEBIAN/control" <<CONTROL
Package: station-velsyscfg
Version: 1.0
Architecture: $(dpkg-deb -f "$(deb_of vantelo)" Architecture)
Maintainer: A station vendor <vendor@example.org>
Depends: $(dpkg-deb -f "$(deb_of vantelo-simulator)" Depends)
Description: stand-in for a station's own system-configuration service
 A build of the service whose built-in system is another chassis.
CONTROL
  echo "activate-noawait ldconfig" >"$tree/DEBIAN/triggers"
  # Not compressed: the library keeps its debugging symbols, some 20 MB that
  # xz takes ten seconds over, and how it is packed is not what is checked.
  dpkg-deb --root-owner-group -Znone -b "$tree" "$root$inside_dir/station-velsyscfg.deb" >/dev/null
  rm -rf -- "$tree"
}

# apt_get ARGS...: apt-get inside, as root, its output in the log.
apt_get() {
  inside root 600 bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@"' apt "$@" \
    >"$scratch/apt.log" 2>&1 || { tail -n 20 "$scratch/apt.log" >&2; return 1; }
}

# run_inside COMMAND...: run inside as root on the check's state; sets
# $rc, $out and $err.
run_inside() {
  rc=0
  inside root 60 env VELSYSCFG_STATE_DIR=/var/tmp/vantelo-state "$@" >"$scratch/cmd.out" 2>"$scratch/cmd.err" || rc=$?
  out=$(<"$scratch/cmd.out") err=$(<"$scratch/cmd.err")
}

# expect_output WHAT EXPECTED COMMAND...: the command exits 0, writes
# nothing on standard error and EXPECTED on standard output.
expect_output() {
  local what=$1 expected=$2; shift 2
  run_inside "$@"
  ((rc == 0)) || { echo "$err" >&2; echo "$what: exit code $rc" >&2; return 1; }
  [[ $out == "$expected" && -z $err ]] ||
    { echo "$what: expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$out" >&2; echo "$err" >&2; return 1; }
  echo "$what: ok"
}

# expect_failure WHAT CODE OUT ERRPART COMMAND...: the command exits CODE,
# writes OUT on standard output and a standard error that holds ERRPART.
expect_failure() {
  local what=$1 code=$2 expected=$3 part=$4; shift 4
  run_inside "$@"
  ((rc == code)) || { echo "$err" >&2; echo "$what: exit code $rc, not $code" >&2; return 1; }
  [[ $out == "$expected" && $err == *"$part"* ]] ||
    { echo "$what: expected:"$'\n'"$expected"$'\n'"and on standard error: $part"$'\n'"got:"$'\n'"$out"$'\n'"$err" >&2; return 1; }
  echo "$what: ok"
}

no_service() {
  expect_output "velsyscfg --version" $'velsyscfg '"$version"$'\nservice library: none: the system-configuration service library libvelsyscfg.so.1 is not installed ('"$hint"')' \
    velsyscfg --version
  expect_failure "velsyscfg get" 5 "" "($hint)" velsyscfg get
  expect_output "vantelo --version" "Vantelo $version"$'\n'"service library: none loaded (status -2147220616; $hint)" \
    bash -c 'vantelo --version | tail -n 2'
  # The panel's own line, as with no service before; the run did not pass.
  expect_failure "vantelo through a script" 1 "Error creating session: -2147220616" "($hint)" \
    vantelo --script=close.script
}

simulator_answers() {
  expect_output "velsyscfg --version" $'velsyscfg '"$version"$'\nservice library: '"$simulator$note" velsyscfg --version
  expect_output "velsyscfg list" $'PXIChassis1\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tSIM8C-0001\tsimulated' velsyscfg list
  expect_output "velsyscfg set" "" velsyscfg set fan-rpm=3000
  expect_output "velsyscfg get" $'fan-mode=auto\nfan-rpm=3000' velsyscfg get
  expect_output "vantelo through a script" "" vantelo --script=check.script
}

station_answers() {
  expect_output "velsyscfg --version" $'velsyscfg '"$version"$'\nservice library: '"$station" velsyscfg --version
  expect_output "velsyscfg list" $'StationChassis\tSIM-PXC8 8-Slot PXI Chassis (simulated)\tSTATION-0001\treal' velsyscfg list
  expect_output "vantelo --version" "service library: $station" bash -c 'vantelo --version | tail -n 1'
}

install_station() {
  make_standin_package
  apt_get install --no-install-recommends ./station-velsyscfg.deb
  # The trigger ran ldconfig: the library cache knows the SONAME.
  chroot "$root" ldconfig -p >"$scratch/ldconfig.out"
  grep -q "^[[:space:]]*libvelsyscfg\.so\.1 (" "$scratch/ldconfig.out" ||
    { echo "the library cache does not know libvelsyscfg.so.1" >&2; return 1; }
}

# Every relative link of the installed Markdown documents names a file that
# is installed, and the man pages are there.
documents() {
  "$repo/tests/package/installed_docs_test.sh" --prefix "$root/usr"
  echo "documents: every link resolves, four man pages"
}

remove_packages() {
  local left
  # vantelo-dev and vantelo-simulator went before.
  apt_get purge vantelo libquornrte1 station-velsyscfg
  left=$(cd "$root" && ls -d usr/bin/vantelo usr/bin/velsyscfg "usr/lib/$multiarch"/libvelsyscfg.so* \
    "usr/lib/$multiarch"/libquornrte.so* "usr/lib/$multiarch"/quornrte "usr/lib/$multiarch"/vantelo \
    usr/share/vantelo usr/share/doc/vantelo* usr/share/doc/libquornrte1 usr/include/vantelo \
    "usr/lib/$multiarch"/cmake/Vantelo 2>/dev/null || true)
  [[ -z $left ]] || { echo "left behind:"$'\n'"$left" >&2; return 1; }
}

step "debootstrap bookworm (minbase)" make_root
current=mounting; mount_all
step "copy the packages" copy_packages
here() { echo "./$(basename "$(deb_of "$1")")"; }
step "apt-get install vantelo alone" apt_get install --no-install-recommends "$(here vantelo)" "$(here libquornrte1)"
step "no service library: the programs say so" no_service
step "apt-get install vantelo-simulator, vantelo-dev" apt_get install --no-install-recommends \
  "$(here vantelo-simulator)" "$(here vantelo-dev)"
step "the simulator answers" simulator_answers
step "a station's own library installed" install_station
step "the station's library answers first" station_answers
step "apt-get purge vantelo-dev vantelo-simulator" apt_get purge vantelo-dev vantelo-simulator
step "the station's library answers alone" station_answers
step "the installed documents" documents
step "apt-get purge everything" remove_packages

echo "== all passed"
printf '  %s\n' "${times[@]}"
