"""Fairness groups from a group configuration and the four group metrics, against fairlearn."""
import warnings

import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import MetricFrame, mean_prediction, selection_rate
from sklearn.metrics import precision_score, recall_score

import lorimet.factsheet.utils.fairness_measures as fm

rng = np.random.default_rng(1)
N = 2000
GROUP = rng.choice(["A", "B", "C"], size=N, p=[0.3, 0.5, 0.2])
Y = rng.integers(0, 2, size=N)
PRED = np.where(rng.uniform(size=N) < np.where(GROUP == "A", 0.3, 0.6), 1, 0)
PROBA = np.clip(0.5 * PRED + rng.uniform(0, 0.5, size=N), 0, 1)


def sides(prot="A", ref="B"):
    return (GROUP == prot).astype(float), (GROUP == ref).astype(float)


def frame(metric, y, p):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return MetricFrame(metrics=metric, y_true=y, y_pred=p, sensitive_features=GROUP).by_group


@pytest.mark.parametrize("prot, ref", [("A", "B"), ("C", "A"), ("B", "C")])
@pytest.mark.parametrize("fav", [1, 0])
def test_air_pr_rr_equal_fairlearn(prot, ref, fav):
    wp, wr = sides(prot, ref)
    p = PRED if fav == 1 else 1 - PRED
    yy = Y if fav == 1 else 1 - Y
    sr = frame(selection_rate, yy, p)
    assert fm.calculate_metric("AIR", None, PRED, wp, wr, fav) == pytest.approx(sr[prot] / sr[ref], rel=1e-12)
    pr = frame(precision_score, yy, p)
    assert fm.calculate_metric("PR", Y, PRED, wp, wr, fav) == pytest.approx(pr[prot] / pr[ref], rel=1e-12)
    rr = frame(recall_score, yy, p)
    assert fm.calculate_metric("RR", Y, PRED, wp, wr, fav) == pytest.approx(rr[prot] / rr[ref], rel=1e-12)


@pytest.mark.parametrize("fav, sign", [(1, 1), (0, -1), (2, 1)])
def test_smd_equal_fairlearn_means(fav, sign):
    wp, wr = sides("A", "C")
    mp = frame(mean_prediction, Y, PROBA)
    expected = sign * 100 * (mp["A"] - mp["C"]) / np.std(PROBA, ddof=1)
    assert fm.calculate_smd(PROBA, wp, wr, fav) == pytest.approx(expected, rel=1e-12)
    assert fm.calculate_smd(pd.Series(PROBA), wp, wr, fav) == pytest.approx(expected, rel=1e-12)


def test_fractional_weights_are_weighted_rates():
    w1 = rng.uniform(size=N)
    w2 = rng.uniform(size=N)
    expected = np.average(PROBA, weights=w1) / np.average(PROBA, weights=w2)
    assert fm.calculate_air(PROBA, w1, w2) == pytest.approx(expected, rel=1e-12)
    for metric in ("PR", "RR"):
        score = precision_score if metric == "PR" else recall_score
        exp = score(Y, PRED, sample_weight=w1) / score(Y, PRED, sample_weight=w2)
        assert fm.calculate_metric(metric, Y, PRED, w1, w2) == pytest.approx(exp, rel=1e-12)


Z = np.zeros(4)
O = np.ones(4)


@pytest.mark.parametrize("metric", ["AIR", "SMD", "PR", "RR"])
@pytest.mark.parametrize("prot, ref", [(Z, O), (O, Z), (np.array([1, np.nan, 0, 0]), O), (O, np.array([np.nan, 1, 1, 1]))])
def test_empty_sides_are_nan(metric, prot, ref):
    y = np.array([0, 1, 1, 0])
    p = np.array([0, 1, 0, 1])
    assert np.isnan(fm.calculate_metric(metric, y, p, prot, ref))


