"""Diagnostic and explanation tests against what they must cost or what a skilled user would write.

- robustness / residual: the whole test over the bare cost of the model prediction calls it must make
  (same perturbed inputs, same predictions checked equal): lower bounds, not a form a user would write;
- permutation importance: against scikit-learn's permutation_importance at equal model calls (same
  importances checked equal), and beside dalex's variable importance (another statistic: timed only);
- threshold sweep: sorted cumulative sums against numpy sorting each group once and one searchsorted of
  the cut-offs (same table checked close), and beside fairlearn's ThresholdOptimizer fit (another result:
  timed only);
- residual importance: against scikit-learn's RidgeCV on a sparse one-hot design with each feature's part
  taken as a block product (same importances), with the peak memory of both in the note;
- conformal intervals (conformalized quantile regression of the residuals): the whole reliability test
  against the numpy form of the same intervals, and against MAPIE's MapieQuantileRegressor on the same
  split and quantile models (same intervals checked equal).
Every model runs on one thread (threadpoolctl), so the ratios are one-thread ratios.
"""
import functools
import os
import tracemalloc

import numpy as np
import pandas as pd

QUICK = bool(os.environ.get("LORIMET_BENCH_QUICK"))
N = 4_000 if QUICK else 40_000


def _one_thread(fn):
    from threadpoolctl import threadpool_limits

    def run():
        with threadpool_limits(limits=1):
            return fn()

    return run


class _Data:
    def __init__(self, X, y, task="Regression", protected=None):
        from lorimet.utils.constants import CLASSIFICATION, NUMERICAL, REGRESSION

        self.X, self.y = X, y
        self.feature_names = [f"x{i}" for i in range(X.shape[1])]
        self.feature_types = [NUMERICAL] * X.shape[1]
        self.task_type = REGRESSION if task == "Regression" else CLASSIFICATION
        self.name, self.target_feature_name = "bench", "y"
        self.protected = protected
        self.protected_feature_names = [] if protected is None else list(protected.columns)
        self.n_features = X.shape[1]

    def get_X_y_data(self, dataset="test"):
        return self.X, self.y, None

    def get_protected_data(self, dataset="test"):
        return self.protected


@functools.cache
def regression():
    from sklearn.ensemble import GradientBoostingRegressor

    rng = np.random.default_rng(0)
    X = rng.normal(size=(N, 8))
    y = X[:, 0] * 2 + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + 0.3 * rng.normal(size=N)
    m = GradientBoostingRegressor(n_estimators=60, max_depth=4, random_state=0).fit(X[:4000], y[:4000])
    m.name = "gbm"
    return _Data(X, y), m


def bench_robustness():
    from lorimet.factsheet.diagnose.robustness import RobustnessTest

    ds, m = regression()
    t = RobustnessTest(ds, m)
    feats, levels, reps = ds.feature_names, [0.1, 0.3], 5
    copies = [t._perturb(ds.X, feats, "normal", lvl, i) for lvl in levels for i in range(reps)]

    def bare():
        return [m.predict(ds.X)] + [m.predict(Z) for Z in copies]

    def ours():
        return t.run(perturb_features=feats, noise_levels=levels, n_repeats=reps)

    def equal(r, preds):
        got = [np.asarray(r.value[lvl][f"Pred {i}"]) for lvl in levels for i in range(reps)]
        return all(np.array_equal(a, b) for a, b in zip(got, preds[1:]))

    return dict(ours=_one_thread(ours), baseline=_one_thread(bare), equal=equal, threads="up to 8",
                note=f"LOWER BOUND baseline (the 11 predict calls alone, no perturbation or table); {N} rows x 8 features, 2 levels x 5 repeats; "
                     "model on one thread; each perturbed copy drawn on a worker thread while the model predicts the previous one")


def bench_residual_analysis():
    from lorimet.factsheet.diagnose.residual import ResidualAnalysis

    ds, m = regression()
    t = ResidualAnalysis(ds, m)
    return dict(ours=_one_thread(lambda: t.run("x0", sample_size=2000)), baseline=_one_thread(lambda: m.predict(ds.X)),
                equal=lambda r, p: np.allclose(r.value["Residual"], ds.y[np.random.RandomState(0).choice(np.arange(N), 2000, replace=False)]
                                               - p[np.random.RandomState(0).choice(np.arange(N), 2000, replace=False)]),
                note="LOWER BOUND baseline: the one predict call alone (no sampling, residuals or chart)")


@functools.cache
def linear():
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(1)
    n = 2_000 if QUICK else 5_000
    X = rng.normal(size=(n, 20))
    y = X @ rng.normal(size=20) + rng.normal(size=n)
    m = LinearRegression().fit(X, y)
    m.name = "ols"
    return _Data(X, y), m


