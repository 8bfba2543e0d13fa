"""A LORIMET_NUM_THREADS that holds no thread count is ignored by the kernels; every public call that sizes
threads says so once per process for each value, naming it, and gives what it gives without the setting.

One child interpreter runs the whole table (the values warned about are the process's): each entry is one
public call per module that sizes threads, on inputs large enough to reach the sizing, run once without
the setting and twice with a value of its own."""
import json
import os
import subprocess
import sys

import pytest

TABLE = r'''
import json, os, sys, warnings
import numpy as np, pandas as pd
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.neural_network import MLPRegressor
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.checks import check_inf
from lorimet.data.utils.loading import load_builtin_data
from lorimet.data.utils.preprocess import preprocess_data
from lorimet.factsheet.validation_suite import ValidationSuite
from lorimet.skorvi.calculation.sampler import RandomSampler
from lorimet.skorvi.calculation.utils import calculate_density_curve


def loans():
    ds = TabularDataSet(name="LoanSynth")
    ds.load("LoanSynth")
    ds.set_protected_features(["Gender", "Race"])
    ds.set_random_split(test_ratio=0.2, random_state=0)
    return ds


def rentals():
    ds = TabularDataSet(name="CycleRentals")
    ds.load("CycleRentals")
    return ds


def homes():
    ds = TabularDataSet(name="HomeValues")
    ds.load_dataframe(load_builtin_data("HomeValues").dropna().head(2000))
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


def binned(ds):
    ds.bin_numerical(features="Income", bins=5)
    ds.preprocess()
    return ds.data


def imputed(ds):
    ds.impute_missing(features=["hum"])
    ds.preprocess()
    return ds.data


LOAN, HOME = loans(), homes()
X, y, _ = HOME.get_X_y_data("train")
forest = RandomForestRegressor(n_estimators=10, max_depth=4, random_state=0).fit(X, y.ravel())
forest.name = "forest"
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    net = MLPRegressor(hidden_layer_sizes=(8,), max_iter=20, random_state=0).fit(X, y.ravel())
net.name = "mlp"
LX, Ly, _ = LOAN.get_X_y_data("train")
classifier = RandomForestClassifier(n_estimators=10, max_depth=4, random_state=0).fit(LX, Ly.ravel())
classifier.name = "forest"
SUITE, RELU, FAIR = (ValidationSuite(dataset=HOME, model=forest), ValidationSuite(dataset=HOME, model=net),
                     ValidationSuite(dataset=LOAN, model=classifier))
rng = np.random.default_rng(0)
OBJECTS = pd.DataFrame({f"c{j}": rng.normal(size=1 << 19).astype(object) for j in range(4)})  # 2^21 cells
VALUES, POINTS = rng.normal(size=3000), rng.normal(size=(200_000, 3))
GENDER = {"Gender": {"feature": "Gender", "protected": "Female", "reference": "Male"}}

# module: (inputs, made afresh for each call; the call)
ENTRIES = {
    "data.base": (loans, lambda ds: ds.get_X_y_data("train")),
    "data.exploration.explore2d": (loans, lambda ds: ds.explore_2d("HomeOwnership", "LoanPurpose")),
    "data.exploration.explore_pca": (loans, lambda ds: ds.explore_pca(n_components=2)),
    "data.feature_selection.independence": (loans, lambda ds: ds.feature_select_independence(dataset="test")),
    "data.outlier_detection.cluster_factor": (loans, lambda ds: ds.detect_outlier_cluster_factor(n_clusters=4)),
    "data.preprocessing.binning": (loans, binned),
    "data.preprocessing.gap_filling": (rentals, imputed),
    "data.utils.checks": (lambda: OBJECTS, check_inf),
    "data.utils.preprocess": (lambda: LX, lambda X: preprocess_data(X, feature_types=LOAN.feature_types)),
    "skorvi.calculation.utils": (lambda: VALUES, calculate_density_curve),
    "skorvi.calculation.sampler": (lambda: POINTS, lambda d: RandomSampler(0.1, 100, 500, 7).sample(d)),
    "factsheet.explain.shap": (lambda: SUITE, lambda s: s.explain_shap(baseline_sample_size=50)),
    "factsheet.explain.pdp": (lambda: SUITE, lambda s: s.explain_pdp("MedInc", sample_size=500)),
    "factsheet.explain.shuffle_importance": (lambda: SUITE, lambda s: s.explain_shuffle_importance(n_repeats=2)),
    "factsheet.interpret.noumira.base": (lambda: RELU, lambda s: s.interpret_sample_linear_fi()),
    "factsheet.utils.distance_measures": (loans, lambda ds: ds.data_drift_test()),
    "factsheet.utils.fairness_measures": (lambda: FAIR, lambda s: s.diagnose_fairness(group_config=GENDER)),
    "factsheet.utils.slicing_core": (lambda: SUITE, lambda s: s.diagnose_slicing_accuracy("MedInc")),
    "factsheet.diagnose.robustness": (lambda: SUITE, lambda s: s.diagnose_robustness(n_repeats=2)),
}


def held(res):
    """What a result holds, comparable across calls (NaN equal to NaN)."""
    if isinstance(res, (tuple, list)):
        return [held(r) for r in res]
    if hasattr(res, "table") and hasattr(res, "value"):
        return held(res.table) if res.table is not None else repr(res.value)
    if isinstance(res, dict):
        return {str(k): held(v) for k, v in res.items()}
    if isinstance(res, (pd.DataFrame, pd.Series)):
        return res.to_json()
    if isinstance(res, np.ndarray):
        return [str(res.dtype), res.shape, repr(res.tolist()) if res.dtype == object else res.tobytes().hex()]
    return repr(res)


def run(make, call, value):
    """The call with LORIMET_NUM_THREADS at `value` (None: unset): what it gave, the warnings about the setting."""
    arg = make()
    if value is not None:
        os.environ["LORIMET_NUM_THREADS"] = value
    try:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            res = call(arg)
    finally:
        os.environ.pop("LORIMET_NUM_THREADS", None)
    return held(res), [[w.category.__name__, str(w.message)] for w in seen if "LORIMET_NUM_THREADS" in str(w.message)]


out = {}
for i, (name, (make, call)) in enumerate(ENTRIES.items()):
    value = f"-{i + 1}" if i % 2 else f"abc{i}"
    plain, quiet = run(make, call, None)
    calls = [run(make, call, value) for _ in range(2)]
    out[name] = {"value": value, "quiet": quiet, "warned": [w for _, w in calls], "same": [r == plain for r, _ in calls]}
# A count, and a value another module warned about already: nothing more to say.
make, call = ENTRIES["factsheet.diagnose.robustness"]
out["a count"] = run(make, call, "2")[1]
out["warned elsewhere"] = run(make, call, out["data.base"]["value"])[1]
print(json.dumps(out))
'''

