#!/usr/bin/env bash
# Uses the library every way a C++ project can, with a static and with a
# shared libshape:
# - from its build tree, through find_package;
# - installed as the README says (prefix given at install time), then moved
#   elsewhere: the installed program must run from the moved tree, and
#   consumers must build against it through find_package, pkg-config and
#   Meson (both its pkg-config and its cmake method);
# - Debug and Release of one multi-config build installed into one prefix;
# - embedded through add_subdirectory and FetchContent (of the source
#   archive that package_source makes, checked by its hash, plain and with
#   FIND_PACKAGE_ARGS): only the library is built, nothing of the project's
#   own reaches the consumer, and a later find_package finds it, answering
#   versions as the installed package does; the embedded build switches from
#   static to shared and back;
# - consumers built as RelWithDebInfo, MinSizeRel or with no build type take
#   the Release library where Debug is installed beside it, and a Debug-only
#   install's shape.pc names the library it installed;
# - a plugin over the static library exports nothing of it;
# - through pkg-config, the consumer's language standard stays its own;
# - a version not yet dated in CHANGELOG.md configures, but not its packages;
# - the deb preset, without dpkg-dev, says which package is missing.
# Every consumer must print the expected report.
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
source "$source_dir/.ci/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the consumer and the program print, each kept in one file (the $(...)
# keeps the final newline through the x).
expected=$(cat "$here/expected.txt"; echo x) && expected=${expected%x}
report=$(cat "$source_dir/area/report.txt"; echo x) && report=${report%x}
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; fail "$*"; }; }
# check_plugin label build: the plugin of a consumer built over a static
# libshape exports its own entry point and nothing of the library.
check_plugin() {
  local symbols
  symbols=$(nm -D --defined-only "$2/plugin.so" | c++filt)
  grep -q ' plugin_report$' <<<"$symbols" || fail "$1: the plugin does not export plugin_report"
  ! grep -q 'shape::' <<<"$symbols" || fail "$1: the plugin exports the library: $(grep 'shape::' <<<"$symbols")"
  echo "ok: $1: a plugin over the static library exports nothing of it"
}

# The source as a consumer would download it: the archive that package_source
# makes, of what git tracks and nothing else, whatever lies in the tree and
# wherever it is: from a clone under a directory named build, with a build
# tree of another name and an editor's and a tool's files inside it, and the
# same bytes from a second run a second later.
clone=$work/build/area
git clone --quiet "$source_dir" "$clone"
mkdir -p "$clone/.vscode" "$clone/__pycache__" "$clone/Testing"
touch "$clone/.vscode/settings.json" "$clone/#README.md#" "$clone/shape/shape.cpp.orig" "$clone/CMakeUserPresets.json" \
  "$clone/__pycache__/x.pyc" "$clone/Testing/TAG"
quiet cmake -S "$clone" -B "$clone/b" -G Ninja -DSHAPE_BUILD_TESTS=OFF
quiet cmake --build "$clone/b" --target package_source
archive=$(ls "$clone"/b/area-*.tar.gz)
tracked=$(git -C "$clone" ls-files | sed "s|^|$(basename "$archive" .tar.gz)/|" | sort)
[ "$(tar tzf "$archive" | grep -v '/$' | sort)" = "$tracked" ] ||
  fail "the source archive is not what git tracks: $(diff <(tar tzf "$archive" | grep -v '/$' | sort) <(echo "$tracked"))"
cp "$archive" "$work/first.tar.gz"
sleep 1
quiet cmake --build "$clone/b" --target package_source
cmp -s "$archive" "$work/first.tar.gz" || fail "two runs of package_source made different archives"
echo "ok: package_source makes $(basename "$archive") of what git tracks ($(git -C "$clone" ls-files | wc -l) files), from a clone under build/ with a tree and stray files in it, the same bytes twice"
# The archive the consumers below embed: this tree's own (its commit, and
# so the clone's, where nothing is left uncommitted).
quiet cmake -S "$source_dir" -B "$work/source-package" -G Ninja -DSHAPE_BUILD_TESTS=OFF
quiet cmake --build "$work/source-package" --target package_source
cp "$work"/source-package/area-*.tar.gz "$work/area.tar.gz"
sha256=$(sha256sum "$work/area.tar.gz" | cut -d' ' -f1)

