#!/usr/bin/env bash
# Vantelo's one entry point.
#   ./build.sh run    install what building and running needs, build the programs, start the panel
#   ./build.sh test   install what is missing, build, run the whole test suite
#   ./build.sh check  test, then the suite again under the sanitizers, and the fuzzers
#   ./build.sh windows  cross-build for 64-bit Windows, run its suite under wine, build the installer
#   ./build.sh windows-bench  the binding layer's per-call benchmark on the Windows build, under wine
#   ./build.sh package  build the Debian packages, check them with lintian, and
#                       install, use and remove them in a fresh Debian 12 root
#   ./build.sh ci     all of test, package, windows and check's gates, side by side (tools/ci.sh)
#   ./build.sh deps   only install what every command needs
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# The Debian packages each command needs, one list per command: `run` needs
# RUN_PACKAGES alone; every other command needs those and its own.
RUN_PACKAGES=(
  g++ make cmake pkg-config                 # compiler and build tools
  libtomlplusplus-dev                        # panel files, system descriptions, state files
  qt6-base-dev fonts-dejavu-core             # the window view
  qt6-charts-dev libqt6opengl6-dev           # its history plot (Qt Charts needs the OpenGL module's CMake files)
  libncurses-dev                             # the terminal view
  libcli11-dev nlohmann-json3-dev            # velsyscfg: its command line and --json
  libmicrohttpd-dev libgnutls28-dev libpam0g-dev # velsyscfgd: its HTTPS server, certificates, logins
  libcurl4-gnutls-dev                        # the service's HTTPS client of remote stations
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev # tests and benchmarks
  tmux                                       # the terminal view's tests
  desktop-file-utils appstream               # validators of the desktop entry and the metainfo
  bsdutils                                   # script(1): a terminal for a test's standard output
  valgrind                                   # instruction-count benchmarks
  gnutls-bin curl python3-jsonschema libpam-wrapper # velsyscfgd's tests: certtool, requests, schemas, test accounts
  redfishtool python3-sushy prometheus       # velsyscfgd's tests: real Redfish clients and a scraper
  python3 openssl                            # the remote client's tests: their Redfish peer and its certificates
  iproute2 nftables                          # the Redfish fault tests: network namespaces, a bridge and a cut
)
CHECK_PACKAGES=(
  clang libclang-rt-14-dev                   # sanitizer and fuzzer builds
  llvm-14                                    # llvm-symbolizer: function names and lines in their reports
  abigail-tools                              # the C libraries' ABI against abi/
  clang-format                               # the house style of the C and C++ files
)
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix wine64 wine     # the Windows cross-build and its tests
  fonts-wine                                 # the glyphs of the window frames that wine draws
  xvfb xauth xdotool x11-utils imagemagick   # a display for wine's windows, driven and captured
  nsis                                       # the Windows installer
  python3-markdown mandoc                    # its documents as HTML pages
)
PACKAGE_PACKAGES=(
  dpkg-dev fakeroot file lintian             # the Debian packages
  debootstrap                                # the fresh root that the packages are installed into
)

# install_missing PACKAGE...: those of them not installed yet, or the one
# line that installs them when not root.
install_missing() {
  local installed missing=()
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null |
              awk '$2 == "ii" {print $1}') || true
  for p in "$@"; do
    grep -qx "$p" <<<"$installed" || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  if ((EUID != 0)); then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

JOBS=${JOBS:-$(nproc)}

# shellcheck source=tools/lib/timed.sh
source tools/lib/timed.sh

# build DIR [cmake options...] [-- targets...]: configure from the tree's
# preset in CMakePresets.json, which IDEs open too (again when the options
# differ from the last ones), then build incrementally; everything when no
# target is named.  Two commands on one tree at once (CI tests and packages
# build/ side by side) take turns: the second waits, then finds it built.
build() {
  local dir=$1 options=() targets=(); shift
  while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
  (($#)) && shift && targets=("$@")
  mkdir -p "$dir"
  exec {lock}>"$dir/.build-lock"
  flock -n "$lock" || timed "waiting for $dir" flock "$lock"
  if [[ ! -f $dir/CMakeCache.txt || "$(cat "$dir/.build-options" 2>/dev/null)" != "${options[*]}" ]]; then
    timed "configure $dir" cmake --preset default -B "$dir" "${options[@]}" >/dev/null
    echo "${options[*]}" >"$dir/.build-options"
  fi
  timed "build $dir" cmake --build "$dir" -j "$JOBS" ${targets[@]:+--target "${targets[@]}"}
  exec {lock}>&-
}

# CI builds treat warnings as errors.
CMAKE_ARGS=()
[[ -n ${CI:-} ]] && CMAKE_ARGS+=(-DVANTELO_WERROR=ON)
# Everything: the programs, the suite, its doubles and the benchmarks.
FULL=(-DVANTELO_TESTS=ON -DVANTELO_BENCH=ON "${CMAKE_ARGS[@]}")

case ${1:-} in
  deps)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" \
      "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    ;;
  ci)
    exec tools/ci.sh
    ;;
  run)
    # The programs and what they load, nothing else: no tests, no fakes,
    # no benchmarks (a build tree of the other commands is used as it is).
    install_missing "${RUN_PACKAGES[@]}"
    if [[ -f build/CMakeCache.txt ]] && grep -q '^VANTELO_TESTS:BOOL=ON' build/CMakeCache.txt; then
      build build "${FULL[@]}" -- vantelo velsyscfg_tool
    else
      build build -DVANTELO_TESTS=OFF -DVANTELO_BENCH=OFF "${CMAKE_ARGS[@]}" -- vantelo velsyscfg_tool
    fi
    exec build/bin/vantelo "${@:2}"
    ;;
  test)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build build "${FULL[@]}"
    timed tests ctest --test-dir build --output-on-failure -j "${TEST_JOBS:-$JOBS}"
    ;;
  check)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
    "$0" test
    tools/check.sh
    ;;
  package)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    # The fresh root of the check is debootstrapped while the packages are
    # built; on every way out what is left of it goes.
    scratch=$(mktemp -d /tmp/package-check.XXXXXX)
    timed "fresh root" run_to "$scratch.log" tools/package-check.sh --make-root "$scratch" &
    root_maker=$!
    trap 'set +e; kill "$root_maker" 2>/dev/null; wait "$root_maker" 2>/dev/null
          rm -rf --one-file-system -- "$scratch/root" "$scratch/root-made-ahead" "$scratch.log"
          rmdir -- "$scratch" 2>/dev/null' EXIT
    build build "${FULL[@]}"
    rm -f build/*.deb
    (cd build && timed cpack cpack -G DEB)
    debs=(build/vantelo_*.deb build/vantelo-dev_*.deb build/vantelo-simulator_*.deb build/libquornrte1_*.deb)
    # Clean of warnings too; an override in packaging/lintian says why.
    timed lintian lintian --fail-on error,warning "${debs[@]}"
    wait "$root_maker" || { cat "$scratch.log" >&2; exit 1; }
    cat "$scratch.log"
    timed package-check tools/package-check.sh --standin build/tests/standin/libvelsyscfg.so.1 "${debs[@]}" -- "$scratch"
    ;;
  windows)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    exec tools/windows.sh "${CMAKE_ARGS[@]}"
    ;;
  windows-bench)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    exec tools/windows-bench.sh "${@:2}"
    ;;
  *)
    echo "usage: $0 run|test|check|windows|windows-bench|package|ci|deps" >&2
    exit 2
    ;;
esac
