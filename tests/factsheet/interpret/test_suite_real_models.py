"""Every interpretation method of the validation suite on a real model of each family users have (gradient
boosting, XGBoost, LightGBM, bagged trees) and on a mixture of two boosted experts: it works, or it says why
not, naming the model."""
from types import SimpleNamespace as NS

import numpy as np
import pandas as pd
import pytest

from lorimet.exceptions import ModelNotSupported
from lorimet.models import LoBaggedTreesRegressor, LoLGBMClassifier, LoLGBMRegressor, LoStagewiseTreesClassifier, LoXGBRegressor

# The methods the functional-ANOVA interpreter answers, with arguments and result keys.
ANSWERED = [
    ("interpret_effects", {"features": "x0", "grid_size": 8}, "interpret_effects"),
    ("interpret_effects", {"features": ["x2", "x1"], "grid_size": 5}, "interpret_effects"),
    ("interpret_ei", {}, "interpret_ei"),
    ("interpret_sample_ei", {"sample_index": 3}, "interpret_sample_ei"),
    ("interpret_fi", {"dataset": "train"}, "interpret_fi"),
    ("interpret_local_fi", {"sample_index": 2, "centered": False}, "interpret_local_fi"),
]
# Methods of other kinds of model (linear models, ReLU networks, decision trees, mixtures), with the
# arguments they need.
OTHERS = {"interpret_coef": {}, "interpret_sample_linear_fi": {}, "interpret_llm_summary": {}, "interpret_llm_pc": {},
          "interpret_region_profile": {"feature": "x0"}, "interpret_llm_violin": {"feature": "x0"}, "interpret_global_tree": {},
          "interpret_local_tree": {}, "interpret_local_mix_weights": {}, "interpret_effects_mix_average": {"features": "x0"},
          "interpret_mix_cluster_analysis": {}}

MODELS = {
    "gradient boosting": lambda: LoStagewiseTreesClassifier("gb", n_estimators=30, max_depth=2, random_state=0),
    "xgboost": lambda: LoXGBRegressor(name="xgb", n_estimators=30, max_depth=2, n_jobs=1),
    "lightgbm": lambda: LoLGBMRegressor(name="lgbm", n_estimators=30, max_depth=2, verbose=-1, n_jobs=1),
    "lightgbm linear leaves": lambda: LoLGBMClassifier(name="lgbm-lin", n_estimators=30, max_depth=2, linear_tree=True, verbose=-1,
                                                       n_jobs=1),
    "bagged trees": lambda: LoBaggedTreesRegressor("forest", n_estimators=20, max_depth=2, random_state=0, n_jobs=1),
}


def tabular(classification):
    from lorimet.data.tabular_dataset import TabularDataSet

    rs = np.random.RandomState(0)
    X = rs.normal(size=(300, 3))
    y = X[:, 0] + X[:, 1] * X[:, 2] + rs.normal(size=300) * 0.1
    df = pd.DataFrame(X, columns=["x0", "x1", "x2"])
    df["y"] = (y > 0).astype(int) if classification else y
    ds = TabularDataSet(name="toy")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.fixture(scope="module", params=sorted(MODELS))
def suite(request, tmp_path_factory):
    from lorimet.factsheet.validation_suite import ValidationSuite

    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("store")))
    model = MODELS[request.param]()
    ds = tabular(model._estimator_type == "classifier")
    X, y, _ = ds.get_X_y_data(dataset="train")
    model.fit(X, y.ravel())
    yield NS(fs=ValidationSuite(dataset=ds, model=model), name=model.name)
    mp.undo()


@pytest.mark.parametrize("method, kwargs, key", ANSWERED, ids=[f"{m}-{i}" for i, (m, _, _) in enumerate(ANSWERED)])
def test_interpretation_of_each_family_through_the_suite(suite, method, kwargs, key):
    res = getattr(suite.fs, method)(**kwargs)
    assert res.key == key and res.model == suite.name and res.data == "toy" and res.options


def test_effect_names_through_the_suite(suite):
    assert "x0" in suite.fs.get_main_effects() and set(suite.fs.get_interactions()) <= {"x0 & x1", "x0 & x2", "x1 & x2"}


def test_every_other_interpretation_method_names_the_model_or_the_missing_test(suite):
    for method, kwargs in OTHERS.items():
        try:
            getattr(suite.fs, method)(**kwargs)
        except ModelNotSupported as exc:
            assert suite.name in str(exc), (method, str(exc))
        except NotImplementedError as exc:
            assert "not available in this version" in str(exc), (method, str(exc))
        else:
            pytest.fail(f"{method} answered for {suite.name}")


def test_mixture_of_boosted_experts_through_the_suite(home):
    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.factsheet.validation_suite import ValidationSuite
    from tests.factsheet.interpret.moe_fixture import boosted_region_mixture

    t = boosted_region_mixture()
    df = pd.DataFrame(t.X, columns=["x0", "x1", "x2"])
    df["y"] = t.y
    ds = TabularDataSet(name="toy")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    fs = ValidationSuite(dataset=ds, model=t.model)
    eff = fs.interpret_effects(features="x0", grid_size=9)
    assert list(eff.options) == ["left", "right", "all"] and len(eff.value["left"]["Effect"]) == 9
    avg = fs.interpret_effects_mix_average(features=["x0", "x1"], grid_size=4)
    assert avg.value["Effect"].shape == (4, 4)
    assert fs.interpret_fi().key == "interpret_fi" and fs.interpret_local_fi(sample_index=1).key == "interpret_local_fi"


def test_linear_leaves_on_a_data_set_that_later_holds_missing_cells(home):
    """Fitted on complete rows; then a fifth of x0 goes missing in the data set: importances over a split
    and centred scores are refused naming x0, what one complete row or a grid gives is still answered."""
    from lorimet.factsheet.validation_suite import ValidationSuite

    ds = tabular(False)
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = LoLGBMRegressor(name="lgbm-lin", n_estimators=30, max_depth=2, linear_tree=True, verbose=-1, n_jobs=1).fit(X, y.ravel())
    ds.data.loc[ds.data.index[::5], "x0"] = np.nan
    fs = ValidationSuite(dataset=ds, model=model)
    for method, kwargs in [("interpret_fi", {}), ("interpret_fi", {"dataset": "train"}), ("interpret_ei", {}),
                           ("interpret_local_fi", {"sample_index": 1})]:
        with pytest.raises(ValueError, match=r"Feature 'x0' is missing in \d+ of the \d+ rows.*impute_missing"):
            getattr(fs, method)(**kwargs)
    Xt = ds.get_X_y_data(dataset="test")[0]
    row = int(np.flatnonzero(~np.isnan(np.asarray(Xt, float)[:, 0]))[0])
    scores = fs.interpret_local_fi(sample_index=row, centered=False).table.Scores
    raw = model.estimator.predict(np.asarray(Xt, float)[[row]], raw_score=True)[0]
    assert model.lorimet_intercept_ + scores.sum() == pytest.approx(raw, rel=1e-8)
    assert np.isfinite(fs.interpret_effects(features="x0", grid_size=5).value["Effect"]).all()