def bench_permutation_importance():
    from sklearn.inspection import permutation_importance

    from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer

    ds, m = linear()
    t = ShuffleImportanceExplainer(ds, m)
    return dict(ours=_one_thread(lambda: t.run(n_repeats=5, random_state=0).value["Importance"]),
                baseline=_one_thread(lambda: np.clip(permutation_importance(m, ds.X, ds.y, n_repeats=5, random_state=0).importances_mean, 0, None)),
                equal=lambda a, b: np.array_equal(a, b),
                note=f"{len(ds.y)} x 20, 5 repeats: 101 predict calls on both sides (ours: the R^2 native)")


@functools.cache
def forest():
    from sklearn.ensemble import RandomForestRegressor

    rng = np.random.default_rng(4)
    n = 1_000 if QUICK else 5_000
    X = rng.normal(size=(n, 20))
    y = X[:, 0] * 2 + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + 0.3 * rng.normal(size=n)
    m = RandomForestRegressor(n_estimators=50, max_depth=10, random_state=0).fit(X, y)
    m.name = "forest"
    return _Data(X, y), m


def bench_permutation_importance_forest():
    from sklearn.inspection import permutation_importance

    from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer

    import time

    ds, m = forest()
    t = ShuffleImportanceExplainer(ds, m)

    def with_jobs(jobs):
        return lambda: np.clip(permutation_importance(m, ds.X, ds.y, n_repeats=5, random_state=0, n_jobs=jobs).importances_mean, 0, None)

    # The faster of joblib's worker processes and one process, on this machine now (set-up, not timed).
    took = {}
    for jobs in (-1, 1, -1, 1, -1, 1):
        t0 = time.perf_counter()
        with_jobs(jobs)()
        took.setdefault(jobs, []).append(time.perf_counter() - t0)
    jobs = min(took, key=lambda j: sorted(took[j])[1])
    return dict(ours=lambda: t.run(n_repeats=5, random_state=0).value["Importance"], baseline=with_jobs(jobs),
                equal=lambda a, b: np.array_equal(a, b), threads="up to 8",
                note=f"{len(ds.y)} x 20, forest of 50 trees, 5 repeats; baseline: permutation_importance(n_jobs={jobs}), the "
                     f"faster of n_jobs=-1 and 1 here (medians {1e3 * sorted(took[-1])[1]:.0f} and {1e3 * sorted(took[1])[1]:.0f} ms)")


def bench_permutation_importance_vs_dalex():
    import dalex as dx

    from lorimet.factsheet.explain.shuffle_importance import ShuffleImportanceExplainer

    ds, m = linear()
    t = ShuffleImportanceExplainer(ds, m)
    frame = pd.DataFrame(ds.X, columns=ds.feature_names)
    exp = dx.Explainer(m, frame, ds.y, verbose=False)
    return dict(ours=_one_thread(lambda: t.run(n_repeats=5, random_state=0)),
                baseline=_one_thread(lambda: exp.model_parts(B=5, N=None, random_state=0, processes=1)),
                equal=lambda a, b: True, note="dalex: RMSE-loss drop over its own permutations (timed only)")


@functools.cache
def thresholds():
    from sklearn.linear_model import LogisticRegression

    rng = np.random.default_rng(2)
    n = 20_000 if QUICK else 200_000
    g = rng.choice(["A", "B", "C"], size=n)
    X = np.c_[rng.normal(size=(n, 3)), (g == "A").astype(float)]
    y = (X[:, 0] + 0.5 * X[:, 3] + rng.normal(size=n) > 0).astype(int)
    m = LogisticRegression().fit(X[:5000], y[:5000])
    m.name = "logit"
    return _Data(X, y, task="Classification", protected=pd.DataFrame({"g": g})), m, g


GROUPS = {"A-B": {"feature": "g", "protected": "A", "reference": "B"}, "C-B": {"feature": "g", "protected": "C", "reference": "B"}}


def _sorted_sweep(m, ds, g, cuts):
    """The sweep as a skilled numpy user writes it: each group's probabilities (and each class's) sorted
    once, the count above every cut-off from one searchsorted."""
    c = np.asarray(cuts)

    def run():
        p = m.predict_proba(ds.X)[:, 1]

        def above(values):
            s = np.sort(values)
            return len(s) - np.searchsorted(s, c, side="right")

        rate = {k: above(p[g == k]) / np.count_nonzero(g == k) for k in ("A", "B", "C")}
        acc = (above(p[ds.y == 1]) + (np.count_nonzero(ds.y == 0) - above(p[ds.y == 0]))) / len(p)
        return np.c_[rate["A"] / rate["B"], rate["C"] / rate["B"], acc]

    return run


