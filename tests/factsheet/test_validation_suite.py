"""ValidationSuite: construction, guards, argument checks and forwarding of every test method."""
import re

import numpy as np
import pytest

import lorimet.factsheet.validation_suite as vs
from lorimet.exceptions import ComparisonNotEnable, EmptyDataset, EmptyModel
from lorimet.factsheet.validation_suite import ValidationSuite

REQ = object()
# Parameters a diagnosis and its comparison share.
RELIABILITY = [("train_dataset", "test"), ("test_dataset", "test"), ("test_size", 0.5), ("alpha", 0.1), ("max_depth", 5),
               ("precision", None), ("width_threshold", 0.1), ("random_state", 0)]
RESILIENCE = [("dataset", "test"), ("method", "worst-sample"), ("metric", None), ("n_clusters", 10)]
FAIRNESS = [("group_config", REQ), ("favorable_label", 1), ("dataset", "test"), ("metric", None), ("threshold", None)]

# Every test method: engine, parameters in order with their defaults, arguments that pass through
# hash_list_dict (in order), and the class method whose documentation it carries.
METHODS = [
    ("explain_shuffle_importance", "E", [("dataset", "test"), ("sample_size", 5000), ("n_repeats", 10), ("random_state", 0)], [],
     "ShuffleImportanceExplainer.run"),
    ("explain_hstatistic", "E", [("dataset", "test"), ("sample_size", 5000), ("percentiles", (0, 1)), ("grid_resolution", 10),
                                 ("response_method", "auto"), ("random_state", 0)], [], "HStatistics.run"),
    ("explain_pdp", "E", [("features", REQ), ("dataset", "test"), ("sample_size", 5000), ("percentiles", (0, 1)),
                          ("grid_resolution", 20), ("response_method", "auto"), ("random_state", 0)], [], "PDPExplainer.run"),
    ("explain_ale", "E", [("features", REQ), ("dataset", "test"), ("sample_size", 5000), ("grid_resolution", 20),
                          ("response_method", "auto"), ("random_state", 0)], [], "ALEExplainer.run"),
    ("explain_lime", "E", [("dataset", "test"), ("sample_index", 0), ("centered", True), ("random_state", 0)], [], "LIMEExplainer.run"),
    ("explain_shap", "E", [("dataset", "test"), ("sample_index", 0), ("baseline_dataset", "train"), ("baseline_sample_index", None),
                           ("baseline_sample_size", 500), ("random_state", 0)], [], "SHAPExplainer.run"),
    ("diagnose_accuracy_table", "D", [("train_dataset", "train"), ("test_dataset", "test"), ("metric", None)], [], "AccuracyTable.run"),
    ("diagnose_residual_analysis", "D", [("features", REQ), ("dataset", "train"), ("sample_size", 2000), ("random_state", 0)], [],
     "ResidualAnalysis.run"),
    ("diagnose_residual_importance", "D", [("dataset", "test"), ("method", "uniform"), ("bins", 10), ("n_estimators", 1000)], ["bins"],
     "ResidualFeatureImportance.run"),
    ("diagnose_slicing_accuracy", "D", [("features", REQ), ("dataset", "test"), ("metric", None), ("method", "uniform"), ("bins", 10),
                                        ("n_estimators", 1000), ("threshold", None)], ["features", "bins"], "SlicingAccuracy.run"),
    ("diagnose_slicing_overfit", "D", [("features", REQ), ("train_dataset", "train"), ("test_dataset", "test"), ("metric", None),
                                       ("method", "uniform"), ("bins", 10), ("n_estimators", 1000), ("threshold", None)],
     ["features", "bins"], "SlicingOverfit.run"),
    ("diagnose_slicing_uncertainty", "D", [("features", REQ), ("train_dataset", "test"), ("test_dataset", "test"), ("test_size", 0.5),
                                           ("method", "uniform"), ("bins", 10), ("n_estimators", 1000), ("threshold", None),
                                           ("metric", "width"), ("alpha", 0.1), ("max_depth", 5), ("precision", None),
                                           ("width_threshold", 0.1), ("random_state", 0)], ["features", "bins"], "SlicingUncertainty.run"),
    ("diagnose_slicing_stability", "D", [("features", REQ), ("dataset", "test"), ("method", "uniform"), ("bins", 10), ("metric", None),
                                         ("n_estimators", 1000), ("threshold", None), ("n_repeats", 10), ("perturb_features", None),
                                         ("perturb_method", "normal"), ("noise_levels", 0.1), ("random_state", 0)],
     ["features", "bins", "perturb_features", "noise_levels"], "SlicingStability.run"),
    ("diagnose_slicing_parity", "D", [("group_config", REQ), ("features", REQ), ("favorable_label", 1), ("dataset", "test"),
                                      ("metric", None), ("method", "uniform"), ("bins", 10), ("n_estimators", 1000), ("threshold", None)],
     ["features", "group_config"], "SlicingParity.run"),
    ("diagnose_robustness", "D", [("dataset", "test"), ("threshold", 0.1), ("metric", None), ("n_repeats", 10), ("perturb_features", None),
                                  ("perturb_method", "normal"), ("noise_levels", 0.1), ("random_state", 0)],
     ["perturb_features", "noise_levels"], "RobustnessTest.run"),
    ("diagnose_reliability", "D", RELIABILITY, [], "ReliabilityTest.run"),
    ("diagnose_resilience", "D", RESILIENCE, ["metric"], "ResilienceTest.run"),
    ("diagnose_fairness", "D", FAIRNESS, ["group_config"], "FairnessTest.run"),
    ("diagnose_fair_thresholding", "D", [("group_config", REQ), ("favorable_label", 1), ("dataset", "test"), ("metric", None),
                                         ("performance_metric", None), ("proba_cutoff", None)], ["group_config", "proba_cutoff"],
     "FairThresholding.run"),
    ("diagnose_fair_binning", "D", [("group_config", REQ), ("favorable_label", 1), ("dataset", "test"), ("metric", None),
                                    ("performance_metric", None), ("binning_features", None), ("binning_method", "uniform"), ("bins", 10)],
     ["group_config", "bins"], "FairBinning.run"),
    ("compare_accuracy_table", "C", [("train_dataset", "train"), ("test_dataset", "test"), ("metric", None)], ["metric"],
     "CompareAccuracyTable.run"),
    ("compare_slicing_accuracy", "C", [("features", REQ), ("dataset", "test"), ("metric", None), ("method", "uniform"), ("bins", 10),
                                       ("n_estimators", 1000), ("threshold", None)], ["bins"], "CompareSlicingAccuracy.run"),
    ("compare_slicing_overfit", "C", [("features", REQ), ("train_dataset", "train"), ("test_dataset", "test"), ("metric", None),
                                      ("method", "uniform"), ("bins", 10), ("n_estimators", 1000), ("threshold", None)], ["bins"],
     "CompareSlicingOverfit.run"),
    ("compare_slicing_uncertainty", "C", [("features", REQ), ("train_dataset", "test"), ("test_dataset", "test"), ("test_size", 0.5),
                                          ("method", "uniform"), ("bins", 10), ("n_estimators", 1000), ("threshold", None),
                                          ("metric", "width"), ("alpha", 0.1), ("max_depth", 5), ("precision", None),
                                          ("width_threshold", None), ("random_state", 0)], ["bins"], "CompareSlicingUncertainty.run"),
    ("compare_slicing_stability", "C", [("features", REQ), ("dataset", "test"), ("metric", None), ("method", "uniform"), ("bins", 10),
                                        ("n_estimators", 1000), ("threshold", None), ("n_repeats", 10), ("perturb_features", None),
                                        ("perturb_method", "normal"), ("noise_levels", 0.1), ("random_state", 0)],
     ["bins", "perturb_features", "noise_levels"], "CompareSlicingStability.run"),
    ("compare_slicing_parity", "C", [("group_config", REQ), ("features", REQ), ("favorable_label", 1), ("dataset", "test"),
                                     ("metric", None), ("method", "uniform"), ("bins", 10), ("n_estimators", 1000), ("threshold", None)],
     ["group_config", "bins"], "CompareSlicingParity.run"),
    ("compare_robustness", "C", [("dataset", "test"), ("metric", None), ("n_repeats", 10), ("perturb_features", None),
                                 ("perturb_method", "normal"), ("noise_levels", 0.1), ("random_state", 0)],
     ["perturb_features", "noise_levels"], "CompareRobustness.run"),
    ("compare_reliability", "C", RELIABILITY, [], "CompareReliability.run"),
    ("compare_resilience", "C", RESILIENCE, ["metric"], "CompareResilience.run"),
    ("compare_fairness", "C", FAIRNESS, ["group_config"], "CompareFairness.run"),
    ("get_main_effects", "I", [], [], "InterpretFANOVA.get_main_effects"),
    ("get_interactions", "I", [], [], "InterpretFANOVA.get_interactions"),
    ("interpret_effects", "I", [("features", REQ), ("dataset", "test"), ("grid_size", 100)], ["features"], "InterpretFANOVA.run_effects"),
    ("interpret_ei", "I", [("dataset", "test")], [], "InterpretFANOVA.run_ei"),
    ("interpret_sample_ei", "I", [("dataset", "test"), ("sample_index", 0)], [], "InterpretFANOVA.run_sample_ei"),
    ("interpret_coef", "I", [("features", None)], ["features"], "InterpretLinearFamily.run_ei"),
    ("interpret_fi", "I", [("dataset", "test")], [], "GlobalFeatureImportance.run_fi"),
    ("interpret_local_fi", "I", [("dataset", "test"), ("sample_index", 0), ("centered", True)], [], "LocalFeatureImportance.run_local_fi"),
    ("interpret_sample_linear_fi", "I", [("dataset", "test"), ("sample_index", 0), ("centered", True)], [],
     "LocalLinearFeatureImportance.run_sample_linear_fi"),
    ("interpret_llm_summary", "I", [("dataset", "test")], [], "InterpretReLUDNN.run_llm_summary"),
    ("interpret_llm_pc", "I", [("dataset", "test")], [], "InterpretReLUDNN.run_llm_pc"),
    ("interpret_region_profile", "I", [("feature", None), ("dataset", "test")], [], "InterpretReLUDNN.run_region_profile"),
    ("interpret_llm_violin", "I", [("feature", None), ("dataset", "test")], [], "InterpretReLUDNN.run_llm_violin"),
    ("interpret_global_tree", "I", [], [], "InterpretDecisionTree.run_global_tree"),
    ("interpret_local_tree", "I", [("dataset", "test"), ("sample_index", 0)], [], "InterpretDecisionTree.run_local_tree"),
    ("interpret_local_mix_weights", "I", [("dataset", "test"), ("sample_index", 0)], [], "InterpretMixFANOVA.run_local_mix_weights"),
    ("interpret_effects_mix_average", "I", [("features", REQ), ("dataset", "test"), ("grid_size", 100), ("sample_size", 5000),
                                            ("random_state", 0)], [], "InterpretMixFANOVA.run_effects_mix_average"),
    ("interpret_mix_cluster_analysis", "I", [("dataset", "test")], [], "InterpretMixFANOVA.run_cluster_analysis"),
]
IDS = [m[0] for m in METHODS]
REQUIRED_VALUE = {"features": "x1", "group_config": {"g": {"feature": "sex", "protected": 1}}}


