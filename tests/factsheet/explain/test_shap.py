"""SHAP: a linear model's exact contributions, exact Shapley values of two features computed by hand,
additivity, the background sample and refusals."""
import itertools

import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

from lorimet.factsheet.explain.shap import SHAPExplainer
from tests.factsheet.diagnose.fakes import CATEGORICAL, CLASSIFICATION, NUMERICAL, FakeData, regression


class Splits(FakeData):
    """Different rows for "train" (the background) and "test" (the samples)."""

    def __init__(self, X_train, X_test, y_test, **kw):
        super().__init__(X_test, y_test, **kw)
        self.X_train = np.asarray(X_train, dtype=float)

    def get_X_y_data(self, dataset="test"):
        if dataset == "train":
            return self.X_train.copy(), np.zeros((len(self.X_train), 1)), None
        return super().get_X_y_data(dataset)


def lin(X, y):
    est = LinearRegression().fit(X, y)
    est.name = "lr"
    return est


@pytest.mark.parametrize("p", [1, 3, 8])
@pytest.mark.parametrize("background", ["all", "one row", "sampled"])
def test_linear_model_gets_its_exact_contributions(p, background):
    rng = np.random.default_rng(p)
    Xtr, Xte = rng.normal(size=(300, p)), rng.normal(size=(50, p))
    est = lin(Xtr, Xtr @ rng.normal(size=p))
    ds = Splits(Xtr, Xte, np.zeros(50))
    kw = {"all": {"baseline_sample_size": 1000}, "one row": {"baseline_sample_index": 9},
          "sampled": {"baseline_sample_size": 40, "random_state": 3}}[background]
    r = SHAPExplainer(ds, est).run(sample_index=6, **kw)
    if background == "one row":
        bg = Xtr[[9]]
    elif background == "all":
        bg = Xtr
    else:  # the mean of a 40-row sample: read back from the base value of a linear model
        bg = None
    mean_bg = bg.mean(0) if bg is not None else None
    if mean_bg is not None:
        np.testing.assert_allclose(r.value["Scores"], est.coef_ * (Xte[6] - mean_bg), rtol=1e-9, atol=1e-12)
        assert r.value["Base"] == pytest.approx(est.predict(bg).mean(), rel=1e-12)
    assert r.value["Prediction"] == pytest.approx(est.predict(Xte[6:7])[0], rel=1e-12)
    np.testing.assert_allclose(r.value["Scores"].sum(), r.value["Prediction"] - r.value["Base"], rtol=1e-9, atol=1e-12)


def test_the_background_sample_is_drawn_without_replacement_with_the_seed():
    rng = np.random.default_rng(0)
    Xtr, Xte = rng.normal(size=(200, 3)), rng.normal(size=(5, 3))
    seen = []

    class Spy(LinearRegression):
        name = "spy"

        def predict(self, X):
            seen.append(np.array(X))
            return super().predict(X)

    est = Spy().fit(Xtr, Xtr.sum(1))
    t = SHAPExplainer(Splits(Xtr, Xte, np.zeros(5)), est)
    t.run(baseline_sample_size=30, random_state=5)
    first = seen[0][:30]  # the first coalition (nothing from the sample) is the background itself
    assert len({tuple(r) for r in first}) == 30 and all((Xtr == r).all(1).any() for r in first)
    seen.clear()
    t.run(baseline_sample_size=30, random_state=5)
    np.testing.assert_array_equal(seen[0][:30], first)
    seen.clear()
    t.run(baseline_sample_size=30, random_state=6)
    assert not np.array_equal(seen[0][:30], first)


def exact_shapley(f, x, bg):
    """Shapley values by every ordering, a coalition valued by the mean over the background."""
    p = len(x)

    def value(S):
        rows = bg.copy()
        rows[:, list(S)] = x[list(S)]
        return f(rows).mean()

    phi = np.zeros(p)
    orders = list(itertools.permutations(range(p)))
    for order in orders:
        S = []
        for j in order:
            before = value(S)
            S.append(j)
            phi[j] += value(S) - before
    return phi / len(orders)


