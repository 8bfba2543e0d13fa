"""Linear interpretation through the validation suite: the coefficient table and chart of the built-in
linear models, the one-sample linear feature importance of every interpreter that supplies a local
linear model, and a clear refusal naming the model everywhere else."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.neural_network import MLPClassifier, MLPRegressor

from lorimet.exceptions import ModelNotSupported
from tests.factsheet.interpret.moe_fixture import region_mixture

FEATURES = ["a", "c", "b"]


@pytest.fixture(scope="module")
def frames():
    """Two numerical features around a three-level text category; a regression and a binary target."""
    rng = np.random.default_rng(0)
    n = 400
    df = pd.DataFrame({"a": rng.normal(1.0, 1.0, n), "c": rng.choice(["p", "q", "r"], n), "b": rng.normal(-2.0, 2.0, n)})
    score = 2 * df.a - 0.5 * df.b + 1.5 * (df.c == "q") - 1.0 * (df.c == "r")
    reg = df.assign(y=score + rng.normal(size=n) * 0.1)
    cls = df.assign(y=(score + rng.logistic(size=n) > score.median()).astype(int))
    return reg, cls


def dataset(frame, name):
    from lorimet.data.tabular_dataset import TabularDataSet

    ds = TabularDataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.fixture(scope="module")
def linear(frames):
    """Fitted LoElasticNet and LoLogisticRegression, each with its data set."""
    from lorimet.models.wrappers.builtin.linear_family import LoElasticNet, LoLogisticRegression

    out = {}
    for kind, frame, cls, kw in [("regression", frames[0], LoElasticNet, {"alpha": 1e-3}),
                                 ("classification", frames[1], LoLogisticRegression, {"C": 10.0})]:
        ds = dataset(frame, "toy-" + kind)
        X, y, _ = ds.get_X_y_data("train")
        m = cls(name=kind[:3], feature_names=ds.feature_names, feature_types=ds.feature_types, **kw).fit(X, y)
        out[kind] = (ds, m)
    return out


def suite(ds, m):
    from lorimet.factsheet.validation_suite import ValidationSuite

    return ValidationSuite(dataset=ds, model=m)


def raw_output(m, X):
    return m.decision_function(X) if hasattr(m, "decision_function") else m.predict(X)


@pytest.mark.parametrize("kind", ["regression", "classification"])
@pytest.mark.parametrize("features, shown", [(None, FEATURES), ("c", ["c"]), (["b", "a"], ["a", "b"]), (("a",), ["a"])])
def test_coefficients_equal_the_estimators(linear, kind, features, shown):
    ds, m = linear[kind]
    assert ds.feature_types == ["numerical", "categorical", "numerical"]
    r = suite(ds, m).interpret_coef(features)
    assert (r.key, r.data, r.model, r.inputs) == ("interpret_coef", ds.name, m.name, {"features": features})
    assert list(r.table.columns) == ["Feature", "Name", "Coefficient"]
    # Oracle: the scikit-learn estimator's coefficients, by the names of the columns it was fitted on.
    est = dict(zip(m.estimator.feature_names_in_, np.ravel(m.estimator.coef_)))
    expected = {k: v for k, v in est.items() if k.split("_")[0] in shown}
    assert sorted(r.table["Name"]) == sorted(expected)
    np.testing.assert_allclose(r.table["Coefficient"], [expected[k] for k in r.table["Name"]], rtol=0, atol=0)
    assert all(name.split("_")[0] == f for f, name in zip(r.table["Feature"], r.table["Name"]))
    # Largest absolute coefficient first; the reference level of the category (code 0, "p") is 0.
    sizes = np.abs(r.table["Coefficient"].to_numpy())
    assert np.all(sizes[:-1] >= sizes[1:])
    if "c" in shown:
        assert r.table.set_index("Name").loc["c_0.0", "Coefficient"] == 0.0
    assert r.value == {k: r.table[k].tolist() for k in ["Feature", "Name", "Coefficient"]}
    # Horizontal bars, the largest absolute coefficient last (on top).
    series = r.options["series"][0]
    np.testing.assert_allclose([d["value"][0] for d in series["data"]], r.table["Coefficient"].to_numpy()[::-1])
    assert [d["value"][1] for d in series["data"]] == r.options["yAxis"][0]["data"] == r.table["Name"].tolist()[::-1]
    assert r.options["title"]["text"] == "Coefficients"


def test_coefficient_table_of_a_classifier_matches_the_encoded_fit(linear):
    """The coefficients are those of the fit on the reference-coded table: the level q is above p."""
    ds, m = linear["regression"]
    coef = suite(ds, m).interpret_coef().table.set_index("Name")["Coefficient"]
    assert coef["a"] == pytest.approx(2.0, abs=0.05) and coef["b"] == pytest.approx(-0.5, abs=0.05)
    assert coef["c_1.0"] == pytest.approx(1.5, abs=0.05) and coef["c_2.0"] == pytest.approx(-1.0, abs=0.05)


@pytest.mark.parametrize("typed", [False, True], ids=["untyped", "typed"])
def test_a_model_fitted_on_the_data_sets_arrays_shows_its_feature_names(frames, typed):
    """Without names of its own the model calls its features X0, X1, ...; the data set's names are shown and taken."""
    from lorimet.models.wrappers.builtin.linear_family import LoElasticNet

    ds = dataset(frames[0], "arrays")
    X, y, _ = ds.get_X_y_data("train")
    types = ds.feature_types if typed else None
    fs = suite(ds, LoElasticNet(name="arrays", feature_types=types, alpha=1e-3).fit(X, y))
    named = suite(ds, LoElasticNet(name="named", feature_names=ds.feature_names, feature_types=types, alpha=1e-3).fit(X, y))
    pd.testing.assert_frame_equal(fs.interpret_coef().table, named.interpret_coef().table)
    assert fs.interpret_coef(["c", "a"]).table["Feature"].tolist().count("c") == (3 if typed else 1)
    assert fs.interpret_sample_linear_fi().table["Name"].tolist() == FEATURES
    with pytest.raises(ValueError, match="no feature 'X0'"):
        fs.interpret_coef("X0")


