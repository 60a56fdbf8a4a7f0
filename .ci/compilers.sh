#!/usr/bin/env bash
# compilers.sh: every compiler that Debian 12 ships for C++20 builds the
# library and passes the suite (g++ 11 and 12; clang 13 to 16, 19 and 22,
# with libstdc++; clang 14 with libc++), and the public header compiles
# without a warning under each with strict flags, included as a normal
# include, not a system one (an installed consumer's -isystem hides its
# warnings). The suites are the dev preset's, each in a build tree of its
# own under build/compilers/, but for the proof of the number text, which
# the dev suite runs.
source "$(dirname "$0")/common.sh"

strict=(-std=c++20 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Werror)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# suite COMPILER [libc++]: the dev preset's workflow with COMPILER (and
# libc++, with a GoogleTest built from source against it), in
# build/compilers/, then the header as a consumer that includes it with -I
# sees it.
suite() {
  local compiler=$1 name=$1 flags=(-DCMAKE_CXX_COMPILER="$1" -DSHAPE_BUILD_PROOF=OFF) stdlib=()
  if [ "${2:-}" = libc++ ]; then
    name="$1 with libc++"
    stdlib=(-stdlib=libc++)
    flags+=(-DCMAKE_C_COMPILER="${1/clang++/clang}" -DCMAKE_CXX_FLAGS=-stdlib=libc++
      -DAREA_GTEST_SOURCE_DIR=/usr/src/googletest)
  fi
  local build=build/compilers/${name// /-}
  { cmake --preset dev -B "$build" "${flags[@]}" && cmake --build "$build" && ctest --test-dir "$build" -j 4 \
    --no-tests=error; } >"$log" 2>&1 || { cat "$log"; fail "$name: the dev suite"; }
  ! grep -E '\*\*\*Skipped|\(Skipped\)$' "$log" || fail "$name: the tests above skipped themselves"
  echo "ok: $name: $(grep -E 'tests passed' "$log")"
  printf '#include <shape/shape.hpp>\nint main() { return SHAPE_VERSION > 0 ? 0 : 1; }\n' >"$build/header.cpp"
  "$compiler" "${strict[@]}" "${stdlib[@]}" -Ishape/include -fsyntax-only \
    "$build/header.cpp" >"$log" 2>&1 || { cat "$log"; fail "$name: the header warns"; }
  echo "ok: $name: the header compiles with ${strict[*]}"
}

for compiler in g++-11 g++-12 clang++-13 clang++-14 clang++-15 clang++-16 clang++-19 clang++-22; do
  suite "$compiler"
done
suite clang++-14 libc++
