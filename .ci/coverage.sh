#!/usr/bin/env bash
# Line and branch coverage of the library's sources (as the build lists them)
# by the coverage preset's suite; fails if any source has none.
source "$(dirname "$0")/common.sh"
command -v gcovr >/dev/null || fail "coverage.sh needs gcovr: apt-get install gcovr"

.ci/suite.sh coverage
mapfile -t sources <build/coverage/library_sources.txt
files_exist "sources coverage is measured on" "${sources[@]}"
filter=$(printf '%s|' "${sources[@]}")
filter="(${filter%|})"
report=$(gcovr --root . --filter "$filter" --branches build/coverage && gcovr --root . --filter "$filter" build/coverage)
echo "$report"
for source in "${sources[@]}"; do
  grep -q "^$source " <<<"$report" || fail "no coverage of $source"
done