def test_zero_reference_rate_and_degenerate_smd():
    p = np.array([1, 1, 0, 0])
    wp = np.array([1.0, 1, 0, 0])
    wr = np.array([0.0, 0, 1, 1])
    assert np.isnan(fm.calculate_air(p, wp, wr))
    assert fm.calculate_air(p, wr, wp) == 0.0
    assert np.isnan(fm.calculate_smd(np.ones(4), wp, wr))
    assert np.isnan(fm.calculate_smd(np.ones(1), np.ones(1), np.ones(1)))
    # No predicted positives on the protected side: precision 0 there, ratio 0.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert fm.calculate_precision_ratio(np.array([1, 1, 1, 1]), np.array([0, 0, 1, 1]), wp, wr) == 0.0


@pytest.mark.parametrize("fav", [True, np.int64(1), 1.0, None])
def test_favorable_label_exact_int(fav):
    for f in (fm.calculate_air, fm.calculate_smd):
        with pytest.raises(TypeError, match="favorable_label"):
            f(PRED, *sides(), fav)
    with pytest.raises(TypeError, match="favorable_label"):
        fm.calculate_metric("PR", Y, PRED, *sides(), fav)


@pytest.mark.parametrize("metric", ["air", "XYZ", None])
def test_unknown_metric(metric):
    with pytest.raises(ValueError):
        fm.calculate_metric(metric, Y, PRED, *sides())


def test_mismatched_lengths_fail():
    with pytest.raises(ValueError):
        fm.calculate_air(np.ones(3), np.ones(4), np.ones(4))


def test_non_binary_labels_follow_sklearn():
    # Labels outside {0, 1}: scikit-learn decides (here it refuses the multiclass target).
    with pytest.raises(ValueError):
        fm.calculate_precision_ratio(np.array([0, 1, 2]), np.array([0, 1, 2]), np.ones(3), np.ones(3))


@pytest.fixture
def data():
    return pd.DataFrame({"x1": np.arange(6.0), "eth": ["H", "N", "H", "N", "N", "H"], "pw": [0.2, 0.5, 1, 0, 0, 0.7],
                         "rw": [0.8, 0.5, 0, 1, 1, 0.3]})


def test_parse_group_config_modes_and_filled_bounds(data):
    cfg = {"Group-X1": {"feature": "x1", "protected": {"lower": 2, "lower_inclusive": False},
                        "reference": {"upper": 2, "upper_inclusive": True}},
           "Ethnicity": {"feature": "eth", "protected": "N", "reference": "H"},
           "Race": {"by_weights": True, "protected": "pw", "reference": "rw", "feature": "ignored"}}
    res = fm.parse_group_config(data.values, list(data.columns), cfg)
    assert list(res) == ["Group-X1", "Ethnicity", "Race"]
    assert list(res["Group-X1"]) == ["by_weights", "protected", "reference"]
    np.testing.assert_array_equal(res["Group-X1"]["protected"], [0, 0, 0, 1, 1, 1])
    np.testing.assert_array_equal(res["Group-X1"]["reference"], [1, 1, 1, 0, 0, 0])
    assert cfg["Group-X1"]["protected"]["upper"] == pytest.approx(5 + 1e-7)
    assert cfg["Group-X1"]["reference"]["lower"] == pytest.approx(-1e-7)
    np.testing.assert_array_equal(res["Ethnicity"]["protected"], [0, 1, 0, 1, 1, 0])
    assert res["Ethnicity"]["by_weights"] is None and res["Race"]["by_weights"] is True
    np.testing.assert_array_equal(res["Race"]["protected"], data["pw"].values)
    # Stored bounds are reused on other data.
    res2 = fm.parse_group_config(data.values[1:4], list(data.columns), cfg)
    np.testing.assert_array_equal(res2["Group-X1"]["protected"], [0, 0, 1])
    assert cfg["Group-X1"]["protected"]["upper"] == pytest.approx(5 + 1e-7)
    assert cfg["Group-X1"]["reference"]["lower"] == pytest.approx(-1e-7)


