#!/usr/bin/env bash
# Build modules with AddressSanitizer and UndefinedBehaviorSanitizer in a copy of the tree (never over
# the normal build or the modules in place) and run tests there with the sanitizer runtime preloaded.
#
#   tools/sanitize.sh [-t "lorimet.data.base lorimet.skorvi.plot.result ..."] [-B | -R] [--] [pytest arguments]
#
# (pytest options that come first, such as -x, follow "--").
#
# -t instruments only the named modules (dotted paths); the others run as normally built (instrumented
# ones from an earlier run stay while their sources are unchanged). -B builds and stops; -R runs the tests on the
# copy as it is, without copying or building (so that after one build, parts of a long suite can run side
# by side). Without pytest arguments the whole suite runs. The copy lives in $LORIMET_SANITIZE_DIR (default
# /tmp/lorimet-sanitize); remove it to start from scratch. LORIMET_JOBS caps the build jobs.
#
# Reports do not stop the run: every process (the test process and the child interpreters the tests
# start) writes them to $LORIMET_SANITIZE_DIR/logs/<run>/, and the script ends with a summary of them and
# a non-zero status when there is one. LORIMET_SANITIZE_HALT=1 aborts at the first report instead.
# Suppressions of third-party false positives: tools/sanitize-asan.supp and tools/sanitize-ubsan.supp.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${LORIMET_SANITIZE_DIR:-/tmp/lorimet-sanitize}
TARGETS=""
BUILD_ONLY=0
RUN_ONLY=0
while getopts "t:BR" opt; do
  case $opt in
    t) TARGETS=$OPTARG ;;
    B) BUILD_ONLY=1 ;;
    R) RUN_ONLY=1 ;;
    *) echo "usage: $0 [-t targets] [-B | -R] [pytest args]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ "$RUN_ONLY" = 0 ]; then
mkdir -p "$WORK/src"
# Sources only; the instrumented modules built there earlier stay. Sources deleted from the tree since
# the last copy go too, or the build would still glob them.
(cd "$WORK/src" && find lorimet tests -name '*.cpp' 2>/dev/null || true) | while IFS= read -r f; do
  [ -e "$ROOT/$f" ] || rm -f "$WORK/src/$f"
done
# Through a staging copy, and only files whose contents differ are written, with the time of this copy:
# the tree's own times would let a module built from an older copy pass for up to date.
rm -rf "$WORK/stage" && mkdir -p "$WORK/stage"
tar -C "$ROOT" --exclude=./.git --exclude=./build --exclude=./.venv --exclude=./frontend/node_modules \
    --exclude=__pycache__ --exclude='*.so' -cf - . | tar -C "$WORK/stage" -xf -
"$ROOT/.venv/bin/python" - "$WORK/stage" "$WORK/src" <<'EOF_SYNC'
import filecmp, os, shutil, sys
stage, src = sys.argv[1:]
for folder, _, files in os.walk(stage):
    for name in files:
        new = os.path.join(folder, name)
        old = os.path.join(src, os.path.relpath(new, stage))
        if not os.path.isfile(old) or not filecmp.cmp(new, old, shallow=False):
            os.makedirs(os.path.dirname(old), exist_ok=True)
            shutil.copy(new, old)
EOF_SYNC
rm -rf "$WORK/stage"
ln -sfn "$ROOT/frontend/node_modules" "$WORK/src/frontend/node_modules"
# Sanitizer instrumentation makes the compiler warn where a normal build does not: warnings stay warnings.
if [ ! -f "$WORK/build/CMakeCache.txt" ]; then
  cmake -S "$WORK/src" -B "$WORK/build" -G Ninja -DLORIMET_INPLACE=ON -DLORIMET_SANITIZE=ON -DLORIMET_WERROR=OFF \
        -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
fi
# Other work in progress may not compile: keep going, and run those modules as normally built.
BUILD_LOG="$WORK/build.log"
set +e
# shellcheck disable=SC2086
cmake --build "$WORK/build" -j "${LORIMET_JOBS:-$(nproc)}" -- -k 0 $TARGETS 2>&1 | tee "$BUILD_LOG" \
  | grep -E '^(FAILED|ninja: build stopped)' || true