def bench_threshold_sweep():
    from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding

    ds, m, g = thresholds()
    cuts = list(np.linspace(0.01, 0.99, 200))
    t = FairThresholding(ds, m)

    return dict(ours=_one_thread(lambda: t.run(GROUPS, proba_cutoff=cuts)), baseline=_one_thread(_sorted_sweep(m, ds, g, cuts)),
                equal=lambda r, b: np.allclose(r.table.to_numpy(), b[:, :2], rtol=1e-12)
                and np.allclose([v["Performance_metrics"]["ACC"] for v in r.value.values()], b[:, 2], rtol=1e-12),
                note=f"{len(ds.y)} rows, 200 cut-offs, 2 groups; baseline: sort once + searchsorted; ours includes the prediction and both charts")


def bench_threshold_sweep_vs_fairlearn():
    import warnings

    from fairlearn.postprocessing import ThresholdOptimizer

    from lorimet.factsheet.diagnose.fair_thresholding import FairThresholding

    ds, m, g = thresholds()
    t = FairThresholding(ds, m)

    def fl():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ThresholdOptimizer(estimator=m, constraints="demographic_parity", predict_method="predict_proba",
                                      prefit=True).fit(ds.X, ds.y, sensitive_features=g)

    return dict(ours=_one_thread(lambda: t.run(GROUPS, proba_cutoff=200)), baseline=_one_thread(fl), equal=lambda a, b: True,
                note="fairlearn picks group thresholds for demographic parity (another result: timed only)")


@functools.cache
def residual_importance_data():
    from lorimet.utils.constants import CATEGORICAL

    rng = np.random.default_rng(3)
    n = 5_000 if QUICK else 60_000
    X = rng.normal(size=(n, 10))
    X[:, 9] = rng.integers(0, 30, size=n)
    y = X[:, 0] + rng.normal(size=n) * (0.2 + np.abs(X[:, 1]))

    class Model:
        name = "first"

        def predict(self, Z):
            return Z[:, 0]

    ds = _Data(X, y)
    ds.feature_types[9] = CATEGORICAL
    return ds, Model()


def _sparse_residual_importance(ds, m, bins):
    """The scikit-learn form: a sparse one-hot design of every feature's bins, RidgeCV, and each feature's
    part of the fit as its block of the design times its block of coefficients (a lookup of its codes)."""
    import scipy.sparse as sp
    from sklearn.linear_model import RidgeCV

    from lorimet.factsheet.utils.slicing_utils import get_slicing_bins
    from lorimet.utils.constants import CATEGORICAL

    res = np.abs(ds.y - m.predict(ds.X))
    bmap = get_slicing_bins(X=ds.X, residuals=res, sample_weight=None, feature_names=ds.feature_names,
                            feature_types=ds.feature_types, method="uniform", bins=bins, n_estimators=100)[0]
    codes, offsets = [], [0]
    for j, f in enumerate(ds.feature_names):
        raw = ds.X[:, j] if ds.feature_types[j] == CATEGORICAL else np.digitize(ds.X[:, j], np.asarray(bmap[f])[1:-1])
        levels, code = np.unique(raw, return_inverse=True)
        codes.append(code + offsets[-1])
        offsets.append(offsets[-1] + len(levels))
    C = np.column_stack(codes)
    n, k = C.shape
    D = sp.csr_matrix((np.ones(n * k), C.ravel(), np.arange(0, n * k + 1, k)), shape=(n, offsets[-1]))
    coef = RidgeCV().fit(D, res).coef_
    v = np.var(coef[C], axis=0)  # column j: feature j's block product, row by row
    return v / v.sum()


def bench_residual_importance():
    from lorimet.factsheet.diagnose.residual_importance import ResidualFeatureImportance

    ds, m = residual_importance_data()
    t = ResidualFeatureImportance(ds, m)
    ours = _one_thread(lambda: t.run(bins=20).value["Importance"])
    sparse = _one_thread(lambda: _sparse_residual_importance(ds, m, 20))
    peaks = []
    for fn in (ours, sparse):
        tracemalloc.start()
        fn()
        peaks.append(tracemalloc.get_traced_memory()[1] / 2**20)
        tracemalloc.stop()
    return dict(ours=ours, baseline=sparse, equal=lambda a, b: np.allclose(a, b, rtol=1e-6, atol=1e-9),
                note=f"{len(ds.y)} x 10 (20 bins, one 30-level categorical); peak memory {peaks[0]:.0f} MiB vs {peaks[1]:.0f} MiB")


class _Splits(_Data):
    """Calibration rows under "train", evaluated rows under "test"."""

    def __init__(self, Xc, yc, Xe, ye):
        super().__init__(Xe, ye)
        self.Xc, self.yc = Xc, yc

    def get_X_y_data(self, dataset="test"):
        return (self.Xc, self.yc, None) if dataset == "train" else (self.X, self.y, None)


CQR_ALPHA, CQR_DEPTH = 0.1, 3


