"""Side-by-side benchmarks: ours against a baseline, in one process, with a ratio per entry.

Usage:
    .venv/bin/python benchmarks/run.py                 # every entry of every benchmarks/bench_*.py
    .venv/bin/python benchmarks/run.py checks render   # only the areas bench_checks.py, bench_render.py
    .venv/bin/python benchmarks/run.py -k nan          # only entries whose name contains "nan"
    .venv/bin/python benchmarks/run.py --repeat 3 --quick

An area is a module benchmarks/bench_<area>.py. Its entries are its module-level functions named
bench_<entry>; each is called once (set-up time is not measured) and returns a dict:

    ours       zero-argument callable: our implementation           (required)
    baseline   zero-argument callable: the reference to beat         (required)
    equal      callable(ours_result, baseline_result) -> bool        (optional; default: same() below)
    note       short text printed beside the entry                   (optional)
    threads    how many threads ours may use, e.g. "up to 8"         (optional; then ours is also timed
               with LORIMET_NUM_THREADS=1 and the one-thread ratio is printed beside)

Each side runs once to warm up and to produce the results that are compared, then --repeat times,
alternating; the best time of each side is reported, with ratio = ours / baseline (below 1: ours faster).
Entries whose native code uses several threads say so, and "1-thr" is the ratio with ours on one thread.
The exit status is 1 when any entry's results differ or an entry fails, else 0.
"""
from __future__ import annotations

import argparse
import gc
import importlib.util
import math
import os
import sys
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))


def same(a, b) -> bool:
    """Strict equality for the result types benchmarks return: frames, series, arrays, containers, scalars."""
    import numpy as np
    import pandas as pd

    for kind, assert_equal in ((pd.DataFrame, pd.testing.assert_frame_equal),
                               (pd.Series, pd.testing.assert_series_equal)):
        if isinstance(a, kind) or isinstance(b, kind):
            if not (isinstance(a, kind) and isinstance(b, kind)):
                return False
            try:
                assert_equal(a, b, check_exact=True)
            except AssertionError:
                return False
            return True
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        if not (isinstance(a, np.ndarray) and isinstance(b, np.ndarray)):
            return False
        if a.dtype != b.dtype or a.shape != b.shape:
            return False
        try:
            return bool(np.array_equal(a, b, equal_nan=a.dtype.kind in "fc"))
        except TypeError:
            return bool(np.array_equal(a, b))
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return type(a) is type(b) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    try:
        return bool(a == b)
    except Exception:
        return False


def discover(areas: list[str]) -> list[tuple[str, object]]:
    """Import benchmarks/bench_<area>.py modules (all, or the named areas), in name order."""
    mods = []
    for path in sorted(HERE.glob("bench_*.py")):
        area = path.stem[len("bench_"):]
        if areas and area not in areas:
            continue
        found = importlib.util.spec_from_file_location(f"lorimet_bench_{area}", path)
        mod = importlib.util.module_from_spec(found)
        sys.modules[found.name] = mod
        found.loader.exec_module(mod)
        mods.append((area, mod))
    missing = set(areas) - {a for a, _ in mods}
    if missing:
        raise SystemExit(f"no benchmark area named: {', '.join(sorted(missing))}")
    return mods


def best_of(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def run_entry(fn, repeat: int) -> dict:
    entry = fn()
    ours, base = entry["ours"], entry["baseline"]
    equal = entry.get("equal", same)
    r_ours, r_base = ours(), base()  # warm-up, and the results that are compared
    ok = bool(equal(r_ours, r_base))
    del r_ours, r_base
    t_ours = t_base = math.inf
    for _ in range(repeat):  # alternate so that drift in machine load hits both sides alike
        t_ours = min(t_ours, best_of(ours, 1))
        t_base = min(t_base, best_of(base, 1))
    t_one = None
    if entry.get("threads"):
        saved = os.environ.get("LORIMET_NUM_THREADS")
        os.environ["LORIMET_NUM_THREADS"] = "1"
        try:
            t_one = min(best_of(ours, 1) for _ in range(repeat))
        finally:
            if saved is None:
                del os.environ["LORIMET_NUM_THREADS"]
            else:
                os.environ["LORIMET_NUM_THREADS"] = saved
    note = entry.get("note", "")
    if entry.get("threads"):
        note = f"threads: {entry['threads']}" + (f"; {note}" if note else "")
    return dict(ours=t_ours, baseline=t_base, ratio=t_ours / t_base if t_base > 0 else math.inf,
                one=(t_one / t_base if t_base > 0 else math.inf) if t_one is not None else None,
                equal=ok, note=note)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description="Time ours against a baseline; print a ratio per entry.")
    p.add_argument("areas", nargs="*", help="areas to run (bench_<area>.py); default: all")
    p.add_argument("-k", dest="pattern", default="", help="only entries whose name contains this text")
    p.add_argument("--repeat", type=int, default=5, help="timed runs per side (best is kept); default 5")
    p.add_argument("--quick", action="store_true",
                   help="ask the areas for small inputs (sets LORIMET_BENCH_QUICK=1)")
    args = p.parse_args(argv)
    if args.quick:
        os.environ["LORIMET_BENCH_QUICK"] = "1"

    failed = 0
    print(f"{'entry':<40} {'ours ms':>10} {'base ms':>10} {'ratio':>7} {'1-thr':>6}  equal")
    for area, mod in discover(args.areas):
        names = [n for n in vars(mod) if n.startswith("bench_") and callable(getattr(mod, n))]
        for name in names:
            label = f"{area}.{name[len('bench_'):]}"
            if args.pattern and args.pattern not in label:
                continue
            try:
                r = run_entry(getattr(mod, name), max(1, args.repeat))
            except Exception:
                failed += 1
                print(f"{label:<40} FAILED")
                traceback.print_exc()
                continue
            failed += not r["equal"]
            one = f"{r['one']:>6.2f}" if r["one"] is not None else f"{'-':>6}"
            print(f"{label:<40} {r['ours'] * 1e3:>10.2f} {r['baseline'] * 1e3:>10.2f} {r['ratio']:>7.2f} {one}  "
                  f"{'yes' if r['equal'] else 'NO'}{'  ' + r['note'] if r['note'] else ''}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
