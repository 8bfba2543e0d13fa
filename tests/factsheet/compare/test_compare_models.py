"""Comparisons of several models: each model's single-model test, side by side in one table and chart."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

from lorimet.factsheet.compare.reliability import CompareReliability
from lorimet.factsheet.compare.resilience import CompareResilience
from lorimet.factsheet.compare.robustness import CompareRobustness
from lorimet.factsheet.diagnose.reliability import ReliabilityTest
from lorimet.factsheet.diagnose.resilience import ResilienceTest
from lorimet.factsheet.diagnose.robustness import RobustnessTest
from tests.factsheet.diagnose.fakes import CLASSIFICATION, FakeData, fitted, regression


def setup(task):
    X, y = regression(300, seed=2)
    if task == "classification":
        y = (y > 0).astype(int)
        ms = [fitted(LogisticRegression(), X, y, "logit"), fitted(RandomForestClassifier(n_estimators=10, random_state=0), X, y, "rf")]
        return FakeData(X, y, task=CLASSIFICATION), ms
    ms = [fitted(LinearRegression(), X, y, "ols"), fitted(RandomForestRegressor(n_estimators=10, random_state=0), X, y, "rf")]
    return FakeData(X, y), ms


def same(a, b):
    """Two result values equal, arrays and frames compared by value."""
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, (pd.DataFrame, pd.Series)):
        return a.equals(b)
    return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=np.asarray(a).dtype.kind == "f")


RELIABILITY_CASES = [
    ("regression", {}),
    ("regression", {"alpha": 0.2, "train_dataset": "train", "test_dataset": "test", "random_state": 3}),
    ("classification", {"precision": 2}),
]


@pytest.mark.parametrize("task, kw", RELIABILITY_CASES)
def test_reliability_is_every_models_own_test(task, kw):
    ds, ms = setup(task)
    r = CompareReliability(ds, ms).run(**kw)
    assert r.key == "compare_reliability" and r.model == ["ols", "rf"] if task == "regression" else r.model == ["logit", "rf"]
    for m in ms:
        one = ReliabilityTest(ds, m).run(**kw)
        assert same(r.value[m.name], one.value)
        row = r.table.loc[m.name]
        assert row["Avg.Width"] == one.table["Avg.Width"][0] and row["Avg.Coverage"] == one.table["Avg.Coverage"][0]
    assert list(r.table.columns) == ["Avg.Width", "Avg.Coverage", "Expected Coverage"] and r.table.index.name == "Model"
    np.testing.assert_allclose(r.table["Expected Coverage"], 1 - kw.get("alpha", 0.1))


def test_reliability_charts_carry_what_the_comparison_panel_changes():
    ds, ms = setup("regression")
    r = CompareReliability(ds, ms).run()
    assert list(r.options) == ["width", "coverage"]
    for name, column in (("width", "Avg.Width"), ("coverage", "Avg.Coverage")):
        chart = r.options[name]
        chart["xAxis"][0]["axisLabel"]["rotate"] = 45  # the panel's own changes must find their keys
        chart["legend"]["show"] = False
        assert chart["xAxis"][0]["data"] == ["ols", "rf"]
        np.testing.assert_allclose([d["value"][1] if isinstance(d, dict) else d[1] for d in chart["series"][0]["data"]], r.table[column])
    assert r.get_figure_names() == ["width", "coverage"]
    line = r.options["coverage"]["series"][-1]["markLine"]["data"][0]  # the expected coverage
    assert line["yAxis"] == pytest.approx(0.9)


ROBUSTNESS_CASES = [
    ("regression", {"n_repeats": 2}),
    ("regression", {"n_repeats": 3, "noise_levels": [0.2, 0.5], "perturb_method": "quantile", "perturb_features": "x0",
                    "metric": "MAE", "random_state": 4}),
    ("classification", {"n_repeats": 2, "noise_levels": (0.1, 0.3)}),
]


@pytest.mark.parametrize("task, kw", ROBUSTNESS_CASES)
def test_robustness_is_every_models_own_test(task, kw):
    ds, ms = setup(task)
    r = CompareRobustness(ds, ms).run(**kw)
    assert r.key == "compare_robustness" and r.model == [m.name for m in ms]
    for m in ms:
        one = RobustnessTest(ds, m).run(**kw)
        assert same(r.value[m.name], one.value)
        pd.testing.assert_series_equal(r.table[m.name], one.table.mean(axis=0), check_names=False)
    levels = kw.get("noise_levels", 0.1)
    assert list(r.table.index) == [0.0] + list(np.atleast_1d(levels)) and r.table.index.name == "Noise Level"
    assert r.options["yAxis"][0]["name"] == kw.get("metric", "MSE" if task == "regression" else "AUC")
    assert [s["name"] for s in r.options["series"]] == [m.name for m in ms]


def test_robustness_all_features_is_every_feature():
    # The comparison panel hands its setting "All Features" on as it stands.
    ds, ms = setup("regression")
    every = CompareRobustness(ds, ms).run(n_repeats=2, perturb_features="All Features")
    none = CompareRobustness(ds, ms).run(n_repeats=2)
    pd.testing.assert_frame_equal(every.table, none.table)
    assert every.inputs["perturb_features"] == "All Features"
    X, y = regression(200)
    named = FakeData(X, y, names=["x0", "All Features", "x2"])
    ols = fitted(LinearRegression(), X, y, "ols")
    only = CompareRobustness(named, [ols]).run(n_repeats=2, perturb_features="All Features")
    pd.testing.assert_series_equal(only.table["ols"], RobustnessTest(named, ols).run(n_repeats=2, perturb_features=["All Features"])
                                   .table.mean(axis=0), check_names=False)


def test_robustness_models_see_the_same_perturbations():
    # Two copies of one model under two names: their scores agree at every level.
    X, y = regression(200)
    est = LinearRegression().fit(X, y)
    a, b = fitted(LinearRegression(), X, y, "a"), fitted(LinearRegression(), X, y, "b")
    r = CompareRobustness(FakeData(X, y), [a, b]).run(n_repeats=2, noise_levels=(0.1, 0.4))
    np.testing.assert_array_equal(r.table["a"], r.table["b"])
    assert r.table["a"].iloc[0] == pytest.approx(np.mean((est.predict(X) - y) ** 2))


RESILIENCE_CASES = [
    ("regression", {}),
    ("regression", {"method": "worst-cluster", "n_clusters": 4, "metric": "MAE"}),
    ("regression", {"method": "hard-sample"}),
    ("classification", {"method": "outer-sample"}),
    ("classification", {"metric": "ACC"}),
]


@pytest.mark.parametrize("task, kw", RESILIENCE_CASES)
def test_resilience_is_every_models_own_test(task, kw):
    ds, ms = setup(task)
    r = CompareResilience(ds, ms).run(**kw)
    metric = kw.get("metric", "MSE" if task == "regression" else "AUC")
    assert r.key == "compare_resilience" and r.model == [m.name for m in ms]
    for m in ms:
        one = ResilienceTest(ds, m).run(**kw)
        assert same(r.value[m.name], one.value)
        np.testing.assert_array_equal(r.table[m.name], one.table[metric])
    np.testing.assert_allclose(r.table.index, np.arange(1, 10) / 10)
    assert r.table.index.name == "Worst Ratio"
    assert r.options["yAxis"][0]["name"] == metric and [s["name"] for s in r.options["series"]] == [m.name for m in ms]
    assert kw.get("method", "worst-sample") in r.options["title"]["text"]


@pytest.mark.parametrize("cls, kw", [(CompareReliability, {}), (CompareRobustness, {"n_repeats": 1}), (CompareResilience, {})])
@pytest.mark.parametrize("models, message", [
    ([], "no model to compare"),
    ("dup", "ols"),
])
def test_model_lists_refused(cls, kw, models, message):
    ds, ms = setup("regression")
    if models == "dup":
        models = [ms[0], ms[0]]
    with pytest.raises(ValueError, match=message):
        cls(ds, models).run(**kw)


@pytest.mark.parametrize("cls, kw, error, message", [
    (CompareReliability, {"alpha": 1.5}, ValueError, "alpha"),
    (CompareReliability, {"max_depth": 1.0}, TypeError, "max_depth"),
    (CompareRobustness, {"metric": "ACC"}, ValueError, "metric"),
    (CompareRobustness, {"perturb_features": "nope"}, ValueError, "nope"),
    (CompareRobustness, {"noise_levels": -1}, ValueError, "noise_levels"),
    (CompareRobustness, {"threshold": 0.1}, TypeError, "threshold"),
    (CompareResilience, {"method": "best-sample"}, ValueError, "method"),
    (CompareResilience, {"metric": "AUC"}, ValueError, "metric"),
    (CompareResilience, {"n_clusters": "3"}, TypeError, "n_clusters"),
])
def test_argument_refusals(cls, kw, error, message):
    ds, ms = setup("regression")
    with pytest.raises(error, match=message):
        cls(ds, ms).run(**kw)
