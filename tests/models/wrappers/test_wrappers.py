"""The model wrappers are scikit-learn estimators: parameters, clone, searches, pickling, fitted attributes."""
import os
import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from sklearn.utils.estimator_checks import check_estimator

from lorimet.models import (
    LoBaggedTreesClassifier,
    LoBaggedTreesRegressor,
    LoElasticNet,
    LoLGBMClassifier,
    LoLGBMRegressor,
    LoLogisticRegression,
    LoSKLearnClassifier,
    LoSKLearnRegressor,
    LoStagewiseTreesClassifier,
    LoStagewiseTreesRegressor,
    LoXGBClassifier,
    LoXGBRegressor,
    ModelBase,
)

# The checks of scikit-learn that concern a wrapper's own behaviour (parameters, clone, pickling,
# fitted state); the learning behaviour is the wrapped estimator's.
CHECKS = {
    "check_no_attributes_set_in_init",
    "check_get_params_invariance",
    "check_set_params",
    "check_dict_unchanged",
    "check_dont_overwrite_parameters",
    "check_fit_idempotent",
    "check_fit_check_is_fitted",
    "check_n_features_in",
    "check_estimators_unfitted",
    "check_estimators_pickle",
    "check_estimators_overwrite_params",
    "check_parameters_default_constructible",
    "check_estimators_nan_inf",
    "check_fit2d_predict1d",
}
# Not for the generic wrappers: they hold the very estimator they were given and fit it in place (a
# fitted estimator can be wrapped and used at once), so it is a required, changing parameter.
GENERIC_ONLY_NOT = {"check_estimators_overwrite_params", "check_parameters_default_constructible"}
# XGBoost's classifier itself rewrites its "objective" for more than two classes.
OWN_BEHAVIOUR = {("LoXGBClassifier", "check_estimators_overwrite_params")}

ESTIMATORS = [
    LoSKLearnRegressor(LinearRegression()),
    LoSKLearnClassifier(LogisticRegression()),
    LoBaggedTreesRegressor(n_estimators=5),
    LoBaggedTreesClassifier(n_estimators=5),
    LoElasticNet(alpha=0.01),
    LoLogisticRegression(),
    LoXGBRegressor(n_estimators=5),
    LoXGBClassifier(n_estimators=5),
    LoStagewiseTreesRegressor(n_estimators=5),
    LoStagewiseTreesClassifier(n_estimators=5),
    LoLGBMRegressor(n_estimators=5, verbose=-1, n_jobs=1),
    LoLGBMClassifier(n_estimators=5, verbose=-1, n_jobs=1),
]


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda e: type(e).__name__)
def test_scikit_learn_estimator_checks(estimator):
    generic = type(estimator) in (LoSKLearnRegressor, LoSKLearnClassifier)
    failures, ran = [], set()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for est, check in check_estimator(estimator, generate_only=True):
            name = getattr(check, "func", check).__name__
            if name not in CHECKS or (generic and name in GENERIC_ONLY_NOT) or (type(estimator).__name__, name) in OWN_BEHAVIOUR:
                continue
            ran.add(name)
            try:
                check(est)
            except Exception as exc:  # noqa: BLE001 - collected and reported together
                if type(exc).__name__ != "SkipTest":
                    failures.append(f"{name}: {type(exc).__name__}: {str(exc)[:200]}")
    assert not failures, "\n".join(failures)
    assert {"check_get_params_invariance", "check_set_params", "check_estimators_pickle", "check_fit_idempotent"} <= ran


@pytest.mark.parametrize(
    "wrapper, bare, grid",
    [
        (LoSKLearnRegressor(DecisionTreeRegressor(random_state=0)), DecisionTreeRegressor(random_state=0), {"max_depth": [1, 3, 5]}),
        (LoSKLearnClassifier(DecisionTreeClassifier(random_state=0)), DecisionTreeClassifier(random_state=0), {"max_depth": [1, 3]}),
        (LoBaggedTreesRegressor(n_estimators=5, random_state=0), RandomForestRegressor(n_estimators=5, random_state=0), {"max_depth": [2, 4]}),
        (LoXGBRegressor(n_estimators=5), None, {"max_depth": [1, 2]}),
    ],
    ids=["sklearn-reg", "sklearn-clf", "forest", "xgb"],
)
def test_grid_search_uses_the_wrapped_parameters(wrapper, bare, grid):
    rng = np.random.RandomState(0)
    X = rng.rand(120, 4)
    y = X[:, 0] * 3 + X[:, 1] + rng.rand(120) * 0.1
    if wrapper._estimator_type == "classifier":
        y = (y > np.median(y)).astype(int)
    ours = GridSearchCV(wrapper, grid, cv=3).fit(X, y)
    if bare is not None:
        theirs = GridSearchCV(bare, grid, cv=3).fit(X, y)
        np.testing.assert_allclose(ours.cv_results_["mean_test_score"], theirs.cv_results_["mean_test_score"])
    assert ours.best_estimator_.estimator is not wrapper.estimator
    assert not hasattr(wrapper, "n_features_in_")  # the searched copies were fitted, not the wrapper


