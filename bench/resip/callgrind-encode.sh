#!/usr/bin/env bash
# Instructions (callgrind) per encode of the received INVITE and 200 OK, as
# received and with a changed header (To tag).
#   bench/resip/callgrind-encode.sh <build dir> [encodes]
set -euo pipefail
build=${1:-build}
encodes=${2:-1000}
bin=$build/bench/resip/resip_parse_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
names=("INVITE with SDP" "200 OK with SDP")
for i in 0 1; do
  for kind in unchanged changed; do
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect='*encodeOnce*' \
      "$bin" --encode "$i" "$encodes" "$kind" >/dev/null 2>&1
    ir=$(callgrind_annotate "$out/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",","",$1); print $1}')
    printf '%-16s %-9s %7d instructions per encode\n' "${names[$i]}" "$kind" $((ir / (encodes + 1)))
  done
done
