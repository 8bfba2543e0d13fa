"""The mistakes a notebook user makes most, each through the call the user makes, with the answer it gets:
the exception type and the message, which names the argument, the value and what is allowed."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.neural_network import MLPClassifier

from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.diagnose.robustness import RobustnessTest
from lorimet.factsheet.method_table import METHODS
from lorimet.factsheet.utils.metric_lookup import get_scorer_funcs
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.models.model_collection import ModelCollection
from lorimet.models.wrappers.sklearn import LoSKLearnClassifier, LoSKLearnRegressor

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")

GC = {"Sex": {"feature": "SEX", "protected": "F", "reference": "M"}}
CLS_METRICS = "'ACC', 'AUC', 'F1', 'LogLoss', 'Brier'"
FEATURES = "Allowed names: 'LIMIT_BAL', 'AGE', 'SEX'."


@pytest.fixture(autouse=True)
def _home(home):
    """Every registration goes to the test's own tracking home."""


def card_default(classifier=True):
    rng = np.random.default_rng(0)
    n = 400
    df = pd.DataFrame({"LIMIT_BAL": rng.normal(size=n), "AGE": rng.normal(size=n), "SEX": rng.choice(["F", "M"], n)})
    noise = rng.normal(size=n)
    df["y"] = ((df.LIMIT_BAL + noise) > 0).astype(int) if classifier else df.LIMIT_BAL + noise
    ds = TabularDataSet(name="card")
    ds.load_dataframe(df)
    ds.set_protected_features(["SEX"])
    ds.set_random_split(0.3, 0)
    return ds


