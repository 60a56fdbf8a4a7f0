#!/usr/bin/env bash
# The output tests of the dev build under valgrind's memcheck, which sees
# uninitialised bytes handed to the kernel.
source "$(dirname "$0")/common.sh"

cmake --preset dev >/dev/null && cmake --build --preset dev >/dev/null
for test in output_test scripted_output_test; do
  valgrind --error-exitcode=1 --quiet "build/dev/shape/$test" --gtest_brief=1
done
