#!/usr/bin/env bash
# The Debian packages, made and then used as a user would: lintian passes on
# all three and their two -dbgsym packages, which hold the binaries' debug
# symbols by build ID, the same packages come out byte for byte from a tree
# elsewhere; the arm64 packages (cross-compiled) are arm64's, hardened, with
# lintian's one tag, and share every file outside their multiarch
# directories byte for byte with the amd64 ones; they install (arm64's
# library and development files beside amd64's), the program prints its
# report (and its start-up is measured), the manual page is found, a
# consumer builds against /usr through find_package and through pkg-config,
# and purging them leaves dpkg knowing none of them and no file under /usr
# or /etc that was not there before. Needs root; whatever happens, the
# packages are purged again on the way out.
source "$(dirname "$0")/common.sh"
packages=()  # named by the packages the build makes
work=$(mktemp -d)
# apt-get, not dpkg: it waits for the package lock that another apt or dpkg
# run may hold, where dpkg fails at once.
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }
purge() { [ ${#packages[@]} -eq 0 ] || apt purge "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap purge EXIT
# What the program and the consumer print, each kept in one file (the $(...)
# keeps the final newline through the x).
report=$(cat area/report.txt; echo x) && report=${report%x}
consumer=$(cat shape/consumer_test/expected.txt; echo x) && consumer=${consumer%x}

rm -rf build/deb
cmake --workflow --preset deb >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "cmake --workflow --preset deb"; }
debs=(build/deb/*.deb)
ddebs=(build/deb/*.ddeb)
[ ${#debs[@]} -eq 3 ] || fail "expected three packages, found: ${debs[*]}"
[ ${#ddebs[@]} -eq 2 ] || fail "expected two -dbgsym packages, found: ${ddebs[*]}"
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "$package is installed already"
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, $(dpkg-deb -f "$deb" Depends | sed 's/^$/no dependencies/')"
  packages+=("$package:$(dpkg-deb -f "$deb" Architecture)")
done
lintian_one_tag "$work/lintian" "${debs[@]}" "${ddebs[@]}"
grep -v 'running with root privileges' "$work/lintian" || true
echo "ok: lintian, no error or warning, and the one info tag docs/building.md names"
# Multi-Arch as Debian's libraries have it, and Debian's permissions.
for deb in "${debs[@]}" "${ddebs[@]}"; do
  want=$([ "$(dpkg-deb -f "$deb" Package)" = area ] && echo foreign || echo same)
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = "$want" ] || fail "$(basename "$deb") is not Multi-Arch: $want"
  odd=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" || $6 ~ /\.debug$/ && $1 != "-rw-r--r--"')
  [ -z "$odd" ] || fail "$(basename "$deb") holds these with other permissions than Debian's: $odd"
done
echo "ok: Multi-Arch: same for the library, its development files and the -dbgsym packages, foreign for the program; directories 0755, .debug files 0644"
# The symbols file names exactly what the library exports (dpkg-gensymbols
# -c4 fails on any symbol added or lost).
library=$(realpath "$(find build/deb/shape -name 'libshape.so.*.*' | head -n 1)")
library_deb=$(ls build/deb/libshape[0-9]*_*.deb)
(cd "$work" && dpkg-gensymbols -p"$(dpkg-deb -f "$OLDPWD/$library_deb" Package)" \
  -v"$(dpkg-deb -f "$OLDPWD/$library_deb" Version)" -e"$library" -I"$OLDPWD/build/deb/DEBIAN/symbols" -O/dev/null -c4) ||
  fail "the symbols file does not match what $library exports"
echo "ok: the symbols file matches what $(basename "$library") exports"
# The hardening docs/building.md names: lintian's info tags would say what is missing.
! grep -E 'hardening-no-(bindnow|relro|pie)' "$work/lintian" || fail "a hardening feature is missing"
echo "ok: PIE, full RELRO and immediate binding in every binary"
# Each binary's debug symbols are in its -dbgsym package, under its build ID.
for deb in build/deb/area_*.deb build/deb/libshape[0-9]*_*.deb; do
  rm -rf "$work/x" && dpkg-deb -x "$deb" "$work/x"
  binary=$(find "$work/x" -type f \( -name area -o -name 'libshape.so.*' \) | head -n 1)
  id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \(..\)\(.*\)/\1\/\2/p')
  dbgsym=${deb/_/-dbgsym_}
  contents=$(dpkg-deb -c "${dbgsym%.deb}.ddeb")
  grep -q "usr/lib/debug/.build-id/$id.debug" <<<"$contents" ||
    fail "$(basename "${dbgsym%.deb}.ddeb") lacks the debug symbols of $(basename "$binary") (build ID $id)"
done
echo "ok: the -dbgsym packages hold each binary's debug symbols under its build ID"
# Byte for byte the same packages from the same sources in another tree, at
# another path, and with the other umask that builders use (0002, where this
# one's is 0022, or the reverse), as Debian's reproducible builds check.
elsewhere=$work/elsewhere/tree
mkdir -p "$elsewhere"
git ls-files -z | xargs -0 cp --parents -t "$elsewhere"
other_umask=$([ "$(umask)" = 0002 ] && echo 0022 || echo 0002)
(cd "$elsewhere" && umask "$other_umask" && cmake --workflow --preset deb) >"$work/elsewhere.log" 2>&1 ||
  { cat "$work/elsewhere.log"; fail "the deb preset in another tree"; }
for deb in "${debs[@]}" "${ddebs[@]}"; do
  cmp -s "$deb" "$elsewhere/$deb" || fail "$(basename "$deb") differs when made in $elsewhere with umask $other_umask"
done
echo "ok: the same packages, byte for byte, from a tree at another path, under umask $(umask) and $other_umask"

# The arm64 packages.
rm -rf build/deb-arm64
cmake --workflow --preset deb-arm64 >"$work/arm64.log" 2>&1 || { cat "$work/arm64.log"; fail "cmake --workflow --preset deb-arm64"; }
arm64_debs=(build/deb-arm64/*.deb)
[ ${#arm64_debs[@]} -eq 3 ] || fail "expected three arm64 packages, found: ${arm64_debs[*]}"
lintian_one_tag "$work/lintian-arm64" "${arm64_debs[@]}" build/deb-arm64/*.ddeb
for deb in "${arm64_debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$(basename "$deb") is not arm64's"
  rm -rf "$work/arm64" && dpkg-deb -x "$deb" "$work/arm64"
  while read -r binary; do
    file "$binary" | grep -q 'ARM aarch64' || fail "$binary is not an aarch64 binary"
    readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW' && readelf -lW "$binary" | grep -q GNU_RELRO ||
      fail "$binary lacks full RELRO or immediate binding"
  done < <(find "$work/arm64" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
  amd64=$(ls build/deb/"$(dpkg-deb -f "$deb" Package)"_*_amd64.deb)
  rm -rf "$work/amd64" && dpkg-deb -x "$amd64" "$work/amd64"
  # Multi-Arch: same needs every file of both outside the multiarch
  # directories byte for byte the same.
  if [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ]; then
    while read -r shared; do
      cmp -s "$work/arm64/$shared" "$work/amd64/$shared" || fail "$(basename "$deb"): $shared differs from amd64's"
    done < <(cd "$work/arm64" && find . -type f ! -path '*/aarch64-linux-gnu/*')
  fi
done
echo "ok: arm64 packages: arm64's, aarch64 binaries with full RELRO and immediate binding, lintian's one tag, shared files as amd64's"

find /usr /etc -xdev | sort >"$work/before"
for deb in build/deb-arm64/libshape*.deb; do
  packages+=("$(dpkg-deb -f "$deb" Package):arm64")
done
apt install --no-install-recommends "${debs[@]/#/./}" ./build/deb-arm64/libshape*.deb >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install ./build/deb/*.deb"; }
same_output "/usr/bin/area" "$report" /usr/bin/area
# The library's name as its package installed it (libshape.so.N).
soname=$(dpkg -L "${packages[@]}" | grep -m1 '/libshape\.so\.[0-9]*$' | xargs -r readelf -d | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || fail "no package installed a libshape.so.N"
readelf -d /usr/bin/area | grep NEEDED | grep -qF "[$soname]" ||
  fail "/usr/bin/area does not link $soname"
! readelf -d /usr/bin/area | grep -qE 'RPATH|RUNPATH' || fail "/usr/bin/area has a library search path"
echo "ok: /usr/bin/area links $soname, with no RUNPATH"
[ "$(man -w area)" = /usr/share/man/man1/area.1.gz ] || fail "man -w area: $(man -w area 2>&1)"
echo "ok: man -w area"
# Start-up as Debian ships the program: installed, found through ld.so.cache
# (a build tree's program searches its RUNPATH first).
bench/startup.sh /usr/bin/area

cmake -S shape/consumer_test -B "$work/find_package" -G Ninja >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/find_package" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "find_package consumer"; }
same_output "find_package(shape 1.0 CONFIG REQUIRED) against /usr" "$consumer" "$work/find_package/consumer"
[ "$(pkg-config --variable=libdir shape)" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] ||
  fail "shape.pc's libdir is $(pkg-config --variable=libdir shape)"
# shellcheck disable=SC2046  # the flags are meant to split
c++ -std=c++20 -o "$work/pkg-config-consumer" shape/consumer_test/main.cpp $(pkg-config --cflags --libs shape)
same_output "pkg-config --cflags --libs shape against /usr ($(pkg-config --cflags --libs shape))" "$consumer" \
  "$work/pkg-config-consumer"

apt purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
for package in "${packages[@]}"; do
  ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "dpkg still knows $package"
done
find /usr /etc -xdev | sort >"$work/after"
diff "$work/before" "$work/after" || fail "purging left the files above changed under /usr or /etc"
echo "ok: purged, nothing left under /usr or /etc"
