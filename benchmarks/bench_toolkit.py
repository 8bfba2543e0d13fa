"""Test toolkit: segment scoring, distribution distances, energy distance and fairness metrics against
the numpy / pandas form a skilled user would write (bincount on segment codes, one groupby of sums,
one sort + cumulative sums for AUC), and beside pandas + scikit-learn, SciPy, fairlearn and Evidently.
Entries with `threads` use worker threads on our side; the others are single-threaded on both sides."""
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
    feature_names = ["x1", "x2", "c"]
    feature_types = ["numerical", "numerical", "categorical"]


@functools.cache
def with_category():
    """scored()'s X with a third column of 12 category codes."""
    X = scored()[0]
    c = np.random.default_rng(8).integers(0, 12, len(X)).astype(float)
    return np.column_stack([X, c])


def _engine():
    from lorimet.factsheet.utils.slicing_core import SlicingTestBase

    class Engine(SlicingTestBase):
        # Scoring only: the charts and the segment table are not part of what the baselines compute
        # (the table is timed on its own in segments_2d_table).
        _visualize_1D_numerical = staticmethod(lambda **kw: None)
        _visualize_1D_categorical = staticmethod(lambda **kw: None)
        _visualize_2D = staticmethod(lambda **kw: None)
        _identify_segment = staticmethod(lambda **kw: None)

    t = Engine(_FakeDS(), None)
    t.name = "bench"
    return t


def _segments(metric, features, bins):
    from lorimet.factsheet.utils.slicing_core import _metric_score_func

    _, y, p, w = scored()
    X = with_category()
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
    from fairlearn.metrics import MetricFrame, mean_prediction, selection_rate
    from sklearn.metrics import precision_score, recall_score

    g, y, pred = fairness_data()

    def baseline():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            by = MetricFrame(metrics={"AIR": selection_rate, "PR": precision_score, "RR": recall_score, "mean": mean_prediction},
                             y_true=y, y_pred=pred, sensitive_features=g).by_group
        ratio = (by.loc[1:4, ["AIR", "PR", "RR"]] / by.loc[0, ["AIR", "PR", "RR"]]).to_numpy()
        smd = ((by.loc[1:4, "mean"] - by.loc[0, "mean"]) / pred.std(ddof=1) * 100).to_numpy()
        return np.c_[ratio, smd]
    return dict(ours=_fair_ours(), baseline=baseline, equal=_close, threads="up to 8",
                note="4 protected groups vs 1 reference; AIR, PR, RR, SMD; fairlearn MetricFrame")


# ---- the strongest numpy / pandas forms -------------------------------------------------------------

def _cell_codes(bins_list):
    """The segment (or cell) code of every row and the number of codes: digitize by the inner edges."""
    return _codes(bins_list)


def bench_segments_1d_mse_vs_bincount():
    X, y, p, w = scored()

    def baseline():
        codes, k = _cell_codes(ONE)
        return np.bincount(codes, weights=w * (y - p) ** 2, minlength=k) / np.bincount(codes, weights=w, minlength=k)
    return dict(ours=_segments("MSE", ["x1"], {"x1": ONE[0]}), baseline=baseline, equal=_close, threads="up to 8",
                note="slicing MSE, 10 bins: digitize + bincount; ours also keeps every segment's rows and records")


def bench_segments_2d_mse_vs_bincount():
    X, y, p, w = scored()

    def baseline():
        codes, k = _cell_codes(GRID)
        s = np.bincount(codes, weights=w, minlength=k)
        with np.errstate(invalid="ignore"):
            return np.bincount(codes, weights=w * (y - p) ** 2, minlength=k) / s
    return dict(ours=_segments("MSE", ["x1", "x2"], {"x1": GRID[0], "x2": GRID[1]}), baseline=baseline, equal=_close, threads="up to 8",
                note="50 x 50 grid, weighted MSE: bincount on the combined cell code; ours also keeps every cell's rows and records")


