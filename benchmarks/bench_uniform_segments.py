"""Uniform segments of every feature: the slicing accuracy test over all ten features of 1,000,000 rows
(ten equal-width bins each, MSE per segment) against pandas cutting each feature with `pd.cut` and scoring
the bins with one `groupby` per feature. Both sides take the same stored predictions (the model call is
not timed on either side); segment scores and sizes are checked equal. Ours also builds every feature's
segment records (row positions), its table and its chart, which the baseline does not.
"""
import functools

import numpy as np
import pandas as pd

from benchmarks.common import sized

N = sized(20_000, 1_000_000)
P = 10
BINS = 10


class _Data:
    def __init__(self, X, y):
        from lorimet.utils.constants import NUMERICAL, REGRESSION

        self.X, self.y = X, y
        self.feature_names = [f"x{i}" for i in range(X.shape[1])]
        self.feature_types = [NUMERICAL] * X.shape[1]
        self.task_type = REGRESSION
        self.name, self.target_feature_name = "bench", "y"

    def get_X_y_data(self, dataset="test"):
        return self.X, self.y, None


class _Stored:
    """A fitted model whose predictions were made beforehand."""

    name = "stored"
    fitted_ = True

    def __init__(self, pred):
        self.pred = pred

    def fit(self, X, y):
        return self

    def predict(self, X):
        return self.pred


@functools.cache
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N, P))
    y = X @ rng.normal(size=P) + np.sin(3 * X[:, 0]) + 0.3 * rng.normal(size=N)
    pred = X @ rng.normal(size=P) * 0.9
    return X, y, pred


def _ours(X, y, pred):
    from lorimet.factsheet.diagnose.slicing_accuracy import SlicingAccuracy

    test = SlicingAccuracy(_Data(X, y), _Stored(pred))
    r = test.run([[f"x{j}"] for j in range(P)], metric="MSE", method="uniform", bins=BINS)
    return {recs[0]["Feature"]: (np.array([rec["MSE"] for rec in recs]), np.array([rec["Size"] for rec in recs])) for recs in r.value}


def _baseline(X, y, pred):
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(P)])
    err = pd.Series((y - pred) ** 2)
    out = {}
    for f in frame.columns:
        x = frame[f]
        edges = np.linspace(x.min(), x.max(), BINS + 1)
        edges[-1] = np.nextafter(edges[-1], np.inf)   # the last bin holds the maximum
        codes = pd.cut(x, edges, right=False, labels=False)
        g = err.groupby(codes).agg(["mean", "size"]).reindex(range(BINS))
        out[f] = (g["mean"].to_numpy(), g["size"].fillna(0).to_numpy().astype(int))
    return out


def _same(a, b):
    return a.keys() == b.keys() and all(np.allclose(a[k][0], b[k][0], rtol=1e-9, equal_nan=True) and
                                        np.array_equal(a[k][1], b[k][1]) for k in a)


def bench_uniform_segments_every_feature():
    X, y, pred = data()
    return dict(ours=lambda: _ours(X, y, pred), baseline=lambda: _baseline(X, y, pred), equal=_same,
                threads="up to 8 (row bucketing)",
                note=f"{N:,} rows x {P} features, {BINS} bins each; ours also keeps row positions, table and charts")
