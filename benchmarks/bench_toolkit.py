"""Test toolkit: segment scoring, distribution distances, energy distance and fairness metrics against
pandas + scikit-learn, SciPy, fairlearn and Evidently. All single-threaded on both sides."""
import functools
import warnings

import numpy as np
import pandas as pd

from benchmarks.common import sized

N = sized(20_000, 1_000_000)
N_FEATURES = sized(5, 20)
N_ENERGY = sized(2_000, 20_000)


@functools.cache
def scored():
    rng = np.random.default_rng(7)
    x1 = rng.uniform(0, 10, N)
    x2 = rng.uniform(0, 10, N)
    y = (rng.uniform(size=N) < 1 / (1 + np.exp(-(x1 - 5)))).astype(float)
    p = np.round(np.clip(0.5 * y + rng.uniform(0, 0.5, N), 0, 1), 3)
    w = rng.uniform(0.5, 2.0, N)
    return np.column_stack([x1, x2]), y, p, w


class _FakeDS:
    feature_names = ["x1", "x2"]
    feature_types = ["numerical", "numerical"]


def _engine():
    from lorimet.factsheet.utils.slicing_core import SlicingTestBase

    class Engine(SlicingTestBase):
        # Scoring only: the charts are not part of what the baselines compute.
        _visualize_1D_numerical = staticmethod(lambda **kw: None)
        _visualize_2D = staticmethod(lambda **kw: None)

    t = Engine(_FakeDS(), None)
    t.name = "bench"
    return t


def _segments(metric, features, bins):
    from lorimet.factsheet.utils.slicing_core import _metric_score_func

    X, y, p, w = scored()
    t = _engine()
    f = _metric_score_func(metric)

    def ours():
        res = t._run(X=X, dataset="main", features=features, bins_dict=bins, metric=metric, threshold=None, score_sign=1,
                     score_func=f, y=y, prediction=p, sample_weight=w)[0]
        return np.array([r[metric] for r in res])
    return ours


def _codes(bins_list):
    X = scored()[0]
    c = np.digitize(X[:, 0], bins_list[0][1:-1])
    if len(bins_list) == 1:
        return c, len(bins_list[0]) - 1
    c2 = np.digitize(X[:, 1], bins_list[1][1:-1])
    return c * (len(bins_list[1]) - 1) + c2, (len(bins_list[0]) - 1) * (len(bins_list[1]) - 1)


def _groupby_sklearn(metric_fn, bins_list):
    from sklearn import metrics

    X, y, p, w = scored()
    fn = getattr(metrics, metric_fn)

    def baseline():
        codes, k = _codes(bins_list)
        df = pd.DataFrame({"c": codes, "y": y, "p": p, "w": w})
        out = np.full(k, np.nan)
        for c, g in df.groupby("c", sort=True):
            try:
                out[c] = fn(g["y"].to_numpy(), g["p"].to_numpy(), sample_weight=g["w"].to_numpy())
            except ValueError:
                pass
        return out
    return baseline


def _metricframe(metric_fn, bins_list):
    from fairlearn.metrics import MetricFrame
    from sklearn import metrics

    X, y, p, w = scored()
    raw = getattr(metrics, metric_fn)

    def fn(*args, **kw):
        try:
            return raw(*args, **kw)
        except ValueError:  # a cell with one class only
            return np.nan

    def baseline():
        codes, k = _codes(bins_list)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            mf = MetricFrame(metrics=fn, y_true=y, y_pred=p, sensitive_features=codes, sample_params={"sample_weight": w})
        out = np.full(k, np.nan)
        by = mf.by_group
        out[by.index.to_numpy()] = by.to_numpy(dtype=float)
        return out
    return baseline


def _close(a, b):
    return np.allclose(a, b, rtol=1e-9, atol=1e-12, equal_nan=True)


ONE = [list(np.linspace(0, 10, 11))]
GRID = [list(np.linspace(0, 10, 51)), list(np.linspace(0, 10, 51))]