for kind in static shared; do
  shared=$([ "$kind" = shared ] && echo ON || echo OFF)

  quiet cmake -S "$source_dir" -B "$work/build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSHAPE_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS="$shared"
  quiet cmake --build "$work/build-$kind"
  # The build tree is a package too.
  quiet cmake -S "$here" -B "$work/build-tree-package-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$work/build-$kind"
  quiet cmake --build "$work/build-tree-package-$kind"
  same_output "$kind build tree: find_package" "$expected" "$work/build-tree-package-$kind/consumer"
  quiet cmake --install "$work/build-$kind" --prefix "$work/installed-$kind"
  mv "$work/installed-$kind" "$work/moved-$kind"
  prefix=$work/moved-$kind

  for file in bin/area include/shape/shape.hpp include/shape/version.hpp share/man/man1/area.1.gz \
    share/doc/area/copyright; do
    [ -f "$prefix/$file" ] || fail "the $kind install lacks $file"
  done
  exports=$(find "$prefix" -name 'shapeTargets*.cmake')
  # shellcheck disable=SC2086  # one name a file
  ! grep -q 'LINK_ONLY' $exports || fail "the $kind CMake package makes consumers link more than libshape and threads"
  same_output "$kind install, moved: bin/area" "$report" "$prefix/bin/area"
  if [ "$kind" = shared ]; then
    exported=$(nm -D --defined-only "$(find "$prefix" -name 'libshape.so.*' | head -n 1)" | c++filt |
      awk '$2 ~ /^[TDBRVW]$/' | grep -v 'shape::PrintShapeDetails' || true)
    [ -z "$exported" ] || fail "libshape.so exports more than the public API: $exported"
    echo "ok: libshape.so exports only the public API"
    needed=$(readelf -d "$(find "$prefix" -name 'libshape.so.*.*' | head -n 1)" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p')
    [ "$needed" = libc.so.6 ] || fail "libshape.so needs more than the C library: $needed"
    echo "ok: libshape.so needs the C library alone"
  fi

  quiet cmake -S "$here" -B "$work/package-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
  quiet cmake --build "$work/package-$kind"
  same_output "$kind install, moved: find_package" "$expected" "$work/package-$kind/consumer"
  [ "$kind" = shared ] || check_plugin "$kind install, moved" "$work/package-$kind"

  pc=$(find "$prefix" -name shape.pc)
  libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir shape)
  # pkg-config gives no rpath: a program built against a shared install
  # outside the loader's paths finds libshape.so through one it is linked
  # with, as here, or through LD_LIBRARY_PATH (same_output unsets it).
  flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs shape)
  # shellcheck disable=SC2086  # the flags are meant to split
  quiet c++ -std=c++20 -o "$work/pkg-config-$kind" "$here/main.cpp" -Wl,-rpath,"$libdir" $flags
  same_output "$kind install, moved: pkg-config" "$expected" "$work/pkg-config-$kind"
  [ "$kind" = static ] ||
    echo "   (linked with -Wl,-rpath,$libdir: pkg-config gives no rpath, and $libdir is outside the loader's paths)"
  # The language standard is the consumer's: pkg-config's flags name none.
  printf '#include <shape/shape.hpp>\nstatic_assert(__cplusplus > 202002L, "C++23 became C++20");\n' >"$work/cxx23.cpp"
  # shellcheck disable=SC2086
  quiet c++ -std=c++2b -fsyntax-only "$work/cxx23.cpp" $flags
  # shellcheck disable=SC2086
  ! c++ -std=c++17 -fsyntax-only "$here/main.cpp" $flags >"$work/log" 2>&1 || fail "pkg-config: C++17 built"
  grep -q 'shape/shape.hpp needs C++20' "$work/log" || { cat "$work/log"; fail "pkg-config: C++17 failed otherwise"; }
  echo "ok: $kind install, moved: pkg-config leaves the standard to the consumer (C++23 stays, C++17 stops)"

  # Meson, both ways it finds a dependency (its cmake method reads the
  # package's targets, not their file sets, and gives no rpath either).
  for method in pkg-config cmake; do
    quiet meson setup "$work/meson-$method-$kind" "$here" -Dmethod=$method --pkg-config-path="$(dirname "$pc")" \
      --cmake-prefix-path="$prefix" --buildtype=release -Dcpp_link_args=-Wl,-rpath,"$libdir"
    quiet meson compile -C "$work/meson-$method-$kind"
    same_output "$kind install, moved: Meson, method $method" "$expected" "$work/meson-$method-$kind/consumer"
  done

  for from in subdirectory fetchcontent fetchcontent-find-package-args; do
    build=$work/$from-$kind
    quiet cmake -S "$here" -B "$build" -G Ninja -DSHAPE_FROM="${from%-find-package-args}" -DBUILD_SHARED_LIBS="$shared" \
      -DSHAPE_SOURCE_DIR="$source_dir" -DSHAPE_ARCHIVE="file://$work/area.tar.gz" -DSHAPE_ARCHIVE_SHA256="$sha256" \
      -DSHAPE_FIND_PACKAGE_ARGS="$([ "$from" = fetchcontent-find-package-args ] && echo ON || echo OFF)"
    quiet cmake --build "$build"  # its configure fails if the project defines more than `shape` and `shape_internal`
    same_output "$from ($kind)" "$expected" "$build/consumer"
    [ "$kind" = shared ] || check_plugin "$from ($kind)" "$build"
    mapfile -t probes <"$build/probes.txt"
    [ ${#probes[@]} -gt 0 ] || fail "$from ($kind): no probes"
    for probe in "${probes[@]}"; do
      ! cmake --build "$build" --target "$probe" >"$work/log" 2>&1 || fail "$from ($kind): $probe compiled"
      grep -q 'No such file' "$work/log" || { cat "$work/log"; fail "$from ($kind): $probe failed otherwise"; }
    done
    echo "ok: $from ($kind) cannot include the project's internal headers or test support"
  done
done

# Debug and Release of one multi-config build installed into one prefix: each
# keeps its own library, and each configuration's import names its own.
quiet cmake -S "$source_dir" -B "$work/multi" -G "Ninja Multi-Config" -DSHAPE_BUILD_TESTS=OFF
prefix=$work/multi-installed
for config in Debug Release; do
  quiet cmake --build "$work/multi" --config $config
  quiet cmake --install "$work/multi" --config $config --prefix "$prefix"
done
for config in debug release; do
  library=$([ $config = debug ] && echo libshape-debug.a || echo libshape.a)
  [ -f "$prefix/lib/$library" ] || fail "Debug and Release in one prefix: no lib/$library"
  grep -q "/$library\"" "$(find "$prefix" -name "shapeTargets-$config.cmake")" ||
    fail "Debug and Release in one prefix: the $config import does not name $library"
done
echo "ok: Debug and Release installed into one prefix (libshape-debug.a beside libshape.a)"
grep -q -- '-lshape$' "$prefix/lib/pkgconfig/shape.pc" || fail "Debug and Release in one prefix: shape.pc: $(grep Libs: "$prefix/lib/pkgconfig/shape.pc")"
# Every configuration of a consumer takes the library of its own, or Release.
for config in Debug Release RelWithDebInfo MinSizeRel ""; do
  want=$([ "$config" = Debug ] && echo libshape-debug.a || echo libshape.a)
  quiet cmake -S "$here" -B "$work/multi-consumer-$config" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$config"
  quiet cmake --build "$work/multi-consumer-$config" --verbose
  grep -q "/$want" "$work/log" || fail "a ${config:-no build type} consumer did not link $want"
done
echo "ok: consumers built as Debug take libshape-debug.a; Release, RelWithDebInfo, MinSizeRel and no build type libshape.a"
# A Debug install alone, static and shared: consumers of every configuration
# take it through find_package, and shape.pc names what it installed.
for kind in static shared; do
  shared=$([ "$kind" = shared ] && echo ON || echo OFF)
  only=$work/debug-only-$kind
  quiet cmake -S "$source_dir" -B "$only" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSHAPE_BUILD_TESTS=OFF \
    -DBUILD_SHARED_LIBS=$shared
  quiet cmake --build "$only"
  quiet cmake --install "$only" --prefix "$only-installed"
  for config in Debug Release RelWithDebInfo MinSizeRel ""; do
    consumer=$only-consumer-${config:-none}
    quiet cmake -S "$here" -B "$consumer" -G Ninja -DCMAKE_PREFIX_PATH="$only-installed" -DCMAKE_BUILD_TYPE="$config"
    quiet cmake --build "$consumer"
    same_output "a $kind Debug install alone: a ${config:-no build type} consumer" "$expected" "$consumer/consumer"
  done
  # shellcheck disable=SC2046  # the flags are meant to split
  quiet c++ -std=c++20 -o "$only-pkg-config" "$here/main.cpp" -Wl,-rpath,"$only-installed/lib" \
    $(PKG_CONFIG_PATH=$only-installed/lib/pkgconfig pkg-config --cflags --libs shape)
  same_output "a $kind Debug install alone: pkg-config" "$expected" "$only-pkg-config"
done

# Cross-compiled with the project's toolchain file, a shared libshape and a
# consumer that finds the installed package through shape_DIR (the toolchain
# file searches packages only below the target's /usr/<triple>).
if command -v aarch64-linux-gnu-g++ >/dev/null; then
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/linux-cross.cmake"
    -DAREA_CROSS_TRIPLE=aarch64-linux-gnu -DAREA_CROSS_PROCESSOR=aarch64)
  quiet cmake -S "$source_dir" -B "$work/cross" -G Ninja "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DSHAPE_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON
  quiet cmake --build "$work/cross"
  quiet cmake --install "$work/cross" --prefix "$work/cross-installed"
  quiet cmake -S "$here" -B "$work/cross-consumer" -G Ninja "${toolchain[@]}" \
    -Dshape_DIR="$work/cross-installed/lib/cmake/shape"
  quiet cmake --build "$work/cross-consumer"
  file "$work/cross-consumer/consumer" | grep -q 'ARM aarch64, .*dynamically linked' ||
    fail "cross consumer: $(file "$work/cross-consumer/consumer")"
  echo "ok: a shared libshape and its consumer cross-compiled for aarch64 (shape_DIR)"
else
  echo "left out: the aarch64 cross consumer (apt-get install g++-aarch64-linux-gnu brings it)"
fi

# An embedded build switched from a static to a shared libshape and back.
build=$work/subdirectory-switched
for shared in OFF ON OFF; do
  quiet cmake -S "$here" -B "$build" -G Ninja -DSHAPE_FROM=subdirectory -DBUILD_SHARED_LIBS=$shared \
    -DSHAPE_SOURCE_DIR="$source_dir"
  quiet cmake --build "$build"
  same_output "subdirectory, BUILD_SHARED_LIBS switched to $shared" "$expected" "$build/consumer"
done

# A version that CHANGELOG.md has not dated yet: a build configures (its
# manual page says "unreleased"), the packages' configure stops and says why.
mkdir "$work/undated"
tar -C "$work/undated" --strip-components=1 -xzf "$work/area.tar.gz"
sed -i 's/^## \[\([0-9.]*\)\] - [0-9-]*$/## [\1]/' "$work/undated/CHANGELOG.md"
quiet cmake -S "$work/undated" -B "$work/undated/build" -G Ninja -DSHAPE_BUILD_TESTS=OFF
grep -q '^\.TH AREA 1 unreleased' "$work/undated/build/area/area.1" || fail "an undated version's manual page"
! cmake -S "$work/undated" -B "$work/undated/build-deb" -G Ninja -DAREA_DEB_PACKAGING=ON >"$work/log" 2>&1 ||
  fail "packages configured without a dated changelog entry"
grep -q 'has no dated entry' "$work/log" || { cat "$work/log"; fail "the undated packages failed otherwise"; }
echo "ok: an undated version configures, and its packages' configure says what they need"

# A plain build with GoogleTest and without strace, python3 or z3's C++ API
# (a PATH of everything in /usr/bin but the first two, /usr/bin itself not
# searched, and /usr/include, where z3++.h lies, not searched either) leaves
# their tests out and names the packages; the dev preset stops at the first
# it misses and names its package.
bin=$work/no-test-tools
mkdir "$bin"
for tool in /usr/bin/*; do
  case ${tool##*/} in strace | python3*) ;; *) ln -s "$tool" "$bin/" ;; esac
