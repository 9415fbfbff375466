#!/usr/bin/env bash
# Vantelo's one entry point.
#   ./build.sh run    install what is missing, build, start the panel
#   ./build.sh test   install what is missing, build, run the whole test suite
#   ./build.sh check  test, then the suite again under the sanitizers, and the fuzzers
#   ./build.sh windows  cross-build for 64-bit Windows, run its suite under wine, build the installer
#   ./build.sh windows-bench  the binding layer's per-call benchmark on the Windows build, under wine
#   ./build.sh package  build the Debian packages, check them with lintian, and
#                       install, use and remove them in a fresh Debian 12 root
#   ./build.sh ci     all of test, package, windows and check's gates, side by side (tools/ci.sh)
#   ./build.sh deps   only install what is missing
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# Every Debian package that any build, test or check needs, in one place.
PACKAGES=(
  g++ make cmake pkg-config                 # compiler and build tools
  libgtest-dev libgmock-dev libbenchmark-dev # tests and benchmarks
  libtomlplusplus-dev                        # panel files, system descriptions, state files
  qt6-base-dev fonts-dejavu-core             # the window view
  libncurses-dev tmux                        # the terminal view and its tests
  clang libclang-rt-14-dev                   # sanitizer and fuzzer builds (check)
  llvm-14                                    # llvm-symbolizer: function names and lines in their reports
  valgrind                                   # instruction-count benchmarks
  abigail-tools                              # the C libraries' ABI against abi/ (check)
  g++-mingw-w64-x86-64-posix wine64 wine     # the Windows cross-build and its tests (windows)
  fonts-wine                                 # the glyphs of the window frames that wine draws
  xvfb xauth xdotool x11-utils imagemagick   # a display for wine's windows, driven and captured
  nsis                                       # the Windows installer
  libcli11-dev nlohmann-json3-dev            # velsyscfg: its command line and --json
  libcurl4-gnutls-dev libgnutls28-dev        # the service's HTTPS client of remote stations
  python3 openssl                            # the remote client's tests: their Redfish peer and its certificates
  dpkg-dev fakeroot file lintian             # the Debian packages (package)
  desktop-file-utils appstream               # validators of the desktop entry and the metainfo
  debootstrap                                # the fresh root that the packages are installed into
  bsdutils                                   # script(1): a terminal for a test's standard output
  libmicrohttpd-dev libgnutls28-dev libpam0g-dev # velsyscfgd: its HTTPS server, certificates, logins
  gnutls-bin curl python3-jsonschema libpam-wrapper # velsyscfgd's tests: certtool, requests, schemas, test accounts
  redfishtool python3-sushy prometheus       # velsyscfgd's tests: real Redfish clients and a scraper
  iproute2 nftables                          # the Redfish fault tests: network namespaces, a bridge and a cut
)

install_missing() {
  local installed missing=()
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null |
              awk '$2 == "ii" {print $1}') || true
  for p in "${PACKAGES[@]}"; do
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

# build DIR [cmake options...]: configure once (the tree's preset in
# CMakePresets.json, which IDEs open too), then build incrementally.
build() {
  local dir=$1; shift
  [[ -f $dir/CMakeCache.txt ]] || cmake --preset default "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# CI builds treat warnings as errors.
CMAKE_ARGS=()
[[ -n ${CI:-} ]] && CMAKE_ARGS+=(-DVANTELO_WERROR=ON)

case ${1:-} in
  deps)
    install_missing
    ;;
  ci)
    exec tools/ci.sh
    ;;
  run)
    install_missing
    build build "${CMAKE_ARGS[@]}"
    exec build/bin/vantelo "${@:2}"
    ;;
  test)
    install_missing
    build build "${CMAKE_ARGS[@]}"
    ctest --test-dir build --output-on-failure -j "$JOBS"
    ;;
  check)
    "$0" test
    tools/check.sh
    ;;
  package)
    install_missing
    build build "${CMAKE_ARGS[@]}"
    rm -f build/vantelo_*.deb build/vantelo-dev_*.deb
    (cd build && cpack -G DEB)
    lintian --fail-on error build/vantelo_*.deb build/vantelo-dev_*.deb
    tools/package-check.sh build/vantelo_*.deb build/vantelo-dev_*.deb
    ;;
  windows)
    install_missing
    exec tools/windows.sh "${CMAKE_ARGS[@]}"
    ;;
  windows-bench)
    install_missing
    exec tools/windows-bench.sh "${@:2}"
    ;;
  *)
    echo "usage: $0 run|test|check|windows|windows-bench|package|ci|deps" >&2
    exit 2
    ;;
esac
