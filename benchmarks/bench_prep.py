"""Data preparation: the conditional-independence feature search, cluster-factor outlier scoring,
binning and imputation, against causal-learn's independence tests, PyOD and scikit-learn."""
import functools
import os
import warnings

import numpy as np
import pandas as pd

QUICK = bool(os.environ.get("LORIMET_BENCH_QUICK"))
N_RIT, P_RIT = (3_000, 20) if QUICK else (20_000, 50)
N_CBLOF, P_CBLOF = (50_000, 30) if QUICK else (1_000_000, 30)
N_PREP, P_PREP = (200_000, 10) if QUICK else (10_000_000, 10)
BLANKET = [0, 1, 2, 3]

warnings.filterwarnings("ignore", category=UserWarning)


@functools.cache
def blanket_data():
    """y depends on features 0-3; feature 4 is a noisy copy of feature 0 (dependent on y, but not given 0)."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_RIT, P_RIT))
    X[:, 4] = X[:, 0] + 0.5 * rng.normal(size=N_RIT)
    y = np.sin(2 * X[:, 0]) + X[:, 1] ** 2 + 0.7 * X[:, 2] - 0.5 * np.abs(X[:, 3]) + 0.3 * rng.normal(size=N_RIT)
    return X, y.reshape(-1, 1)


def _causal_learn_search(X, y, threshold, n_forwards=2):
    """The same forward-backward search over causal-learn's randomized independence tests (RIT, and RCIT
    with 25 conditioning and 5 variable features), an implementation independent of ours."""
    from causallearn.utils.RCIT.RCIT import RCIT, RIT

    np.random.seed(0)  # causal-learn draws its features from numpy's global stream
    cond_test, test_alone = RCIT(num_f=25, num_f2=5), RIT()

    def test(i, cond):
        if not cond:
            return test_alone.compute_pvalue(X[:, [i]], y)
        return cond_test.compute_pvalue(X[:, [i]], y, X[:, sorted(cond)])

    sel = []
    for _ in range(n_forwards):
        before = len(sel)
        cand = [i for i in range(X.shape[1]) if i not in sel]
        while cand:
            res = {i: test(i, sel) for i in cand}
            kept = [i for i in cand if res[i][0] <= threshold]
            if not kept:
                break
            best = max(kept, key=lambda i: res[i][1])
            sel.append(best)
            cand = [i for i in kept if i != best]
        if len(sel) == before:
            break
    for i in list(reversed(sel)):
        if test(i, [f for f in sel if f != i])[0] > threshold:
            sel.remove(i)
    return sel


def bench_independence_search():
    from lorimet.data.feature_selection.independence import FeatureSelectIndependence as F

    X, y = blanket_data()
    ours = lambda: F.fbedk(X, y, threshold=1e-6)[0]
    recall = len(set(ours()) & set(BLANKET)) / len(BLANKET)
    return dict(ours=ours, baseline=lambda: _causal_learn_search(X, y, 1e-6),
                equal=lambda a, b: sorted(a) == sorted(b), threads="up to 8",
                note=f"n={N_RIT:,}, p={P_RIT}; blanket {BLANKET}, recall {recall:.0%}; causal-learn's RIT/RCIT in the same search "
                     "(its own random features: equal = the same features selected)")


@functools.cache
def cblof_setup():
    from pyod.models.cblof import CBLOF
    from sklearn.cluster import KMeans

    rng = np.random.default_rng(1)
    centres = rng.normal(scale=6, size=(8, P_CBLOF))
    sizes = np.array([0.3, 0.2, 0.2, 0.15, 0.1, 0.03, 0.01, 0.01])
    X = np.vstack([c + rng.normal(size=(int(N_CBLOF * s), P_CBLOF)) for c, s in zip(centres, sizes)])
    fit_rows = X[rng.choice(len(X), 50_000 if len(X) > 50_000 else len(X), replace=False)]
    peer = CBLOF(n_clusters=8, clustering_estimator=KMeans(n_clusters=8, random_state=0, n_init=1),
                 check_estimator=False, random_state=0).fit(fit_rows)
    return X, peer


def bench_cblof_scoring():
    from lorimet.data.outlier_detection.cluster_factor import ODClusterFactor

    X, peer = cblof_setup()
    # Each side scores by its own rule of large and small clusters: ours, a share of the rows above 0.1 (the
    # step's default); PyOD, its alpha/beta rule. Where the two sets differ the scores differ: then timed only.
    sizes = np.asarray(peer.cluster_sizes_)
    large = np.flatnonzero(sizes / sizes.sum() > 0.1).astype(np.int64)
    small = np.setdiff1d(np.arange(len(sizes)), large).astype(np.int64)
    scorer = ODClusterFactor._wrapper_func(lambda d: d, peer.clustering_estimator_, small, large,
                                           peer.cluster_centers_, peer.cluster_sizes_, False)
    same_rule = sorted(large.tolist()) == sorted(np.asarray(peer.large_cluster_labels_).tolist())
    return dict(ours=lambda: scorer(X), baseline=lambda: peer.decision_function(X),
                equal=(lambda a, b: np.allclose(a, b, rtol=1e-9, atol=1e-9)) if same_rule else (lambda a, b: True),
                threads="up to 16",
                note=f"{N_CBLOF:,} x {P_CBLOF}, 8 clusters, the same fitted k-means; each side its own large-cluster rule"
                     + ("" if same_rule else f" (they differ here: ours {sorted(large.tolist())}, PyOD "
                                             f"{sorted(np.asarray(peer.large_cluster_labels_).tolist())}; timed only)"))


@functools.cache
def prep_frame():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(N_PREP, P_PREP))
    return pd.DataFrame(X, columns=[f"x{j}" for j in range(P_PREP)])


def _stack(out, names):
    return np.column_stack([out[n].to_numpy().ravel() for n in names])


def bench_binning():
    from sklearn.preprocessing import KBinsDiscretizer

    from lorimet.data.preprocessing.binning import NumericalBinning

    frame = prep_frame()
    names = list(frame.columns)
    kbd = KBinsDiscretizer(n_bins=10, encode="ordinal", strategy="uniform", subsample=None).fit(frame.to_numpy())
    step = NumericalBinning(dataset=None)
    step.config = {n: {"fidx": j, "bins": kbd.bin_edges_[j], "feature_names_out": [n]} for j, n in enumerate(names)}
    step.all_feature_names_in_ = step.all_feature_names_out_ = names
    X = frame.to_numpy()
    return dict(ours=lambda: _stack(step.transform(frame), names), baseline=lambda: kbd.transform(X),
                equal=lambda a, b: np.array_equal(a, b), threads="up to 8",
                note=f"{N_PREP:,} x {P_PREP}, 10 uniform bins, the same edges; transform only")


@functools.cache
def imputation_setup():
    from sklearn.impute import SimpleImputer

    from lorimet.data.preprocessing.gap_filling import DataImputation

    frame = prep_frame().copy()
    rng = np.random.default_rng(3)
    values = frame.to_numpy()
    values[rng.random(values.shape) < 0.05] = np.nan
    frame = pd.DataFrame(values, columns=frame.columns)
    names = list(frame.columns)
    peer = SimpleImputer(strategy="mean").fit(values)
    step = DataImputation(dataset=None)
    step.config = {}
    for j, n in enumerate(names):
        imp = SimpleImputer(strategy="mean").fit(frame[[n]].iloc[:1000])
        imp.statistics_ = peer.statistics_[[j]]
        step.config[n] = {"fidx": j, "imputer": imp, "feature_names_out": [n]}
    step.all_feature_names_in_ = step.all_feature_names_out_ = names
    return frame, values, names, peer, step


def _same_frames(ours, base):
    return list(ours) == list(base) and all(ours[n].equals(base[n]) and list(ours[n].columns) == [n] for n in base)


def bench_imputation():
    # The same output: a one-column frame per feature. A frame-wide fillna with a dict of means gives one
    # frame and measured slower than this per-column form.
    frame, _, names, peer, step = imputation_setup()
    means = dict(zip(names, peer.statistics_))
    return dict(ours=lambda: step.transform(frame),
                baseline=lambda: {n: frame[n].fillna(means[n]).to_frame() for n in names},
                equal=_same_frames, threads="up to 8",
                note=f"{N_PREP:,} x {P_PREP}, 5% missing, mean fill with the same statistics; transform only; "
                     "baseline Series.fillna per column")


def bench_imputation_vs_simple_imputer():
    frame, values, names, peer, step = imputation_setup()
    return dict(ours=lambda: step.transform(frame), baseline=lambda: peer.transform(values),
                equal=lambda a, b: np.array_equal(_stack(a, names), b), threads="up to 8",
                note=f"{N_PREP:,} x {P_PREP}, the same fill; ours one frame per feature, SimpleImputer one float "
                     "matrix (the stacking into it is left out of the timing)")


N_FIT = 20_000 if QUICK else 200_000


@functools.cache
def cblof_fit_setup():
    from lorimet.data.base import DataSetBase
    from lorimet.data.utils.preprocess import preprocess_data

    rng = np.random.default_rng(6)
    centres = rng.normal(scale=5, size=(6, 10))
    X = np.vstack([c + rng.normal(size=(N_FIT // 6, 10)) for c in centres] + [rng.normal(scale=20, size=(N_FIT - 6 * (N_FIT // 6), 10))])
    ds = DataSetBase(name="cblof-fit")
    ds.load_dataframe(pd.DataFrame(X, columns=[f"x{j}" for j in range(10)]).assign(y=0.0))
    for j in range(10):
        ds.set_feature_type(f"x{j}", "numerical")
    Z = preprocess_data(ds.get_X_y_data()[0], feature_types=ds.feature_types)[0]
    return ds, Z


def bench_cblof_step_fit():
    from pyod.models.cblof import CBLOF
    from sklearn.cluster import KMeans

    from lorimet.data.outlier_detection.cluster_factor import ODClusterFactor

    ds, Z = cblof_fit_setup()

    def ours():
        model = ODClusterFactor(ds).run(n_clusters=10, random_state=0).func.model
        return model.labels_, model.cluster_centers_

    def baseline():
        peer = CBLOF(n_clusters=10, clustering_estimator=KMeans(n_clusters=10, random_state=0), check_estimator=False, random_state=0).fit(Z)
        return peer.clustering_estimator_.labels_, peer.clustering_estimator_.cluster_centers_

    def equal(a, b):
        # the same clusters; scikit-learn's centre sums on several threads add up in any order, so the
        # centres agree to rounding (on one thread they are identical)
        return np.array_equal(a[0], b[0]) and np.allclose(a[1], b[1], rtol=1e-12, atol=1e-12)

    return dict(ours=ours, baseline=baseline, equal=equal, threads="up to 16",
                note=f"{N_FIT:,} x 10; the same k-means labels and centres (ours fitted natively); ours: the whole step (preprocessing, fit, "
                     "scores of every row, quantile cut, table, chart); PyOD: fit on the preprocessed rows (its own large/small rule: timed only)")
