#!/usr/bin/env bash
# The output tests of the dev build under valgrind's memcheck, which sees
# uninitialised bytes handed to the kernel: through CTest (ctest -T memcheck),
# with each test's time limit, a test failing on any error valgrind finds.
# Left out here: the tests under a descriptor limit of 0, which valgrind
# keeps descriptors under for itself (poll then takes one), and those that
# measure the processor time that a wait uses, which valgrind's emulation
# multiplies.
source "$(dirname "$0")/common.sh"
command -v valgrind >/dev/null || fail "memcheck.sh needs valgrind: apt-get install valgrind"

cmake --preset dev >/dev/null && cmake --build --preset dev >/dev/null
ctest --test-dir build/dev -T memcheck -L '^(output_test|scripted_output_test)$' --no-tests=error -j "$(nproc)" \
  -E '(_no_descriptor_allowed$|^NoDescriptorAllowed/|^Outputs/FullNonBlockingOutput\.)'
