"""Partial dependence: equal to scikit-learn's brute-force partial_dependence on the same rows and grid."""
import re

import numpy as np
import pytest
from sklearn.ensemble import GradientBoostingClassifier, RandomForestRegressor
from sklearn.inspection import partial_dependence
from sklearn.linear_model import LinearRegression, LogisticRegression

from lorimet.factsheet.explain.pdp import PDPExplainer
from tests.factsheet.diagnose.fakes import CATEGORICAL, CLASSIFICATION, NUMERICAL, FakeData, regression


def data(task, categorical=False, n=300, x1_values=None):
    X, y = regression(n, seed=2)
    if x1_values is not None:  # x1 takes only these values, in turn
        X[:, 1] = np.resize(x1_values, n)
    types = None
    if categorical:  # x2 as four category codes
        X[:, 2] = np.digitize(X[:, 2], [-1, 0, 1]).astype(float)
        types = [NUMERICAL, NUMERICAL, CATEGORICAL]
    if task == "classification":
        y = (y > 0).astype(int)
        est = GradientBoostingClassifier(n_estimators=20, random_state=0).fit(X, y)
        ds = FakeData(X, y, task=CLASSIFICATION, types=types)
    else:
        est = RandomForestRegressor(n_estimators=10, random_state=0).fit(X, y)
        ds = FakeData(X, y, types=types)
    est.name = "m"
    return ds, est, X


UNEVEN = [-3.0, -2.9, 0.0, 0.1, 2.5]

CASES = [
    # task, features, kwargs, sklearn feature indices, the values of x1 (None: continuous)
    ("regression", "x0", {}, [0], None),
    ("regression", "x1", {"percentiles": (0.05, 0.95), "grid_resolution": 7}, [1], None),
    ("regression", ("x2", "x0"), {"grid_resolution": 5}, [0, 2], None),  # a pair comes in column order
    ("classification", "x0", {}, [0], None),
    ("classification", "x1", {"response_method": "decision_function"}, [1], None),
    ("classification", ("x0", "x1"), {"grid_resolution": 4, "response_method": "predict_proba"}, [0, 1], None),
    # as many values as grid points: an evenly spaced grid over their range, not the values themselves
    ("regression", "x1", {"grid_resolution": 5}, [1], UNEVEN),
    ("regression", "x1", {"grid_resolution": 6}, [1], UNEVEN),  # fewer values than points: the values
]


@pytest.mark.parametrize("task, features, kw, idx, x1_values", CASES)
def test_equal_to_sklearn_brute(task, features, kw, idx, x1_values):
    ds, est, X = data(task, x1_values=x1_values)
    r = PDPExplainer(ds, est).run(features, **kw)
    ref = partial_dependence(est, X, idx, method="brute", percentiles=kw.get("percentiles", (0, 1)),
                             grid_resolution=kw.get("grid_resolution", 20),
                             response_method=kw.get("response_method", "auto"))
    np.testing.assert_allclose(r.value["Effect"], ref["average"][0], rtol=1e-12, atol=1e-14)
    grids = r.value["Value"] if len(idx) == 2 else [r.value["Value"]]
    for got, want in zip(grids, ref["grid_values"]):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("task", ["regression", "classification"])
def test_categorical_grid_is_every_code_and_drawn_as_bars(task):
    ds, est, X = data(task, categorical=True)
    r = PDPExplainer(ds, est).run("x2", grid_resolution=2)  # the categories ignore the resolution
    ref = partial_dependence(est, X, [2], method="brute", categorical_features=[2], grid_resolution=2)
    np.testing.assert_array_equal(r.value["Value"], [0.0, 1.0, 2.0, 3.0])
    np.testing.assert_allclose(r.value["Effect"], ref["average"][0], rtol=1e-12)
    assert r.options["series"][0]["type"] == "bar"


def test_larger_splits_are_sampled_with_the_seed():
    ds, est, X = data("regression", n=400)
    r = PDPExplainer(ds, est).run("x0", sample_size=150, random_state=4)
    rows = np.random.RandomState(4).choice(400, 150, replace=False)
    ref = partial_dependence(est, X[rows], [0], method="brute", percentiles=(0, 1), grid_resolution=20)
    np.testing.assert_allclose(r.value["Effect"], ref["average"][0], rtol=1e-12)
    again = PDPExplainer(ds, est).run("x0", sample_size=150, random_state=4)
    np.testing.assert_array_equal(r.value["Effect"], again.value["Effect"])


def test_a_linear_model_gives_its_own_line():
    # The partial dependence of a linear model is its coefficient times the value plus the mean of the rest.
    X, y = regression(200)
    est = LinearRegression().fit(X, y)
    est.name = "lr"
    r = PDPExplainer(FakeData(X, y), est).run("x1", grid_resolution=6)
    grid = r.value["Value"]
    want = est.intercept_ + est.coef_[1] * grid + X[:, [0, 2]].mean(0) @ est.coef_[[0, 2]]
    np.testing.assert_allclose(r.value["Effect"], want, rtol=1e-10)


