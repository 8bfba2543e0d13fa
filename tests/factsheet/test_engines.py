"""The four engines: each suite method runs the test its table names, built on the data set and model."""
import sys
import types

import pytest

from lorimet.exceptions import ModelNotSupported
from lorimet.factsheet.compare.base import Comparer
from lorimet.factsheet.diagnose.base import Diagnoser
from lorimet.factsheet.explain.base import Explainer
from lorimet.factsheet.interpret.base import Interpreter

# Suite method -> module and class of the test the engine runs.
TESTS = [
    (Explainer, "explain_shuffle_importance", "explain.shuffle_importance", "ShuffleImportanceExplainer", {}),
    (Explainer, "explain_hstatistic", "explain.hstatistic", "HStatistics", {}),
    (Explainer, "explain_pdp", "explain.pdp", "PDPExplainer", {"features": "a"}),
    (Explainer, "explain_ale", "explain.ale", "ALEExplainer", {"features": "a"}),
    (Explainer, "explain_lime", "explain.lime", "LIMEExplainer", {}),
    (Explainer, "explain_shap", "explain.shap", "SHAPExplainer", {}),
    (Diagnoser, "diagnose_accuracy_table", "diagnose.accuracy", "AccuracyTable", {}),
    (Diagnoser, "diagnose_residual_analysis", "diagnose.residual", "ResidualAnalysis", {"features": "a"}),
    (Diagnoser, "diagnose_residual_importance", "diagnose.residual_importance", "ResidualFeatureImportance", {}),
    (Diagnoser, "diagnose_fair_thresholding", "diagnose.fair_thresholding", "FairThresholding", {"group_config": {}}),
    (Diagnoser, "diagnose_fair_binning", "diagnose.fair_binning", "FairBinning", {"group_config": {}}),
    (Comparer, "compare_accuracy_table", "compare.accuracy", "CompareAccuracyTable", {}),
]
# A diagnosis and its comparison: diagnose_<name> runs diagnose.<name>, compare_<name> runs compare.<name>,
# with the same required arguments.
MIRRORED = [
    ("slicing_accuracy", "SlicingAccuracy", "CompareSlicingAccuracy", {"features": "a"}),
    ("slicing_overfit", "SlicingOverfit", "CompareSlicingOverfit", {"features": "a"}),
    ("slicing_uncertainty", "SlicingUncertainty", "CompareSlicingUncertainty", {"features": "a"}),
    ("slicing_stability", "SlicingStability", "CompareSlicingStability", {"features": "a"}),
    ("slicing_parity", "SlicingParity", "CompareSlicingParity", {"group_config": {}, "features": "a"}),
    ("robustness", "RobustnessTest", "CompareRobustness", {}),
    ("reliability", "ReliabilityTest", "CompareReliability", {}),
    ("resilience", "ResilienceTest", "CompareResilience", {}),
    ("fairness", "FairnessTest", "CompareFairness", {"group_config": {}}),
]
for name, diagnosis, comparison, required in MIRRORED:
    TESTS.append((Diagnoser, f"diagnose_{name}", f"diagnose.{name}", diagnosis, required))
    TESTS.append((Comparer, f"compare_{name}", f"compare.{name}", comparison, required))


def test_every_test_of_the_table_is_here():
    from lorimet.factsheet.method_table import METHODS

    rows = {(e.name, e.test_module, e.test_class) for e in METHODS if e.engine != "interpret"}
    assert {(m, mod, cls) for _, m, mod, cls, _ in TESTS} == rows


def fake_test_module(monkeypatch, module, cls, calls):
    mod = types.ModuleType("lorimet.factsheet." + module)

    class Test:
        def __init__(self, dataset, model):
            calls.append(("built", dataset, model))

        def run(self, **kwargs):
            calls.append(("run", kwargs))
            return calls

    Test.__name__ = cls
    setattr(mod, cls, Test)
    monkeypatch.setitem(sys.modules, mod.__name__, mod)


@pytest.mark.parametrize("engine,method,module,cls,required", TESTS, ids=[t[1] for t in TESTS])
def test_engine_builds_the_named_test_and_runs_it(monkeypatch, engine, method, module, cls, required):
    calls = []
    fake_test_module(monkeypatch, module, cls, calls)
    subject = ["m1", "m2"] if engine is Comparer else "model"
    eng = engine("ds", subject)
    assert getattr(eng, method)(**required) is calls
    (_, ds, model), (_, kwargs) = calls
    assert (ds, model) == ("ds", subject)
    for k, v in required.items():
        assert kwargs[k] == v

    # Without the test's module: a clear refusal that names the test.
    monkeypatch.setitem(sys.modules, "lorimet.factsheet." + module, None)
    with pytest.raises(NotImplementedError, match=f"{cls}.run .*ValidationSuite.{method}"):
        getattr(engine("ds", subject), method)(**required)