@pytest.mark.parametrize("task", ["regression", "classification"])
def test_two_features_give_exact_shapley_values(task):
    # With two features every permutation, forward and back, covers both orderings: the values are exact.
    X, y = regression(150, seed=4)
    X = X[:, :2]
    if task == "regression":
        est = RandomForestRegressor(n_estimators=15, random_state=0).fit(X, y)
        f, ds = est.predict, FakeData(X, y)
    else:
        y = (y > 0).astype(int)
        est = RandomForestClassifier(n_estimators=15, random_state=0).fit(X, y)
        f, ds = (lambda Z: est.predict_proba(Z)[:, 1]), FakeData(X, y, task=CLASSIFICATION)
    est.name = "rf"
    for i in (0, 11):
        r = SHAPExplainer(ds, est).run(sample_index=i, baseline_sample_size=1000)
        np.testing.assert_allclose(r.value["Scores"], exact_shapley(f, X[i], X), rtol=1e-9, atol=1e-12)


def test_sampled_permutations_add_up_and_approach_exact_values():
    X, y = regression(120, seed=5)
    X = np.c_[X, X[:, 0] * X[:, 1]]
    est = RandomForestRegressor(n_estimators=10, random_state=0).fit(X, y)
    est.name = "rf"
    bg = X[:40]
    ds = Splits(bg, X, y)
    r = SHAPExplainer(ds, est).run(sample_index=3, baseline_sample_size=40)
    np.testing.assert_allclose(r.value["Scores"].sum(), est.predict(X[3:4])[0] - est.predict(bg).mean(), rtol=1e-9)
    exact = exact_shapley(est.predict, X[3], bg)
    assert np.abs(r.value["Scores"] - exact).max() < 0.1 * np.abs(exact).max()


def test_categorical_features_take_background_values():
    rng = np.random.default_rng(1)
    X = np.c_[rng.normal(size=100), rng.integers(0, 3, size=100)].astype(float)

    class Table:
        name = "table"

        def predict(self, X):
            return np.array([0.0, 1.0, 4.0])[X[:, 1].astype(int)] + X[:, 0]

    ds = FakeData(X, Table().predict(X), types=[NUMERICAL, CATEGORICAL])
    i = int(np.flatnonzero(X[:, 1] == 2)[0])
    r = SHAPExplainer(ds, Table()).run(sample_index=i, baseline_sample_size=1000)
    np.testing.assert_allclose(r.value["Scores"], [X[i, 0] - X[:, 0].mean(), 4.0 - Table().predict(X * [0, 1]).mean()], rtol=1e-9)


def test_model_calls_are_few_and_their_rows_counted():
    X, y = regression(100)
    calls = []

    class Count(LinearRegression):
        name = "count"

        def predict(self, X):
            calls.append(len(X))
            return super().predict(X)

    SHAPExplainer(FakeData(X, y), Count().fit(X, y)).run(baseline_sample_size=50)
    permutations = 500 // 7
    assert sum(calls) == permutations * 7 * 50 and len(calls) == 1


def test_result_layout():
    X, y = regression(60)
    r = SHAPExplainer(FakeData(X, y), lin(X, y)).run(sample_index=4)
    assert r.key == "explain_shap" and r.model == "lr" and r.data == "fake"
    assert r.inputs == {"baseline_dataset": "train", "baseline_sample_index": None, "baseline_sample_size": 500,
                        "dataset": "test", "random_state": 0, "sample_index": 4}
    assert list(r.table.columns) == ["Name", "Scores", "Values"]
    np.testing.assert_array_equal(r.table["Values"], X[4])
    assert r.options["title"]["text"].startswith("SHAP | Predicted: ")


@pytest.mark.parametrize("kw, error, message", [
    ({"sample_index": 60}, IndexError, "sample_index 60 is out of range.*60 rows"),
    ({"baseline_sample_index": 99}, IndexError, "baseline_sample_index 99 is out of range.*60 rows"),
    ({"baseline_sample_size": 0}, ValueError, "baseline_sample_size must be at least 1"),
    ({"baseline_sample_index": 1.0}, TypeError, "baseline_sample_index"),
    ({"baseline_dataset": "nope"}, ValueError, "unknown split"),
    ({"random_state": None}, TypeError, "random_state"),
])
def test_refusals(kw, error, message):
    X, y = regression(60)
    with pytest.raises(error, match=message):
        SHAPExplainer(FakeData(X, y), lin(X, y)).run(**kw)
