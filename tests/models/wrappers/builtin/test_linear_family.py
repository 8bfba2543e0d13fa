"""Built-in linear models: reference-level one-hot encoding, effects, refits and interpretation."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import ElasticNet, LogisticRegression

from lorimet.factsheet.interpret.linear_family.base import InterpretLinearFamily
from lorimet.models.wrappers.builtin.linear_family import LoElasticNet, LoLogisticRegression, wrapper_func

NAMES = ["a", "c", "b"]
TYPES = ["numerical", "categorical", "numerical"]


@pytest.fixture
def data():
    rng = np.random.RandomState(0)
    X = np.c_[rng.rand(300), rng.randint(0, 3, 300).astype(float), rng.rand(300)]
    y = 2 * X[:, 0] + 1.5 * (X[:, 1] == 2) - (X[:, 1] == 1) + 0.5 * X[:, 2] + rng.rand(300) * 0.01
    return X, y


def test_encoding_reference_level_and_unseen_values(data):
    X, y = data
    m = LoElasticNet("en", NAMES, TYPES, alpha=1e-4).fit(X, y)
    assert m.feature_names_out_list_ == [["a"], ["c_0.0", "c_1.0", "c_2.0"], ["b"]]
    assert m.categories_list_ == [None, [0.0, 1.0, 2.0], None]
    table = wrapper_func(m.encoders_)(np.array([[0.3, 0.0, 0.1], [0.3, 2.0, 0.1], [0.3, 7.0, 0.1]]))
    assert list(table.columns) == ["a", "c_0.0", "c_1.0", "c_2.0", "b"]
    np.testing.assert_array_equal(table[["c_0.0", "c_1.0", "c_2.0"]].to_numpy(), [[0, 0, 0], [0, 0, 1], [0, 0, 0]])
    # Same fit as scikit-learn's ElasticNet on the reference-coded table.
    ref = ElasticNet(alpha=1e-4).fit(wrapper_func(m.encoders_)(X), y)
    np.testing.assert_allclose(m.predict(X), ref.predict(wrapper_func(m.encoders_)(X)))
    assert m.coef_.ndim == 1 and m.coef_.shape == (5,) and m.intercept_.shape == (1,)


def test_defaults_without_names_or_types(data):
    X, y = data
    m = LoElasticNet().fit(X, y)
    assert m.feature_names_ == ["X0", "X1", "X2"] and m.feature_types_ == ["numerical"] * 3
    assert all(e["encoder"] is None for e in m.encoders_.values())
    pd.testing.assert_frame_equal(wrapper_func(m.encoders_)(X), pd.DataFrame(X, columns=["X0", "X1", "X2"]))


def test_effect_records_and_means(data):
    X, y = data
    m = LoElasticNet("en", NAMES, TYPES, alpha=1e-4).fit(X, y)
    m.extract_model_info(X)
    recs = m.lorimet_effects_["main_effect"]
    assert list(recs) == NAMES
    assert recs["a"] == {**recs["a"], "fidx": [0], "type": "numerical", "categories": None, "feature_names_out": ["a"]}
    np.testing.assert_allclose(np.concatenate([r["coefs"] for r in recs.values()]), m.coef_)
    assert recs["c"]["coefs"][0] == 0.0  # reference level
    np.testing.assert_allclose(m.main_effect_mean_[0], m.coef_[0] * X[:, 0].mean())
    np.testing.assert_allclose(m.predict_effect(1, X), m.coef_[1:4][X[:, 1].astype(int)])


def test_refit_replaces_the_coefficients(data):
    X, y = data
    m = LoElasticNet(alpha=1e-4).fit(X, y)
    first = m.coef_.copy()
    m.fit(X, -y)
    np.testing.assert_allclose(m.coef_, np.ravel(m.estimator.coef_))
    assert not np.allclose(m.coef_, first)


def test_logistic_regression_methods(data):
    X, y = data
    t = (y > np.median(y)).astype(int)
    m = LoLogisticRegression(feature_types=TYPES, C=10.0).fit(X, t)
    enc = wrapper_func(m.encoders_)(X)
    ref = LogisticRegression(C=10.0).fit(enc, t)
    np.testing.assert_allclose(m.predict_proba(X), ref.predict_proba(enc))
    np.testing.assert_allclose(m.decision_function(X), ref.decision_function(enc))
    assert m.feature_names_ == ["X0", "X1", "X2"] and m.estimator.C == 10.0


@pytest.mark.parametrize("cls", [LoElasticNet, LoLogisticRegression])
def test_constructor_arguments(cls):
    m = cls(None, None, None, 0.5) if cls is LoElasticNet else cls(None, None, None, "l2", max_iter=7)
    if cls is LoElasticNet:
        assert m.estimator.alpha == 0.5
    else:
        assert m.estimator.penalty == "l2" and m.estimator.max_iter == 7
    with pytest.raises(TypeError, match="Argument 'name'"):
        cls(name=1.0)
    assert cls.__doc__ == (ElasticNet if cls is LoElasticNet else LogisticRegression).__doc__


def test_interpret_on_a_data_set(cycle):
    X, y, _ = cycle.get_X_y_data("train")
    ok = np.flatnonzero(~np.isnan(X).any(axis=1))[:500]
    m = LoElasticNet(feature_names=cycle.feature_names, feature_types=cycle.feature_types, alpha=1.0, max_iter=200)
    m.fit(X[ok], y[ok])

    class Clean:  # a sample of the training features without missing values
        train_x = X[ok]

    result = m.interpret(Clean())
    assert isinstance(result, InterpretLinearFamily) and result.model is m and isinstance(result.dataset, Clean)
    assert list(m.lorimet_effects_["main_effect"]) == cycle.feature_names
