"""The model-agnostic explanations and the model comparisons through the validation suite on a real data set."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression

from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.utils.results import ValidationResult

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


@pytest.fixture(autouse=True)
def _env(tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "mlflow"))


def wrap(est, name, classifier):
    try:
        from lorimet.models.wrappers.sklearn import LoSKLearnClassifier, LoSKLearnRegressor

        return (LoSKLearnClassifier if classifier else LoSKLearnRegressor)(est, name=name)
    except ImportError:
        est.name = name
        return est


def road(classifier):
    rng = np.random.default_rng(0)
    n = 600
    df = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "city": rng.choice(["Oslo", "Lima", "Pune"], n)})
    signal = df.x0 * 2 + (df.city == "Lima") + 0.3 * rng.normal(size=n)
    df["y"] = (signal > 0.3).astype(int) if classifier else signal
    ds = TabularDataSet(name="road")
    ds.load_dataframe(df)
    ds.set_random_split(0.4, 0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    y = y.ravel()
    if classifier:
        ms = [wrap(LogisticRegression().fit(X, y), "logit", True),
              wrap(RandomForestClassifier(n_estimators=10, random_state=0).fit(X, y), "forest", True)]
    else:
        ms = [wrap(LinearRegression().fit(X, y), "ols", False),
              wrap(RandomForestRegressor(n_estimators=10, random_state=0).fit(X, y), "forest", False)]
    return ds, ms


@pytest.mark.parametrize("classifier", [True, False])
def test_every_method_runs_through_the_suite(classifier):
    ds, ms = road(classifier)
    suite = ValidationSuite(dataset=ds, model=ms[0], models=ms)
    calls = [("explain_pdp", {"features": "x0"}), ("explain_pdp", {"features": ("x0", "city"), "grid_resolution": 4}),
             ("explain_lime", {"sample_index": 3}), ("explain_shap", {"sample_index": 3, "baseline_sample_size": 50}),
             ("compare_reliability", {}), ("compare_robustness", {"n_repeats": 2}), ("compare_resilience", {})]
    for method, kw in calls:
        r = getattr(suite, method)(**kw)
        assert isinstance(r, ValidationResult) and r.key == method, method
        assert r.get_figure_names(), method
        assert r.data == "road"
        assert r.model == (["logit", "forest"] if classifier else ["ols", "forest"]) if method.startswith("compare") else r.model == ms[0].name
    # the chart of a categorical feature names its categories
    city = suite.explain_pdp("city")
    assert sorted(city.table["Value"]) == ["Lima", "Oslo", "Pune"]
    assert city.value["Effect"][list(city.table["Value"]).index("Lima")] == max(city.value["Effect"])
    # a result registers and loads back
    suite.register("explain", suite.explain_shap(baseline_sample_size=20), register_name="shap-one")
    assert suite.load_registered_test("shap-one")["key"] == "explain_shap"


def test_a_sample_beyond_the_split_names_its_size():
    ds, ms = road(False)
    suite = ValidationSuite(dataset=ds, model=ms[0])
    n = len(ds.get_X_y_data(dataset="test")[1])
    for method in ("explain_lime", "explain_shap"):
        with pytest.raises(IndexError, match=f"has {n} rows"):
            getattr(suite, method)(sample_index=n)


@pytest.mark.parametrize("method", ["explain_pdp", "explain_lime", "explain_shap", "compare_reliability", "compare_robustness",
                                    "compare_resilience"])
def test_the_suite_carries_each_tests_documentation(method):
    doc = getattr(ValidationSuite, method).__doc__
    assert "Parameters" in doc and "not available" not in doc
