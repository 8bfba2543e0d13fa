"""Data set engine: model inputs of a large mixed data set, and registry round trips.

The tracking store lives in a temporary folder for the whole run, never in the user's home.
"""
import functools
import os
import tempfile

import numpy as np
import pandas as pd

QUICK = bool(os.environ.get("LORIMET_BENCH_QUICK"))
N = 20_000 if QUICK else 1_000_000
N_NUM, N_CAT = 40, 10
N_REG = 5_000 if QUICK else 200_000


def _store():
    if not os.environ.get("LORIMET_BENCH_STORE"):
        os.environ["LORIMET_BENCH_STORE"] = tempfile.mkdtemp(prefix="lorimet-bench-mlflow-")
    os.environ["MLFLOW_HOME"] = os.environ["LORIMET_BENCH_STORE"]


def _frame(n, seed=0):
    rng = np.random.default_rng(seed)
    cols = {}
    for j in range(N_NUM):
        cols[f"n{j}"] = rng.normal(size=n) if j % 2 else rng.integers(0, 1000, size=n)
    cats = np.array(["alpha", "beta", "gamma", "delta", "eps", "zeta"], dtype=object)
    for j in range(N_CAT):
        cols[f"c{j}"] = cats[rng.integers(0, len(cats), size=n)]
    cols["target"] = rng.normal(size=n)
    return pd.DataFrame(cols)


@functools.cache
def mixed():
    """Our data set over the mixed frame, and the plain baseline frame with the categories as codes."""
    _store()
    from lorimet.data.base import DataSetBase

    df = _frame(N)
    ds = DataSetBase(name="bench")
    ds.load_dataframe(df)
    for j in range(N_NUM):
        ds.set_feature_type(f"n{j}", "numerical")
    for j in range(N_CAT):
        ds.set_feature_type(f"c{j}", "categorical")
    ds.set_random_split(0.2, 0)
    ds.get_X_y_data()  # category codes are computed once and kept
    base = df.copy()
    for j in range(N_CAT):
        base[f"c{j}"] = pd.Categorical(base[f"c{j}"], categories=sorted(base[f"c{j}"].unique())).codes
    cols = ds.feature_names
    return ds, base, cols


def bench_get_X_main():
    ds, base, cols = mixed()
    return dict(
        ours=lambda: ds.get_X_y_data(dataset="main")[0],
        baseline=lambda: base[cols].to_numpy(dtype=np.float64),
        threads="up to 8",
        note=f"{N} x {len(cols)} mixed; baseline frame already holds category codes; both C-order float64",
    )


def bench_get_X_train():
    ds, base, cols = mixed()
    rows = np.asarray(ds.column_schema.raw_train_idx)
    return dict(
        ours=lambda: ds.get_X_y_data(dataset="train")[0],
        baseline=lambda: base.iloc[rows][cols].to_numpy(dtype=np.float64),
        threads="up to 8",
        note="train split (80% of rows, gathered); both C-order float64",
    )


def bench_get_X_main_column_major():
    """Column-wise fill then transpose: faster when an F-order result will do."""
    ds, base, cols = mixed()

    def baseline():
        out = np.empty((len(cols), len(base)))
        for j, c in enumerate(cols):
            out[j] = base[c].to_numpy()
        return out.T

    return dict(
        ours=lambda: ds.get_X_y_data(dataset="main")[0],
        baseline=baseline,
        equal=lambda a, b: np.array_equal(a, b),
        threads="up to 8",
        note="ours C-order, baseline F-order (a transposed column-wise fill)",
    )


@functools.cache
def registry():
    _store()
    from lorimet.data.base import DataSetBase
    from lorimet.utils.mlflow import get_mlflow_config
    from mlflow.tracking import MlflowClient

    df = _frame(N_REG, seed=1)
    ds = DataSetBase(name="bench-reg")
    ds._init_mlflow_settings()
    ds.load_dataframe(df)
    client = MlflowClient(tracking_uri=get_mlflow_config()[1])
    exp = client.get_experiment_by_name("bench-raw") or client.get_experiment(client.create_experiment("bench-raw"))
    return ds, df, client, exp.experiment_id