@pytest.mark.parametrize("features, exc, match", [
    ("nope", ValueError, "no feature 'nope'"),
    ([], ValueError, "at least one feature"),
    (["a", 3], TypeError, "features"),
    (3, TypeError, "features"),
])
def test_coefficient_feature_selection_errors(linear, features, exc, match):
    ds, m = linear["regression"]
    with pytest.raises(exc, match=match):
        suite(ds, m).interpret_coef(features=features)


@pytest.mark.parametrize("kind", ["regression", "classification"])
@pytest.mark.parametrize("dataset_, index, centered", [("test", 0, True), ("test", 7, False), ("train", 3, True), ("main", 11, 1.0)])
def test_sample_linear_fi_of_the_linear_family(linear, kind, dataset_, index, centered):
    ds, m = linear[kind]
    r = suite(ds, m).interpret_sample_linear_fi(dataset_, index, centered)
    X, y, _ = ds.get_X_y_data(dataset_)
    row = X[index]
    # Hand computation: the model's coefficient for a numerical feature, the coefficient of the level the
    # sample holds for the categorical one; score = coefficient x (value - mean of the split).
    coef = dict(zip(m.estimator.feature_names_in_, np.ravel(m.estimator.coef_)))
    level = f"c_{row[1]:.1f}"
    coefs = np.array([coef["a"], coef[level], coef["b"]])
    expected = coefs * (row - float(centered) * X.mean(axis=0))
    assert list(r.table.columns) == ["Name", "Scores", "Values", "Coefficients"]
    assert r.table["Name"].tolist() == FEATURES
    np.testing.assert_allclose(r.table["Coefficients"], coefs, rtol=1e-12)
    np.testing.assert_allclose(r.table["Scores"], expected, rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(r.table["Values"], row)
    # The prediction in the title is the model's raw output: log-odds for the classifier.
    pred = raw_output(m, row[None, :])[0]
    assert r.options["title"]["text"] == f"Predicted: {pred:.4f} | Actual: {np.ravel(y)[index]:.4f}"
    assert r.inputs == {"centered": centered, "dataset": dataset_, "sample_index": index}


@pytest.mark.parametrize("kind", ["regression", "classification"])
def test_local_linear_model_adds_up_to_the_raw_output(linear, kind):
    ds, m = linear[kind]
    host = m.interpret(ds)
    X, _, _ = ds.get_X_y_data("test")
    for i in (0, 5, 9):
        names, contributions, coefs, pred = host.calculate_sample_linear_fi(X=X[i])
        assert names == FEATURES
        np.testing.assert_allclose(pred, raw_output(m, X[i:i + 1]), rtol=1e-12)
        np.testing.assert_allclose(m.intercept_[0] + np.sum(contributions), pred[0], rtol=1e-10)
        # Numerical features: the coefficient times the value.
        np.testing.assert_allclose(contributions[[0, 2]], coefs[[0, 2]] * X[i, [0, 2]], rtol=1e-12)
    with pytest.raises(ValueError, match="one feature row"):
        host.calculate_sample_linear_fi(X=X[:2])
    with pytest.raises(ValueError, match="X has 2 features"):
        host.calculate_sample_linear_fi(X=X[0, :2])


@pytest.mark.parametrize("net_cls, kind", [(MLPRegressor, "regression"), (MLPClassifier, "classification")])
def test_sample_linear_fi_of_a_relu_network(frames, net_cls, kind):
    """The ReLU network's interpreter supplies the row's local linear model: slopes = the gradient."""
    frame = frames[0] if kind == "regression" else frames[1]
    ds = dataset(frame.drop(columns="c"), "relu-" + kind)
    X, y, _ = ds.get_X_y_data("train")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = net_cls(hidden_layer_sizes=(8,), max_iter=300, random_state=0).fit(X, np.ravel(y))
    net.name = "net"
    r = suite(ds, net).interpret_sample_linear_fi(sample_index=2, centered=False)
    Xt, yt, _ = ds.get_X_y_data("test")
    row = Xt[2]
    # Oracle: the network's raw output and its slopes by central differences (exact on a linear piece).
    def raw(x):
        h = np.maximum(x @ net.coefs_[0] + net.intercepts_[0], 0)
        return (h @ net.coefs_[1] + net.intercepts_[1])[..., 0]
    eps = 1e-6
    slopes = np.array([(raw(row + eps * e) - raw(row - eps * e)) / (2 * eps) for e in np.eye(len(row))])
    np.testing.assert_allclose(r.table["Coefficients"], slopes, rtol=1e-5, atol=1e-8)
    np.testing.assert_allclose(r.table["Scores"], r.table["Coefficients"] * row, rtol=1e-12)
    assert r.options["title"]["text"] == f"Predicted: {raw(row):.4f} | Actual: {np.ravel(yt)[2]:.4f}"


def test_other_models_are_refused_naming_the_model(frames, linear):
    from lorimet.models.wrappers.sklearn import LoSKLearnRegressor
    from lorimet.models.wrappers.builtin.bagged_trees import LoBaggedTreesRegressor

    ds = dataset(frames[0].drop(columns="c"), "trees")
    X, y, _ = ds.get_X_y_data("train")
    forest = LoBaggedTreesRegressor(name="forest", n_estimators=5, max_depth=2, random_state=0).fit(X, y)
    plain = LoSKLearnRegressor(name="plain-gbm", estimator=GradientBoostingRegressor(n_estimators=5)).fit(X, np.ravel(y))
    for model in (forest, plain):
        fs = suite(ds, model)
        for method in ("interpret_coef", "interpret_sample_linear_fi"):
            with pytest.raises(ModelNotSupported, match=f"{method} is not available for the model {model.name}"):
                getattr(fs, method)()
    # A mixture of experts: its interpreter's run_ei is effect importance, not coefficients.
    t = region_mixture()
    moe = dataset(pd.DataFrame(t.X, columns=["x0", "x1", "x2"]).assign(y=t.y), "moe")
    for method in ("interpret_coef", "interpret_sample_linear_fi"):
        with pytest.raises(ModelNotSupported, match=f"{method} is not available for the model moe"):
            getattr(suite(moe, t.model), method)()
    # The linear interpreter's run_ei gives coefficients: it does not answer for effect importance.
    ds_lin, m = linear["regression"]
    with pytest.raises(ModelNotSupported, match="interpret_ei is not available for the model reg"):
        suite(ds_lin, m).interpret_ei()


def test_a_host_that_does_not_supply_the_local_linear_model_is_refused(linear, monkeypatch):
    from lorimet.factsheet.interpret.fanova.sample_linear_fi import LocalLinearFeatureImportance

    class Half(LocalLinearFeatureImportance):  # inherits the test, supplies nothing
        def __init__(self, model, dataset):
            self.model, self.dataset = model, dataset

    ds, m = linear["regression"]
    monkeypatch.setattr(type(m), "interpret", lambda self, dataset: Half(self, dataset))
    with pytest.raises(ModelNotSupported, match="reg: its interpreter Half does not supply calculate_sample_linear_fi"):
        suite(ds, m).interpret_sample_linear_fi()


def test_an_unfitted_linear_model_says_so(linear):
    from sklearn.exceptions import NotFittedError
    from lorimet.models.wrappers.builtin.linear_family import LoElasticNet

    ds, _ = linear["regression"]
    with pytest.raises(NotFittedError, match="LoElasticNet instance is not fitted"):
        suite(ds, LoElasticNet(name="raw")).interpret_coef()
