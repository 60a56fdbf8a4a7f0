# Sourced by every script under .ci/: stops at the first failure and runs
# from the project's root, so that each script also runs on its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fail() {
  echo "FAILED: $*"
  exit 1
}

# files_exist LABEL FILE...: fails unless there is at least one FILE and each
# is a file (a check of nothing passes).
files_exist() {
  local label=$1
  shift
  [ $# -gt 0 ] || fail "the list of $label is empty"
  for file in "$@"; do
    [ -f "$file" ] || fail "'$file' in the list of $label is not a file"
  done
}
