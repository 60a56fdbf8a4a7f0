#!/usr/bin/env bash
# The benchmarks build (warnings as errors), each runs once briefly (the
# crowds small), the instructions per line, and the start-up figures of the
# bench build's program.
source "$(dirname "$0")/common.sh"

cmake --workflow --preset bench >/dev/null
build/bench/bench/report_bench --smoke
build/bench/bench/format_bench --smoke
build/bench/bench/crowd_cost --lines 20 4
bench/line_cost.sh
bench/startup.sh build/bench/area/area
