"""Side-by-side benchmarks: ours against a baseline, in one process, with a ratio per entry.

Usage:
    .venv/bin/python benchmarks/run.py                 # every entry of every benchmarks/bench_*.py
    .venv/bin/python benchmarks/run.py checks render   # only the areas bench_checks.py, bench_render.py
    .venv/bin/python benchmarks/run.py -k nan          # only entries whose name contains "nan"
    .venv/bin/python benchmarks/run.py --repeat 7 --quick

An area is a module benchmarks/bench_<area>.py. Its entries are its module-level functions named
bench_<entry>; each is called once (set-up time is not measured) and returns a dict:

    ours       zero-argument callable: our implementation           (required)
    baseline   zero-argument callable: the reference to beat         (required)
    equal      callable(ours_result, baseline_result) -> bool        (optional; default: same() below)
    note       short text printed beside the entry                   (optional)
    threads    how many threads ours may use, e.g. "up to 8"         (optional; then both sides are also
               timed on one thread and the one-thread ratio is printed beside)

Each side runs once to warm up and to produce the results that are compared, then --repeat times,
alternating (ours, baseline, ours, ...), so that drift in the machine's load hits both sides alike; the
median time of each side is reported, with ratio = ours / baseline (below 1: ours faster).

"1-thr" is the ratio with both sides on one thread: LORIMET_NUM_THREADS=1 for our kernels and the
BLAS/OpenMP pools capped at one thread (threadpoolctl; without it, the entry runs in a child interpreter
started with the pools' environment variables set to 1). Those runs are interleaved with the others, and
their results are checked equal too. "all/1" is our own time with all threads over our time on one thread
(below 1: the threads gain; above 1: they cost more than they save).

Results that differ are reported at once on stderr and again in a summary at the end; the exit status is
1 when any entry's results differ or an entry fails, else 0.
"""
from __future__ import annotations

import argparse
import contextlib
import gc
import importlib.util
import json
import math
import os
import statistics
import subprocess
import sys
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

# The variables thread pools read when they start: what a child interpreter gets when threadpoolctl is absent.
ONE_THREAD_ENV = ("LORIMET_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
                  "BLIS_NUM_THREADS", "VECLIB_MAXIMUM_THREADS", "NUMEXPR_NUM_THREADS")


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


def have_threadpoolctl() -> bool:
    return importlib.util.find_spec("threadpoolctl") is not None


@contextlib.contextmanager
def one_thread_everywhere():
    """Our kernels (LORIMET_NUM_THREADS) and every BLAS/OpenMP pool loaded in this process on one thread."""
    from threadpoolctl import threadpool_limits

    saved = os.environ.get("LORIMET_NUM_THREADS")
    os.environ["LORIMET_NUM_THREADS"] = "1"
    try:
        with threadpool_limits(limits=1):
            yield
    finally:
        if saved is None:
            del os.environ["LORIMET_NUM_THREADS"]
        else:
            os.environ["LORIMET_NUM_THREADS"] = saved


def timed(fn) -> float:
    gc.collect()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def median_ratio(t_ours: list[float], t_base: list[float]) -> tuple[float, float, float]:
    mo, mb = statistics.median(t_ours), statistics.median(t_base)
    return mo, mb, (mo / mb if mb > 0 else math.inf)


def run_entry(entry: dict, repeat: int, pinned=None) -> dict:
    """Time one entry (what its bench_ function returned): ours and the baseline alternately; with `pinned`
    (a context manager factory that puts both sides on one thread), each round also times both under it."""
    ours, base = entry["ours"], entry["baseline"]
    equal = entry.get("equal", same)
    differs = []
    r_ours, r_base = ours(), base()  # warm-up, and the results that are compared
    if not equal(r_ours, r_base):
        differs.append("all threads")
    del r_ours, r_base
    if pinned is not None:
        with pinned():
            r_ours, r_base = ours(), base()
        if not equal(r_ours, r_base):
            differs.append("one thread")
        del r_ours, r_base

    t_ours, t_base, t_ours1, t_base1 = [], [], [], []
    for _ in range(repeat):  # interleaved: drift in the machine's load hits every side alike
        t_ours.append(timed(ours))
        t_base.append(timed(base))
        if pinned is not None:
            with pinned():
                t_ours1.append(timed(ours))
                t_base1.append(timed(base))
    mo, mb, ratio = median_ratio(t_ours, t_base)
    mo1 = statistics.median(t_ours1) if pinned is not None else None
    return dict(ours=mo, baseline=mb, ratio=ratio, one=median_ratio(t_ours1, t_base1)[2] if pinned else None,
                own=mo / mo1 if mo1 else None, equal=not differs, differs=differs, note=entry.get("note", ""),
                threads=entry.get("threads"))