set -e
FAILED=$(sed -n 's|^FAILED: .*CMakeFiles/\([^ /]*\)\.dir/.*|\1|p' "$BUILD_LOG" | sort -u)
# An instrumented module from an earlier copy that this build did not redo (not selected with -t, or
# not compiling now) no longer matches this copy's sources: it goes, and the normal build takes its place.
STALE=$(cmake --build "$WORK/build" -- -n 2>/dev/null | sed -n 's|.*Linking CXX shared module \(.*\.so\)$|\1|p')
for so in $STALE; do rm -f "$so"; done
# Modules not instrumented (not selected, or not compiling now) run as normally built.
(cd "$ROOT" && find lorimet tests/native -name '*.so' -print0) | while IFS= read -r -d '' so; do
  [ -e "$WORK/src/$so" ] || cp "$ROOT/$so" "$WORK/src/$so"
done
PLAIN=$(cd "$WORK/src" && find lorimet tests/native -name '*.so' | while read -r so; do
          nm -D "$so" | grep __asan_init >/dev/null || echo "$so"
        done | sed 's|\.cpython-[^/]*\.so$||; s|/|.|g' | sort)
echo "== instrumented: $(( $(cd "$WORK/src" && find lorimet tests/native -name '*.so' | wc -l) - $(echo -n "$PLAIN" | grep -c .) )) modules"
[ -z "$FAILED" ] || echo "== did not compile (run as normally built): $(echo $FAILED)"
[ -z "$STALE" ] || echo "== out of date, run as normally built: $(echo "$STALE" | wc -l) modules"
[ -z "$PLAIN" ] || echo "== not instrumented: $(echo $PLAIN)"
[ "$BUILD_ONLY" = 1 ] && exit 0
fi

# Chromium (browser tests) hangs with the ASan runtime preloaded; it is not ours, so it starts without.
mkdir -p "$WORK/bin"
for browser in chromium chromium-browser; do
  real=$(command -v "$browser" || true)
  [ -n "$real" ] && printf '#!/bin/sh\nunset LD_PRELOAD\nexec %s "$@"\n' "$real" > "$WORK/bin/$browser" \
    && chmod +x "$WORK/bin/$browser"
done
export PATH="$WORK/bin:$PATH"

cd "$WORK/src"
LOGS="$WORK/logs/$(date -u +%Y%m%dT%H%M%S)-$$"
mkdir -p "$LOGS"
# libstdc++ too: Python does not load it, and ASan must find the real __cxa_throw at start.
export LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libstdc++.so)"
# Python's own allocator would hide use-after-free of Python objects from ASan.
export PYTHONMALLOC=malloc
HALT=${LORIMET_SANITIZE_HALT:-0}
# detect_leaks=0: CPython and pybind11 keep interned objects and type data alive to the end by design.
# verify_asan_link_order=0: the runtime comes in through LD_PRELOAD, not the executable's link line.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:verify_asan_link_order=0:halt_on_error=$HALT:abort_on_error=$HALT:log_path=$LOGS/asan:suppressions=$ROOT/tools/sanitize-asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=$HALT:log_path=$LOGS/ubsan:suppressions=$ROOT/tools/sanitize-ubsan.supp}
export LORIMET_SANITIZED=1
# Instrumented frames are several times larger: a native walk down to the interpreter's recursion bound
# (a structure that contains itself) takes about 1-2 MB normally and more than the usual 8 MB here.
ulimit -s 65536 2>/dev/null || echo "== could not raise the stack limit to 64 MB: deep-nesting tests may crash"
if [ $# -eq 0 ]; then set -- tests; fi
echo "== reports go to $LOGS"
set +e
"$ROOT/.venv/bin/python" -m pytest -q -p no:cacheprovider "$@"
status=$?
set -e
unset LD_PRELOAD
reports=$(find "$LOGS" -type f | sort)
if [ -n "$reports" ]; then
  echo "== sanitizer reports ($(echo "$reports" | wc -l) processes):"
  for r in $reports; do
    echo "-- $r"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)|^    #[0-9] ' "$r" | head -12
  done
  exit 1
fi
echo "== no sanitizer report"
exit $status
