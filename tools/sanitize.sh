#!/usr/bin/env bash
# Build modules with AddressSanitizer and UndefinedBehaviorSanitizer in a copy of the tree (never over
# the normal build or the modules in place) and run tests there with the sanitizer runtime preloaded.
#
#   tools/sanitize.sh [-t "lorimet.data.base lorimet.skorvi.plot.result ..."] [pytest arguments]
#
# -t instruments only the named modules (dotted paths); the others run as normally built. Without
# pytest arguments the whole suite runs. The copy lives in $LORIMET_SANITIZE_DIR (default
# /tmp/lorimet-sanitize); remove it to start from scratch. A finding stops the run with a report.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${LORIMET_SANITIZE_DIR:-/tmp/lorimet-sanitize}
TARGETS=""
while getopts "t:" opt; do
  case $opt in
    t) TARGETS=$OPTARG ;;
    *) echo "usage: $0 [-t targets] [pytest args]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

mkdir -p "$WORK/src"
# Sources only; the instrumented modules built there earlier stay.
tar -C "$ROOT" --exclude=./.git --exclude=./build --exclude=./.venv --exclude=./frontend/node_modules \
    --exclude=__pycache__ --exclude='*.so' -cf - . | tar -C "$WORK/src" -xf -
ln -sfn "$ROOT/frontend/node_modules" "$WORK/src/frontend/node_modules"
if [ ! -f "$WORK/build/CMakeCache.txt" ]; then
  cmake -S "$WORK/src" -B "$WORK/build" -G Ninja -DLORIMET_INPLACE=ON -DLORIMET_SANITIZE=ON \
        -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$WORK/build" -j "${LORIMET_JOBS:-$(nproc)}" -- -k 0 $TARGETS
# Modules not instrumented (yet) run as normally built.
(cd "$ROOT" && find lorimet tests/native -name '*.so' -print0) | while IFS= read -r -d '' so; do
  [ -e "$WORK/src/$so" ] || cp "$ROOT/$so" "$WORK/src/$so"
done

cd "$WORK/src"
# libstdc++ too: Python does not load it, and ASan must find the real __cxa_throw at start.
export LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libstdc++.so)"
# Python's own allocator would hide use-after-free of Python objects from ASan.
export PYTHONMALLOC=malloc
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:detect_odr_violation=0:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LORIMET_SANITIZED=1
if [ $# -eq 0 ]; then set -- tests; fi
exec "$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