def bench_segments_1d_mse_vs_groupby():
    return dict(ours=_segments("MSE", ["x1"], {"x1": ONE[0]}), baseline=_groupby_sklearn("mean_squared_error", ONE), equal=_close,
                note="10 bins, weighted MSE; pandas groupby + sklearn per segment")


def bench_segments_1d_auc_vs_groupby():
    return dict(ours=_segments("AUC", ["x1"], {"x1": ONE[0]}), baseline=_groupby_sklearn("roc_auc_score", ONE), equal=_close,
                note="10 bins, weighted AUC")


def bench_segments_1d_auc_vs_metricframe():
    return dict(ours=_segments("AUC", ["x1"], {"x1": ONE[0]}), baseline=_metricframe("roc_auc_score", ONE), equal=_close,
                note="10 bins, weighted AUC; fairlearn MetricFrame")


def bench_segments_2d_mse_vs_groupby():
    return dict(ours=_segments("MSE", ["x1", "x2"], {"x1": GRID[0], "x2": GRID[1]}),
                baseline=_groupby_sklearn("mean_squared_error", GRID), equal=_close, note="50 x 50 grid, weighted MSE")


def bench_segments_2d_auc_vs_metricframe():
    return dict(ours=_segments("AUC", ["x1", "x2"], {"x1": GRID[0], "x2": GRID[1]}),
                baseline=_metricframe("roc_auc_score", GRID), equal=_close, note="50 x 50 grid, weighted AUC; fairlearn MetricFrame")


@functools.cache
def two_samples():
    rng = np.random.default_rng(11)
    X = np.round(rng.normal(size=(N, N_FEATURES)), 3)
    Y = np.round(rng.normal(0.05, 1.1, size=(N, N_FEATURES)), 3)
    return X, Y


def _ours_distance(metric):
    from lorimet.factsheet.utils.distance_measures import _calculate_distance_metric

    X, Y = two_samples()
    return lambda: np.array([_calculate_distance_metric(X[:, j], Y[:, j], metric)[0] for j in range(X.shape[1])])


def _ranks(x, y):
    # The pooled ordinal codes the distances are taken on.
    _, inv = np.unique(np.concatenate([x, y]), return_inverse=True)
    return inv[: len(x)].astype(float), inv[len(x):].astype(float)


def _per_feature_on_ranks(X, Y, distance):
    # distance(cx, cy) of every feature, on its pooled ordinal codes.
    return np.array([distance(*_ranks(X[:, j], Y[:, j])) for j in range(X.shape[1])])


def bench_distance_ks_vs_scipy():
    from scipy.stats import ks_2samp

    X, Y = two_samples()
    return dict(ours=_ours_distance("KS"),
                baseline=lambda: np.array([ks_2samp(X[:, j], Y[:, j]).statistic for j in range(X.shape[1])]),
                equal=_close, note=f"{N_FEATURES} features x {N} rows; scipy.stats.ks_2samp per feature")


def bench_distance_wd1_vs_scipy():
    from scipy.stats import wasserstein_distance

    X, Y = two_samples()

    def wd1(cx, cy):
        both = np.concatenate([cx, cy])
        m, s = both.mean(), both.std()
        return wasserstein_distance((cx - m) / s, (cy - m) / s)
    return dict(ours=_ours_distance("WD1"), baseline=lambda: _per_feature_on_ranks(X, Y, wd1), equal=_close,
                note="codes by np.unique, standardised, scipy.stats.wasserstein_distance")


def bench_distance_psi_vs_numpy():
    X, Y = two_samples()

    def psi(cx, cy):
        grid = np.arange(0, 11) / 10 * 100
        edges = grid / (grid.max() / (cx.max() - cx.min())) + cx.min()
        e = np.histogram(np.clip(cx, edges[0], edges[-1]), edges)[0] / len(cx)
        a = np.histogram(np.clip(cy, edges[0], edges[-1]), edges)[0] / len(cy)
        e = np.where(e == 0, 1e-4, e)
        a = np.where(a == 0, 1e-4, a)
        return np.sum((e - a) * np.log(e / a))
    return dict(ours=_ours_distance("PSI"), baseline=lambda: _per_feature_on_ranks(X, Y, psi), equal=_close, note="np.unique codes + np.histogram")