def bench_segments_2d_table():
    from lorimet.factsheet.utils.slicing_core import SlicingTestBase, _metric_score_func

    _, y, p, w = scored()
    t = _engine()
    records = t._run(X=with_category(), dataset="main", features=["x1", "x2"], bins_dict={"x1": GRID[0], "x2": GRID[1]}, metric="MSE",
                     threshold=None, score_sign=1, score_func=_metric_score_func("MSE"), y=y, prediction=p, sample_weight=w)[0]
    detail = ("Sample_ID", "Sample_Dataset", "Segment_Info", "Weakness")

    def ours():
        return SlicingTestBase._identify_segment(res_value=records, score_sign=1, threshold=None, score_key="MSE")

    def baseline():
        for r in records:
            r["Weakness"] = "Yes"
        frame = pd.DataFrame([{k: v for k, v in r.items() if k not in detail} for r in records])
        return frame.sort_values("MSE", ascending=True)
    return dict(ours=ours, baseline=baseline,
                note="the 2,500-cell table of the segments above (timed apart from the scoring): records without their rows, sorted by score")


def _auc_by_code(codes, k, y, p, w):
    """Weighted AUC of every code (ties half) from one sort: per (code, score) the positive and negative
    weights, the negative weight below each score within its code by a cumulative sum; NaN for a code
    with one class only."""
    order = np.lexsort((p, codes))
    c, s = codes[order], p[order]
    new = np.r_[True, (c[1:] != c[:-1]) | (s[1:] != s[:-1])]
    pair = np.cumsum(new) - 1
    pair_code = c[new]
    pos = np.bincount(pair, weights=(w * y)[order])
    neg = np.bincount(pair, weights=(w * (1 - y))[order])
    cum = np.cumsum(neg)
    first = np.r_[True, pair_code[1:] != pair_code[:-1]]
    start = np.maximum.accumulate(np.where(first, np.arange(len(pair_code)), 0))
    below = cum - neg - np.r_[0.0, cum][start]
    num = np.bincount(pair_code, weights=pos * (below + 0.5 * neg), minlength=k)
    tp, tn = np.bincount(pair_code, weights=pos, minlength=k), np.bincount(pair_code, weights=neg, minlength=k)
    with np.errstate(invalid="ignore", divide="ignore"):
        auc = num / (tp * tn)
    auc[(tp == 0) | (tn == 0)] = np.nan
    return auc


def bench_segments_2d_auc_vs_sorted_bincount():
    X, y, p, w = scored()

    def baseline():
        codes, k = _cell_codes(GRID)
        return _auc_by_code(codes, k, y, p, w)
    return dict(ours=_segments("AUC", ["x1", "x2"], {"x1": GRID[0], "x2": GRID[1]}), baseline=baseline, equal=_close,
                note="50 x 50 grid, weighted AUC: one lexsort by (cell, score) + bincount of the tie-grouped weights")


def bench_segments_1d_auc_vs_sorted_bincount():
    X, y, p, w = scored()

    def baseline():
        codes, k = _cell_codes(ONE)
        return _auc_by_code(codes, k, y, p, w)
    return dict(ours=_segments("AUC", ["x1"], {"x1": ONE[0]}), baseline=baseline, equal=_close,
                note="10 bins, weighted AUC: one lexsort + bincount")


def bench_accuracy_per_group_vs_bincount():
    _, y, p, w = scored()
    X = with_category()
    labels = (p > 0.5).astype(float)
    cats = list(range(12))
    from lorimet.factsheet.utils.slicing_core import _metric_score_func

    t = _engine()
    f = _metric_score_func("ACC")

    def ours():
        res = t._run(X=X, dataset="main", features=["c"], bins_dict={"c": cats}, metric="ACC", threshold=None, score_sign=1,
                     score_func=f, y=y, prediction=labels, sample_weight=w)[0]
        return np.array([r["ACC"] for r in res])

    def baseline():
        codes = X[:, 2].astype(np.intp)
        return np.bincount(codes, weights=w * (y == labels), minlength=12) / np.bincount(codes, weights=w, minlength=12)
    return dict(ours=ours, baseline=baseline, equal=_close, threads="up to 8",
                note="12 categories, weighted accuracy: bincount on the codes; ours also keeps every segment's rows and records")