done
quiet env PATH="$bin" cmake -S "$source_dir" -B "$work/no-test-tools-plain" -G Ninja \
  "-DCMAKE_IGNORE_PATH=/usr/bin;/bin;/usr/include"
for package in strace python3 libz3-dev; do
  grep -q "left out: .*apt-get install $package brings it" "$work/log" || { cat "$work/log"; fail "no word of $package"; }
done
! grep -qE '^(AREA_STRACE|SHAPE_PROOF_PYTHON):FILEPATH=/|^SHAPE_Z3_INCLUDE_DIR:PATH=/' \
  "$work/no-test-tools-plain/CMakeCache.txt" || fail "a plain build without strace, python3 or z3 found them"
! (cd "$source_dir" && env PATH="$bin" cmake --preset dev -B "$work/no-test-tools-dev" "-DCMAKE_IGNORE_PATH=/usr/bin;/bin") \
  >"$work/log" 2>&1 || fail "the dev preset configured without strace and python3"
# (CMake folds a message's lines.)
tr -s ' \n' ' ' <"$work/log" | grep -qE 'apt-get install (strace|python3)( |$)' ||
  { cat "$work/log"; fail "the dev preset failed otherwise"; }
! (cd "$source_dir" && cmake --preset dev -B "$work/no-z3-dev" "-DCMAKE_IGNORE_PATH=/usr/include") >"$work/log" 2>&1 ||
  fail "the dev preset configured without z3"
