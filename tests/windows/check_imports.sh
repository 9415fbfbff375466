#!/usr/bin/env bash
# Usage: check_imports.sh PROGRAM LINKED NOT_LINKED
# The program's import table names the DLL LINKED and never NOT_LINKED (a
# DLL that is loaded by name at run time, not linked).
set -euo pipefail
program=$1 linked=$2 unlinked=$3
imports=$("${OBJDUMP:-objdump}" -p "$program" | awk '/DLL Name:/ {print tolower($3)}')
grep -qx "${linked,,}" <<<"$imports" || { echo "$program does not import $linked; it imports: $imports" >&2; exit 1; }
if grep -qx "${unlinked,,}" <<<"$imports"; then
  echo "$program imports $unlinked, which must be loaded by name at run time" >&2
  exit 1
fi