@functools.cache
def fairness_frame():
    g, y, pred = fairness_data()
    return pd.DataFrame({"g": g})


FAIR_CFG = {f"G{k}": {"feature": "g", "protected": k, "reference": 0} for k in range(1, 5)}
FAIR_METRICS = ["AIR", "PR", "RR", "SMD"]


def _fair_ours():
    from lorimet.factsheet.utils.fairness_measures import _config_metrics

    g, y, pred = fairness_data()
    data = fairness_frame()

    def ours():
        r = _config_metrics(FAIR_METRICS, y, pred, data, ["g"], FAIR_CFG)
        return np.array([[r[k][m] for m in FAIR_METRICS] for k in FAIR_CFG])
    return ours


def bench_fairness_groups_vs_groupby():
    g, y, pred = fairness_data()
    data = fairness_frame()

    def baseline():
        df = pd.DataFrame({"g": data["g"], "p": pred, "yp": y * pred, "y": y})
        s = df.groupby("g").agg(n=("p", "size"), p=("p", "sum"), yp=("yp", "sum"), y=("y", "sum"))
        rate, prec, rec = s.p / s.n, s.yp / s.p, s.yp / s.y
        sd = pred.std(ddof=1)
        return np.array([[rate[k] / rate[0], prec[k] / prec[0], rec[k] / rec[0], (rate[k] - rate[0]) / sd * 100] for k in range(1, 5)])
    return dict(ours=_fair_ours(), baseline=baseline, equal=_close, threads="up to 8",
                note="AIR, PR, RR, SMD of 4 groups from the data and the group configuration; one pandas groupby of sums")


def bench_fairness_groups_parsed_vs_groupby():
    from lorimet.factsheet.utils.fairness_measures import _group_metrics, parse_group_config

    entry = bench_fairness_groups_vs_groupby()
    g, y, pred = fairness_data()
    data = fairness_frame()

    def ours():
        r = _group_metrics(FAIR_METRICS, y, pred, parse_group_config(data, ["g"], FAIR_CFG))
        return np.array([[r[k][m] for m in FAIR_METRICS] for k in FAIR_CFG])
    return dict(entry, ours=ours,
                note="the weights road: parse_group_config's 8 weight vectors (its result), then every metric in one pass")


def bench_fairness_groups_vs_bincount():
    g, y, pred = fairness_data()
    data = fairness_frame()

    def baseline():
        # 0/1 labels and predictions: one bincount of group * 4 + 2 * y + prediction counts every (group, y,
        # prediction) cell; the group codes (5 here, below 64) fit a uint8 code.
        code = data["g"].to_numpy().astype(np.uint8) << 2
        code |= y.astype(np.uint8) << 1
        code |= pred.astype(np.uint8)
        cells = np.bincount(code, minlength=4 * 5).reshape(-1, 4)
        n, p = cells.sum(axis=1), cells[:, 1] + cells[:, 3]
        yp, t = cells[:, 3], cells[:, 2] + cells[:, 3]
        rate, prec, rec = p / n, yp / p, yp / t
        total, positive = n.sum(), p.sum()
        sd = np.sqrt((positive - positive * positive / total) / (total - 1))  # pred.std(ddof=1) of 0/1 predictions
        return np.array([[rate[k] / rate[0], prec[k] / prec[0], rec[k] / rec[0], (rate[k] - rate[0]) / sd * 100] for k in range(1, 5)])
    return dict(ours=_fair_ours(), baseline=baseline, equal=_close, threads="up to 8",
                note="the same from the data and the configuration; one bincount of a combined uint8 code of group, label and "
                     "prediction (0/1 labels, group codes below 64 here)")