tr -s ' \n' ' ' <"$work/log" | grep -q 'apt-get install libz3-dev' || { cat "$work/log"; fail "the dev preset failed otherwise"; }
echo "ok: without strace, python3 and z3, a plain build leaves their tests out and names the packages; the dev preset stops"

# cpack in a plain build tree (not configured for packages) stops before it
# makes anything, and names the deb preset.
quiet cmake -S "$source_dir" -B "$work/plain-cpack" -G Ninja -DSHAPE_BUILD_TESTS=OFF
quiet cmake --build "$work/plain-cpack"
! (cd "$work/plain-cpack" && cpack) >"$work/log" 2>&1 || fail "cpack made packages in a plain build tree"
grep -q 'preset deb' "$work/log" || { cat "$work/log"; fail "cpack in a plain build tree failed otherwise"; }
[ -z "$(find "$work/plain-cpack" -maxdepth 1 -name '*.deb' -o -maxdepth 1 -name '*.ddeb')" ] ||
  fail "cpack left packages in a plain build tree"
echo "ok: cpack in a plain build tree stops before it makes anything, and names the deb preset"

# The switches' old names still work, with a deprecation warning.
quiet cmake -S "$source_dir" -B "$work/old-names" -G Ninja -DAREA_BUILD_TESTS=OFF -DAREA_INSTALL=OFF \
  -DAREA_BUILD_FUZZERS=OFF
