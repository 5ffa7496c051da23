#!/usr/bin/env bash
# Instructions (callgrind) and heap allocations per full parse of each of the
# five call messages.   bench/resip/callgrind-parse.sh <build dir> [parses]
set -euo pipefail
build=${1:-build}
parses=${2:-200}
bin=$build/bench/resip/resip_parse_compare
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
names=("INVITE with SDP" "200 OK with SDP" "REGISTER with digest" "NOTIFY with a body" "180 Ringing")
"$bin" 1 0.001 > "$out/rates"
for i in 0 1 2 3 4; do
  # The profile run exits 1 when its message has no body (nothing to sum).
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.$i" --toggle-collect='*fullParse*' \
    "$bin" --profile "$i" "$parses" >/dev/null 2>&1 || true
  ir=$(callgrind_annotate "$out/cg.$i" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",","",$1); print $1}')
  a=$(grep -F "${names[$i]}" "$out/rates" | sed -E 's/^.{22} +[0-9]+ +[0-9]+ +([0-9]+).*/\1/')
  printf '%-22s %8d instructions %4s allocations\n' "${names[$i]}" $((ir / parses)) "$a"
done
