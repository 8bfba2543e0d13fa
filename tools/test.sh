#!/usr/bin/env bash
# Sets the machine up (see setup.sh), adds the peers that tests compare with, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
test_hash=$(cat requirements.txt requirements-test.txt | sha256sum | cut -d' ' -f1)
if [ "$(cat .venv/.requirements-test.sha256 2>/dev/null)" != "$test_hash" ]; then
  echo "== installing pinned test peers"
  .venv/bin/python -m pip install -q -c requirements.txt -r requirements-test.txt
  echo "$test_hash" > .venv/.requirements-test.sha256
fi
# Independent tests run in parallel processes (pytest-xdist), one per CPU this process may use and no more
# than the free memory carries (tools/test_workers.py); with one worker, or when the caller gives -n or
# -p no:xdist, pytest runs as it is told.
workers=$(.venv/bin/python tools/test_workers.py)
parallel=()
if [ "$workers" -gt 1 ] && ! printf '%s\n' "$@" | grep -qE '^(-n|--numprocesses|-pno:xdist|no:xdist)'; then
  parallel=(-n "$workers" --dist loadgroup)
fi
exec .venv/bin/python -m pytest -q -rs "${parallel[@]}" "$@"
