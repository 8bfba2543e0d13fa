#!/usr/bin/env bash
# Sets up a machine for lorimet: Python 3.12 virtual environment with the pinned dependencies,
# system tools (ccache, Chromium for chart-page tests), the chart library files, the checkout on the
# environment's import path and an in-place build of every extension module. Safe to run again: each
# step skips what is already done.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

find_python() {
  local c
  for c in "${LORIMET_PYTHON:-}" "$HOME/.pyenv/versions/3.12.1/bin/python3.12" \
           $(ls -d "$HOME"/.pyenv/versions/3.12.*/bin/python3.12 2>/dev/null) \
           "$(command -v python3.12 || true)"; do
    if [ -n "$c" ] && [ -x "$c" ] && "$c" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))'; then
      echo "$c"; return 0
    fi
  done
  return 1
}

if [ ! -x .venv/bin/python ]; then
  PY=$(find_python) || { echo "error: lorimet needs Python 3.12 (pyenv 3.12.x or python3.12 on PATH); none found" >&2; exit 1; }
  echo "== creating .venv with $PY"
  "$PY" -m venv .venv
  .venv/bin/python -m pip install -q --upgrade "pip==24.3.1"
fi

req_hash=$(sha256sum requirements.txt | cut -d' ' -f1)
if [ "$(cat .venv/.requirements.sha256 2>/dev/null)" != "$req_hash" ]; then
  echo "== installing pinned Python dependencies"
  .venv/bin/python -m pip install -q -r requirements.txt
  echo "$req_hash" > .venv/.requirements.sha256
fi

# The checkout on the environment's import path (a path file in its site-packages), so that a kernel or
# script started from any folder imports the built package; a `pip install .` into the environment
# comes first on the path and is used instead.
site=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
if [ "$(cat "$site/lorimet-checkout.pth" 2>/dev/null)" != "$ROOT" ]; then
  echo "== making the checkout importable from .venv ($site/lorimet-checkout.pth)"
  echo "$ROOT" > "$site/lorimet-checkout.pth"
fi

need_apt=()
command -v ccache >/dev/null || need_apt+=(ccache)
[ -x /usr/bin/chromium ] || need_apt+=(chromium)
if [ ${#need_apt[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing system packages: ${need_apt[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}" >/dev/null
  else
    echo "warning: missing ${need_apt[*]} (not root or no apt-get); builds run without ccache, browser tests are skipped" >&2
  fi
fi

if [ ! -f frontend/node_modules/echarts/dist/echarts.min.js ]; then
  echo "== installing pinned chart library files"
  (cd frontend && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi

echo "== building extension modules"
bash tools/build.sh
