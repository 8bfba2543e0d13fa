"""The tests through the validation suite on a real data set and wrapped scikit-learn models."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.utils.results import ValidationResult

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")
GC = {"Gender": {"feature": "g", "protected": "F", "reference": "M"}}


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


def dataset(classifier):
    rng = np.random.default_rng(0)
    n = 800
    df = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "g": rng.choice(["F", "M"], n)})
    df["y"] = ((df.x0 + (df.g == "M") + rng.normal(size=n)) > 0.3).astype(int) if classifier else df.x0 * 2 + rng.normal(size=n)
    ds = TabularDataSet(name="road")
    ds.load_dataframe(df)
    ds.set_protected_features(["g"])
    ds.set_random_split(0.4, 0)
    return ds


def models(ds, classifier):
    X, y, _ = ds.get_X_y_data(dataset="train")
    y = y.ravel()
    if classifier:
        return [wrap(LogisticRegression().fit(X, y), "logit", True), wrap(LogisticRegression(C=0.01).fit(X, y), "tight", True)]
    return [wrap(LinearRegression().fit(X, y), "ols", False), wrap(LinearRegression().fit(X, y * 0.5), "half", False)]


@pytest.mark.parametrize("classifier", [True, False])
def test_every_method_runs_on_the_suite(classifier):
    ds = dataset(classifier)
    ms = models(ds, classifier)
    suite = ValidationSuite(dataset=ds, model=ms[0], models=ms)
    calls = [
        ("diagnose_robustness", {"n_repeats": 2}), ("diagnose_accuracy_table", {}), ("diagnose_residual_analysis", {"features": "x0"}),
        ("diagnose_residual_importance", {}), ("diagnose_reliability", {}), ("diagnose_fairness", {"group_config": GC}),
        ("diagnose_fair_binning", {"group_config": GC, "bins": 4}),
        ("diagnose_slicing_stability", {"features": "x0", "n_repeats": 2}),
        ("diagnose_slicing_uncertainty", {"features": ["x0", "x1"], "bins": 3}),
        ("diagnose_slicing_parity", {"group_config": GC, "features": "x1"}),
        ("explain_shuffle_importance", {"n_repeats": 2}),
        ("compare_accuracy_table", {}), ("compare_fairness", {"group_config": GC}),
        ("compare_slicing_parity", {"group_config": GC, "features": "x1", "bins": 4}),
    ]
    if classifier:
        calls.append(("diagnose_fair_thresholding", {"group_config": GC}))
    for method, kw in calls:
        r = getattr(suite, method)(**kw)
        assert isinstance(r, ValidationResult), method
        assert r.key == (method if method != "diagnose_residual_analysis" else "diagnose_residual")
        assert r.get_figure_names(), method
    # a result registers and loads back
    r = suite.diagnose_robustness(n_repeats=2)
    suite.register("robustness", r, register_name="rob")
    assert suite.load_registered_test("rob")["key"] == "diagnose_robustness"
    assert "Robustness test." in ValidationSuite.diagnose_robustness.__doc__
    assert "Get permutation feature importance." in ValidationSuite.explain_shuffle_importance.__doc__


@pytest.mark.parametrize("config, message", [
    ({}, "group_config holds no group"),
    ([("Gender", GC["Gender"])], "group_config must be a mapping of group names to group entries"),
    ({"Gender": {"feature": "g", "protected": "F"}}, "group 'Gender': it has no \"reference\" side"),
    ({"Gender": {"feature": "x0", "protected": {"lower": 0}, "reference": {"upper": 0}}},
     "group 'Gender': the feature 'x0' is not one of the protected features ['g']"),
    ({"Gender": {"feature": "g", "protected": "F", "reference": "F"}}, "group 'Gender': the protected and reference sides hold the same rows"),
    ({"Gender": {"feature": "g", "protected": "X", "reference": "M"}}, "group 'Gender': the protected side g: X holds no row of the data"),
])
def test_faulty_group_configs_are_refused_through_the_suite(config, message):
    ds = dataset(True)
    suite = ValidationSuite(dataset=ds, model=models(ds, True)[0])
    with pytest.raises(ValueError) as e:
        suite.diagnose_fairness(group_config=config)
    assert message in str(e.value)
