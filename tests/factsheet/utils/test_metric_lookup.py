"""Metric lookup: signs, scorers equal to scikit-learn's (with weights), NaN instead of errors, prediction functions."""
import inspect
import warnings

import numpy as np
import pytest
import sklearn.metrics as skm
from sklearn.linear_model import LinearRegression, LogisticRegression

import lorimet.factsheet.utils.metric_lookup as ml
from lorimet.utils.constants import CLASSIFICATION, REGRESSION

rng = np.random.default_rng(0)
Xc = rng.normal(size=(300, 3))
yc = (Xc[:, 0] + 0.5 * rng.normal(size=300) > 0).astype(int)
Xr = rng.normal(size=(200, 2))
yr = Xr @ np.array([1.0, -2.0]) + rng.normal(size=200)
W = rng.uniform(0.1, 3.0, size=300)


@pytest.fixture(scope="module")
def clf():
    return LogisticRegression().fit(Xc, yc)


@pytest.fixture(scope="module")
def reg():
    return LinearRegression().fit(Xr, yr)


TABLE = [("MSE", -1, skm.mean_squared_error, False), ("MAE", -1, skm.mean_absolute_error, False),
         ("R2", 1, skm.r2_score, False), ("ACC", 1, skm.accuracy_score, False), ("F1", 1, skm.f1_score, False),
         ("AUC", 1, skm.roc_auc_score, True), ("LogLoss", -1, lambda y, p, sample_weight=None:
                                                skm.log_loss(y, p, sample_weight=sample_weight, labels=[0, 1]), True),
         ("Brier", -1, skm.brier_score_loss, True)]


@pytest.mark.parametrize("name, sign, ref, proba", TABLE)
@pytest.mark.parametrize("weighted", [False, True])
def test_scores_equal_sklearn(clf, reg, name, sign, ref, proba, weighted):
    is_reg = name in ("MSE", "MAE", "R2")
    model, X, y = (reg, Xr, yr) if is_reg else (clf, Xc, yc)
    w = W[: len(y)] if weighted else None
    s, scorer, predict = ml.get_scorer_funcs(model, name)
    assert s == sign and type(s) is int
    pred = predict(X)
    expected_pred = clf.predict_proba(X)[:, 1] if proba else model.predict(X)
    np.testing.assert_array_equal(pred, expected_pred)
    got = scorer(y=y, prediction=pred, sample_weight=w)
    assert got == pytest.approx(ref(y.astype(float), pred.astype(float), sample_weight=w), rel=1e-12)
    # Positional y and prediction, as the slicing tests call it.
    assert scorer(y, pred, sample_weight=w) == got


def test_lookup_returns_bound_predict_and_fresh_closures(clf):
    s, scorer, predict = ml.get_scorer_funcs(clf, "R2")
    assert scorer is ml.safe_r2_score and predict == clf.predict
    a = ml.get_scorer_funcs(clf, "Brier")[2]
    b = ml.get_scorer_funcs(clf, "Brier")[2]
    assert a is not b and a.__qualname__ == "get_predict_func.<locals>.get_predict_proba"


@pytest.mark.parametrize("name", ["mse", " MSE", None, 3, "Accuracy"])
def test_unknown_names(clf, name):
    with pytest.raises(ValueError, match="Invalid metric name encountered."):
        ml.get_scorer_funcs(clf, name)


def test_regressor_served_for_classification_metric(reg):
    _, scorer, predict = ml.get_scorer_funcs(reg, "ACC")
    assert np.isnan(scorer(y=yr, prediction=predict(Xr)))


@pytest.mark.parametrize("case", [
    ("safe_roc_auc_score", np.zeros(5), np.linspace(0, 1, 5)),            # single class
    ("safe_mean_squared_error", np.array([1.0, np.nan]), np.array([1.0, 2.0])),
    ("safe_mean_squared_error", [1.0, 2.0], np.array([1.0, 2.0])),        # list: no astype
    ("safe_brier_score_loss", np.array([0, 1]), np.array([0.2, 1.3])),    # not a probability
    ("safe_f1_score", np.array([0, 1, 2]), np.array([0, 1, 2])),          # not binary
])
def test_failures_become_nan(case):
    name, y, p = case
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert np.isnan(getattr(ml, name)(y=y, prediction=p))


