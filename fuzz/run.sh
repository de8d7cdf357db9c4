#!/bin/bash
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for a bounded time over a scratch copy of its corpus. Exits non-zero
# on a crash or a sanitizer report (the input is kept in fuzz/out/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${LUMO_FUZZ_BUILD:-build-fuzz}
seconds=${LUMO_FUZZ_SECONDS:-60}

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DLUMO_BUILD_FUZZ=ON -DLUMO_BUILD_BENCH=OFF -DLUMO_WERROR=ON >/dev/null
cmake --build "$dir" --target fuzz_wsreader fuzz_frames fuzz_vault -j"${LUMO_FUZZ_JOBS:-5}"

mkdir -p fuzz/out
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# run <target> <corpus folder>: the target over a scratch copy of its corpus.
run() {
  mkdir -p "$scratch/$2"
  cp "fuzz/corpus/$2"/* "$scratch/$2/"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=fuzz/out/ "$scratch/$2"
  echo "$1: no findings in ${seconds}s"
}

run fuzz_wsreader wsreader   # the WebSocket frame reader
run fuzz_frames frames       # feed frames committed into a store
run fuzz_vault vault         # the sealed-file reader
