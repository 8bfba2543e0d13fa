"""Exploration: category-pair counting, the PCA preparation (encoding + scaling) and the drift test,
against numpy / pandas, scikit-learn and Evidently."""
import functools
import os

import numpy as np
import pandas as pd

QUICK = bool(os.environ.get("LORIMET_BENCH_QUICK"))
N_PAIRS = 200_000 if QUICK else 10_000_000
N_PREP = 50_000 if QUICK else 1_000_000
N_DRIFT, P_DRIFT = (20_000, 20) if QUICK else (500_000, 100)


@functools.cache
def pair_columns():
    """Two text columns of 40 and 6 categories, as object arrays (what a data set's split holds)."""
    rng = np.random.default_rng(0)
    a = np.array([f"region{i:02d}" for i in range(40)], dtype=object)[rng.integers(0, 40, N_PAIRS)]
    b = np.array(["red", "green", "blue", "amber", "grey", "white"], dtype=object)[rng.integers(0, 6, N_PAIRS)]
    return a, b


def _pairs_equal(ours, theirs):
    xs, ys, counts = ours
    tx, ty, tc = theirs
    return list(xs) == list(tx) and list(ys) == list(ty) and np.array_equal(np.asarray(counts), np.asarray(tc))


def _factorized(a, b):
    """Each column's codes in the sorted order of its texts, and the combined cell code of a pair."""
    ca, ua = pd.factorize(a, sort=True)
    cb, ub = pd.factorize(b, sort=True)
    return ca.astype(np.int64) * len(ub) + cb, ua, ub


def bench_category_pairs_vs_factorize():
    from lorimet.data.exploration.explore2d import _category_pairs

    a, b = pair_columns()

    def baseline():
        code, ua, ub = _factorized(a, b)
        counts = np.bincount(code, minlength=len(ua) * len(ub))
        cells = np.flatnonzero(counts)
        return ua[cells // len(ub)], ub[cells % len(ub)], counts[cells]

    return dict(ours=lambda: _category_pairs(a, b), baseline=baseline, equal=_pairs_equal, threads="up to 8",
                note=f"{N_PAIRS:,} rows; pandas.factorize(sort=True) per column + bincount of the combined code")


def bench_category_pairs_vs_value_counts():
    from lorimet.data.exploration.explore2d import _category_pairs

    a, b = pair_columns()

    def baseline():
        code, ua, ub = _factorized(a, b)
        t = pd.Series(code).value_counts(sort=False).sort_index()
        cells = t.index.to_numpy()
        return ua[cells // len(ub)], ub[cells % len(ub)], t.to_numpy()

    return dict(ours=lambda: _category_pairs(a, b), baseline=baseline, equal=_pairs_equal, threads="up to 8",
                note=f"{N_PAIRS:,} rows; pandas.factorize(sort=True) per column + value_counts of the combined code (the crosstab's cells that occur)")


@functools.cache
def raw_matrix():
    """A split as the data set hands it over: an object matrix of 3 text and 7 numerical columns."""
    rng = np.random.default_rng(1)
    cols = {f"c{j}": np.array([f"level{i}" for i in range(5 + 5 * j)], dtype=object)[rng.integers(0, 5 + 5 * j, N_PREP)]
            for j in range(3)}
    cols.update({f"x{j}": rng.normal(size=N_PREP) * (j + 1) + j for j in range(7)})
    frame = pd.DataFrame(cols)
    return frame.to_numpy(dtype=object), list(frame.columns)


def bench_pca_preparation():
    from sklearn.compose import ColumnTransformer
    from sklearn.preprocessing import OneHotEncoder, StandardScaler

    from lorimet.data.exploration.explore_pca import _encode

    M, names = raw_matrix()
    cat, num = [0, 1, 2], list(range(3, 10))

    def baseline():
        frame = pd.DataFrame(M, columns=names)
        ct = ColumnTransformer([("c", OneHotEncoder(drop="first", sparse_output=False), [names[j] for j in cat]),
                                ("n", StandardScaler(), [names[j] for j in num])])
        return ct.fit_transform(frame)

    return dict(ours=lambda: _encode(M, cat, num, names, "onehot")[0], baseline=baseline,
                equal=lambda o, b: o.shape == b.shape and np.allclose(o, b, rtol=0, atol=1e-10), threads="up to 8",
                note=f"{N_PREP:,} rows, 3 one-hot + 7 scaled columns from the object matrix; scikit-learn's ColumnTransformer")


@functools.cache
def drift_dataset():
    from lorimet.data.tabular_dataset import TabularDataSet

    rng = np.random.default_rng(2)
    X = rng.normal(size=(2 * N_DRIFT, P_DRIFT))
    X[N_DRIFT:, : P_DRIFT // 10] += 0.5  # a tenth of the features drift in the second half
    frame = pd.DataFrame(X, columns=[f"f{j}" for j in range(P_DRIFT)])
    ds = TabularDataSet(name="drift")
    ds.load_dataframe(frame)
    ds.set_active_samples(None)
    return ds, frame


def bench_drift_vs_evidently():
    from evidently.metric_preset import DataDriftPreset
    from evidently.report import Report

    from lorimet.data.data_tests.data_drift import DataDriftTest

    ds, frame = drift_dataset()
    first, second = np.arange(N_DRIFT), np.arange(N_DRIFT, 2 * N_DRIFT)
    ref, cur = frame.iloc[:N_DRIFT], frame.iloc[N_DRIFT:]

    def ours():
        r = DataDriftTest(ds).run(dataset1="main", dataset2="main", sample_idx1=first, sample_idx2=second, distance_metric="PSI")
        return {f for f, v in r.value.items() if v >= 0.1}

    def baseline():
        report = Report(metrics=[DataDriftPreset(stattest="psi", stattest_threshold=0.1)])
        report.run(reference_data=ref, current_data=cur)
        cols = report.as_dict()["metrics"][1]["result"]["drift_by_columns"]
        return {f for f, c in cols.items() if c["drift_detected"]}

    return dict(ours=ours, baseline=baseline,
                note=f"{P_DRIFT} features, two {N_DRIFT:,}-row samples, PSI; equal = the same features flagged at PSI >= 0.1 "
                     "(the two bucket their values differently: ours 10 equal-width buckets, Evidently its own)")
