"""What the benchmark areas share: the quick-input switch, the repository on the import path, and one-thread
wrappers for baselines (and models) whose libraries would otherwise use every core.

    from benchmarks.common import QUICK, sized, one_thread

run.py puts the repository root on sys.path before it loads an area, so this import works from any area.
"""
from __future__ import annotations

import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

QUICK = bool(os.environ.get("LORIMET_BENCH_QUICK"))


def sized(quick, full):
    """The input size of an entry: small under --quick (smoke runs), the measured size otherwise."""
    return quick if QUICK else full


def one_thread(fn, limits=1):
    """fn run with BLAS/OpenMP pools capped (threadpoolctl), so a baseline and ours compare on equal threads.

    limits=None leaves the pools as they are, for entries that time both ways."""
    from threadpoolctl import threadpool_limits

    def run():
        if limits is None:
            return fn()
        with threadpool_limits(limits=limits):
            return fn()

    return run