def test_parameters_clone_and_set_params():
    m = LoSKLearnRegressor(RandomForestRegressor(n_estimators=7), name="rf")
    assert set(m.get_params(deep=False)) == {"estimator", "name"}
    deep = m.get_params()
    assert deep["n_estimators"] == 7 and deep["estimator__n_estimators"] == 7 and deep["name"] == "rf"
    c = clone(m)
    assert c.estimator is not m.estimator and c.name == "rf" and c.get_params()["n_estimators"] == 7
    m.set_params(max_depth=3, name="other", estimator__min_samples_leaf=4)
    assert (m.estimator.max_depth, m.estimator.min_samples_leaf, m.name) == (3, 4, "other")
    with pytest.raises(ValueError, match="Invalid parameter 'nope'"):
        m.set_params(nope=1, max_depth=9)
    assert m.estimator.max_depth == 3  # nothing changed

    # LightGBM takes booster parameters it does not list (monotone constraints from the training panel);
    # the wrapper passes them on, and the model keeps to them.
    lg = LoLGBMRegressor(n_estimators=30, verbose=-1)
    lg.set_params(monotone_constraints=[1, -1])
    assert lg.get_params()["monotone_constraints"] == [1, -1]
    X = np.random.default_rng(0).uniform(size=(500, 2))
    lg.fit(X, np.sin(6 * X[:, 0]) + np.cos(6 * X[:, 1]))
    grid = np.linspace(0, 1, 50)
    up = lg.predict(np.column_stack([grid, np.full(50, 0.5)]))
    down = lg.predict(np.column_stack([np.full(50, 0.5), grid]))
    assert (np.diff(up) >= 0).all() and (np.diff(down) <= 0).all()
    with pytest.raises(ValueError, match="Invalid parameter 'nope__x'"):
        lg.set_params(nope__x=1)

    b = LoBaggedTreesRegressor("forest", 11, max_depth=2)
    shallow = b.get_params(deep=False)
    assert shallow["name"] == "forest" and shallow["n_estimators"] == 11 and "estimator" not in shallow
    assert clone(b).estimator.get_params() == b.estimator.get_params()


def test_fitted_attributes_name_and_errors():
    X = np.random.RandomState(1).rand(50, 3)
    y = X @ [1.0, 2.0, 0.0]
    fitted = LinearRegression().fit(X, y)
    m = LoSKLearnRegressor(fitted)  # a fitted estimator is usable at once
    np.testing.assert_allclose(m.predict(X), fitted.predict(X))
    np.testing.assert_allclose(m.coef_, fitted.coef_)
    assert m.name == "LinearRegression" and m.get_params(deep=False)["name"] is None
    assert LoBaggedTreesRegressor().name == "LoBaggedTreesRegressor"
    with pytest.raises(AttributeError, match="'LoSKLearnRegressor' object has no attribute 'nothing_'"):
        m.nothing_
    with pytest.raises(NotFittedError):
        LoSKLearnRegressor(LinearRegression()).predict(X)
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type \(expected str, got int\)"):
        LoSKLearnRegressor(LinearRegression(), name=3)
    assert isinstance(m, ModelBase)


def test_column_target_and_sample_weight():
    rng = np.random.RandomState(2)
    X, y, w = rng.rand(80, 2), rng.rand(80), rng.rand(80)
    m = LoSKLearnRegressor(LinearRegression()).fit(X, y[:, None], sample_weight=w)
    np.testing.assert_allclose(m.predict(X), LinearRegression().fit(X, y, sample_weight=w).predict(X))
    assert m.predict(X).ndim == 1


def test_save_is_a_pickle_written_whole(tmp_path):
    X = np.random.RandomState(3).rand(40, 2)
    m = LoSKLearnClassifier(LogisticRegression(), name="lr").fit(X, (X[:, 0] > 0.5).astype(int))
    path = tmp_path / "m.pkl"
    m.save(str(path))
    with open(path, "rb") as fh:
        back = pickle.load(fh)
    np.testing.assert_allclose(back.predict_proba(X), m.predict_proba(X))
    assert back.name == "lr" and os.listdir(tmp_path) == ["m.pkl"]

    class Unpicklable:
        def __reduce__(self):
            raise RuntimeError("no")

    m.extra_ = Unpicklable()
    with pytest.raises(RuntimeError):
        m.save(str(path))
    assert os.listdir(tmp_path) == ["m.pkl"]  # the earlier file stays whole, no temporary file left
    with open(path, "rb") as fh:
        assert pickle.load(fh).name == "lr"
