#!/usr/bin/env bash
# Line and branch coverage of the library's sources by the coverage preset's
# suite (which CI prints for information).
source "$(dirname "$0")/common.sh"

sources=(shape/shape.cpp shape/format.cpp shape/output_posix.cpp)
files_exist "sources coverage is measured on" "${sources[@]}"
.ci/suite.sh coverage
filter=$(printf '%s|' "${sources[@]}")
filter="(${filter%|})"
report=$(gcovr --root . --filter "$filter" --branches build/coverage && gcovr --root . --filter "$filter" build/coverage)
echo "$report"
for source in "${sources[@]}"; do
  grep -q "^$source " <<<"$report" || fail "no coverage of $source"
done
