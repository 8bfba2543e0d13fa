"""LIME: a linear model's signs recovered, the surrogate equal to a weighted ridge fitted by scikit-learn on
the same perturbations and kernel weights, seeded draws, categorical features and refusals."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge

from lorimet.factsheet.explain.lime import LIMEExplainer
from tests.factsheet.diagnose.fakes import CATEGORICAL, CLASSIFICATION, NUMERICAL, FakeData


def linear_data(n=400, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4)) * [1.0, 3.0, 0.5, 2.0] + [0.0, 5.0, -1.0, 0.0]
    coef = np.array([1.5, -0.7, 2.0, -0.3])
    return X, X @ coef + 0.5, coef


class Recorder:
    """Wraps a model and keeps the rows it was asked about."""

    def __init__(self, est, name="rec"):
        self.est, self.name, self.seen = est, name, []

    def predict(self, X):
        self.seen.append(np.array(X))
        return self.est.predict(X)

    def predict_proba(self, X):
        self.seen.append(np.array(X))
        return self.est.predict_proba(X)


@pytest.mark.parametrize("task", ["regression", "classification"])
@pytest.mark.parametrize("index", [0, 17, -1])
@pytest.mark.parametrize("centered", [True, False])
def test_recovers_a_linear_models_signs(task, index, centered):
    X, y, coef = linear_data()
    if task == "regression":
        est, ds = LinearRegression().fit(X, y), FakeData(X, y)
    else:
        yc = (y > np.median(y)).astype(int)
        est, ds = LogisticRegression(max_iter=1000).fit(X, yc), FakeData(X, yc, task=CLASSIFICATION)
        coef = est.coef_[0]
    est.name = "lin"
    r = LIMEExplainer(ds, est).run(sample_index=index, centered=centered)
    x = X[index]
    want = coef * (x - X.mean(0)) if centered else coef * x
    np.testing.assert_array_equal(np.sign(r.value["Scores"]), np.sign(want))
    np.testing.assert_array_equal(np.sign(r.value["Coefficients"]), np.sign(coef))
    if task == "regression":  # slopes per standard deviation, shrunk a little by the ridge
        np.testing.assert_allclose(r.value["Coefficients"], coef * X.std(0), rtol=0.01)
        np.testing.assert_allclose(r.value["Scores"], want, rtol=0.01)


def kernel_weights(Z, x, scale, categorical):
    num = ~categorical
    d2 = (((Z[:, num] - x[num]) / scale[num]) ** 2).sum(1) + (Z[:, categorical] != x[categorical]).sum(1)
    return np.sqrt(np.exp(-d2 / (0.75 ** 2 * Z.shape[1])))


@pytest.mark.parametrize("categorical", [False, True])
def test_surrogate_is_sklearns_weighted_ridge_on_the_same_draws(categorical):
    X, y, _ = linear_data(300, seed=1)
    types = [NUMERICAL] * 4
    if categorical:
        X[:, 3] = np.digitize(X[:, 3], [-1, 1]).astype(float)
        types[3] = CATEGORICAL
    y = np.sin(X[:, 0]) + X[:, 1] * X[:, 2] + X[:, 3] ** 2  # not linear: the fit itself is what is checked
    from sklearn.ensemble import RandomForestRegressor

    model = Recorder(RandomForestRegressor(n_estimators=10, random_state=0).fit(X, y))
    r = LIMEExplainer(FakeData(X, y, types=types), model).run(sample_index=5, random_state=3)
    (Z,) = model.seen
    assert Z.shape == (5000, 4)
    np.testing.assert_array_equal(Z[0], X[5])  # the sample itself comes first
    cat = np.array([t == CATEGORICAL for t in types])
    scale = np.where(cat, 1.0, X.std(0))
    V = np.where(cat, (Z == X[5]).astype(float), Z / scale)
    w = kernel_weights(Z, X[5], scale, cat)
    ref = Ridge(alpha=1.0).fit(V, model.est.predict(Z), sample_weight=w)
    np.testing.assert_allclose(r.value["Coefficients"], ref.coef_, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(r.value["Intercept"], ref.intercept_, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(r.value["R2"], ref.score(V, model.est.predict(Z), sample_weight=w), rtol=1e-8)
    center = np.where(cat, (X == X[5]).mean(0), X.mean(0) / scale)
    np.testing.assert_allclose(r.value["Scores"], ref.coef_ * (V[0] - center), rtol=1e-8, atol=1e-10)
    if categorical:  # drawn from the split's own categories
        assert set(np.unique(Z[:, 3])) <= set(np.unique(X[:, 3]))


def test_draws_follow_the_seed():
    X, y, _ = linear_data(200)
    est = LinearRegression().fit(X, y)
    est.name = "lr"
    t = LIMEExplainer(FakeData(X, y), est)
    a, b, c = t.run(random_state=1), t.run(random_state=1), t.run(random_state=2)
    np.testing.assert_array_equal(a.value["Scores"], b.value["Scores"])
    assert not np.array_equal(a.value["Scores"], c.value["Scores"])


def test_a_category_the_model_favours_scores_positive():
    rng = np.random.default_rng(4)
    X = np.c_[rng.normal(size=300), rng.integers(0, 3, size=300)].astype(float)

    class Likes2:
        name = "likes-2"

        def predict(self, X):
            return np.where(X[:, 1] == 2, 5.0, 0.0) + 0.1 * X[:, 0]

    ds = FakeData(X, Likes2().predict(X), types=[NUMERICAL, CATEGORICAL])
    row_with_2 = int(np.flatnonzero(X[:, 1] == 2)[0])
    row_with_0 = int(np.flatnonzero(X[:, 1] == 0)[0])
    assert LIMEExplainer(ds, Likes2()).run(sample_index=row_with_2).value["Scores"][1] > 1
    # being in a category the model does not favour: the slope of "same category" is negative
    assert LIMEExplainer(ds, Likes2()).run(sample_index=row_with_0).value["Coefficients"][1] < -1


def test_result_layout():
    X, y, _ = linear_data(100)
    est = LinearRegression().fit(X, y)
    est.name = "lr"
    r = LIMEExplainer(FakeData(X, y), est).run(sample_index=2)
    assert r.key == "explain_lime" and r.model == "lr" and r.data == "fake"
    assert r.inputs == {"centered": True, "dataset": "test", "random_state": 0, "sample_index": 2}
    assert list(r.table.columns) == ["Name", "Scores", "Values"] and list(r.table["Name"]) == ["x0", "x1", "x2", "x3"]
    np.testing.assert_array_equal(r.table["Values"], X[2])
    assert r.value["Prediction"] == pytest.approx(est.predict(X[2:3])[0])
    assert r.options["title"]["text"].startswith("LIME | Predicted: ")
    # the bars run from the smallest to the largest absolute score
    shown = r.options["yAxis"][0]["data"] if r.options["yAxis"][0].get("data") else r.options["xAxis"][0]["data"]
    assert shown == list(np.array(["x0", "x1", "x2", "x3"])[np.argsort(np.abs(r.value["Scores"]), kind="stable")])


@pytest.mark.parametrize("kw, error, message", [
    ({"sample_index": 100}, IndexError, "sample_index 100 is out of range.*100 rows"),
    ({"sample_index": -101}, IndexError, "100 rows"),
    ({"sample_index": np.int64(1)}, TypeError, "sample_index"),
    ({"random_state": -1}, ValueError, ""),
    ({"dataset": 1}, TypeError, "dataset"),
])
def test_refusals(kw, error, message):
    X, y, _ = linear_data(100)
    est = LinearRegression().fit(X, y)
    est.name = "lr"
    with pytest.raises(error, match=message):
        LIMEExplainer(FakeData(X, y), est).run(**kw)


def test_a_missing_numerical_value_of_the_sample_is_refused():
    X, y, _ = linear_data(100)
    est = LinearRegression().fit(X, y)
    est.name = "lr"
    X[4, 1] = np.nan
    with pytest.raises(ValueError, match="'x1' is missing"):
        LIMEExplainer(FakeData(X, y), est).run(sample_index=4)


@pytest.mark.parametrize("task, rtol", [("regression", 1e-3), ("classification", 0.1)])
def test_slopes_equal_the_lime_package_sampling_around_the_sample(task, rtol):
    # lime's tabular explainer without discretising, sampling around the sample: its slopes are per standard
    # deviation of each feature, as ours; only the random draws differ.
    lime_tabular = pytest.importorskip("lime.lime_tabular")
    X, y, _ = linear_data()
    if task == "regression":
        est, ds, f, mode = LinearRegression().fit(X, y), FakeData(X, y), None, "regression"
    else:
        yc = (y > np.median(y)).astype(int)
        est, ds, mode = LogisticRegression(max_iter=1000).fit(X, yc), FakeData(X, yc, task=CLASSIFICATION), "classification"
    est.name = "lin"
    # a classifier's sample where the probability is not saturated, so that both sides' draws see its slope
    i = 5 if mode == "regression" else int(np.argmin(np.abs(est.predict_proba(X)[:, 1] - 0.5)))
    ours = LIMEExplainer(ds, est).run(sample_index=i).value["Coefficients"]
    explainer = lime_tabular.LimeTabularExplainer(X, mode=mode, discretize_continuous=False, sample_around_instance=True,
                                                  random_state=0)
    e = explainer.explain_instance(X[i], est.predict if mode == "regression" else est.predict_proba, num_features=4,
                                   num_samples=5000)
    theirs = dict(e.as_map()[1])
    np.testing.assert_allclose(ours, [theirs[j] for j in range(4)], rtol=rtol, atol=1e-3 * np.abs(ours).max())
