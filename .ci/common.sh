# Sourced by every script under .ci/ and by shape/consumer_test/check.sh:
# stops at the first failure and runs from the project's root, so that each
# script also runs on its own.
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

# same_output LABEL WANT PROGRAM...: fails unless PROGRAM prints exactly WANT
# (its last newline too), run without LD_LIBRARY_PATH, so that a program finds
# its libraries as it was built to.
same_output() {
  local label=$1 want=$2 got
  shift 2
  got=$(env -u LD_LIBRARY_PATH "$@"; echo x)
  [ "${got%x}" = "$want" ] || { printf 'FAILED: %s printed:\n%s' "$label" "${got%x}"; exit 1; }
  echo "ok: $label"
}

# lintian_one_tag LOG PACKAGE...: lintian passes on the packages with no error
# or warning, and its one remaining tag is the info tag that docs/building.md names
# (hardening-no-fortify-functions); LOG keeps what it said.
lintian_one_tag() {
  local log=$1 tags
  shift
  lintian --fail-on error,warning --display-info "$@" >"$log" 2>&1 || { cat "$log"; fail "lintian $*"; }
  tags=$(grep -v 'running with root privileges' "$log" | sed -n 's/^[IWE]: [^ ]* \([^ ]*\).*/\1/p' | sort -u)
  [ "$tags" = hardening-no-fortify-functions ] || { cat "$log"; fail "lintian's tags are not what docs/building.md names: $tags"; }
}

# debootstrap_system SUITE MOUNT...: a minbase Debian SUITE, made with
# debootstrap from the Debian archive in a new folder, $root, with the host's
# MOUNTs (proc, dev, ...) bound into it; it is removed again with its mounts
# on the way out (an EXIT trap). Needs root.
debootstrap_system() {
  local suite=$1 mount
  shift
  command -v debootstrap >/dev/null || fail "making a Debian system needs debootstrap: apt-get install debootstrap"
  root=$(mktemp -d "/var/tmp/$suite.XXXXXX")
  system_mounts=()
  trap remove_system EXIT
  debootstrap --variant=minbase "$suite" "$root" http://deb.debian.org/debian >"$root.log" 2>&1 ||
    { cat "$root.log"; rm -f "$root.log"; fail "debootstrap $suite"; }
  rm -f "$root.log"
  for mount in "$@"; do
    system_mounts+=("$root/$mount")
    mount --bind "/$mount" "$root/$mount"
  done
}
remove_system() {
  local i
  for ((i = ${#system_mounts[@]} - 1; i >= 0; i--)); do
    umount -l "${system_mounts[i]}" 2>/dev/null || true
  done
  rm -rf --one-file-system "$root"
}