@pytest.fixture(scope="module")
def world():
    ds = card_default()
    X, y, _ = ds.get_X_y_data("train")
    fitted = LoSKLearnClassifier(LogisticRegression().fit(X, y.ravel()), name="logit")
    other = LoSKLearnClassifier(LogisticRegression(C=0.1).fit(X, y.ravel()), name="tight")
    untrained = LoSKLearnClassifier(LogisticRegression(), name="untrained")
    reg_ds = card_default(classifier=False)
    Xr, yr, _ = reg_ds.get_X_y_data("train")
    regressor = LoSKLearnRegressor(LinearRegression().fit(Xr, yr.ravel()), name="ols")
    net = MLPClassifier(hidden_layer_sizes=(4,), max_iter=20, random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net.fit(X, y.ravel())
    net.name = "mlp"
    return {
        "relu_suite": ValidationSuite(dataset=ds, model=net),
        "ds": ds,
        "suite": ValidationSuite(dataset=ds, model=fitted, models=[fitted, other]),
        "unfitted_suite": ValidationSuite(dataset=ds, model=untrained, models=[fitted, untrained]),
        "reg_suite": ValidationSuite(dataset=reg_ds, model=regressor, models=[regressor]),
        "untrained": untrained,
        "fitted": fitted,
    }


def unknown_feature(arg, allowed=FEATURES):
    return (ValueError, f"{arg}: 'LIMIT_BALL' is not a feature of the data set 'card'. Did you mean 'LIMIT_BAL'? {allowed}")


def not_fitted(arg="model", name="untrained", then="before a test runs on it"):
    return (NotFittedError, f"{arg}: the model '{name}' is not fitted; fit it (or train it in its ModelCollection) {then}.")


def unknown_metric(arg="metric", name="ACCC"):
    return (ValueError, f"Invalid metric name encountered. {arg}='{name}' is not a metric; for the Classification data set 'card' "
                        f"choose one of {CLS_METRICS}.")


def other_task(arg="metric"):
    return (ValueError, f"{arg}='MSE' is a regression metric, but the data set 'card' is a Classification task; choose one of {CLS_METRICS}.")


def bad_noise(given, level="-1"):
    return (ValueError, f"noise_levels={given}: the level {level} is not allowed; each noise level is a finite number of at least 0 "
                        "(0.1 adds noise of a tenth of a feature's spread).")


FLAT = {"feature": "SEX", "protected": "F", "reference": "M"}
NOT_PROTECTED = {"Limit": {"feature": "LIMIT_BAL", "protected": {"lower": 0}, "reference": {"upper": 0}}}
FLAT_MESSAGE = ("group_config group 'feature': its entry must be a mapping with \"protected\" and \"reference\" (and \"feature\" or "
                "\"by_weights\"), not str; group_config holds the keys of one group without its group level: name the group, as in "
                "{\"Group 1\": {\"feature\": ..., \"protected\": ..., \"reference\": ...}}.")
PROTECTED_MESSAGE = ("group_config group 'Limit': the feature 'LIMIT_BAL' is not one of the protected features ['SEX'] "
                     "(the data set's set_protected_features marks them).")

# (case, call on the world, expected exception, expected message)
MISTAKES = [
    # unknown data set name
    ("load unknown data set", lambda w: TabularDataSet(name="x").load("Demo-CardDefault"),
     (RuntimeError, "The specified data does not exist. name='Demo-CardDefault'; the built-in data sets are 'CycleRentals', "
                    "'CardDefault', 'LoanSynth', 'HomeValues'.")),
    # feature names the data set lacks
    # the residual analysis also plots against the target
    ("residual analysis", lambda w: w["suite"].diagnose_residual_analysis(features="LIMIT_BALL"),
     unknown_feature("features", FEATURES[:-1] + ", 'y'.")),
    ("slicing uncertainty", lambda w: w["suite"].diagnose_slicing_uncertainty(features=["AGE", "LIMIT_BALL"]), unknown_feature("features")),
    ("slicing stability", lambda w: w["suite"].diagnose_slicing_stability(features="LIMIT_BALL"), unknown_feature("features")),
    ("slicing stability perturbed", lambda w: w["suite"].diagnose_slicing_stability(features="AGE", perturb_features=["LIMIT_BALL"]),
     unknown_feature("perturb_features")),
    ("slicing parity pair", lambda w: w["suite"].diagnose_slicing_parity(group_config=GC, features=("AGE", "LIMIT_BALL")),
     unknown_feature("features")),
    ("compare slicing parity", lambda w: w["suite"].compare_slicing_parity(group_config=GC, features="LIMIT_BALL"),
     unknown_feature("features")),
    ("robustness", lambda w: w["suite"].diagnose_robustness(perturb_features="LIMIT_BALL"), unknown_feature("perturb_features")),
    ("fair binning", lambda w: w["suite"].diagnose_fair_binning(group_config=GC, binning_features="LIMIT_BALL"),
     unknown_feature("binning_features")),
    ("robustness test class", lambda w: RobustnessTest(w["ds"], w["fitted"]).run(perturb_features=("AGE", "LIMIT_BALL")),
     unknown_feature("perturb_features")),
    ("eda_1d", lambda w: w["ds"].eda_1d(feature="LIMIT_BALL"),
     (ValueError, "feature: 'LIMIT_BALL' is not a column of the data set 'card'. Did you mean 'LIMIT_BAL'? "
                  "Allowed names: 'LIMIT_BAL', 'AGE', 'SEX', 'y'.")),
    ("explore_2d colour", lambda w: w["ds"].explore_2d("AGE", "LIMIT_BAL", feature_color="SEXX"),
     (ValueError, "feature_color: 'SEXX' is not a column of the data set 'card'. Did you mean 'SEX'? "
                  "Allowed names: 'LIMIT_BAL', 'AGE', 'SEX', 'y'.")),
    ("explore_correlation", lambda w: w["ds"].explore_correlation(features=["AGE", "LIMIT_BALL"]),
     (ValueError, "features: 'LIMIT_BALL' is not a column of the data set 'card'. Did you mean 'LIMIT_BAL'? "
                  "Allowed names: 'LIMIT_BAL', 'AGE', 'SEX', 'y'.")),
    ("set_feature_type", lambda w: card_default().set_feature_type("LIMIT_BALL", "numerical"),
     (ValueError, "Invalid feature name. feature: 'LIMIT_BALL' is not a column of the data set 'card'. Did you mean 'LIMIT_BAL'? "
                  "Allowed names: 'LIMIT_BAL', 'AGE', 'SEX', 'y'.")),
    ("set_protected_features", lambda w: card_default().set_protected_features(["SEX", "AGEE"]),
     (ValueError, "Invalid feature name. features: 'AGEE' is not a column of the data set 'card'. Did you mean 'AGE'? "
                  "Allowed names: 'LIMIT_BAL', 'AGE', 'SEX', 'y'.")),
    # metric names that do not exist
    ("accuracy table metric", lambda w: w["suite"].diagnose_accuracy_table(metric="ACCC"), unknown_metric()),
    ("accuracy table metric list", lambda w: w["suite"].diagnose_accuracy_table(metric=["ACC", "ACCC"]), unknown_metric()),
    ("compare accuracy metric", lambda w: w["suite"].compare_accuracy_table(metric="ACCC"), unknown_metric()),
    ("robustness metric", lambda w: w["suite"].diagnose_robustness(metric="auc"), unknown_metric(name="auc")),
    ("slicing stability metric", lambda w: w["suite"].diagnose_slicing_stability(features="AGE", metric="ACCC"), unknown_metric()),
    ("fair binning performance", lambda w: w["suite"].diagnose_fair_binning(group_config=GC, performance_metric="ACCC"),
     unknown_metric("performance_metric")),
    ("fair thresholding performance", lambda w: w["suite"].diagnose_fair_thresholding(group_config=GC, performance_metric="ACCC"),
     unknown_metric("performance_metric")),
    ("scorer lookup", lambda w: get_scorer_funcs(w["fitted"], "ACCC"),
     (ValueError, "Invalid metric name encountered. metric='ACCC' is not one of 'MSE', 'MAE', 'R2', 'ACC', 'AUC', 'F1', 'LogLoss', "
                  "'Brier'.")),
    ("fairness metric", lambda w: w["suite"].diagnose_fairness(group_config=GC, metric="ACC"),
     (ValueError, "Fairness metric 'ACC' is not supported; metric must be one of \"AIR\", \"SMD\", \"PR\", \"RR\".")),
    # a metric of the other task
    ("accuracy table other task", lambda w: w["suite"].diagnose_accuracy_table(metric="MSE"), other_task()),
    ("compare accuracy other task", lambda w: w["suite"].compare_accuracy_table(metric=("ACC", "MSE")), other_task()),
    ("robustness other task", lambda w: w["suite"].diagnose_robustness(metric="MSE"), other_task()),
    ("slicing stability other task", lambda w: w["suite"].diagnose_slicing_stability(features="AGE", metric="MSE"), other_task()),
    ("fair thresholding other task", lambda w: w["suite"].diagnose_fair_thresholding(group_config=GC, performance_metric="MSE"),
     other_task("performance_metric")),
    ("regression given a classification metric", lambda w: w["reg_suite"].diagnose_robustness(metric="AUC"),
     (ValueError, "metric='AUC' is a classification metric, but the data set 'card' is a Regression task; "
                  "choose one of 'MSE', 'MAE', 'R2'.")),
    # group configurations
    ("feature not protected", lambda w: w["suite"].diagnose_fairness(group_config=NOT_PROTECTED), (ValueError, PROTECTED_MESSAGE)),
    ("feature not protected, compare", lambda w: w["suite"].compare_fairness(group_config=NOT_PROTECTED), (ValueError, PROTECTED_MESSAGE)),
    ("group config without its level", lambda w: w["suite"].diagnose_fairness(group_config=FLAT), (ValueError, FLAT_MESSAGE)),
    ("group config without its level, parity", lambda w: w["suite"].diagnose_slicing_parity(group_config=FLAT, features="AGE"),
     (ValueError, FLAT_MESSAGE)),
    # noise levels
    ("robustness noise", lambda w: w["suite"].diagnose_robustness(noise_levels=-1), bad_noise("-1")),
    ("robustness noise list", lambda w: w["suite"].diagnose_robustness(noise_levels=[0.1, -0.5]), bad_noise("[0.1, -0.5]", "-0.5")),
    ("robustness noise quantile", lambda w: w["suite"].diagnose_robustness(noise_levels=-1, perturb_method="quantile"), bad_noise("-1")),
    ("robustness noise nan", lambda w: w["suite"].diagnose_robustness(noise_levels=float("nan")), bad_noise("nan", "nan")),
    ("slicing stability noise", lambda w: w["suite"].diagnose_slicing_stability(features="AGE", noise_levels=-1), bad_noise("-1")),
    # models never trained
    ("untrained accuracy", lambda w: w["unfitted_suite"].diagnose_accuracy_table(), not_fitted()),
    ("untrained robustness", lambda w: w["unfitted_suite"].diagnose_robustness(n_repeats=2), not_fitted()),
    ("untrained fairness", lambda w: w["unfitted_suite"].diagnose_fairness(group_config=GC), not_fitted()),
    ("untrained shuffle importance", lambda w: w["unfitted_suite"].explain_shuffle_importance(n_repeats=2), not_fitted()),
    ("untrained in a comparison", lambda w: w["unfitted_suite"].compare_accuracy_table(), not_fitted()),
    ("register untrained", lambda w: register_untrained(w["ds"], w["untrained"]), not_fitted("name", "untrained", "before it is registered")),
]


def register_untrained(ds, model):
    zoo = ModelCollection(ds, name="zoo-mistakes")
    zoo.add_model(model)
    zoo.register("untrained")


@pytest.mark.parametrize("call, expected", [(c, e) for _, c, e in MISTAKES], ids=[m[0] for m in MISTAKES])
def test_each_mistake_gets_its_answer(world, call, expected):
    exc, message = expected
    with pytest.raises(exc, match="^" + re.escape(message) + "$"):
        call(world)


def test_a_refused_registration_leaves_nothing_registered(world):
    zoo = ModelCollection(world["ds"], name="zoo-nothing")
    zoo.add_model(world["untrained"])
    with pytest.raises(NotFittedError):
        zoo.register("untrained")
    assert len(zoo.list_registered_models(name="untrained")) == 0


@pytest.mark.parametrize("method, kw", [
    ("diagnose_robustness", {"noise_levels": 0, "n_repeats": 1}),
    ("diagnose_robustness", {"noise_levels": [0, 0.2], "n_repeats": 1, "metric": "ACC"}),
    ("diagnose_accuracy_table", {"metric": ("ACC", "AUC")}),
    ("diagnose_slicing_uncertainty", {"features": [["AGE"], ["LIMIT_BAL"]], "bins": 3}),
])
def test_right_calls_still_run(world, method, kw):
    assert getattr(world["suite"], method)(**kw).key.startswith("diagnose_")


SPLITS = "choose one of ['main', 'train', 'test']."

# Each parameter role of the suite's method table and its refusal: (role, suite, method, arguments, parameter,
# expected). The refusal comes before any work, whatever the parameter is called.
ROLE_CASES = [
    ("feature", "relu_suite", "interpret_region_profile", {"feature": "LIMIT_BALL"}, "feature", unknown_feature("feature")),
    ("feature_or_target", "suite", "diagnose_residual_analysis", {"features": "LIMIT_BALL"}, "features",
     unknown_feature("features", FEATURES[:-1] + ", 'y'.")),
    ("features", "suite", "explain_pdp", {"features": ("AGE", "LIMIT_BALL")}, "features", unknown_feature("features")),
    ("features", "suite", "diagnose_slicing_accuracy", {"features": [["LIMIT_BALL"], ["AGE"]]}, "features", unknown_feature("features")),
    ("features", "suite", "diagnose_fair_binning", {"group_config": GC, "binning_features": ["LIMIT_BALL"]}, "binning_features",
     unknown_feature("binning_features")),
    ("split", "suite", "diagnose_accuracy_table", {"test_dataset": "valid"}, "test_dataset", (ValueError, "Unknown data set 'valid'; " + SPLITS)),
    ("split", "suite", "diagnose_reliability", {"test_dataset": "tset"}, "test_dataset", (ValueError, "Unknown data set 'tset'; " + SPLITS)),
    ("split", "suite", "explain_shap", {"baseline_dataset": "tain"}, "baseline_dataset", (ValueError, "Unknown data set 'tain'; " + SPLITS)),
    ("split", "relu_suite", "interpret_region_profile", {"feature": "AGE", "dataset": "Test"}, "dataset",
     (ValueError, "Unknown data set 'Test'; " + SPLITS)),
    ("metric", "suite", "diagnose_slicing_accuracy", {"features": "AGE", "metric": "ACCC"}, "metric", unknown_metric()),
    ("metric", "suite", "compare_resilience", {"metric": "MSE"}, "metric", other_task()),
    ("metric", "suite", "diagnose_fair_thresholding", {"group_config": GC, "performance_metric": "MSE"}, "performance_metric",
     other_task("performance_metric")),
    ("noise_levels", "suite", "diagnose_slicing_stability", {"features": "AGE", "noise_levels": -1}, "noise_levels", bad_noise("-1")),
]


@pytest.mark.parametrize("role, suite, method, kw, param, expected", ROLE_CASES,
                         ids=[f"{c[0]}-{c[2]}-{c[4]}" for c in ROLE_CASES])
def test_each_parameter_role_gets_its_refusal(world, role, suite, method, kw, param, expected):
    (entry,) = [e for e in METHODS if e.name == method]
    assert {p.name: p.role for p in entry.params}[param] == role
    exc, message = expected
    with pytest.raises(exc, match="^" + re.escape(message) + "$"):
        getattr(world[suite], method)(**kw)


def test_an_unknown_split_is_refused_in_the_data_sets_words(world):
    with pytest.raises(ValueError) as own:
        world["ds"].get_X_y_data(dataset="valid")
    assert str(own.value) == "Unknown data set 'valid'; " + SPLITS
