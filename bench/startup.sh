#!/usr/bin/env bash
# Start-up cost of the area program against its floor: a C program
# (bench/floor.c) that makes the same three writes and nothing else, linked
# the way the program links the C library (statically, or dynamically for the
# static-runtime and dynamic link modes). Counts user-space instructions
# (callgrind: exact and repeatable), system calls (strace -c -f) and peak
# resident memory (/usr/bin/time -f %M), and prints the ratios. The targets
# are those of the fully static program.
#
#   bench/startup.sh [path/to/area]     default: build/release/area/area
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
area=${1:-$here/../build/release/area/area}
[ -x "$area" ] || { echo "no area program at $area: build it with 'cmake --workflow --preset release'" >&2; exit 1; }
for tool in cc readelf valgrind strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "startup.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if readelf -l "$area" | grep -q 'Requesting program interpreter'; then
  linked=dynamic
  cc -O2 -o "$work/floor" "$here/floor.c"
else
  linked=static
  cc -O2 -static -o "$work/floor" "$here/floor.c"
fi
cmp -s <("$work/floor") <("$area") || { echo "the floor program and $area print different bytes" >&2; exit 1; }

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
syscalls() {
  strace -f -c -o "$work/strace" "$1" >/dev/null
  awk '$NF == "total" { print $4 }' "$work/strace"
}
peak_kb() {
  local best=""
  for _ in 1 2 3 4 5; do
    local kb
    kb=$( { /usr/bin/time -f %M "$1" >/dev/null; } 2>&1 )
    if [ -z "$best" ] || [ "$kb" -lt "$best" ]; then best=$kb; fi
  done
  echo "$best"
}

echo "C library linked $linked"
printf '%-28s %14s %14s %8s   %s\n' "" "floor (C)" "area" "ratio" "target"
row() {  # label floor area target
  printf '%-28s %14s %14s %8s   %s\n' "$1" "$2" "$3" "$(awk -v a="$3" -v f="$2" 'BEGIN { printf "%.3f", a / f }')" "$4"
}
fi_=$(instructions "$work/floor"); ai=$(instructions "$area")
target() { [ "$linked" = static ] && echo "$1" || echo "-"; }
row "user-space instructions" "$fi_" "$ai" "$(target '<= 1.25x')"
fs=$(syscalls "$work/floor"); as=$(syscalls "$area")
printf '%-28s %14s %14s %8s   %s\n' "system calls" "$fs" "$as" "+$((as - fs))" "$(target '<= +4')"
fm=$(peak_kb "$work/floor"); am=$(peak_kb "$area")
row "peak resident memory, KB" "$fm" "$am" "$(target '<= 1.25x')"
