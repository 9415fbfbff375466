#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY EXPECTED_NAMES_FILE
# The library's dynamic symbol table must define exactly the expected names.
set -euo pipefail
lib=$1 expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sed 's/@.*//' | sort -u)
if ! diff -u <(sort -u "$expected") <(echo "$actual"); then
    echo "$lib: exported names differ from the expected list (- expected, + exported)" >&2
    exit 1
fi
