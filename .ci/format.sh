#!/usr/bin/env bash
# Every C and C++ file in git, against .clang-format.
source "$(dirname "$0")/common.sh"
command -v clang-format >/dev/null || fail "format.sh needs clang-format: apt-get install clang-format"

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.c')
files_exist "sources in git" "${sources[@]}"
clang-format --dry-run --Werror "${sources[@]}"
echo "${#sources[@]} files formatted"