@functools.cache
def conformal_data():
    from sklearn.linear_model import LinearRegression

    rng = np.random.default_rng(5)
    n_cal, n_eval = (2_000, 20_000) if QUICK else (8_000, 200_000)
    X = rng.uniform(-2, 2, size=(n_cal + n_eval, 4))
    y = X[:, 0] + np.sin(2 * X[:, 2]) + rng.normal(size=len(X)) * (0.2 + np.abs(X[:, 1]))
    m = LinearRegression().fit(X[:n_cal], y[:n_cal])
    m.name = "ols"
    return _Splits(X[:n_cal], y[:n_cal], X[n_cal:], y[n_cal:]), m


def _cqr_fit(ds, m):
    """The two quantile models of the residuals on the first half of the calibration rows, and the rest."""
    from sklearn.ensemble import GradientBoostingRegressor
    from sklearn.model_selection import train_test_split

    e = ds.yc - m.predict(ds.Xc)
    fit, cal = train_test_split(np.arange(len(e)), test_size=0.5, random_state=0)
    lo, hi = (GradientBoostingRegressor(loss="quantile", alpha=a, max_depth=CQR_DEPTH, random_state=0).fit(ds.Xc[fit], e[fit])
              for a in (CQR_ALPHA / 2, 1 - CQR_ALPHA / 2))
    return lo, hi, cal, e


def _ours_cqr(ds, m):
    from lorimet.factsheet.diagnose.reliability import ReliabilityTest

    t = ReliabilityTest(ds, m)

    def run():
        iv = t.run(train_dataset="train", test_dataset="test", alpha=CQR_ALPHA, max_depth=CQR_DEPTH).value["interval"]
        return np.asarray(iv["Lower"]), np.asarray(iv["Upper"])

    return run


def _same_intervals(a, b):
    return all(np.allclose(x, y, rtol=0, atol=1e-9) for x, y in zip(a, b))


def bench_conformal_intervals():
    ds, m = conformal_data()

    def numpy_cqr():
        lo, hi, cal, e = _cqr_fit(ds, m)
        a, b = lo.predict(ds.Xc[cal]), hi.predict(ds.Xc[cal])
        s = np.maximum(np.minimum(a, b) - e[cal], e[cal] - np.maximum(a, b))
        q = np.quantile(s, (1 - CQR_ALPHA) * (1 + 1 / len(s)), method="inverted_cdf")
        p, a, b = m.predict(ds.X), lo.predict(ds.X), hi.predict(ds.X)
        lower, upper = p + np.minimum(a, b) - q, p + np.maximum(a, b) + q
        (upper - lower).mean(), ((ds.y >= lower) & (ds.y <= upper)).mean()
        return lower, upper

    return dict(ours=_one_thread(_ours_cqr(ds, m)), baseline=_one_thread(numpy_cqr), equal=_same_intervals,
                note=f"{len(ds.yc)} calibration / {len(ds.y)} evaluated rows x 4, alpha {CQR_ALPHA}, depth {CQR_DEPTH}: "
                     "the same two quantile fits and predictions on both sides (most of the time); baseline = numpy "
                     "scores, quantile, bounds, widths and coverage; ours adds its table and width chart; "
                     "no worker threads on either side (one-thread ratio)")


def bench_conformal_intervals_vs_mapie():
    import warnings

    from mapie.regression import MapieQuantileRegressor

    ds, m = conformal_data()

    def mapie_cqr():
        lo, hi, cal, _ = _cqr_fit(ds, m)
        band = {}

        class Bound:  # the model's prediction plus one side of the ordered band, predicted once per X
            def __init__(self, side):
                self.side, self.fitted_ = side, True

            def fit(self, X, y):
                return self

            def predict(self, X):
                if self.side is None:
                    return m.predict(X)
                if band.get("X") is not X:
                    p, a, b = m.predict(X), lo.predict(X), hi.predict(X)
                    band.update(X=X, lo=p + np.minimum(a, b), hi=p + np.maximum(a, b))
                return band[self.side]

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            mq = MapieQuantileRegressor([Bound("lo"), Bound("hi"), Bound(None)], cv="prefit", alpha=CQR_ALPHA)
            _, pis = mq.fit(ds.Xc[cal], ds.yc[cal]).predict(ds.X)
        lower, upper = pis[:, 0, 0], pis[:, 1, 0]
        (upper - lower).mean(), ((ds.y >= lower) & (ds.y <= upper)).mean()
        return lower, upper

    return dict(ours=_one_thread(_ours_cqr(ds, m)), baseline=_one_thread(mapie_cqr), equal=_same_intervals,
                note="MAPIE's MapieQuantileRegressor (prefit) on the same split and quantile models; the same "
                     "conformal rank at these sizes; no worker threads on either side (one-thread ratio)")
