#!/usr/bin/env bash
# The report's own instructions per line, as callgrind counts them (exact,
# and the same on every run): PrintShapeDetails on 100,000 shapes of each
# kind, to /dev/null, less the C library's write wrapper, which any program
# that writes a line pays. The one-write-per-line floor's own work is the
# loop around that wrapper.
#
#   bench/line_cost.sh [path/to/line_cost]     default: build/bench/bench/line_cost
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/bench/bench/line_cost}
[ -x "$program" ] || { echo "no line_cost at $program: build it with 'cmake --workflow --preset bench'" >&2; exit 1; }
command -v callgrind_annotate >/dev/null || { echo "line_cost.sh needs valgrind" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lines=100000
# Inclusive instructions of the first function whose name matches $2.
inclusive() {
  awk -v pattern="$2" '$0 ~ pattern { gsub(",", "", $1); print $1; exit }' "$1"
}
echo "Instructions per line of PrintShapeDetails, $lines lines to /dev/null:"
for kind in square rectangle triangle; do
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$program" "$kind" >/dev/null 2>"$work/log"
  callgrind_annotate --inclusive=yes "$work/out" >"$work/annotated" 2>/dev/null
  report=$(inclusive "$work/annotated" 'PrintShapeDetails')
  wrapper=$(inclusive "$work/annotated" ':(__libc_)?write ')
  [ -n "$report" ] && [ -n "$wrapper" ] || { echo "no report or write in the profile of $kind" >&2; exit 1; }
  printf '  %-9s  %d in all, %d the write wrapper, %d its own (target <= 100)\n' "$kind" \
    $((report / lines)) $((wrapper / lines)) $(((report - wrapper) / lines))
done
