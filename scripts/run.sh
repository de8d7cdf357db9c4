#!/bin/bash
# Installs what is missing, builds, starts the local odds server and runs the
# client against it in a separate demo profile.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

client=build/src/app/lumo
if [ ! -x "$client" ]; then
  echo "The client is not built yet; starting only the local odds server (Ctrl+C stops it)."
  exec node tools/odds-server/server.js --keep-stdin --port 8765 --verbose
fi