def bench_distance_ks_vs_evidently():
    from evidently.metrics import ColumnDriftMetric
    from evidently.report import Report

    from lorimet.factsheet.utils.distance_measures import _calculate_distance_metric

    X, Y = two_samples()
    k = min(5, X.shape[1])
    ref = pd.DataFrame(X[:, :k], columns=[f"f{j}" for j in range(k)])
    cur = pd.DataFrame(Y[:, :k], columns=ref.columns)

    def baseline():
        rep = Report(metrics=[ColumnDriftMetric(column_name=c, stattest="ks") for c in ref.columns])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            rep.run(reference_data=ref, current_data=cur)
        return np.array([m["result"]["drift_score"] for m in rep.as_dict()["metrics"]])

    ours = lambda: np.array([_calculate_distance_metric(X[:, j], Y[:, j], "KS")[1] for j in range(k)])
    return dict(ours=ours, baseline=baseline, equal=lambda a, b: np.allclose(a, b, rtol=1e-6, atol=1e-300),
                note=f"KS p-value of {k} features; Evidently ColumnDriftMetric(stattest='ks')")


def _energy(threads):
    from sklearn.metrics import pairwise_distances_chunked
    from threadpoolctl import threadpool_limits

    from lorimet.factsheet.utils.distance_measures import energy_dist

    rng = np.random.default_rng(5)
    X = rng.normal(size=(N_ENERGY, 5))
    Y = rng.normal(0.1, 1.0, size=(N_ENERGY, 5))

    def mean_dist(A, B):
        return sum(chunk.sum() for chunk in pairwise_distances_chunked(A, B, working_memory=64, n_jobs=1)) / (len(A) * len(B))

    def baseline():
        with threadpool_limits(threads):
            return 2 * mean_dist(X, Y) - mean_dist(X, X) - mean_dist(Y, Y)

    return dict(ours=lambda: energy_dist(X, Y), baseline=baseline, equal=lambda a, b: abs(a - b) < 1e-9 * max(1.0, abs(b)),
                note=f"n = m = {N_ENERGY}, 5 dims; sklearn pairwise_distances_chunked (64 MB), BLAS threads: {threads or 'all'}")


def bench_energy_distance_chunked():
    return _energy(None)


def bench_energy_distance_chunked_one_thread():
    return _energy(1)


@functools.cache
def fairness_data():
    rng = np.random.default_rng(3)
    g = rng.integers(0, 5, N)
    y = rng.integers(0, 2, N).astype(float)
    pred = (rng.uniform(size=N) < 0.3 + 0.08 * g).astype(float)
    return g, y, pred


def bench_fairness_vs_fairlearn():
    from fairlearn.metrics import MetricFrame, selection_rate
    from sklearn.metrics import precision_score, recall_score

    from lorimet.factsheet.utils.fairness_measures import calculate_metric

    g, y, pred = fairness_data()

    def ours():
        ref = (g == 0).astype(float)
        out = []
        for k in range(1, 5):
            prot = (g == k).astype(float)
            out.append([calculate_metric(m, y, pred, prot, ref) for m in ("AIR", "PR", "RR")])
        return np.array(out)

    def baseline():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            by = MetricFrame(metrics={"AIR": selection_rate, "PR": precision_score, "RR": recall_score}, y_true=y, y_pred=pred,
                             sensitive_features=g).by_group
        return (by.loc[1:4] / by.loc[0]).to_numpy()
    return dict(ours=ours, baseline=baseline, equal=_close, note="4 protected groups vs 1 reference; AIR, PR, RR")
