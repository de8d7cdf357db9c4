#!/bin/bash
# Installs what is missing, builds, and runs every test twice: in a normal
# build and under AddressSanitizer + UndefinedBehaviorSanitizer.
#
#   LUMO_JOBS  parallel build and test jobs (default: every core, `nproc`)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=${LUMO_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "LUMO_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DLUMO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900
}

echo "== normal build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_BENCH=ON
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON -DLUMO_BUILD_BENCH=OFF

if [ -x fuzz/run.sh ]; then
  echo "== fuzzing"
  fuzz/run.sh
fi
echo "== all tests passed"
