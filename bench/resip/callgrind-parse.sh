#!/usr/bin/env bash
# Instructions (callgrind) and heap allocations per full parse of each of the
# five call messages.   bench/resip/callgrind-parse.sh <build dir> [parses]
source "$(dirname "$0")/callgrind-common.sh"
callgrind_setup "${1:-build}" resip_parse_compare
parses=${2:-200}
names=("INVITE with SDP" "200 OK with SDP" "REGISTER with digest" "NOTIFY with a body" "180 Ringing")
"$bin" 1 0.001 > "$out/rates"
for i in 0 1 2 3 4; do
  # The profile run exits 1 when its message has no body (nothing to sum).
  ir=$(callgrind_count '*fullParse*' "parse.$i" "$bin" --profile "$i" "$parses" || true)
  a=$(grep -F "${names[$i]}" "$out/rates" | sed -E 's/^.{22} +[0-9]+ +[0-9]+ +([0-9]+).*/\1/')
  printf '%-22s %8d instructions %4s allocations\n' "${names[$i]}" $((ir / parses)) "$a"
done
