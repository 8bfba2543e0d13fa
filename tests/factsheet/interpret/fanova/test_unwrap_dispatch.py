"""The dispatcher picks the unwrapper by the wrapper's class name, checks the depth and forwards reads."""
import re

import numpy as np
import pytest
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor

from lorimet.factsheet.interpret.fanova.unwrap_dispatch import InterpretEnsembleTree

ARGS = dict(feature_names=["a", "b"], feature_types=["numerical"] * 2)


def wrapper(name, **params):
    cls = type(name, (), {"get_params": lambda self, deep=True: dict(params)})
    return cls()


@pytest.mark.parametrize("name, params, unwrapper, tolerance", [
    ("LoCatBoostRegressor", {"max_depth": 2}, "InterpretCATBoost", True),
    ("LoXGBClassifier", {"max_depth": 1}, "InterpretXGBoot", True),
    ("LoLeafGLMRegressor", {"max_depth": 1}, "InterpretBGLMTree", False),
    ("LoGatedTreeClassifier", {"max_depth": 1}, "InterpretGatedTree", False),
    ("LoLGBMRegressor", {"max_depth": -1}, "InterpretLGBM", True),
    ("LoLGBMClassifier", {"max_depth": 2, "linear_trees": True}, "InterpretLGBMLinear", False),
    ("LoLGBMRegressor", {"max_depth": 2, "linear_tree": True}, "InterpretLGBMLinear", False),
    ("LoBaggedTreesRegressor", {"max_depth": 2}, "InterpretRFRegressor", True),
    ("LoBaggedTreesClassifier", {"max_depth": 0}, "InterpretRFClassifier", True),
    ("LoStagewiseTreesRegressor", {"max_depth": 5}, "InterpretGBDTRegressor", True),
    ("LoStagewiseTreesClassifier", {"max_depth": 2}, "InterpretGBDTClassifier", True),
])
def test_rows_build_their_unwrapper(name, params, unwrapper, tolerance):
    model = wrapper(name, **params)
    d = InterpretEnsembleTree(model, tolerance=0, sample_size=7, **ARGS)
    u = d.__dict__["__unp__"]
    assert type(u).__name__ == unwrapper
    assert u.model is model and u.sample_size == 7 and u.feature_names == ARGS["feature_names"]
    assert hasattr(u, "tolerance") == tolerance
    if tolerance:
        assert u.tolerance == 0.0 and type(u.tolerance) is float
    if unwrapper == "InterpretBGLMTree":
        assert u.is_boost is True


@pytest.mark.parametrize("name, depth, message", [
    ("LoStagewiseTreesClassifier", 3, "Does not support max_depth > 2."),
    ("LoCatBoostRegressor", 3, "Does not support max_depth > 2."),
    ("LoLGBMRegressor", 3, "Does not support max_depth > 2."),
    ("LoLeafGLMRegressor", 2, "Does not support max_depth > 1."),
    ("LoGatedTreeClassifier", 2, "Does not support max_depth > 1."),
])
def test_too_deep_trees_are_refused(name, depth, message):
    with pytest.raises(ValueError, match=f"^{message}$".replace(".", r"\.")):
        InterpretEnsembleTree(wrapper(name, max_depth=depth, linear_trees=True), **ARGS)


@pytest.mark.parametrize("params", [{"max_depth": None}, {}])
def test_forest_without_depth_limit_gets_a_clear_message(params):
    with pytest.raises(TypeError, match="without a depth limit"):
        InterpretEnsembleTree(wrapper("LoBaggedTreesRegressor", **params), **ARGS)


XGB_DEFAULT = ("max_depth is None: the trees grow to XGBoost's default depth of 6, deeper than the 2 levels the decomposition "
               "into main effects and pairwise interactions reads; refit with max_depth <= 2.")


@pytest.mark.parametrize("name", ["LoXGBRegressor", "LoXGBClassifier"])
@pytest.mark.parametrize("params", [{"max_depth": None}, {}])
def test_xgboost_without_max_depth_names_its_default_depth(name, params):
    with pytest.raises(TypeError, match="^" + re.escape(XGB_DEFAULT) + "$"):
        InterpretEnsembleTree(wrapper(name, **params), **ARGS)


def test_a_default_xgboost_model_is_refused_with_its_depth():
    from lorimet.models.wrappers.xgb import LoXGBClassifier

    X = np.random.default_rng(0).normal(size=(60, 2))
    model = LoXGBClassifier(name="xgb", n_estimators=3).fit(X, (X[:, 0] > 0).astype(int))
    with pytest.raises(TypeError, match="^" + re.escape(XGB_DEFAULT) + "$"):
        InterpretEnsembleTree(model, **ARGS)


def test_unknown_or_subclassed_wrappers_are_refused():
    base = type("LoBaggedTreesRegressor", (), {"get_params": lambda self: {"max_depth": 2}})
    for model in (type("Mine", (base,), {})(), object()):
        with pytest.raises(ValueError, match=r"^Not supported estimator\.$"):
            InterpretEnsembleTree(model, **ARGS)


@pytest.mark.parametrize("kw, name", [({"sample_size": 1000.0}, "sample_size"), ({"sample_size": True}, "sample_size"),
                                      ({"tolerance": "small"}, "tolerance")])
def test_argument_types(kw, name):
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
        InterpretEnsembleTree(wrapper("LoBaggedTreesRegressor", max_depth=2), **ARGS, **kw)


def test_arity():
    with pytest.raises(TypeError):
        InterpretEnsembleTree(wrapper("LoBaggedTreesRegressor", max_depth=2))
    with pytest.raises(TypeError):
        InterpretEnsembleTree(wrapper("LoBaggedTreesRegressor", max_depth=2), [], [], True, 0.1, 10, "extra")


def test_reads_go_to_the_unwrapper_after_fit():
    X = np.random.RandomState(0).normal(size=(100, 2))
    y = X[:, 0] * X[:, 1]
    cls = type("LoStagewiseTreesRegressor", (GradientBoostingRegressor,), {})
    model = cls(n_estimators=20, max_depth=2).fit(X, y)
    d = InterpretEnsembleTree(model, **ARGS)
    u = d.__dict__["__unp__"]
    with pytest.raises(AttributeError):
        d.effects_
    assert d.fit(X) is u
    assert d.effects_ is u.effects_ and d.intercept_ == u.intercept_
    np.testing.assert_array_equal(d._predict_effect([0, 1], X), u._predict_effect([0, 1], X))
    with pytest.raises(AttributeError, match="no_such_thing"):
        d.no_such_thing
    d.extra = 1
    assert not hasattr(u, "extra")


def test_real_forest_through_a_named_wrapper():
    X = np.random.RandomState(0).normal(size=(200, 2))
    y = X[:, 0] + X[:, 0] * X[:, 1]
    cls = type("LoBaggedTreesRegressor", (RandomForestRegressor,), {})
    model = cls(n_estimators=30, max_depth=2, random_state=0).fit(X, y)
    d = InterpretEnsembleTree(model, **ARGS)
    d.fit(X)
    np.testing.assert_allclose(d._predict_raw_effects(X), model.predict(X), rtol=1e-9, atol=1e-12)

