#!/usr/bin/env bash
# clang-tidy, with .clang-tidy, on the library's and the program's own
# sources, as the dev preset compiles them.
source "$(dirname "$0")/common.sh"

sources=(shape/shape.cpp shape/format.cpp shape/output_posix.cpp area/main.cpp)
files_exist "sources clang-tidy reads" "${sources[@]}"
cmake --preset dev >/dev/null
# Its "N warnings generated" counts the system headers' warnings, which it
# does not show.
clang-tidy -p build/dev --quiet "${sources[@]}"
