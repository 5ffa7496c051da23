#!/bin/sh
# check_exports.sh LIBRARY EXPORT_LIST C_HOST
# The library's dynamic symbol table defines exactly the functions of the
# list (nothing missing, mangled or leaked) plus the version node, and the C
# host imports every one of them.
set -eu
export LC_ALL=C
lib=$1 list=$2 host=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sort -u "$list" >"$tmp/want"
[ "$(wc -l <"$tmp/want")" -eq 157 ] || { echo "the list does not name 157 distinct functions"; exit 1; }

nm -D --defined-only "$lib" | sed 's/@.*//' >"$tmp/defined"
awk '$2 == "T" { print $3 }' "$tmp/defined" | sort >"$tmp/functions"
awk '$2 != "T" && !($2 == "A" && $3 == "ORVANE_1")' "$tmp/defined" >"$tmp/other"

status=0
if ! diff -u "$tmp/want" "$tmp/functions" >"$tmp/diff"; then
  echo "exported functions differ from the list (- listed only, + exported only):"
  cat "$tmp/diff"
  status=1
fi
if [ -s "$tmp/other" ]; then
  echo "other exported symbols:"
  cat "$tmp/other"
  status=1
fi
grep -q ' A ORVANE_1$' "$tmp/defined" || { echo "version node ORVANE_1 missing"; status=1; }

nm -D --undefined-only "$host" | sed 's/@.*//' | awk '{ print $NF }' | sort -u >"$tmp/imported"
if ! comm -23 "$tmp/want" "$tmp/imported" >"$tmp/unused" || [ -s "$tmp/unused" ]; then
  echo "the C host does not call:"
  cat "$tmp/unused"
  status=1
fi

[ $status -eq 0 ] && echo "157 exports, nothing else"
exit $status