for name in BUILD_TESTS BUILD_FUZZERS; do
  grep -q "AREA_$name is now SHAPE_$name" "$work/log" || { cat "$work/log"; fail "no deprecation warning for $name"; }
done
[ ! -e "$work/old-names/shape/shape_test" ] && ! grep -q '^SHAPE_INSTALL:BOOL=ON' "$work/old-names/CMakeCache.txt" ||
  fail "AREA_BUILD_TESTS=OFF or AREA_INSTALL=OFF was not taken"
echo "ok: AREA_BUILD_TESTS, AREA_INSTALL and AREA_BUILD_FUZZERS still work, with a deprecation warning"

# The deb preset on a PATH that has everything of /usr/bin but dpkg-dev's
# programs stops at the configure and names the package.
bin=$work/no-dpkg-dev
mkdir "$bin"
dpkg_dev=$(dpkg -L dpkg-dev 2>/dev/null | grep '^/usr/bin/' || true)
for tool in /usr/bin/*; do
  grep -qxF "$tool" <<<"$dpkg_dev" || ln -s "$tool" "$bin/"
done
! (cd "$source_dir" && PATH=$bin cmake --preset deb -B "$work/deb") >"$work/log" 2>&1 ||
  fail "the deb preset configured without dpkg-dev"
grep -q 'install dpkg-dev' "$work/log" || { cat "$work/log"; fail "the deb preset failed otherwise"; }
echo "ok: the deb preset without dpkg-dev says: apt-get install dpkg-dev"
# The same build tree once dpkg-dev is there: its cache holds the first
# configure's flags, not dpkg-buildflags', so the configure stops and says
# how to start afresh rather than make packages without hardening.
! (cd "$source_dir" && cmake --preset deb -B "$work/deb") >"$work/log" 2>&1 ||
  fail "the deb preset configured with the flags of a configure without dpkg-dev"
grep -q -- '--fresh' "$work/log" || { cat "$work/log"; fail "the deb preset's second configure failed otherwise"; }
quiet bash -c "cd '$source_dir' && cmake --preset deb -B '$work/deb' --fresh"
grep -q -- '-fstack-protector-strong' "$work/deb/CMakeCache.txt" || fail "the deb preset's fresh configure is not hardened"
echo "ok: the deb preset after a configure without dpkg-dev stops, and with --fresh is hardened"
