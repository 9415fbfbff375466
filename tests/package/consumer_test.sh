#!/usr/bin/env bash
# The development files as another project uses them: the build installed
# into a scratch prefix, then a small program built against that tree once
# through find_package(Vantelo) and once through pkg-config, and run.
#   consumer_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
prefix=$scratch/prefix
export VELSYSCFG_STATE_DIR=$scratch/state
unset VELSYSCFG_SYSTEM

cmake --install "$build" --prefix "$prefix" >/dev/null
for header in quornrte.h velsyscfg.h velsyscfg_exports.h; do
  [[ -f $prefix/include/vantelo/$header ]] || { echo "no include/vantelo/$header" >&2; exit 1; }
done

cmake -S "$here/consumer" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
"$scratch/cmake-build/consumer"

pc_path=$(dirname "$(find "$prefix" -name velsyscfg.pc -path '*/pkgconfig/*' | head -n 1)")
libdir=$(PKG_CONFIG_PATH=$pc_path pkg-config --variable=libdir velsyscfg)
# The service links to the simulator's library, which no search finds
# unless asked: the RUNPATH names its directory, as a station without a
# service of its own would need.
# shellcheck disable=SC2046 # the flags are words
cc -o "$scratch/pc-consumer" "$here/consumer/consumer.c" \
  $(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs velsyscfg quornrte) \
  -Wl,-rpath,"$libdir" -Wl,-rpath,"$libdir/vantelo/simulator"
"$scratch/pc-consumer"
