"""The mixture interpreter's runs take the parameters of the suite methods that ask the same question
(the method table), with one difference on purpose: the gating-weighted average takes sample_size=None."""
import inspect

import pytest

from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
from lorimet.factsheet.method_table import METHODS, REQUIRED
from tests.factsheet.interpret.moe_fixture import region_mixture

RUNS = {
    "run_ei": "interpret_ei",
    "run_fi": "interpret_fi",
    "run_local_fi": "interpret_local_fi",
    "run_sample_ei": "interpret_sample_ei",
    "run_effects": "interpret_effects",
    "run_effects_mix_average": "interpret_effects_mix_average",
    "run_local_mix_weights": "interpret_local_mix_weights",
    "run_cluster_analysis": "interpret_mix_cluster_analysis",
}


@pytest.mark.parametrize("run, suite_method", RUNS.items(), ids=list(RUNS))
def test_run_takes_the_suite_methods_parameters(run, suite_method):
    entry = next(e for e in METHODS if e.name == suite_method)
    expected = [(p.name, inspect.Parameter.empty if p.default is REQUIRED else p.default) for p in entry.params]
    params = list(inspect.signature(getattr(InterpretMixFANOVA, run)).parameters.values())[1:]
    assert [(p.name, p.default) for p in params] == expected


def test_only_the_average_takes_sample_size_none(home):
    import pandas as pd

    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.factsheet.validation_suite import ValidationSuite

    t = region_mixture()
    df = pd.DataFrame(t.X, columns=["x0", "x1", "x2"])
    df["y"] = t.y
    ds = TabularDataSet(name="toy")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    mix = InterpretMixFANOVA(ds, t.model)
    every_row = mix.run_effects_mix_average("x1", grid_size=3, sample_size=None)
    assert every_row.inputs["sample_size"] is None
    with pytest.raises(TypeError, match="'sample_size' has incorrect type"):
        ValidationSuite(dataset=ds, model=t.model).interpret_effects_mix_average("x1", grid_size=3, sample_size=None)
    # the interpreter's other integers stay exact
    for kwargs in ({"grid_size": None}, {"random_state": None}, {"sample_size": True}):
        with pytest.raises(TypeError):
            mix.run_effects_mix_average("x1", **kwargs)


@pytest.mark.parametrize("run", ["run_effects", "run_effects_mix_average"])
@pytest.mark.parametrize("features, exc, message", [
    ("x9", ValueError, "Feature 'x9' is not a feature of the data set."),
    (("x0", "x0"), ValueError, "features must name two different features."),
    ([None], ValueError, "features must name one or two features."),
    (["x0", "x1", "x2"], ValueError, "features must name one or two features."),
    (3, TypeError, "features must be a feature name"),
])
def test_features_are_read_as_the_single_model_interpreter_reads_them(run, features, exc, message):
    t = region_mixture()
    with pytest.raises(exc, match=message):
        getattr(InterpretMixFANOVA(t.ds, t.model), run)(features)