def test_every_suite_method_is_in_this_table():
    from lorimet.factsheet.method_table import METHODS as TABLE, REQUIRED

    assert sorted(IDS) == sorted(e.name for e in TABLE)
    # Every required parameter has a value to call with.
    assert {p.name for e in TABLE for p in e.params if p.default is REQUIRED} <= set(REQUIRED_VALUE)


class Recorder:
    """Stands in for an engine: every method records its keyword arguments and returns one object."""

    def __init__(self, kind, log, *args):
        self.kind, self.log, self.args = kind, log, args

    def __getattr__(self, name):
        def method(*args, **kwargs):
            assert not args, "engines are called by keyword only"
            self.log.append((self.kind, name, kwargs))
            return self.log.result

        return method


class Log(list):
    result = object()


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("suite-store")))
    yield
    mp.undo()


@pytest.fixture
def engines(store, monkeypatch):
    log = Log()
    hashed = []

    def fake_hash(value):
        hashed.append(value)
        return f"hashed:{value!r}"

    for name, kind in [("Explainer", "E"), ("Diagnoser", "D"), ("Interpreter", "I"), ("Comparer", "C")]:
        monkeypatch.setattr(vs, name, lambda *a, _k=kind: Recorder(_k, log, *a))
    monkeypatch.setattr(vs, "hash_list_dict", fake_hash)
    return log, hashed


