#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY EXPECTED_NAMES_FILE
# The library's dynamic symbol table (a DLL's export table) must define
# exactly the expected names.  OBJDUMP names the objdump for DLLs.
set -euo pipefail
lib=$1 expected=$2
if [[ $(head -c 2 "$lib") == MZ ]]; then
  actual=$("${OBJDUMP:-objdump}" -p "$lib" |
           awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && NF == 0 {t = 0} t {print $NF}' | sort -u)
else
  actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sed 's/@.*//' | sort -u)
fi
if ! diff -u <(sort -u "$expected") <(echo "$actual"); then
    echo "$lib: exported names differ from the expected list (- expected, + exported)" >&2
    exit 1
fi
