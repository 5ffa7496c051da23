#!/usr/bin/env bash
# Instructions (callgrind) and heap allocations of the stack thread per call:
# an INVITE server transaction with 200, ACK and BYE, and an INVITE refused
# with 503.   bench/resip/callgrind-transaction.sh <build dir> [calls]
set -euo pipefail
build=${1:-build}
calls=${2:-500}
bin=$build/bench/resip/resip_transaction_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for kind in invite refused; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.$kind" --toggle-collect='*stackRound*' \
    "$bin" --stack-cost "$calls" "$kind" > "$out/run.$kind" 2>/dev/null
  ir=$(callgrind_annotate "$out/cg.$kind" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",","",$1); print $1}')
  a=$(awk 'NR == 2 {print $(NF-1)}' "$out/run.$kind")
  printf '%-8s %8d instructions %6s allocations per call\n' "$kind" $((ir / calls)) "$a"
done
