#!/usr/bin/env bash
# The output tests of the dev build under valgrind's memcheck, which sees
# uninitialised bytes handed to the kernel: through CTest (ctest -T memcheck),
# with each test's time limit, a test failing on any error valgrind finds.
# Which tests, and why the others are left out: the memcheck test preset.
source "$(dirname "$0")/common.sh"
command -v valgrind >/dev/null || fail "memcheck.sh needs valgrind: apt-get install valgrind"

cmake --preset dev >/dev/null && cmake --build --preset dev >/dev/null
ctest --preset memcheck --test-dir build/dev -T memcheck -j "$(nproc)"
