#!/usr/bin/env bash
# suite.sh PRESET...: each preset's test workflow (configure, build, test).
# A skipped test fails it, unless .ci/skips/PRESET.txt names that test.
source "$(dirname "$0")/common.sh"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in "$@"; do
  echo "-- $preset"
  cmake --workflow --preset "$preset" >"$log" 2>&1 || { cat "$log"; fail "cmake --workflow --preset $preset"; }
  grep -E 'tests passed|tests failed|\(Skipped\)$' "$log" || true
  allowed=.ci/skips/$preset.txt
  while read -r test; do
    [ -f "$allowed" ] && grep -qxF "$test" "$allowed" || fail "$preset skipped $test, which $allowed does not name"
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
done
