"""Data checks on a mixed 1,000,000 x 20 frame against the plain pandas expressions."""
import functools
import os

import numpy as np
import pandas as pd

N = 20_000 if os.environ.get("LORIMET_BENCH_QUICK") else 1_000_000


@functools.cache
def frame() -> pd.DataFrame:
    """8 float, 6 int, 2 bool and 4 text columns, with missing and infinite values and 5% repeated rows."""
    rng = np.random.default_rng(2024)
    n = N
    cols = {}
    for j in range(4):
        x = rng.normal(size=n).round(3)
        x[rng.random(n) < 0.01] = np.nan
        if j < 2:
            x[rng.random(n) < 0.001] = np.inf if j == 0 else -np.inf
        cols[f"cont{j}"] = x
    for j in range(4):
        cols[f"grid{j}"] = np.where(rng.random(n) < 0.02, np.nan, rng.integers(0, 8, n) * 0.5)
    for j in range(3):
        cols[f"level{j}"] = rng.integers(0, 4, n)
    for j in range(3):
        cols[f"count{j}"] = rng.integers(0, 1_000_000, n)
    cols["flag0"] = rng.random(n) < 0.3
    cols["flag1"] = rng.random(n) < 0.7
    levels = np.array(["red", "green", "blue", "amber", None], dtype=object)
    cols["colour"] = rng.choice(levels, n)
    cols["region"] = rng.choice(np.array(["north", "south", "east", "west", np.nan], dtype=object), n)
    words = np.array([f"word{i}" for i in range(1000)], dtype=object)
    cols["word"] = rng.choice(words, n)
    cols["code"] = rng.choice(np.array([f"C{i:04d}" for i in range(50)] + [None], dtype=object), n)
    df = pd.DataFrame(cols)
    dtypes = df.dtypes.to_dict()
    # 5% of the rows repeat another row
    rows = rng.choice(n, n // 20, replace=False)
    df.iloc[rows] = df.iloc[rng.choice(n, n // 20)].to_numpy()
    return df.astype(dtypes)  # the row copy must not leave any column upcast


def _checks():
    from lorimet.data.utils import checks

    return checks


def bench_check_nan():
    df, c = frame(), _checks()
    return dict(ours=lambda: c.check_nan(df), baseline=lambda: pd.DataFrame(df).isna().values, threads="up to 8")


def bench_check_inf():
    """Against np.isinf on the float columns only, zeros elsewhere, in the layout ours returns
    (one contiguous row per column, handed back transposed)."""
    df, c = frame(), _checks()
    floats = [j for j, t in enumerate(df.dtypes) if t.kind == "f"]

    def baseline():
        out = np.zeros((df.shape[1], len(df)), dtype=bool)
        for j in floats:
            np.isinf(df.iloc[:, j].to_numpy(), out=out[j])
        return out.T

    def equal(a, b):
        return a.dtype == b.dtype and a.shape == b.shape and a.flags.f_contiguous == b.flags.f_contiguous and np.array_equal(a, b)

    return dict(ours=lambda: c.check_inf(df), baseline=baseline, equal=equal, threads="up to 8",
                note="baseline skips the text columns, which hold no infinity here; same layout")


def _duplicated_rows(data):
    d = pd.DataFrame(data)
    return d.loc[d.duplicated(keep=False)]


def bench_check_duplicate():
    df, c = frame(), _checks()
    return dict(ours=lambda: c.check_duplicate(df), baseline=lambda: _duplicated_rows(df))


def _type_baseline(d, max_categories, categorical_types):
    """Per column: to_numeric on object columns only, the dtype test, then a distinct count that stops
    early once the first rows already hold more than max_categories distinct values."""
    out = []
    for col in d.columns:
        s = d[col]
        if s.dtype == object:
            try:
                s = pd.to_numeric(s)
            except (ValueError, TypeError):
                pass
        if s.to_frame().select_dtypes(include=categorical_types).shape[1]:
            out.append("categorical")
            continue
        few = s.iloc[:1000].nunique() <= max_categories and s.nunique() <= max_categories
        out.append("categorical" if few else "numerical")
    return out


def bench_check_type():
    df, c = frame(), _checks()
    return dict(ours=lambda: c.check_type(df),
                baseline=lambda: _type_baseline(df, 5, ["category", "object", "bool"]))


def bench_check_type_counted():
    """Every column through the distinct-value count (no dtype makes a column categorical)."""
    df, c = frame(), _checks()
    return dict(ours=lambda: c.check_type(df, 5, ["datetime"]), baseline=lambda: _type_baseline(df, 5, ["datetime"]))


@functools.cache
def float_array() -> np.ndarray:
    """A plain 2-D float array (the frame pandas builds from it is one row-interleaved block)."""
    rng = np.random.default_rng(7)
    x = rng.integers(0, 50, (N, 20)).astype(float)
    x[rng.random(x.shape) < 0.01] = np.nan
    return x


def bench_check_nan_float_array():
    x, c = float_array(), _checks()
    return dict(ours=lambda: c.check_nan(x), baseline=lambda: np.isnan(x),
                note="memory-bound: both read every cell once")


def bench_check_duplicate_float_array():
    x, c = float_array(), _checks()
    return dict(ours=lambda: c.check_duplicate(x), baseline=lambda: _duplicated_rows(x))
