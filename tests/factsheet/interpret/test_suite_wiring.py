"""The validation suite reaches the mixture interpreter and the ReLU-network interpreter through the
interpretation engine, for every method they answer."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.neural_network import MLPRegressor

from tests.factsheet.interpret.moe_fixture import region_mixture


@pytest.fixture()
def toy(home):
    from lorimet.data.tabular_dataset import TabularDataSet

    t = region_mixture()
    df = pd.DataFrame(t.X, columns=["x0", "x1", "x2"])
    df["y"] = t.y
    ds = TabularDataSet(name="toy")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    t.tds = ds
    return t


@pytest.mark.parametrize("method, kwargs, key", [
    ("interpret_effects", {"features": "x0"}, "interpret_effects"),
    ("interpret_ei", {}, "interpret_ei"),
    ("interpret_fi", {}, "interpret_fi"),
    ("interpret_local_fi", {"sample_index": 2}, "interpret_local_fi"),
    ("interpret_sample_ei", {}, "interpret_sample_ei"),
    ("interpret_effects_mix_average", {"features": ["x1", None], "grid_size": 4}, "interpret_effects"),
    ("interpret_local_mix_weights", {}, "run_local_mix_weights"),
    ("interpret_mix_cluster_analysis", {}, "run_cluster_analysis"),
])
def test_suite_runs_the_mixture_interpreter(toy, method, kwargs, key):
    from lorimet.factsheet.validation_suite import ValidationSuite

    res = getattr(ValidationSuite(dataset=toy.tds, model=toy.model), method)(**kwargs)
    assert res.key == key and res.model == "moe" and res.data == "toy"


def test_suite_runs_the_region_profile_and_names_what_is_missing(toy):
    from lorimet.factsheet.validation_suite import ValidationSuite

    X, y, _ = toy.tds.get_X_y_data(dataset="train")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net = MLPRegressor(hidden_layer_sizes=(6,), max_iter=100, random_state=0).fit(X, y.ravel())
    net.name = "mlp"
    fs = ValidationSuite(dataset=toy.tds, model=net)
    res = fs.interpret_region_profile(feature="x0")
    assert res.key == "region_profile" and res.inputs == {"dataset": "test", "feature": "x0", "nllms": 30}
    with pytest.raises(NotImplementedError, match="run_llm_summary"):
        fs.interpret_llm_summary()
    with pytest.raises(Exception, match="ReLU"):
        ValidationSuite(dataset=toy.tds, model=toy.model).interpret_region_profile(feature="x0")
