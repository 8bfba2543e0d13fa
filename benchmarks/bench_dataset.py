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

    # The extra cost over the baseline is not the file reading: the data set keeps a raw and a working
    # frame apart (one more full copy), and it looks the registry up (experiment by name, run search).
    return dict(ours=ours, baseline=raw,
                note="baseline: download_artifacts + read_parquet (no schema, one frame, no registry look-up)")
