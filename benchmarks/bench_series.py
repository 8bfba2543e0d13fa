"""Axis information of 1,000,000-point scatter and line series given as numpy arrays, against auto_lim
on the column views (and tolist for the values a line's axes list)."""
import functools
import os

import numpy as np

N = 20_000 if os.environ.get("LORIMET_BENCH_QUICK") else 1_000_000


@functools.cache
def points() -> np.ndarray:
    rng = np.random.default_rng(7)
    return np.column_stack([rng.normal(size=N), rng.gamma(2.0, size=N)])


def scatter_reference(data):
    """What a skilled user would write for numeric columns: auto_lim on each column view."""
    from lorimet.skorvi.plot.utils import auto_lim

    out = {}
    for key, c in zip("xy", (0, 1)):
        lo, hi = auto_lim(data[:, c], round_num=4)
        out[key] = {"axis_type": "value", "lim": (lo, hi), "ignored": False}
    return out


def line_reference(data):
    from lorimet.skorvi.plot.utils import auto_lim

    x, y = data[:, 0], data[:, 1]
    lo, hi = auto_lim(x)
    out = {"x": {"axis_type": "value", "lim": (lo, hi), "data": x.tolist()}}
    lo, hi = auto_lim(y)
    out["y"] = {"axis_type": "value", "data": y.tolist(), "lim": (lo, hi)}
    return out


def bench_scatter_axis():
    from lorimet.skorvi.plot.series.scatter_trace import ScatterTrace

    s = ScatterTrace(data=points())
    return dict(ours=s.get_axis, baseline=lambda: scatter_reference(points()))


def bench_line_axis():
    from lorimet.skorvi.plot.series.line_trace import LineTrace

    s = LineTrace(data=points())
    return dict(ours=s.get_axis, baseline=lambda: line_reference(points()),
                note="both list every value of a value axis")