def test_log_loss_fixed_labels_and_unweighted_default():
    y = np.zeros(4)
    p = np.array([0.1, 0.2, 0.3, 0.4])
    assert ml.safe_log_loss(y=y, prediction=p) == pytest.approx(skm.log_loss(y, p, labels=[0, 1]))
    assert ml.safe_mean_absolute_error(y=y, prediction=p) == pytest.approx(0.25)


def test_scorer_looks_metric_up_at_each_call(monkeypatch):
    monkeypatch.setattr(ml, "mean_squared_error", lambda **kw: 42.0)
    assert ml.safe_mean_squared_error(y=np.ones(2), prediction=np.ones(2)) == 42.0


def test_brier_keyword_of_the_installed_sklearn(monkeypatch):
    y, p = np.array([0, 1, 1]), np.array([0.2, 0.7, 0.9])
    expected = skm.brier_score_loss(y, p)
    assert ml.safe_brier_score_loss(y=y, prediction=p) == pytest.approx(expected)

    def renamed(y_true, y_proba, *, sample_weight=None, pos_label=None):
        return skm.brier_score_loss(y_true, y_proba, sample_weight=sample_weight)

    monkeypatch.setattr(ml, "brier_score_loss", renamed)
    assert ml.safe_brier_score_loss(y=y, prediction=p) == pytest.approx(expected)

    def unknown(y_true, probs, *, sample_weight=None):
        return 0.0

    monkeypatch.setattr(ml, "brier_score_loss", unknown)
    with pytest.raises(TypeError, match="Brier"):
        ml.safe_brier_score_loss(y=y, prediction=p)


class Proba:
    def predict(self, X):
        return np.zeros(len(X))

    def predict_proba(self, X):
        p = np.asarray(X, dtype=float)
        return np.column_stack([1 - p, p])

    def decision_function(self, X):
        raise AssertionError("never called")


class DecisionOnly:
    def predict(self, X):
        return np.zeros(len(X))

    def decision_function(self, X):
        return np.asarray(X, dtype=float) * 10


class Bare:
    def predict(self, X):
        return X


def test_predict_func_selection():
    m = Proba()
    assert ml.get_predict_func(m, REGRESSION, "decision_function").__name__ == "get_predict"
    f = ml.get_predict_func(m, CLASSIFICATION)
    assert f.__name__ == "get_predict_proba"
    np.testing.assert_allclose(f(np.array([0.25, 0.5])), [0.25, 0.5])
    d = ml.get_predict_func(m, CLASSIFICATION, "decision_function")
    np.testing.assert_allclose(d(np.array([0.0, 0.5, 1.0])), [np.log(1e-5 / (1 - 1e-5)), 0.0, np.log(0.99999 / 1e-5)])
    assert d(np.array([0.0]))[0] == pytest.approx(-11.5129, abs=1e-4)
    np.testing.assert_allclose(ml.get_predict_func(DecisionOnly(), CLASSIFICATION)(np.array([0.5])), [5.0])
    with pytest.raises(ValueError, match="Model does not have function predict_proba or decision_function."):
        ml.get_predict_func(m, CLASSIFICATION, "proba")
    with pytest.raises(ValueError, match="Model does not have function predict_proba or decision_function."):
        ml.get_predict_func(Bare(), CLASSIFICATION)
    with pytest.raises(TypeError):
        ml.get_predict_func(m, CLASSIFICATION, None)
    with pytest.raises(ValueError):
        ml.get_predict_func(m, "Ranking")
    assert list(inspect.signature(ml.get_predict_func).parameters) == ["model", "task_type", "response_method"]


def test_prediction_function_reads_model_method_at_call():
    m = Proba()
    f = ml.get_predict_func(m, CLASSIFICATION, "predict_proba")
    m.predict_proba = lambda X: np.column_stack([np.zeros(len(X)), np.full(len(X), 0.7)])
    np.testing.assert_allclose(f(np.zeros(2)), [0.7, 0.7])
