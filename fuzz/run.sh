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
cmake --build "$dir" --target fuzz_wsreader fuzz_vault -j"${LUMO_FUZZ_JOBS:-5}"

mkdir -p fuzz/out
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp fuzz/corpus/wsreader/* "$scratch/"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/fuzz/fuzz_wsreader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=fuzz/out/ "$scratch"
echo "fuzz_wsreader: no findings in ${seconds}s"

# The sealed-file reader, over its own corpus.
vault=$(mktemp -d)
trap 'rm -rf "$scratch" "$vault"' EXIT
cp fuzz/corpus/vault/* "$vault/"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/fuzz/fuzz_vault" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=fuzz/out/ "$vault"
echo "fuzz_vault: no findings in ${seconds}s"
