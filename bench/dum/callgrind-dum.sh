#!/usr/bin/env bash
# Instructions (callgrind) and heap allocations of the SIP processing thread
# per complete call (INVITE, 180/200, ACK, BYE/200), and the functions that
# cost the most.   bench/dum/callgrind-dum.sh <build dir> [calls] [top]
set -euo pipefail
build=${1:-build}
calls=${2:-500}
top=${3:-10}
bin=$build/bench/dum/resip_dum_cost
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Only the counted calls are instrumented (the program says when), and of
# them only what runs inside DialogUsageManager::process.
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/cg" \
  --toggle-collect='resip::DialogUsageManager::process(int*' "$bin" "$calls" > "$out/run" 2>"$out/err" ||
  { cat "$out/run" "$out/err" >&2; exit 1; }
callgrind_annotate --inclusive=no "$out/cg" 2>/dev/null > "$out/annotated"
ir=$(awk '/PROGRAM TOTALS/ {gsub(",","",$1); print $1}' "$out/annotated")
read -r allocations frees < <(awk 'NR == 2 {print $(NF-1), $NF}' "$out/run")
printf 'per call: %d instructions, %s allocations, %s frees on the processing thread\n' \
  $((ir / calls)) "$allocations" "$frees"
echo "top $top functions by own instructions (per call):"
awk -v calls="$calls" -v top="$top" '
  /file:function/ {table = 1; next}
  table && NF >= 2 && n < top {
    v = $1; gsub(",", "", v)
    if (v !~ /^[0-9]+$/) next
    $1 = ""; sub(/^ +/, ""); sub(/ \[.*$/, "")
    printf "%10d  %s\n", v / calls, $0; n++
  }' "$out/annotated"
