#!/usr/bin/env bash
# suite.sh PRESET...: each preset's test workflow (configure, build, test).
# A skipped test fails it: what a preset cannot run, its test preset's filter
# leaves out (the one place for that).
source "$(dirname "$0")/common.sh"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in "$@"; do
  echo "-- $preset"
  cmake --workflow --preset "$preset" >"$log" 2>&1 || { cat "$log"; fail "cmake --workflow --preset $preset"; }
  grep -E 'tests passed|tests failed|\(Skipped\)$' "$log" || true
  ! grep -E '\(Skipped\)$' "$log" || fail "$preset skipped the tests above"
done
