#!/usr/bin/env bash
# suite.sh PRESET...: each preset's suite: its workflow (configure, build,
# test) where it has one; else, for a target of the cross and C library
# matrix, its configure preset, a build of its tree, and its test preset
# where its tests run here. A skipped test fails it: what a preset cannot
# run, its test preset's filter leaves out (the one place for that).
source "$(dirname "$0")/common.sh"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# step COMMAND...: runs it into the log, failing with the log if it fails.
step() {
  "$@" >>"$log" 2>&1 || { cat "$log"; fail "$*"; }
}
# has KIND PRESET: whether KIND (workflow, test) has a preset of that name.
has() {
  if [ "$1" = workflow ]; then cmake --workflow --list-presets; else ctest --list-presets; fi 2>/dev/null |
    grep -q "^ *\"$2\""
}
for preset in "$@"; do
  echo "-- $preset"
  : >"$log"
  if has workflow "$preset"; then
    step cmake --workflow --preset "$preset"
  else
    step cmake --preset "$preset"
    step cmake --build "build/$preset"
    if has test "$preset"; then
      step ctest --preset "$preset"
    fi
  fi
  grep -E 'tests passed|tests failed|\(Skipped\)$' "$log" || true
  ! grep -E '\(Skipped\)$' "$log" || fail "$preset skipped the tests above"
done