def required_args(params):
    return {n: REQUIRED_VALUE[n] for n, d in params if d is REQ}


@pytest.mark.parametrize("name,engine,params,hashed_params,doc", METHODS, ids=IDS)
def test_every_method_guards_and_forwards(engines, name, engine, params, hashed_params, doc):
    log, hashed = engines
    args = required_args(params)

    # Guards, after the argument checks and before any hashing or engine call.
    bare = ValidationSuite()
    with pytest.raises(ComparisonNotEnable if engine == "C" else EmptyDataset):
        getattr(bare, name)(**args)
    no_model = ValidationSuite(dataset="ds", models=[])
    if engine == "C":
        with pytest.raises(ComparisonNotEnable):
            getattr(ValidationSuite(model="m", models=["a"]), name)(**args)
    else:
        with pytest.raises(EmptyModel, match="^Model cannot be empty"):
            getattr(no_model, name)(**args)
    assert not log and not hashed

    # Forwarding: the engine method of the same name, every parameter by keyword, defaults and
    # None values included; hashed ones replaced in the listed order; the result handed back as is.
    suite = ValidationSuite(dataset="ds", model="m", models=["a", "b"])
    assert getattr(suite, name)(**args) is log.result
    ((kind, called, kwargs),) = log
    assert (kind, called) == (engine, name)
    expected = {n: (args[n] if d is REQ else d) for n, d in params}
    assert hashed == [expected[h] for h in hashed_params]
    for h in hashed_params:
        expected[h] = f"hashed:{expected[h]!r}"
    assert list(kwargs) == [n for n, _ in params]
    assert kwargs == expected
    for n, d in params:
        assert type(kwargs[n]) is type(expected[n]), n

    # The documentation of the class method that does the work.
    cls, meth = doc.split(".")
    assert getattr(getattr(vs, cls), meth).__doc__ == getattr(suite, name).__doc__
    assert getattr(suite, name).__doc__