def test_tests_this_version_lacks_say_so():
    with pytest.raises(NotImplementedError, match="ALEExplainer.run .*not available"):
        Explainer("ds", "m").explain_ale(features="a")
    with pytest.raises(NotImplementedError, match="CompareSlicingAccuracy.run"):
        Comparer("ds", []).compare_slicing_accuracy(features="a")


def test_errors_inside_an_existing_test_module_pass_unchanged(monkeypatch):
    mod = types.ModuleType("lorimet.factsheet.diagnose.robustness")

    class RobustnessTest:
        def __init__(self, dataset, model):
            import lorimet.no_such_helper  # noqa: F401

    mod.RobustnessTest = RobustnessTest
    monkeypatch.setitem(sys.modules, mod.__name__, mod)
    with pytest.raises(ModuleNotFoundError, match="no_such_helper"):
        Diagnoser("ds", "m").diagnose_robustness()


class Host:
    def __init__(self, log):
        self.log = log

    def run_ei(self, **kw):
        self.log.append(("run_ei", kw))
        return "ei"

    def get_main_effects(self):
        return ["a"]


class InterpretableModel:
    name = "tree"

    def __init__(self):
        self.log = []

    def interpret(self, dataset):
        self.log.append(("interpret", dataset))
        return Host(self.log)


def with_module(monkeypatch, module, **attrs):
    mod = types.ModuleType("lorimet.factsheet." + module)
    for k, v in attrs.items():
        setattr(mod, k, v)
    monkeypatch.setitem(sys.modules, mod.__name__, mod)


def test_interpreter_asks_the_models_own_interpreter(monkeypatch):
    with_module(monkeypatch, "interpret.fanova.overall_ei", GlobalEffectImportance=object)
    with_module(monkeypatch, "interpret.fanova.base", InterpretFANOVA=object)
    model = InterpretableModel()
    eng = Interpreter("ds", model)
    assert eng.interpret_ei(dataset="train") == "ei"
    assert model.log == [("interpret", "ds"), ("run_ei", {"dataset": "train"})]
    assert eng.get_main_effects() == ["a"]
    with_module(monkeypatch, "interpret.fanova.sample_ei", LocalEffectImportance=object)
    with pytest.raises(ModelNotSupported, match="interpret_sample_ei .*tree.*Host has no run_sample_ei"):
        eng.interpret_sample_ei()
    with pytest.raises(ModelNotSupported, match="has no interpretation"):
        Interpreter("ds", object()).interpret_ei()
    monkeypatch.setitem(sys.modules, "lorimet.factsheet.interpret.fanova.overall_ei", None)
    with pytest.raises(NotImplementedError, match="GlobalEffectImportance.run_ei"):
        eng.interpret_ei()


def test_interpreter_hosts_of_mixtures_and_relu_networks(monkeypatch):
    built = []

    class Mix:
        def __init__(self, dataset, model):
            built.append(("mix", dataset, model))

        def run_cluster_analysis(self, **kw):
            return ("clusters", kw)

    class ReLU:
        def __init__(self, model, dataset):
            built.append(("relu", dataset, model))

        def run_llm_summary(self, **kw):
            return ("llm", kw)

    with_module(monkeypatch, "interpret.mix", InterpretMixFANOVA=Mix)
    with_module(monkeypatch, "interpret.noumira.base", InterpretReLUDNN=ReLU)

    class Mixture:
        estimators_ = {"e": 1}
        pr_estimators_ = {"e": 2}

    class Net:
        activation = "relu"
        coefs_ = [1]

    mixture = Mixture()
    assert Interpreter("ds", mixture).interpret_mix_cluster_analysis() == ("clusters", {"dataset": "test"})
    assert built[-1] == ("mix", "ds", mixture)
    wrapped = types.SimpleNamespace(name="mlp", estimator=Net())
    assert Interpreter("ds", wrapped).interpret_llm_summary(dataset="train") == ("llm", {"dataset": "train"})
    with pytest.raises(ModelNotSupported, match="needs a ReLU network"):
        Interpreter("ds", mixture).interpret_llm_summary()
    with pytest.raises(ModelNotSupported, match="needs a mixture-of-experts model"):
        Interpreter("ds", wrapped).interpret_mix_cluster_analysis()
    with pytest.raises(NotImplementedError, match="InterpretDecisionTree.run_global_tree"):
        Interpreter("ds", wrapped).interpret_global_tree()