MODULES = ["data.base", "data.exploration.explore2d", "data.exploration.explore_pca", "data.feature_selection.independence",
           "data.outlier_detection.cluster_factor", "data.preprocessing.binning", "data.preprocessing.gap_filling",
           "data.utils.checks", "data.utils.preprocess", "skorvi.calculation.utils", "skorvi.calculation.sampler",
           "factsheet.explain.shap", "factsheet.explain.pdp", "factsheet.explain.shuffle_importance",
           "factsheet.interpret.noumira.base", "factsheet.utils.distance_measures", "factsheet.utils.fairness_measures",
           "factsheet.utils.slicing_core", "factsheet.diagnose.robustness"]


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    env = {k: v for k, v in os.environ.items() if k != "LORIMET_NUM_THREADS"}
    env["MLFLOW_HOME"] = str(tmp_path_factory.mktemp("mlflow-home"))
    done = subprocess.run([sys.executable, "-c", TABLE], env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("module", MODULES)
def test_a_thread_count_setting_that_is_no_count_warns_once_naming_it(table, module):
    entry = table[module]
    value = entry["value"]
    assert entry["quiet"] == []
    first, second = entry["warned"]
    assert first == [["RuntimeWarning", f"LORIMET_NUM_THREADS={value!r} is not a whole number of threads of at least 1, so it is "
                                        "ignored: lorimet's threads are capped only by the CPUs this process may use. Set it to a "
                                        "count such as 1, or unset it."]]
    assert second == []
    assert entry["same"] == [True, True]


def test_a_count_and_a_value_warned_about_already_say_nothing(table):
    assert set(MODULES) <= set(table)
    assert table["a count"] == [] and table["warned elsewhere"] == []
