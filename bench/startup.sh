#!/usr/bin/env bash
# Start-up cost of the area program against its floor, a C program
# (bench/floor.c) that makes the same three writes and nothing else, linked
# the way the program links the C library: statically, or dynamically for the
# static-runtime and dynamic link modes. Both run with an empty environment
# (env -i), since the C library's start-up reads every variable, so the
# counts repeat from shell to shell and machine to machine.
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
# The floor's writes are the report's lines (which hold no quote or backslash).
sed 's/.*/WRITE("&\\n");/' "$here/../area/report.txt" >"$work/report_writes.h"
if readelf -l "$area" | grep -q 'Requesting program interpreter'; then
  linked=dynamically
  cc -O2 -I"$work" -o "$work/floor" "$here/floor.c"
else
  linked=statically
  cc -O2 -static -I"$work" -o "$work/floor" "$here/floor.c"
fi
cmp -s <(env -i "$work/floor") <(env -i "$area") ||
  { echo "the floor program and $area print different bytes" >&2; exit 1; }

# User-space instructions, as callgrind counts them: exact, and the same on
# every run.
instructions() {
  env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p'
}
# System calls, as strace counts them, the process's own start-up included.
system_calls() {
  env -i strace -f -c -o "$work/strace" "$1" >/dev/null
  awk '$NF == "total" { print $4 }' "$work/strace"
}
# Peak resident memory in KB of each of the two programs: the median of
# eleven runs of each, taken in turn, since it moves by a fifth from run to
# run with what the page cache maps around each fault.
peak_memories() {
  local runs=11 i kb
  local -a first=() second=()
  for ((i = 0; i < runs; i++)); do
    kb=$( { env -i /usr/bin/time -f %M "$1" >/dev/null; } 2>&1 ) && first+=("$kb")
    kb=$( { env -i /usr/bin/time -f %M "$2" >/dev/null; } 2>&1 ) && second+=("$kb")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n "$(((${#@} + 1) / 2))p"; }
  echo "$(median "${first[@]}") $(median "${second[@]}")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3fx", a / b }'; }

floor_instructions=$(instructions "$work/floor")
area_instructions=$(instructions "$area")
floor_calls=$(system_calls "$work/floor")
area_calls=$(system_calls "$area")
read -r floor_memory area_memory < <(peak_memories "$work/floor" "$area")

echo "Start-up of $area, C library linked $linked, against the C floor, both with an empty environment:"
echo "  user-space instructions: $area_instructions, floor $floor_instructions ($(ratio "$area_instructions" "$floor_instructions"))"
echo "  system calls:            $area_calls, floor $floor_calls (+$((area_calls - floor_calls)))"
echo "  peak resident memory:    $area_memory KB, floor $floor_memory KB ($(ratio "$area_memory" "$floor_memory"))"
