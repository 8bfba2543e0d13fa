"""Chart functions and their calculations against the plain pandas / numpy / SciPy / pyecharts route:
box statistics per group, per-label histograms, the density map's kernel density, the row samplers and a
large scatter chart all the way to its JSON text."""
import functools
import json
import os

import numpy as np

# Input sizes of each part, (quick run, full run): box values, histogram values, density-map points,
# sampler rows, scatter points.
SIZES = ((20_000, 1_000_000), (200_000, 10_000_000), (100, 1_000), (20_000, 1_000_000), (10_000, 100_000))
N_BOX, N_HIST, N_KDE, N_ROWS, N_SCATTER = (pair[0 if os.environ.get("LORIMET_BENCH_QUICK") else 1] for pair in SIZES)


# ---- box statistics ---------------------------------------------------------------------------------

@functools.cache
def box_data():
    rng = np.random.default_rng(0)
    return rng.integers(0, 100, N_BOX), rng.normal(size=N_BOX)


def box_reference(g, v):
    """Five numbers per group with pandas: quartiles, median, and the whisker ends at the 1.5 x IQR fences."""
    import pandas as pd

    s = pd.Series(v).groupby(g)
    q = s.quantile([0.25, 0.5, 0.75]).unstack()
    ext = s.agg(["min", "max"])
    q1, med, q3 = q[0.25].to_numpy(), q[0.5].to_numpy(), q[0.75].to_numpy()
    iqr = q3 - q1
    lower = np.maximum(ext["min"].to_numpy(), q1 - 1.5 * iqr)
    upper = np.minimum(ext["max"].to_numpy(), q3 + 1.5 * iqr)
    return np.column_stack([lower, q1, med, q3, upper])


def bench_box_statistics():
    import lorimet.skorvi as sk
    from lorimet.skorvi.plot.utils import auto_round

    g, v = box_data()

    def ours():
        return np.array(sk.box_chart(x=g, y=v, orient="vertical", outliers=False).series[0].data)

    def equal(a, b):
        return a.shape == b.shape and np.allclose(a, auto_round(b, 4), rtol=1e-12, atol=0)

    return dict(ours=ours, baseline=lambda: box_reference(g, v), equal=equal,
                note="box_chart (whole figure) vs pandas groupby quantile + min/max; compared after display rounding")


# ---- per-label histograms ---------------------------------------------------------------------------

@functools.cache
def hist_data():
    rng = np.random.default_rng(1)
    return rng.normal(size=N_HIST), rng.integers(0, 10, N_HIST)


def bench_label_histograms():
    import lorimet.skorvi as sk

    x, lab = hist_data()

    def ours():
        fig = sk.histplot(x, label=lab, bins=10)
        return {int(s.name): np.array([h for _, h in s.data]) for s in fig.series}

    def baseline():
        lo, hi = x.min(), x.max()
        return {int(k): np.histogram(x[lab == k], bins=10, range=(lo, hi))[0].astype(float) for k in range(10)}

    def equal(a, b):
        return sorted(a) == sorted(b) and all(np.array_equal(a[k], b[k]) for k in a)

    return dict(ours=ours, baseline=baseline, equal=equal, threads="up to 8",
                note="histplot (whole figure: missing-value check, label coding, the bins of all values) vs numpy.histogram per label")


def bench_label_histograms_kernel():
    from lorimet.skorvi.calculation.utils import cal_hist_groups

    x, lab = hist_data()

    def baseline():
        # numpy.histogram's bins: equal edges over the range, each bin closed on the left, the last on both sides
        edges = np.linspace(x.min(), x.max(), 11)
        b = np.minimum(np.searchsorted(edges, x, side="right") - 1, 9)
        return np.bincount(lab * 10 + b, minlength=100).reshape(10, 10)

    return dict(ours=lambda: cal_hist_groups(x, lab, 10, bins=10, range=[x.min(), x.max()])[0], baseline=baseline, threads="up to 8",
                note="the counts alone: one pass over values and label codes vs searchsorted on the edges + bincount of the cell code "
                     "(numpy.histogram per label: about twice the baseline's time)")


# ---- density map kernel density ---------------------------------------------------------------------

@functools.cache
def kde_data():
    rng = np.random.default_rng(2)
    x, y = rng.normal(size=N_KDE), rng.normal(size=N_KDE) * 2 + 0.5 * rng.normal(size=N_KDE)
    X, Y = np.mgrid[x.min():x.max():200j, y.min():y.max():200j]
    return np.vstack([x, y]), np.vstack([X.ravel(), Y.ravel()])


def _kde_entry(jobs, note, threads=None):
    from scipy.stats import gaussian_kde

    from lorimet.skorvi.calculation.utils import kde_evaluate

    values, grid = kde_data()
    return dict(ours=lambda: kde_evaluate(values, grid, n_jobs=jobs), baseline=lambda: gaussian_kde(values)(grid),
                equal=lambda a, b: np.allclose(a, b, rtol=1e-9, atol=0), note=note, threads=threads)


