"""Every metric of every group in one pass (_group_metrics on parsed weights, _config_metrics on the data and
the configuration): the values of one calculate_metric call per group and metric, and of a pandas groupby of
sums; refusals as parse_group_config words them; the same values on any thread count."""
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

import lorimet.factsheet.utils.fairness_measures as fm

METRICS = ["AIR", "PR", "RR", "SMD"]
N = 100_000  # several row blocks, so the blocked sums and the threads are exercised
rng = np.random.default_rng(7)
G = rng.integers(0, 5, N)
H = rng.integers(0, 3, N)
Y = rng.integers(0, 2, N).astype(float)
PRED = (rng.uniform(size=N) < 0.3 + 0.08 * G).astype(float)
CFG = {f"G{k}": {"feature": "g", "protected": k, "reference": 0} for k in range(1, 5)}


def one_by_one(y, pred, groups, fav):
    return {k: {m: fm.calculate_metric(m, y, pred, v["protected"], v["reference"], fav) for m in METRICS} for k, v in groups.items()}


def groupby_oracle(g, y, pred, cfg, fav):
    """AIR, PR, RR and SMD from one pandas groupby of sums (the favourable class flipped for label 0)."""
    yf, pf = (1 - y, 1 - pred) if fav == 0 else (y, pred)
    s = pd.DataFrame({"g": g, "p": pred, "q": pf, "tp": yf * pf, "t": yf}).groupby("g").agg(
        n=("p", "size"), p=("p", "sum"), q=("q", "sum"), tp=("tp", "sum"), t=("t", "sum"))
    rate, mean = s.q / s.n, s.p / s.n
    prec, rec = s.tp / s.q, s.tp / s.t
    sd = pred.std(ddof=1)
    sign = -1 if fav == 0 else 1
    return {name: {"AIR": rate[e["protected"]] / rate[e["reference"]], "PR": prec[e["protected"]] / prec[e["reference"]],
                   "RR": rec[e["protected"]] / rec[e["reference"]],
                   "SMD": sign * (mean[e["protected"]] - mean[e["reference"]]) / sd * 100} for name, e in cfg.items()}


def close(a, b, rel=1e-12):
    assert list(a) == list(b)
    for k in a:
        assert list(a[k]) == list(b[k])
        for m in a[k]:
            assert a[k][m] == pytest.approx(b[k][m], rel=rel, nan_ok=True), (k, m)


COLUMNS = {
    "int64": lambda: pd.DataFrame({"g": G}),
    "float64": lambda: pd.DataFrame({"g": G.astype(float)}),
    "int8": lambda: pd.DataFrame({"g": G.astype(np.int8)}),
    "float32": lambda: pd.DataFrame({"g": G.astype(np.float32)}),
    "uint16": lambda: pd.DataFrame({"g": G.astype(np.uint16)}),
    "2-D array, strided column": lambda: np.c_[H, G].astype(float),
}


@pytest.mark.parametrize("fav", [1, 0, 2])
@pytest.mark.parametrize("column", list(COLUMNS))
def test_batched_equal_one_call_per_metric_and_groupby(column, fav):
    data = COLUMNS[column]()
    names = ["h", "g"] if column.startswith("2-D") else ["g"]
    groups = fm.parse_group_config(data, names, CFG)
    want = one_by_one(Y, PRED, groups, fav)
    close(fm._group_metrics(METRICS, Y, PRED, groups, fav), want)
    close(fm._config_metrics(METRICS, Y, PRED, data, names, CFG, fav), want)
    close(want, groupby_oracle(G, Y, PRED, CFG, fav), rel=1e-9)


@pytest.mark.parametrize("values", [[-3, 0, 7, 5000, 2**40], [9, 4, 0, 1, 3]], ids=["negative and large", "small, unordered"])
def test_integer_columns_of_any_values(values):
    # Sides looked up in a table or searched, and rows of a value no side names.
    g = np.array(values)[G]
    g[H == 2] = 77
    cfg = {f"G{k}": {"feature": "g", "protected": values[k], "reference": values[0]} for k in range(1, 5)}
    data = pd.DataFrame({"g": g})
    want = groupby_oracle(g, Y, PRED, cfg, 1)
    close(fm._config_metrics(METRICS, Y, PRED, data, ["g"], cfg), want, rel=1e-9)
    close(fm._group_metrics(METRICS, Y, PRED, fm.parse_group_config(data, ["g"], cfg)), want, rel=1e-9)


def test_two_features_and_repeated_sides():
    data = pd.DataFrame({"g": G, "h": H.astype(float)})
    cfg = {"a": {"feature": "g", "protected": 2, "reference": 0}, "b": {"feature": "h", "protected": 1.0, "reference": 0},
           "c": {"feature": "g", "protected": 0, "reference": 2}, "d": {"feature": "h", "protected": 2, "reference": 1}}
    want = one_by_one(Y, PRED, fm.parse_group_config(data, ["g", "h"], cfg), 1)
    close(fm._config_metrics(METRICS, Y, PRED, data, ["g", "h"], cfg), want)


NO_POSITIVE = PRED * (G != 1)  # group 1 predicts no positive: its precision is scikit-learn's 0.0
TEXT = rng.choice(["x", "y", "z"], N)

