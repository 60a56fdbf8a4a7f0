#!/usr/bin/env bash
# The manual page renders without a warning, and README's Output block is
# area/report.txt, the report's one source.
source "$(dirname "$0")/common.sh"

cmake --preset dev >/dev/null  # makes the manual page
warnings=$(groff -ww -z -man build/dev/area/area.1 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
echo "ok: the manual page"
block=$(awk '/^## Output$/ { section = 1 } section && /^```/ { if (inside) exit; inside = 1; next } inside' README.md)
[ "$block" = "$(cat area/report.txt)" ] || fail "README's Output block is not area/report.txt"
echo "ok: README's Output block is area/report.txt"
