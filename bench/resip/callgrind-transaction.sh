#!/usr/bin/env bash
# Instructions (callgrind) and heap allocations of the stack thread per call:
# an INVITE server transaction with 200, ACK and BYE, and an INVITE refused
# with 503.   bench/resip/callgrind-transaction.sh <build dir> [calls]
source "$(dirname "$0")/callgrind-common.sh"
callgrind_setup "${1:-build}" resip_transaction_bench
calls=${2:-500}
for kind in invite refused; do
  ir=$(callgrind_count '*stackRound*' "$kind" "$bin" --stack-cost "$calls" "$kind")
  a=$(awk 'NR == 2 {print $(NF-1)}' "$out/$kind.out")
  printf '%-8s %8d instructions %6s allocations per call\n' "$kind" $((ir / calls)) "$a"
done