def _raw_register(df, client, exp_id, run_name):
    """The raw MLflow form of a registration: the frame as parquet, logged to a finished run."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "raw.data.parquet")
        df.to_parquet(path)
        run = client.create_run(exp_id, run_name=run_name)
        client.log_artifact(run.info.run_id, path)
        client.set_terminated(run.info.run_id)
    return run.info.run_id


def bench_register():
    ds, df, client, exp_id = registry()

    def raw():
        _raw_register(df, client, exp_id, "raw")
        return True

    def ours():
        ds.register(name="bench-reg", override=True)
        return True

    return dict(ours=ours, baseline=raw, equal=lambda a, b: a and b,
                note=f"{N_REG} rows; baseline: parquet + create_run + log_artifact")


def bench_load_registered():
    from lorimet.data.base import DataSetBase

    ds, df, client, exp_id = registry()
    ds.register(name="bench-load", override=True)
    run_id = _raw_register(df, client, exp_id, "raw-load")
    target = DataSetBase()

    def raw():
        local = client.download_artifacts(run_id, "raw.data.parquet")
        return pd.read_parquet(local)

    def ours():
        target.load_registered_data("bench-load")
        return target.raw_data

    # The extra cost over the baseline is not the file reading: ours looks the registry up (experiment by
    # name, run search) and reads the schema; the working frame is copied only once either frame is handed out.
    return dict(ours=ours, baseline=raw,
                note="baseline: download_artifacts + read_parquet (no schema, one frame, no registry look-up)")


# ---- the data set road: load, type inference, split, model inputs ------------------------------------

N_ROAD = 20_000 if QUICK else 1_000_000
LEVELS = np.array([f"level{i:02d}" for i in range(40)], dtype=object)


@functools.cache
def road_frame():
    """1M x 25: 10 float and 10 wide integer features, 4 text features, a float target."""
    rng = np.random.default_rng(11)
    cols = {}
    for j in range(10):
        cols[f"f{j}"] = rng.normal(size=N_ROAD)
        cols[f"i{j}"] = rng.integers(0, 100_000, size=N_ROAD)
    for j in range(4):
        cols[f"t{j}"] = LEVELS[rng.integers(0, 10 * (j + 1), size=N_ROAD)]
    cols["target"] = rng.normal(size=N_ROAD)
    return pd.DataFrame(cols)


def _road_baseline(df, target="target", test_ratio=0.2, seed=0):
    """Dtypes as types, sorted-category codes by factorize, numpy's split as a boolean mask, each column's kept
    rows written into one C-order float matrix."""
    feats = [c for c in df.columns if c != target]
    n = len(df)
    n_test = int(np.ceil(test_ratio * n))
    keep = np.ones(n, dtype=bool)  # the test rows are the first n_test drawn positions; the rest train, in row order
    keep[np.random.RandomState(seed).permutation(n)[:n_test]] = False
    X = np.empty((n - n_test, len(feats)))
    for j, c in enumerate(feats):
        s = df[c]
        X[:, j] = (pd.factorize(s, sort=True)[0] if s.dtype == object else s.to_numpy())[keep]
    return X, df[target].to_numpy()[keep].reshape(-1, 1)


def bench_load_split_get_X_y():
    from lorimet.data.base import DataSetBase

    df = road_frame()

    def ours():
        ds = DataSetBase(name="road")
        ds.load_dataframe(df)
        ds.set_target("target")
        ds.set_random_split(0.2, 0)
        X, y, _ = ds.get_X_y_data("train")
        return X, y

    return dict(ours=ours, baseline=lambda: _road_baseline(df), equal=lambda a, b: all(np.array_equal(u, v) for u, v in zip(a, b)),
                threads="up to 8",
                note=f"{N_ROAD:,} x 25 (20 numbers, 4 texts, target); ours also infers types (<= 5 distinct values: categorical) "
                     "and keeps its own copy of the frame; baseline: dtypes as types, factorize(sort=True), a boolean-mask split, "
                     "each column's kept rows into one C-order matrix")


def bench_get_X_y_alone():
    from lorimet.data.base import DataSetBase

    df = road_frame()
    ds = DataSetBase(name="road-alone")
    ds.load_dataframe(df)
    ds.set_target("target")
    ds.set_random_split(0.2, 0)
    ds.get_X_y_data("train")
    train = np.asarray(ds.column_schema.raw_train_idx)
    feats = [c for c in df.columns if c != "target"]
    full = np.column_stack([pd.factorize(df[c], sort=True)[0] if df[c].dtype == object else df[c].to_numpy() for c in feats]).astype(np.float64)
    target = df["target"].to_numpy()

    return dict(ours=lambda: ds.get_X_y_data("train")[:2],
                baseline=lambda: (np.take(full, train, axis=0), target.take(train).reshape(-1, 1)),
                equal=lambda a, b: all(np.array_equal(u, v) for u, v in zip(a, b)), threads="up to 8",
                note="train split (80%) of the 1M x 24 features; baseline: np.take on the coded C-order matrix")


# ---- drift: distances of every feature between two samples ----------------------------------------------

N_DRIFT = 20_000 if QUICK else 500_000
P_DRIFT = 20


@functools.cache
def drift_samples():
    rng = np.random.default_rng(21)
    X = np.column_stack([rng.normal(size=N_DRIFT) if j % 2 else rng.integers(0, 50, N_DRIFT).astype(float) for j in range(P_DRIFT)])
    Y = np.column_stack([rng.normal(0.05 * j, 1, N_DRIFT) if j % 2 else rng.integers(0, 52, N_DRIFT).astype(float) for j in range(P_DRIFT)])
    return X, Y


def _numpy_psi(cx, cy, bins=10):
    """PSI on the pooled ordinal codes (a value's code is its rank among the pooled distinct values), without
    coding every value: each sample sorted once, the pooled distinct values from one merge of the two sorted
    runs, the equal-width edges of code space mapped to the first distinct value at or above each, and the
    shares counted by searchsorted. Equal to np.unique codes + np.histogram of the clipped codes."""
    sx, sy = np.sort(cx), np.sort(cy)
    merged = np.sort(np.concatenate([sx, sy]), kind="stable")  # two sorted runs: one merge
    distinct = merged[np.concatenate([[True], merged[1:] != merged[:-1]])]
    lo, hi = np.searchsorted(distinct, sx[0]), np.searchsorted(distinct, sx[-1])  # codes of the expected extremes
    edges = np.arange(bins + 1) / bins * 100 / (100 / (hi - lo)) + lo
    first = np.ceil(edges[1:-1]).astype(np.intp)  # the smallest code in each bin after the first
    inside = first < len(distinct)
    thresholds = distinct[np.minimum(first, len(distinct) - 1)]

    def shares(s):
        below = np.where(inside, np.searchsorted(s, thresholds, "left"), len(s))
        return np.diff(np.concatenate([[0], below, [len(s)]])) / len(s)

    e, a = shares(sx), shares(sy)
    e, a = np.where(e == 0, 1e-4, e), np.where(a == 0, 1e-4, a)
    return float(np.sum((e - a) * np.log(e / a)))


def _numpy_ks(cx, cy):
    """The two-sample KS statistic as scipy.stats.ks_2samp gives it for samples above 10,000 values (its
    asymptotic mode, no rounding to the exact grid): each sample sorted once, the sorted runs merged, the
    empirical distributions compared after the last of each run of ties."""
    sx, sy = np.sort(cx), np.sort(cy)
    both = np.concatenate([sx, sy])
    order = np.argsort(both, kind="stable")  # two sorted runs: one merge
    v = both[order]
    last = np.concatenate([v[1:] != v[:-1], [True]])
    nx = np.cumsum(order < len(sx))[last]
    d = nx / len(sx) - (np.flatnonzero(last) + 1 - nx) / len(sy)
    return float(max(d.max(), -d.min(), 0.0))


def _close_scores(ours, base):
    return list(ours) == list(base) and np.allclose(list(ours.values()), list(base.values()), rtol=1e-12, atol=1e-15)


def _ranked(names, scores):
    order = sorted(range(len(names)), key=lambda j: -scores[j])
    return {names[j]: scores[j] for j in order}


def bench_psi_get_data_distance():
    from lorimet.factsheet.utils.distance_measures import get_data_distance

    X, Y = drift_samples()
    names = [f"X{j}" for j in range(P_DRIFT)]
    return dict(ours=lambda: get_data_distance(X, Y)[0],
                baseline=lambda: _ranked(names, [_numpy_psi(X[:, j], Y[:, j]) for j in range(P_DRIFT)]),
                equal=_close_scores, threads="up to 8",
                note=f"{P_DRIFT} features x {N_DRIFT:,} rows a sample; ours also draws the summary and {P_DRIFT} density "
                     "charts (curves of 2,000 rows a sample); baseline: per feature, sorts, one merge, searchsorted")


@functools.cache
def drift_dataset():
    from lorimet.data.base import DataSetBase

    X, Y = drift_samples()
    ds = DataSetBase(name="drift")
    ds.load_dataframe(pd.DataFrame(np.vstack([X, Y]), columns=[f"x{j}" for j in range(P_DRIFT)]))
    for j in range(P_DRIFT):
        ds.set_feature_type(f"x{j}", "numerical")
    first, second = np.arange(N_DRIFT), np.arange(N_DRIFT, 2 * N_DRIFT)
    return ds, first, second


def _drift(metric):
    from lorimet.data.data_tests.data_drift import DataDriftTest

    ds, first, second = drift_dataset()
    X, Y = drift_samples()
    names = [f"x{j}" for j in range(P_DRIFT)]
    one = _numpy_psi if metric == "PSI" else _numpy_ks

    def baseline():
        M = ds.data[names].to_numpy()
        return _ranked(names, [one(M[first, j], M[second, j]) for j in range(P_DRIFT)])

    return dict(ours=lambda: DataDriftTest(ds).run(dataset1="main", dataset2="main", sample_idx1=first, sample_idx2=second,
                                                   distance_metric=metric).value,
                baseline=baseline, equal=_close_scores, threads="up to 8",
                note=f"{P_DRIFT} features, two {N_DRIFT:,}-row samples of one data set; ours also builds the table and "
                     f"charts; baseline per feature: {'sorts, one merge, searchsorted of the code-space edges' if metric == 'PSI' else 'sorts, one merge of the sorted runs'}")


def bench_psi_data_drift_test():
    return _drift("PSI")


def bench_ks_data_drift_test():
    return _drift("KS")


# ---- drift of many features: all threads against one ------------------------------------------------------

N_WIDE, P_WIDE = (5_000, 10) if QUICK else (100_000, 100)


@functools.cache
def wide_drift():
    from lorimet.data.base import DataSetBase

    rng = np.random.default_rng(22)
    M = rng.normal(size=(2 * N_WIDE, P_WIDE))
    M[N_WIDE:, ::3] += 0.1
    names = [f"w{j}" for j in range(P_WIDE)]
    ds = DataSetBase(name="drift-wide")
    ds.load_dataframe(pd.DataFrame(M, columns=names))
    for name in names:
        ds.set_feature_type(name, "numerical")
    return ds, names, np.arange(N_WIDE), np.arange(N_WIDE, 2 * N_WIDE)


def bench_psi_drift_wide():
    """The drift test where its density curves' BLAS calls once made all threads six times slower than one:
    the `all/1` column is ours with all threads over ours on one."""
    from lorimet.data.data_tests.data_drift import DataDriftTest

    ds, names, first, second = wide_drift()

    def baseline():
        M = ds.data[names].to_numpy()
        return _ranked(names, [_numpy_psi(M[first, j], M[second, j]) for j in range(P_WIDE)])

    return dict(ours=lambda: DataDriftTest(ds).run(dataset1="main", dataset2="main", sample_idx1=first, sample_idx2=second,
                                                   distance_metric="PSI").value,
                baseline=baseline, equal=_close_scores, threads="up to 8",
                note=f"{P_WIDE} features, two {N_WIDE:,}-row samples; ours also builds the table and {P_WIDE} density charts; "
                     "baseline per feature: sorts, one merge, searchsorted")