@pytest.mark.parametrize("config, label, weights", [
    ({"lower": 0}, "x1: (0.0000, 5.0000)", [0, 1, 1, 1, 1, 1]),
    ({"upper": 3}, "x1: (-0.0000, 3.0000)", [1, 1, 1, 0, 0, 0]),
    ({"lower": 0, "upper": 5}, "x1: (0.0000, 5.0000)", [0, 1, 1, 1, 1, 0]),
    ({"lower": 0, "upper": 5, "lower_inclusive": True, "upper_inclusive": 1}, "x1: [0.0000, 5.0000]", [1] * 6),
    ({"lower": 0, "upper": 5, "lower_inclusive": 0}, "x1: (0.0000, 5.0000)", [0, 1, 1, 1, 1, 0]),
    (1, "x1: 1", [0, 1, 0, 0, 0, 0]),
    (0.5, "x1: 0.5", [0] * 6),
    (True, "x1: True", [0, 1, 0, 0, 0, 0]),
])
def test_create_grouping_variable(data, config, label, weights):
    lab, w = fm.create_grouping_variable(data, config, "x1")
    assert lab == label
    np.testing.assert_array_equal(w.values, weights)
    assert w.dtype == float


@pytest.mark.parametrize("config, exc", [({}, ValueError), ({"lower_inclusive": True}, ValueError), (["a", "b"], ValueError),
                                          (None, TypeError), (np.int64(1), TypeError), ({"lower": "a"}, TypeError)])
def test_bad_sides(data, config, exc):
    with pytest.raises(exc):
        fm.create_grouping_variable(data, config, "x1")


def test_missing_values_and_missing_keys(data):
    d = pd.DataFrame({"x": [np.nan, 1.0, 2.0]})
    np.testing.assert_array_equal(fm.create_grouping_variable(d, {"lower": 0}, "x")[1].values, [0, 1, 1])
    allnan = pd.DataFrame({"x": [np.nan, np.nan]})
    lab, w = fm.create_grouping_variable(allnan, {"lower": 0}, "x")
    assert lab.endswith("nan)") and list(w) == [0.0, 0.0]


def g(**entry):
    return {"g": entry}


# Configurations that cannot give a fair comparison: a ValueError naming the group and the problem
# (they gave a metric of NaN, or 1.0 marked "No", a KeyError or an AttributeError).
BAD_CONFIGS = {
    "list_instead_of_mapping": ([("g", {"feature": "eth", "protected": "N", "reference": "H"})],
                                "group_config must be a mapping of group names to group entries, not list"),
    "none": (None, "must be a mapping of group names to group entries, not NoneType"),
    "empty_mapping": ({}, "group_config holds no group"),
    "entry_is_a_list": ({"g": ["eth", "N", "H"]}, "group 'g': its entry must be a mapping"),
    "entry_is_empty": ({"g": {}}, "group 'g': it has no \"protected\" side"),
    "no_reference": (g(feature="eth", protected="N"), "group 'g': it has no \"reference\" side"),
    "no_protected": (g(feature="eth", reference="H"), "group 'g': it has no \"protected\" side"),
    "no_feature": (g(protected=1, reference=2), "group 'g': it names no \"feature\""),
    "unprotected_feature": (g(feature="age", protected=1, reference=2),
                            "group 'g': the feature 'age' is not one of the protected features ['x1', 'eth', 'pw', 'rw', 'zw']"),
    "weight_column_missing": (g(by_weights=True, protected="zz", reference="rw"), "group 'g': the protected weight column 'zz' is not one"),
    "empty_category": (g(feature="eth", protected="X", reference="H"), "group 'g': the protected side eth: X holds no row of the data"),
    "empty_reference_interval": (g(feature="x1", protected={"lower": 2}, reference={"lower": 3, "upper": 3}),
                                 "group 'g': the reference side x1: (3.0000, 3.0000) holds no row of the data"),
    "interval_outside_the_data": (g(feature="x1", protected={"lower": 10, "upper": 20}, reference={"upper": 2}),
                                  "group 'g': the protected side x1: (10.0000, 20.0000) holds no row"),
    "reversed_bounds": (g(feature="x1", protected={"lower": 4, "upper": 1}, reference={"upper": 2}),
                        "group 'g': the protected interval's lower bound 4 lies above its upper bound 1"),
    "reversed_after_filling": (g(feature="x1", protected={"lower": 2}, reference={"lower": 9}),
                               "group 'g': the reference interval's lower bound 9 lies above its upper bound 5.0000001"),
    "same_category": (g(feature="eth", protected="N", reference="N"), "group 'g': the protected and reference sides hold the same rows"),
    "same_interval": (g(feature="x1", protected={"lower": 1}, reference={"lower": 1, "upper": 7}), "hold the same rows"),
    "same_weight_column": (g(by_weights=True, protected="pw", reference="pw"), "group 'g': the protected and reference sides hold"),
    "zero_weights": (g(by_weights=True, protected="pw", reference="zw"), "group 'g': the reference weight column gives no row a weight"),
    "side_is_a_list": (g(feature="eth", protected=["H", "N"], reference="H"),
                       "group 'g': the protected side must be a category value (str, int or float) or an interval mapping"),
    "side_is_none": (g(feature="eth", protected="H", reference=None), "group 'g': the reference side must be a category value"),
    "side_is_a_numpy_int": (g(feature="x1", protected=np.int64(1), reference=2), "not numpy.int64"),
    "interval_without_bounds": (g(feature="x1", protected={"lower_inclusive": True}, reference=2),
                                "group 'g': the protected interval has neither \"lower\" nor \"upper\""),
}


