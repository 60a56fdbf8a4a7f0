#!/usr/bin/env bash
# fuzz.sh [SECONDS]: the libFuzzer target from the seed corpus, for SECONDS
# (default 60), with the longest input it takes; new inputs go to a
# temporary corpus.
source "$(dirname "$0")/common.sh"

cmake --workflow --preset fuzz >/dev/null
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build/fuzz/shape/shape_fuzz -max_total_time="${1:-60}" -max_len=1024 -print_final_stats=1 "$corpus" shape/fuzz_corpus
