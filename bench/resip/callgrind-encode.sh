#!/usr/bin/env bash
# Instructions (callgrind) per encode of the received INVITE and 200 OK, as
# received and with a changed header (To tag).
#   bench/resip/callgrind-encode.sh <build dir> [encodes]
source "$(dirname "$0")/callgrind-common.sh"
callgrind_setup "${1:-build}" resip_parse_bench
encodes=${2:-1000}
names=("INVITE with SDP" "200 OK with SDP")
for i in 0 1; do
  for kind in unchanged changed; do
    ir=$(callgrind_count '*encodeOnce*' "encode.$i.$kind" "$bin" --encode "$i" "$encodes" "$kind")
    printf '%-16s %-9s %7d instructions per encode\n' "${names[$i]}" "$kind" $((ir / (encodes + 1)))
  done
done
