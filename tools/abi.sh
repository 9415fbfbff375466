#!/usr/bin/env bash
# The ABI of the two C libraries that other programs link and load by
# SONAME, kept as libabigail dumps in abi/:
#   tools/abi.sh check [BUILD]   compare BUILD's libraries (default build/) with the dumps:
#                                fails on an incompatible change (a removed or changed
#                                function, a changed type) unless the SONAME changed too
#   tools/abi.sh update [BUILD]  write the dumps anew from BUILD, after a compatible
#                                change (new functions) or a SONAME change
# Only what the public headers declare counts; the libraries' insides may change freely.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=${1:-check}
build=${2:-build}

# library  its public headers
libraries=(
  "libvelsyscfg.so.1 platform/service/include"
  "libquornrte.so.1 platform/runtime/include"
)

dump() {  # dump LIBRARY HEADERS
  abidw --no-corpus-path --no-show-locs --exported-interfaces-only --drop-private-types \
    --headers-dir "$2" "$path"
}

# The built library of that name: the service is the simulator's, in a
# directory of its own under lib/.
built_library() {
  find "$build/lib" -name "$1" \( -type f -o -type l \) -print -quit
}

failed=0
for entry in "${libraries[@]}"; do
  read -r library headers <<<"$entry"
  path=$(built_library "$library")
  [[ -n $path ]] || { echo "abi: $library is not built in $build/lib" >&2; exit 1; }
  kept=abi/$library.abi
  case $mode in
    update)
      mkdir -p abi
      dump "$library" "$headers" >"$kept"
      echo "abi: $kept written"
      ;;
    check)
      [[ -f $kept ]] || { echo "abi: no dump $kept; make it with tools/abi.sh update" >&2; exit 1; }
      built=$(objdump -p "$path" | awk '$1 == "SONAME" {print $2}')
      if ! grep -q "soname='$built'" "$kept"; then
        echo "abi: $library now has the SONAME $built: a new ABI; write its dump with tools/abi.sh update"
        continue
      fi
      rc=0
      report=$(abidiff --no-show-locs --exported-interfaces-only --headers-dir2 "$headers" \
        "$kept" "$path") || rc=$?
      # abidiff's status is a bit set: 1 error, 2 usage, 4 a change, 8 an incompatible one.
      if ((rc & 3)); then
        echo "abi: abidiff could not compare $library (status $rc):"; echo "$report"; failed=1
      elif ((rc & 8)); then
        echo "abi: $library changed incompatibly with the same SONAME:"; echo "$report"; failed=1
      elif ((rc & 4)); then
        echo "abi: $library changed compatibly (refresh the dump with tools/abi.sh update):"; echo "$report"
      else
        echo "abi: $library unchanged"
      fi
      ;;
    *) echo "usage: $0 check|update [BUILD]" >&2; exit 2 ;;
  esac
done
exit $failed
