#!/usr/bin/env bash
# clang-tidy, with .clang-tidy, on the library's and the program's own
# sources, as the dev preset compiles them.
source "$(dirname "$0")/common.sh"
command -v clang-tidy >/dev/null || fail "tidy.sh needs clang-tidy: apt-get install clang-tidy"

cmake --preset dev >/dev/null
# The library's sources as the build lists them, and the program's.
mapfile -t sources < <(cat build/dev/library_sources.txt; echo area/main.cpp)
files_exist "sources clang-tidy reads" "${sources[@]}"
# Its "N warnings generated" counts the system headers' warnings, which it
# does not show.
clang-tidy -p build/dev --quiet "${sources[@]}"