def test_many_grid_points_over_several_model_calls(monkeypatch):
    # Enough rows that the copies go to the model in more than one call; the averages do not change.
    X, y = regression(3000, seed=3)
    X = np.c_[X, X, X, X]
    calls = []

    class Lin(LinearRegression):
        def predict(self, X):
            calls.append(len(X))
            return super().predict(X)

    est = Lin().fit(X, y)
    est.name = "lr"
    r = PDPExplainer(FakeData(X, y), est).run(("x0", "x1"), grid_resolution=20)
    assert len(calls) > 1 and sum(calls) == 400 * 3000
    ref = partial_dependence(LinearRegression().fit(X, y), X, [0, 1], method="brute", percentiles=(0, 1), grid_resolution=20)
    np.testing.assert_allclose(r.value["Effect"], ref["average"][0], rtol=1e-10)


def test_result_layout():
    ds, est, _ = data("regression")
    one = PDPExplainer(ds, est).run("x1", grid_resolution=5)
    assert one.key == "explain_pdp" and one.model == "m" and one.data == "fake"
    assert list(one.table.columns) == ["Value", "Effect"] and len(one.table) == 5
    assert one.inputs == {"dataset": "test", "features": "x1", "grid_resolution": 5, "percentiles": (0, 1),
                          "random_state": 0, "response_method": "auto", "sample_size": 5000}
    assert "Partial Dependence: x1" in str(one.options["title"])
    pair = PDPExplainer(ds, est).run(("x1", "x0"), grid_resolution=3)
    assert pair.table.shape == (3, 3) and pair.table.index.name == "x0" and pair.table.columns.name == "x1"
    assert np.shape(pair.value["Effect"]) == (3, 3)


@pytest.mark.parametrize("kw, error, message", [
    ({"features": "nope"}, ValueError, "'nope' is not a feature"),
    ({"features": ("x0", "x1", "x2")}, ValueError, "one or two features"),
    ({"features": 3}, TypeError, "features must be"),
    ({"percentiles": [0, 1]}, TypeError, "percentiles"),
    ({"percentiles": (0.5, 0.5)}, ValueError, "strictly less"),
    ({"percentiles": (-0.1, 1)}, ValueError, r"in \[0, 1\]"),
    ({"percentiles": (0.1,)}, ValueError, "two numbers"),
    ({"grid_resolution": 1}, ValueError, "at least 2"),
    ({"sample_size": 0}, ValueError, "sample_size must be at least 1"),
    ({"sample_size": None}, TypeError, "sample_size"),
    ({"response_method": "decision_function"}, ValueError, "must be \"auto\" for a regression"),
    ({"response_method": "bogus"}, ValueError, "response_method must be"),
    ({"dataset": "valid"}, ValueError, "unknown split"),
])
def test_refusals_name_the_argument(kw, error, message):
    ds, est, _ = data("regression")
    kw = {"features": "x0", **kw}
    with pytest.raises(error, match=message):
        PDPExplainer(ds, est).run(**kw)


def test_percentiles_on_one_repeated_value_are_refused():
    X, y = regression(100)
    X[:90, 0] = 1.0  # many distinct values, but the middle percentiles are one value
    est = LinearRegression().fit(X, y)
    est.name = "lr"
    with pytest.raises(ValueError, match="too close"):
        PDPExplainer(FakeData(X, y), est).run("x0", percentiles=(0.2, 0.8), grid_resolution=5)


def test_a_model_returning_too_few_values_is_named():
    X, y = regression(50)

    class Short(LogisticRegression):
        name = "short"

        def predict(self, X):
            return np.zeros(3)

    with pytest.raises(ValueError, match="short"):
        PDPExplainer(FakeData(X, y), Short().fit(X, y > 0)).run("x0", grid_resolution=3)


def forest(X, y):
    from lorimet.models.wrappers.builtin.bagged_trees import LoBaggedTreesClassifier
    return LoBaggedTreesClassifier(name="forest", n_estimators=5, max_depth=2).fit(X, y)


def boosted(X, y):
    from lorimet.models.wrappers.xgb import LoXGBClassifier
    return LoXGBClassifier(name="xgb", n_estimators=5, max_depth=2).fit(X, y)


def network(X, y):
    import warnings

    from sklearn.neural_network import MLPClassifier

    from lorimet.models.wrappers.sklearn import LoSKLearnClassifier
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return LoSKLearnClassifier(MLPClassifier(max_iter=20, random_state=0).fit(X, y), name="mlp")


@pytest.mark.parametrize("make, name", [(forest, "forest"), (boosted, "xgb"), (network, "mlp")])
def test_decision_function_of_a_model_without_one_is_refused_by_name(make, name):
    X, y = regression(120)
    y = (y > 0).astype(int)
    model = make(X, y)
    with pytest.raises(ValueError, match="^" + re.escape(
            f"response_method=\"decision_function\": model '{name}' has no decision_function; it has predict and predict_proba: "
            "use response_method=\"auto\" or \"predict_proba\".") + "$"):
        PDPExplainer(FakeData(X, y, task=CLASSIFICATION), model).run("x0", response_method="decision_function")