def run_child(area: str, name: str, repeat: int) -> dict:
    """The one-thread part of an entry in a child interpreter whose thread pools start with one thread."""
    env = dict(os.environ, **{k: "1" for k in ONE_THREAD_ENV})
    cmd = [sys.executable, str(Path(__file__).resolve()), area, "--child", name, "--repeat", str(repeat)]
    proc = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if proc.returncode != 0 or not proc.stdout.strip():
        raise RuntimeError(f"one-thread child of {area}.{name} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def measure(area: str, name: str, fn, repeat: int) -> dict:
    entry = fn()  # set-up, not timed
    in_process = bool(entry.get("threads")) and have_threadpoolctl()
    r = run_entry(entry, repeat, one_thread_everywhere if in_process else None)
    if entry.get("threads") and not in_process:
        del entry
        child = run_child(area, name, repeat)
        r["one"] = child["ratio"]
        r["own"] = r["ours"] / child["ours"] if child.get("ours") else None
        if not child["equal"]:
            r["equal"] = False
            r["differs"].append("one thread")
    return r


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description="Time ours against a baseline; print a ratio per entry.")
    p.add_argument("areas", nargs="*", help="areas to run (bench_<area>.py); default: all")
    p.add_argument("-k", dest="pattern", default="", help="only entries whose name contains this text")
    p.add_argument("--repeat", type=int, default=5, help="timed runs per side (the median is kept); default 5")
    p.add_argument("--quick", action="store_true",
                   help="ask the areas for small inputs (sets LORIMET_BENCH_QUICK=1)")
    p.add_argument("--child", default="", help=argparse.SUPPRESS)  # one entry, this process on one thread
    args = p.parse_args(argv)
    if args.quick:
        os.environ["LORIMET_BENCH_QUICK"] = "1"
    repeat = max(1, args.repeat)

    if args.child:
        (area, mod), = discover(args.areas)
        r = run_entry(getattr(mod, args.child)(), repeat)
        print(json.dumps(dict(ratio=r["ratio"], ours=r["ours"], equal=r["equal"])))
        return 0

    failed, differ = [], []
    print(f"{'entry':<40} {'ours ms':>10} {'base ms':>10} {'ratio':>7} {'1-thr':>6} {'all/1':>6}  equal   "
          f"(medians of {repeat} interleaved runs)")
    for area, mod in discover(args.areas):
        names = [n for n in vars(mod) if n.startswith("bench_") and callable(getattr(mod, n))]
        for name in names:
            label = f"{area}.{name[len('bench_'):]}"
            if args.pattern and args.pattern not in label:
                continue
            try:
                r = measure(area, name, getattr(mod, name), repeat)
            except Exception:
                failed.append(label)
                print(f"{label:<40} FAILED", flush=True)
                traceback.print_exc()
                continue
            if not r["equal"]:
                differ.append(label)
                print(f"RESULTS DIFFER: {label}: ours and the baseline disagree ({', '.join(r['differs'])})",
                      file=sys.stderr, flush=True)
            note = r["note"]
            if r["threads"]:
                note = f"threads: {r['threads']}" + (f"; {note}" if note else "")
            one = f"{r['one']:>6.2f}" if r["one"] is not None else f"{'-':>6}"
            own = f"{r['own']:>6.2f}" if r.get("own") is not None else f"{'-':>6}"
            print(f"{label:<40} {r['ours'] * 1e3:>10.2f} {r['baseline'] * 1e3:>10.2f} {r['ratio']:>7.2f} {one} {own}  "
                  f"{'yes' if r['equal'] else 'NO '}{'  ' + note if note else ''}", flush=True)
    if differ or failed:
        print("", file=sys.stderr)
        for label in differ:
            print(f"FAILED: {label}: results differ", file=sys.stderr)
        for label in failed:
            print(f"FAILED: {label}: raised (traceback above)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
