"""Random-forest wrappers: construction, and interpretation through the functional-ANOVA dispatcher."""
import pickle
import sys

import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from lorimet.models.wrappers.builtin.bagged_trees import LoBaggedTreesClassifier, LoBaggedTreesRegressor
from lorimet.models.wrappers.builtin.tree_effects import FANOVATreeInterpretBase
from lorimet.models.wrappers.xgb import LoXGBRegressor

@pytest.mark.parametrize("cls, est", [(LoBaggedTreesRegressor, RandomForestRegressor), (LoBaggedTreesClassifier, RandomForestClassifier)])
def test_construction(cls, est):
    m = cls("forest", 50, max_depth=2)
    assert isinstance(m.estimator, est) and m.estimator.n_estimators == 50 and m.estimator.max_depth == 2
    assert m.name == "forest" and isinstance(m, FANOVATreeInterpretBase)
    assert m.__doc__.startswith("Wraps scikit-learn's random-forest") and est.__doc__ in m.__doc__
    assert cls.__mro__[1].__name__ in ("LoSKLearnRegressor", "LoSKLearnClassifier") and cls.__bases__[1] is FANOVATreeInterpretBase
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type \(expected str, got int\)"):
        cls(5)


def test_interpret_names_the_missing_dispatcher(cycle, monkeypatch):
    # An installation without the dispatcher: importing it fails.
    monkeypatch.setitem(sys.modules, "lorimet.factsheet.interpret.fanova.unwrap_dispatch", None)
    X, y, _ = cycle.get_X_y_data("train")
    m = LoBaggedTreesRegressor(n_estimators=3, max_depth=2).fit(X, y)
    with pytest.raises(NotImplementedError, match="lorimet.factsheet.interpret.fanova.unwrap_dispatch"):
        m.interpret(cycle)


def test_interpret_a_fitted_forest(cycle):
    X, y, _ = cycle.get_X_y_data("train")
    m = LoBaggedTreesRegressor(n_estimators=20, max_depth=2, random_state=0).fit(X, y)
    first = m.interpret(cycle)
    second = m.interpret(cycle)
    assert first is not second and type(first).__name__ == "InterpretFANOVA"
    assert m.lorimet_effects_ and isinstance(float(m.lorimet_intercept_), float) and callable(m.predict_effect)
    back = pickle.loads(pickle.dumps(m))  # an interpreted model still registers
    np.testing.assert_array_equal(back.predict(X), m.predict(X))
    xgb = LoXGBRegressor(n_estimators=5, max_depth=2).fit(X, y)
    assert type(xgb.interpret(cycle)).__name__ == "InterpretFANOVA" and xgb.lorimet_effects_
    with pytest.raises(ValueError, match=r"Does not support max_depth > 2\."):
        LoBaggedTreesRegressor(n_estimators=2, max_depth=3).fit(X, y).interpret(cycle)