@pytest.mark.parametrize("config, message", BAD_CONFIGS.values(), ids=BAD_CONFIGS.keys())
def test_bad_group_configs_name_the_group_and_the_problem(data, config, message):
    data = data.assign(zw=0.0)
    with pytest.raises(ValueError) as e:
        fm.parse_group_config(data.values, list(data.columns), config)
    assert message in str(e.value)


def test_later_groups_are_checked_after_earlier_ones_are_parsed(data):
    # Groups are parsed in order: the first group's filled bound stays written, the second is named.
    cfg = {"ok": {"feature": "x1", "protected": {"lower": 2}, "reference": {"upper": 2, "upper_inclusive": True}},
           7: {"feature": "eth", "protected": "N"}}
    with pytest.raises(ValueError, match="group_config group 7: it has no \"reference\" side"):
        fm.parse_group_config(data.values, list(data.columns), cfg)
    assert cfg["ok"]["protected"]["upper"] == pytest.approx(5 + 1e-7)


class _Text(str):
    """A str subclass: equal to its text, though no plain str."""


@pytest.mark.parametrize("column", [
    # equal texts held by distinct objects, non-ASCII texts, many distinct texts (the lookup grows)
    [("gr" + "oup")[:2] + s for s in ["A", "B", "A", "ü", "B", "ü"]] * 50,
    [f"t{i % 97}" for i in range(600)],
    # anything but plain str: pandas decides
    ["A", None, "B", "A", np.nan, "B"] * 3,
    [_Text("A"), "B", "A", "B"] * 4,
    ["A", 1, "B", 1.0, "A", "B"] * 3,
], ids=["distinct_objects", "many_texts", "missing", "str_subclass", "mixed"])
def test_text_sides_match_pandas_equality(column):
    frame = pd.DataFrame({"g": pd.Series(column, dtype=object)})
    values = pd.unique(frame["g"].dropna())
    prot, ref = values[0], values[1]
    res = fm.parse_group_config(frame, ["g"], {"G": {"feature": "g", "protected": prot, "reference": ref}})
    np.testing.assert_array_equal(res["G"]["protected"], (frame["g"] == prot).to_numpy(float))
    np.testing.assert_array_equal(res["G"]["reference"], (frame["g"] == ref).to_numpy(float))
