"""The model test panel's shift display: PSI of every model input between a test's two sample groups.

- psi_shift: DistributionShift.distribution_shift on a 1,000,000-row data set of 20 features, the worst tenth
  of the rows against the rest (the drift test's native PSI on the pooled value codes, the clickable bar chart
  and a density chart per feature, drawn from 2,000 rows a sample), against the plain numpy form of the same
  index: np.unique codes of the pooled column, the first group's equal-width edges and np.histogram of each
  group, per feature. The distances are checked equal.
"""
import functools

import numpy as np
import pandas as pd

from benchmarks.common import sized

N = sized(20_000, 1_000_000)
P = 20


@functools.cache
def shift_data():
    from lorimet.data.tabular_dataset import TabularDataSet

    rng = np.random.default_rng(30)
    cols = {f"x{j}": (rng.normal(0.1 * j, 1, N) if j % 2 else rng.integers(0, 60, N).astype(float)) for j in range(P)}
    cols["y"] = rng.normal(size=N)
    ds = TabularDataSet(name="shift")
    ds.load_dataframe(pd.DataFrame(cols))
    for j in range(P):
        ds.set_feature_type(f"x{j}", "numerical")
    ds.set_target("y")
    worst = rng.permutation(N)
    k = N // 10
    info = {"dataset1": "main", "dataset2": "main", "sample_idx1": worst[:k].tolist(), "sample_idx2": worst[k:].tolist(),
            "name1": "Worst", "name2": "Remaining"}
    return ds, info


def _numpy_psi(cx, cy, bins=10):
    _, inv = np.unique(np.concatenate([cx, cy]), return_inverse=True)
    ex, ac = inv[: len(cx)], inv[len(cx):]
    lo, hi = ex.min(), ex.max()
    edges = np.arange(bins + 1) / bins * 100 / (100 / (hi - lo)) + lo
    e = np.histogram(np.clip(ex, edges[0], edges[-1]), edges)[0] / len(ex)
    a = np.histogram(np.clip(ac, edges[0], edges[-1]), edges)[0] / len(ac)
    e, a = np.where(e == 0, 1e-4, e), np.where(a == 0, 1e-4, a)
    return float(np.sum((e - a) * np.log(e / a)))


class _Suite:
    def __init__(self, ds):
        self.ds = ds

    def get_dataset(self):
        return self.ds


def bench_psi_shift():
    from lorimet.dashboard.utils.distribution_shift import DistributionShift

    ds, info = shift_data()
    names = [f"x{j}" for j in range(P)]
    first, second = np.asarray(info["sample_idx1"]), np.asarray(info["sample_idx2"])

    def ours():
        d = DistributionShift(_Suite(ds)).distribution_shift(data_info=info, distance_metric="PSI", link_id="L",
                                                             additional_info={"canvas_size": (500, 400), "link_id": "L"},
                                                             canvas_size=(500, 400))
        return {f: d.value["distance"][f] for f in d.value["features"]}

    def baseline():
        M = ds.data[names].to_numpy()
        scores = [_numpy_psi(M[first, j], M[second, j]) for j in range(P)]
        order = sorted(range(P), key=lambda j: -scores[j])
        return {names[j]: scores[j] for j in order}

    def equal(a, b):
        return list(a) == list(b) and np.allclose(list(a.values()), list(b.values()), rtol=1e-12, atol=1e-15)

    return dict(ours=ours, baseline=baseline, equal=equal, threads="up to 8",
                note=f"{P} features x {N:,} rows, worst tenth against the rest; ours also draws the bars and {P} density "
                     "charts; baseline: np.unique codes + np.histogram per feature")
