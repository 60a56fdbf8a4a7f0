#!/usr/bin/env bash
# The manual page renders without a warning, README's Output block is
# area/report.txt, the report's one source, and the links of README and
# docs/ lead somewhere (below).
source "$(dirname "$0")/common.sh"

cmake --preset dev >/dev/null  # makes the manual page
warnings=$(groff -ww -z -man build/dev/area/area.1 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
echo "ok: the manual page"
block=$(awk '/^## Output$/ { section = 1 } section && /^```/ { if (inside) exit; inside = 1; next } inside' README.md)
[ "$block" = "$(cat area/report.txt)" ] || fail "README's Output block is not area/report.txt"
echo "ok: README's Output block is area/report.txt"

# Every page under docs/ is linked from README, and every relative link in
# README and the pages leads to a file there, and to a heading of it where
# the link names one (GitHub's anchors: lower case, spaces as hyphens, other
# punctuation dropped).
anchors() {
  grep '^#' "$1" | sed 's/^#* //' | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
for page in docs/*.md; do
  grep -q "](${page})" README.md || fail "README does not link $page"
done
for file in README.md docs/*.md; do
  while read -r link; do
    target=${link%%#*}
    anchor=${link#"$target"}
    path=$(dirname "$file")/${target:-$(basename "$file")}
    [ -f "$path" ] || fail "$file links $link, and there is no $path"
    if [ -n "$anchor" ]; then
      anchors "$path" | grep -qx "${anchor#\#}" || fail "$file links $link, and $path has no such heading"
    fi
  done < <(grep -o '](\([^)]*\))' "$file" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:')
done
echo "ok: README links every page under docs/, and every link leads somewhere"
