#!/usr/bin/env bash
# compilers.sh: every compiler that Debian 12 ships for C++20 builds the
# library and passes the suite (g++ 11 and 12; clang 13 to 16, 19 and 22,
# with libstdc++; clang 14 with libc++), and the public header compiles
# without a warning under each with strict flags, included as a normal
# include, not a system one (an installed consumer's -isystem hides its
# warnings). The suites are the dev preset's, each in a build tree of its
# own under build/compilers/.
source "$(dirname "$0")/common.sh"

strict=(-std=c++20 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Werror)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# suite NAME FLAGS...: the dev preset's workflow with the given cache
# variables, in build/compilers/NAME.
suite() {
  local name=$1 build=build/compilers/${1// /-}
  shift
  { cmake --preset dev -B "$build" "$@" && cmake --build "$build" && ctest --test-dir "$build" -j 4 \
    --no-tests=error; } >"$log" 2>&1 || { cat "$log"; fail "$name: the dev suite"; }
  echo "ok: $name: $(grep -E 'tests passed' "$log")"
  # The header, as a consumer that includes it with -I sees it.
  printf '#include <shape/shape.hpp>\nint main() { return SHAPE_VERSION > 0 ? 0 : 1; }\n' >"$build/header.cpp"
  "$compiler" "${strict[@]}" "${stdlib[@]}" -Ishape/include -I"$build/shape/include" -fsyntax-only \
    "$build/header.cpp" >"$log" 2>&1 || { cat "$log"; fail "$name: the header warns"; }
  echo "ok: $name: the header compiles with ${strict[*]}"
}

stdlib=()
for compiler in g++-11 g++-12 clang++-13 clang++-14 clang++-15 clang++-16 clang++-19 clang++-22; do
  suite "$compiler" -DCMAKE_CXX_COMPILER="$compiler"
done
# libc++, with a GoogleTest built from source against it.
compiler=clang++-14
stdlib=(-stdlib=libc++)
suite "clang++-14 with libc++" -DCMAKE_CXX_COMPILER=$compiler -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DAREA_GTEST_SOURCE_DIR=/usr/src/googletest
