#!/usr/bin/env bash
# The current Debian release, Debian 13 (trixie, g++ 14, CMake 3.31): in a
# system made with debootstrap from the same archive, the dev suite passes
# (no test skipped), and the Debian packages build and pass lintian with the
# one info tag that docs/building.md names. Needs root (debootstrap, chroot, mounts);
# the system and its mounts are removed again on the way out.
source "$(dirname "$0")/common.sh"

# What the dev suite and the packages take there (README's prerequisites).
packages=cmake,ninja-build,g++,libgtest-dev,locales,strace,libz3-dev,python3,dpkg-dev,file,lintian,pkg-config,binutils,man-db
# The tests open terminals and /dev/full, and read /proc.
debootstrap_system trixie proc dev dev/pts
chroot "$root" /bin/bash -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  --no-install-recommends ${packages//,/ }" >"$root/install.log" 2>&1 || { cat "$root/install.log"; fail "apt-get install in Debian 13"; }
mkdir "$root/src"
git ls-files -z | xargs -0 cp --parents -t "$root/src"
echo "Debian $(cat "$root/etc/debian_version"), $(chroot "$root" g++ --version | head -n 1), $(chroot "$root" cmake --version | head -n 1)"

chroot "$root" /bin/bash -c '
  set -euo pipefail
  cd /src
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
  .ci/suite.sh dev
  cmake --workflow --preset deb >/tmp/deb.log 2>&1 || { cat /tmp/deb.log; exit 1; }
  source .ci/common.sh
  lintian_one_tag /tmp/lintian build/deb/*.deb build/deb/*.ddeb
  echo "ok: packages built, lintian: hardening-no-fortify-functions alone"
' || fail "Debian 13"
echo "ok: Debian 13: the dev suite and the packages"
