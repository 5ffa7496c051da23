# Sourced by the callgrind-*.sh scripts: the benchmark program of a build,
# a scratch folder, and the instructions of one run under callgrind.
set -euo pipefail

# Sets $bin to program $2 of build dir $1 and $out to a folder removed at exit.
callgrind_setup() {
  bin=$1/bench/resip/$2
  if [[ ! -x $bin ]]; then
    echo "$bin is missing: cmake --build $1 --target $2" >&2
    exit 1
  fi
  if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
    echo "valgrind (with callgrind_annotate) is not installed" >&2
    exit 1
  fi
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
}

# callgrind_count <toggle> <name> <command...>: prints the instructions spent
# inside functions matching <toggle>; the command's output is in $out/<name>.out.
# Returns the command's exit status.
callgrind_count() {
  local toggle=$1 name=$2 status=0
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out/$name.cg" --toggle-collect="$toggle" "$@" \
    >"$out/$name.out" 2>/dev/null || status=$?
  callgrind_annotate "$out/$name.cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",","",$1); print $1}'
  return "$status"
}
