"""Rendering a figure of many points into its chart option dictionary, against the same dictionary
with the point rows made by numpy's own tolist (the fastest plain route to the same nested lists), as
written and with the cyclic collector paused around it (its strongest form). Both sides run on one
thread: the renderer starts none."""
import functools
import gc
import json
import os

import numpy as np

N = 10_000 if os.environ.get("LORIMET_BENCH_QUICK") else 1_000_000


@functools.cache
def points():
    return np.random.default_rng(0).normal(size=(N, 2))


class _Series:
    """A scatter series of the figure: its data is the numpy array itself."""

    def __init__(self, data):
        self.data = data

    def get_params(self):
        return {"type": "scatter", "data": self.data}

    def get_axis(self):
        return {"x": {"axis_type": "value", "lim": (-5.0, 5.0)}, "y": {"axis_type": "value", "lim": (-5.0, 5.0)}}


def _entry(paused):
    from lorimet.skorvi.plot.result import Figure

    data = points()
    fig = Figure(series=[_Series(data)])
    reference = fig.render()

    def rows():
        if not paused:
            return data.tolist()
        gc.disable()
        try:
            return data.tolist()
        finally:
            gc.enable()

    def baseline():
        out = dict(reference)
        out["series"] = [{"type": "scatter", "data": rows()}]
        return out

    how = "ndarray.tolist() with gc paused" if paused else "ndarray.tolist()"
    # "threads" makes the runner print the one-thread ratio too; the renderer starts no thread, so it is the same.
    return dict(ours=fig.render, baseline=baseline, equal=lambda a, b: a["series"] == b["series"], threads="1 (none started)",
                note=f"{N} points, baseline {how}")


def bench_render_points():
    return _entry(paused=False)


def bench_render_points_gc_paused():
    return _entry(paused=True)
