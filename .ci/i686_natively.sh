#!/usr/bin/env bash
# qemu-i386 7.2 corrupts a thread's state when it delivers a signal to it, so
# the i686 preset leaves out the three tests that interrupt writes with
# signals; an x86-64 kernel runs i686 programs natively, so the output tests
# run here whole.
source "$(dirname "$0")/common.sh"

cmake --preset i686 >/dev/null && cmake --build --preset i686 >/dev/null
for test in output_test scripted_output_test; do
  "build/i686/shape/$test" --gtest_brief=1
done