@pytest.mark.parametrize("name,engine,params,hashed_params,doc", METHODS, ids=IDS)
def test_positional_bounds(store, name, engine, params, hashed_params, doc):
    suite = ValidationSuite()
    n_req = sum(d is REQ for _, d in params)
    total = len(params)
    too_many = [REQUIRED_VALUE.get(n, None) for n, _ in params] + [None]
    if n_req == total:
        word = "exactly"
    else:
        word = "at most"
    with pytest.raises(TypeError, match=re.escape(f"{name}() takes {word} {total + 1} positional argument")):
        getattr(suite, name)(*too_many)
    if n_req:
        with pytest.raises(TypeError, match=re.escape(f"{name}() takes at least {n_req + 1} positional argument")):
            getattr(suite, name)()
    with pytest.raises(TypeError, match=re.escape(f"{name}() got an unexpected keyword argument 'nope'")):
        getattr(suite, name)(nope=1)


@pytest.mark.parametrize("call,message", [
    (lambda s: s.explain_shuffle_importance(sample_size=None), "'sample_size' has incorrect type (expected int, got NoneType)"),
    (lambda s: s.explain_shuffle_importance(random_state=True), "'random_state' has incorrect type (expected int, got bool)"),
    (lambda s: s.explain_lime(sample_index=np.int64(1)), "'sample_index' has incorrect type (expected int, got numpy.int64)"),
    (lambda s: s.explain_hstatistic(percentiles=[0.05, 0.95]), "'percentiles' has incorrect type (expected tuple, got list)"),
    (lambda s: s.diagnose_residual_analysis(["a", "b"]), "'features' has incorrect type (expected str, got list)"),
    (lambda s: s.diagnose_slicing_uncertainty("x", metric=None), "'metric' has incorrect type (expected str, got NoneType)"),
    (lambda s: s.compare_slicing_accuracy("x", metric=["ACC"]), "'metric' has incorrect type (expected str, got list)"),
    (lambda s: s.compare_slicing_parity({}, ("a", "b")), "'features' has incorrect type (expected str, got tuple)"),
    (lambda s: s.interpret_effects_mix_average("x", sample_size=None), "'sample_size' has incorrect type (expected int, got NoneType)"),
    (lambda s: s.interpret_region_profile(3), "'feature' has incorrect type (expected str, got int)"),
    (lambda s: s.diagnose_robustness(threshold="high"), "must be real number, not str"),
])
def test_kind_checks_come_before_the_guard(store, call, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        call(ValidationSuite())


def test_real_parameters_and_accepted_nones(engines):
    log, _ = engines
    s = ValidationSuite(dataset="ds", model="m", models=[])
    s.diagnose_robustness(threshold=1)
    s.compare_reliability(test_size=1)
    s.explain_shap(baseline_sample_index=None)
    s.diagnose_reliability(precision=None)
    s.explain_hstatistic(percentiles=(0.05, 0.95))
    assert log[0][2]["threshold"] == 1.0 and type(log[0][2]["threshold"]) is float
    assert type(log[1][2]["test_size"]) is float
    assert log[4][2]["percentiles"] == (0.05, 0.95)


def test_unhashed_arguments_are_the_same_objects(engines):
    log, _ = engines
    s = ValidationSuite(dataset="ds", model="m", models=[])
    feats, bins = ["a", "b"], {"a": [0, 1]}
    s.diagnose_fair_binning({"g": 1}, binning_features=feats, bins=bins)
    assert log[0][2]["binning_features"] is feats
    assert log[0][2]["bins"] == f"hashed:{bins!r}"
    s.diagnose_slicing_parity({"g": 1}, "a", bins=bins)
    assert log[1][2]["bins"] is bins
    s.interpret_effects_mix_average(feats)
    assert log[2][2]["features"] is feats


def test_resilience_metric_must_stay_text(store, monkeypatch):
    monkeypatch.setattr(vs, "hash_list_dict", lambda v: [v])
    monkeypatch.setattr(vs, "Diagnoser", lambda *a: pytest.fail("engine reached"))
    monkeypatch.setattr(vs, "Comparer", lambda *a: pytest.fail("engine reached"))
    s = ValidationSuite(dataset="ds")
    s._ValidationSuite__diagnoser = s._ValidationSuite__comparer = object()
    s._ValidationSuite__model = "m"
    for call in (s.diagnose_resilience, s.compare_resilience):
        with pytest.raises(TypeError, match=re.escape("Expected unicode, got list")):
            call(metric="ACC")


def test_construction_and_state(engines):
    log, _ = engines
    s = ValidationSuite()
    assert s.name == s.experiment_name == "factsheet"
    a, b = ValidationSuite(name=None), ValidationSuite(name=None)
    assert a.name is None and re.fullmatch(r"factsheet-[0-9a-f]{8}", a.experiment_name)
    assert a.experiment_name != b.experiment_name
    from mlflow.exceptions import MlflowException

    with pytest.raises(MlflowException):  # kept as the experiment name, which the store refuses
        ValidationSuite(name="")
    with pytest.raises(TypeError, match=re.escape("Argument 'models' has incorrect type (expected list, got tuple)")):
        ValidationSuite(models=("a",))
    with pytest.raises(TypeError, match=re.escape("Argument 'name' has incorrect type (expected str, got int)")):
        ValidationSuite(name=3)
    with pytest.raises(TypeError, match=re.escape("__init__() takes at most 5 positional arguments (6 given)")):
        ValidationSuite(1, 2, 3, "n", 5)

    full = ValidationSuite(dataset="ds", model="m", models=["a"])
    assert full.get_dataset() == "ds" and full.get_model() == "m"
    first = full._ValidationSuite__explainer
    full.set_model(None)
    with pytest.raises(EmptyModel):
        full.explain_lime()
    assert full._ValidationSuite__explainer is first  # engines are never removed
    full.set_model("m2")
    assert full._ValidationSuite__explainer is not first and full._ValidationSuite__explainer.args == ("ds", "m2")
    full.set_dataset(None)
    full.compare_accuracy_table()  # still on the former data set
    assert full._ValidationSuite__comparer.args == ("ds", ["a"])
    full.set_dataset("ds2")
    assert full._ValidationSuite__comparer.args == ("ds2", ["a"])
    with pytest.raises(EmptyDataset):
        ValidationSuite(model="m", models=["a"]).explain_lime()
    with pytest.raises(TypeError, match=re.escape("get_main_effects() takes exactly 1 positional argument (2 given)")):
        full.get_main_effects(1)


def test_suite_binds_its_registry_experiment(store):
    import mlflow

    from lorimet.utils.constants import LORIMET_TEST_TAG

    s = ValidationSuite(name="bound-here")
    exp = mlflow.get_experiment_by_name("bound-here")
    assert exp.experiment_id == s.experiment_id
    assert exp.tags["type"] == LORIMET_TEST_TAG and "register_purpose" in exp.tags
    assert s.mlflow_tag == LORIMET_TEST_TAG
    again = ValidationSuite(name="bound-here")
    assert again.experiment_id == s.experiment_id
    listed = ValidationSuite.list()
    assert list(listed.columns) == ["Name", "Creation Time"]
    assert "bound-here" in list(listed["Name"])