def bench_density_map_kde():
    return _kde_entry(None, f"40,000 grid points x {N_KDE} samples", threads=f"one per core ({os.cpu_count()})")


def bench_density_map_kde_one_thread():
    return _kde_entry(1, "the same on one thread")


# ---- row samplers -----------------------------------------------------------------------------------

@functools.cache
def rows():
    return np.random.default_rng(3).normal(size=(N_ROWS, 10))


def tail_rows(data, drawn, keys=None):
    """Rows beyond the drawn range of each key column, every step-th from each extreme inward (the extreme
    first), the lower side first, column after column, no row twice (step = rows / drawn rows)."""
    n = len(data)
    step = max(1.0, n / len(drawn))
    block = data if keys is None else data[:, keys]
    lo, hi = np.nanmin(block[drawn], 0), np.nanmax(block[drawn], 0)
    below, above = block < lo, block > hi  # one pass for all key columns
    taken = np.zeros(n, bool)
    taken[drawn] = True
    out = []
    for j in range(block.shape[1]):
        for mask, sign in ((below[:, j], 1.0), (above[:, j], -1.0)):
            rows = np.flatnonzero(mask)
            rows = rows[np.argsort(sign * block[rows, j], kind="stable")]  # ties stay in row order
            rows = rows[np.arange(0, len(rows), step).astype(np.int64)]
            rows = rows[~taken[rows]]
            taken[rows] = True
            out.append(rows)
    return np.concatenate(out)


def stratified_reference(data, ratio=0.1, sample_max=500, bins=50):
    n = data.shape[0]
    keys = data[:, [0, 1]]
    order = np.argsort(keys[:, 0], kind="stable")
    bin_size = int(n / bins)
    k = max(int(min(int(n * ratio), sample_max) / bins), 1)
    picks = []
    for i in range(bins):
        start, end = i * bin_size, (n if i == bins - 1 else (i + 1) * bin_size)
        block = order[start:end]
        block = block[np.argsort(keys[block, 1], kind="stable")]
        order[start:end] = block
        h = int(int((end - start) / k) / 2)
        picks.append(block[(2 * np.arange(k) + 1) * h])
    picks = np.concatenate(picks)
    # the tail rows join their bins: everything in the order of bins, each bin ascending in the second key
    rank = np.empty(n, np.int64)
    rank[order] = np.arange(n)
    chosen = np.concatenate([picks, tail_rows(data, picks, [0, 1])])
    return data[chosen[np.argsort(rank[chosen])]]


def bench_rosenblatt_sampler():
    from lorimet.skorvi.calculation.sampler import RosenblattSubsampler

    data = rows()
    # A fresh sampler each time: no cached choice is reused.
    return dict(ours=lambda: RosenblattSubsampler(0.1, 100, 500, 50, 0).sample(data), baseline=lambda: stratified_reference(data),
                threads="up to 8", note="stratified choice, 50 bins, 500 rows, and the tails of both key columns")


def bench_random_sampler():
    from lorimet.skorvi.calculation.sampler import RandomSampler

    data = rows()

    def baseline():
        drawn = np.random.RandomState(0).choice(data.shape[0], 500, replace=False)
        return data[np.concatenate([drawn, tail_rows(data, drawn)])]

    return dict(ours=lambda: RandomSampler(0.1, 100, 500, 0).sample(data), baseline=baseline, threads="up to 8",
                note="seeded choice of 500 rows, and the tails of all 10 columns")


# ---- a large scatter chart to its JSON text ---------------------------------------------------------

@functools.cache
def scatter_points():
    rng = np.random.default_rng(4)
    return rng.normal(size=N_SCATTER), rng.normal(size=N_SCATTER)


def bench_scatter_to_json():
    from pyecharts.charts import Scatter
    from pyecharts.charts.base import default

    import lorimet.skorvi as sk
    from lorimet.skorvi.render.utils import option_text

    x, y = scatter_points()

    def ours():
        return option_text(sk.scatter_chart(x, y).render())

    def baseline():
        chart = Scatter().add_xaxis(x.tolist()).add_yaxis("", y.tolist())
        return json.dumps(chart.get_options(), separators=(",", ":"), default=default)

    def equal(a, b):
        pa = json.loads(a)["series"][0]["data"]
        pb = json.loads(b)["series"][0]["data"]
        return len(pa) == len(pb) and np.allclose(np.array(pa, dtype=float), np.array(pb, dtype=float), rtol=0, atol=0)

    return dict(ours=ours, baseline=baseline, equal=equal,
                note=f"{N_SCATTER:,} points: scatter_chart + render + option_text vs pyecharts Scatter from lists + "
                     "get_options + compact json.dumps (goal <= 0.5)")