# Configurations the column pass leaves to the weights: each must give the weights road's values.
OTHER_ROADS = {
    "text categories": (pd.DataFrame({"t": TEXT}), ["t"], {"g": {"feature": "t", "protected": "x", "reference": "y"}}, PRED),
    "interval sides": (pd.DataFrame({"g": G.astype(float)}), ["g"],
                       {"g": {"feature": "g", "protected": {"lower": 2.5}, "reference": {"upper": 2.5}}}, PRED),
    "weight mode": (pd.DataFrame({"a": (G == 1) * 0.7, "b": (G == 0) * 1.0}), ["a", "b"],
                    {"w": {"by_weights": True, "protected": "a", "reference": "b"}}, PRED),
    "an empty precision (scikit-learn decides)": (pd.DataFrame({"g": G}), ["g"], CFG, NO_POSITIVE),
    "a float side on an integer column": (pd.DataFrame({"g": G}), ["g"], {"g": {"feature": "g", "protected": 1.0, "reference": 0}}, PRED),
}


@pytest.mark.parametrize("case", list(OTHER_ROADS))
def test_other_configurations_take_the_weights(case):
    data, names, cfg, pred = OTHER_ROADS[case]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = one_by_one(Y, pred, fm.parse_group_config(data, names, {k: dict(v) for k, v in cfg.items()}), 1)
        got = fm._config_metrics(METRICS, Y, pred, data, names, cfg)
    close(got, want)


@pytest.mark.parametrize("cfg, message", [
    ({"g": {"feature": "g", "protected": 9, "reference": 0}}, "holds no row"),
    ({"g": {"feature": "g", "protected": 1, "reference": 1}}, "same rows"),
    ({"g": {"feature": "nope", "protected": 1, "reference": 0}}, "not one of the protected features"),
    ({}, "holds no group"),
])
def test_refusals_are_parse_group_configs(cfg, message):
    data = pd.DataFrame({"g": G})
    with pytest.raises(ValueError, match=message):
        fm.parse_group_config(data, ["g"], cfg)
    with pytest.raises(ValueError, match=message):
        fm._config_metrics(METRICS, Y, PRED, data, ["g"], cfg)


def test_bad_metric_and_lengths_are_refused():
    data = pd.DataFrame({"g": G})
    with pytest.raises(ValueError, match="not supported"):
        fm._config_metrics(["AIR", "air"], Y, PRED, data, ["g"], CFG)
    with pytest.raises(ValueError, match="broadcast"):
        fm._config_metrics(METRICS, Y, PRED[:-1], data, ["g"], CFG)
    groups = fm.parse_group_config(data, ["g"], CFG)
    with pytest.raises(ValueError, match="broadcast"):
        fm._group_metrics(METRICS, Y[:10], PRED, groups)


def test_same_values_on_one_thread_and_on_all():
    code = textwrap.dedent("""
        import numpy as np, pandas as pd, json
        import lorimet.factsheet.utils.fairness_measures as fm
        rng = np.random.default_rng(7)
        g = rng.integers(0, 5, 300_000); y = rng.integers(0, 2, 300_000).astype(float)
        p = rng.uniform(size=300_000).round(2)
        cfg = {f"G{k}": {"feature": "g", "protected": k, "reference": 0} for k in range(1, 5)}
        d = pd.DataFrame({"g": g})
        a = fm._config_metrics(["AIR", "SMD"], y, p, d, ["g"], cfg)
        b = fm._group_metrics(["AIR", "SMD"], y, p, fm.parse_group_config(d, ["g"], cfg))
        print(json.dumps([a, b]))
    """)
    outs = []
    for threads in ("1", "8"):
        env = dict(os.environ, LORIMET_NUM_THREADS=threads)
        outs.append(subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout)
    assert outs[0] == outs[1]


TEXT_COLUMNS = {
    "str": np.array(TEXT, dtype=object),
    "str with missing values": np.where(rng.uniform(size=N) < 0.1, None, TEXT).astype(object),
    "numpy str_ and nan": np.array([np.str_(t) if i % 7 else np.nan for i, t in enumerate(TEXT)], dtype=object),
    "mixed objects": np.where(rng.uniform(size=N) < 0.2, 3, TEXT).astype(object),
}


@pytest.mark.parametrize("column", list(TEXT_COLUMNS))
def test_text_sides_weigh_as_pandas_equality(column):
    col = TEXT_COLUMNS[column]
    data = pd.DataFrame({"t": col, "u": col})
    cfg = {"a": {"feature": "t", "protected": "x", "reference": "y"}, "b": {"feature": "u", "protected": "z", "reference": "x"},
           "c": {"feature": "t", "protected": "z", "reference": "y"}}
    got = fm.parse_group_config(data, ["t", "u"], cfg)
    for name, e in cfg.items():
        for side in ("protected", "reference"):
            want = (pd.Series(col) == e[side]).astype(float).to_numpy()
            np.testing.assert_array_equal(got[name][side], want)
    with pytest.raises(ValueError, match="holds no row"):
        fm.parse_group_config(data, ["t", "u"], {"a": {"feature": "t", "protected": "nope", "reference": "y"}})
