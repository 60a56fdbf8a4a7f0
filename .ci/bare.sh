#!/usr/bin/env bash
# CI from a bare system: in a minbase Debian 12 made with debootstrap, given
# what README asks of one (the security suite in its sources), .ci/install.sh
# installs everything the checks need, and then the steps that call the most
# tools of their own run there from a clone: formatting (git, clang-format)
# and the manual page and README (cmake, GoogleTest, groff); install.sh has
# brought zig with npm by then. A tool that these steps run and install.sh
# leaves out fails here. Needs root (debootstrap, chroot, mounts); the
# host's package cache is lent to the system, which is removed again with
# its mounts on the way out.
source "$(dirname "$0")/common.sh"
debootstrap_system bookworm proc dev dev/pts var/cache/apt/archives
echo "deb http://deb.debian.org/debian-security bookworm-security main" >"$root/etc/apt/sources.list.d/security.list"
git clone --quiet "$PWD" "$root/src"
# Where this network reaches the registries through certificate authorities
# of its own, which the host trusts, the system trusts them too, as its
# administrator would make it (ca-certificates, which install.sh brings,
# adds them to the system's list; node reads that list when told to).
extra_ca=()
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  extra_ca=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "${extra_ca[@]}" /bin/bash -c '
  set -euo pipefail
  cd /src
  .ci/install.sh >/tmp/install.log 2>&1 || { cat /tmp/install.log; exit 1; }
  echo "ok: .ci/install.sh on a bare Debian $(cat /etc/debian_version)"
  .ci/format.sh
  .ci/docs.sh
' || fail "CI's steps on a bare Debian 12"
echo "ok: from a bare Debian 12, install.sh brings what the steps run"
