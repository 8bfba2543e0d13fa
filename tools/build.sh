#!/usr/bin/env bash
# Incremental in-place build of every module. Builds are serialised with a lock so that several
# shells can call it at once; -k 0 keeps building the other modules when one fails to compile.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${LORIMET_JOBS:-$(nproc)}
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DLORIMET_INPLACE=ON -DCMAKE_BUILD_TYPE=Release \
        -DPython_EXECUTABLE="$(pwd)/.venv/bin/python" >/dev/null
fi
mkdir -p build
exec flock build/.build.lock cmake --build build -j "$JOBS" -- -k 0 "$@"
