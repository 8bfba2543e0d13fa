"""Axis information of 1,000,000-point scatter and line series given as numpy arrays, against the plain
numpy route (object table, each column re-typed from its list)."""
import functools
import os

import numpy as np

N = 20_000 if os.environ.get("LORIMET_BENCH_QUICK") else 1_000_000


@functools.cache
def points() -> np.ndarray:
    rng = np.random.default_rng(7)
    return np.column_stack([rng.normal(size=N), rng.gamma(2.0, size=N)])


def columns(data):
    table = np.array(data, dtype=object)
    if len(table.shape) == 1:
        table = table.reshape(1, -1)
    return [np.array(table[:, c].tolist()) for c in (0, 1)]


def scatter_reference(data):
    from lorimet.skorvi.plot.utils import auto_lim

    out = {}
    for key, col in zip("xy", columns(data)):
        if col.dtype.type is np.str_:
            out[key] = {"axis_type": "category", "data": np.unique(col).tolist(), "ignored": False}
        else:
            lo, hi = auto_lim(col, round_num=4)
            out[key] = {"axis_type": "value", "lim": (lo, hi), "ignored": False}
    return out


def line_reference(data):
    from lorimet.skorvi.plot.utils import auto_lim

    x, y = columns(data)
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
