#!/usr/bin/env bash
# Usage: cli_output_test.sh VELSYSCFG.exe RUNNER...
# velsyscfg.exe on the simulated chassis, started through RUNNER (the build's
# wine runner): `watch` writes its CSV header once and every reading's rows,
# the interval waited between them, and `export -` writes the exported file
# to standard output, removing its temporary folder.
set -euo pipefail
exe=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$@" "$exe" "${args[@]}" </dev/null | tr -d '\r'; }

args=(watch --count 2 --interval 0.2 --format csv)
out=$(run "$@") || fail "watch ended with status $?: $out"
[[ $(head -n1 <<<"$out") == time,chassis,reading,name,value,unit,state,limit ]] ||
  fail "watch did not start with the CSV header: $out"
(($(grep -c '^time,' <<<"$out") == 1)) || fail "the CSV header is not written once: $out"
times=$(tail -n +2 <<<"$out" | cut -d, -f1 | sort -u)
(($(wc -l <<<"$times") == 2)) || fail "not two readings: $out"
grep -q '^[0-9T:.-]*Z,PXIChassis1,fan-mode,,auto,,,$' <<<"$out" || fail "no fan-mode row: $out"
grep -q '^[0-9T:.-]*Z,PXIChassis1,fan,Fan 1 (left),[0-9]*,RPM,' <<<"$out" || fail "no fan row: $out"

args=(export -)
out=$(run "$@") || fail "export - ended with status $?: $out"
grep -qx 'format = 1' <<<"$out" || fail "export - wrote no configuration file: $out"
grep -qx 'serial = "SIM8C-0001"' <<<"$out" || fail "export - wrote no chassis entry: $out"
