"""One sample of a split is picked by `sample_index`, its position in the split: negative positions count
from the end (as numpy reads them), and a position outside the split is an IndexError naming the argument,
the split and its range."""
import numpy as np
import pandas as pd
import pytest

from lorimet.factsheet.interpret.mix import InterpretMixFANOVA
from lorimet.models import LoBaggedTreesRegressor, LoElasticNet
from tests.factsheet.interpret.moe_fixture import region_mixture


@pytest.fixture(scope="module")
def suites(tmp_path_factory):
    from lorimet.data.tabular_dataset import TabularDataSet
    from lorimet.factsheet.validation_suite import ValidationSuite

    mp = pytest.MonkeyPatch()
    mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("store")))
    rs = np.random.RandomState(0)
    X = rs.normal(size=(100, 3))
    df = pd.DataFrame(X, columns=["x0", "x1", "x2"])
    df["y"] = X[:, 0] + X[:, 1] * X[:, 2]
    ds = TabularDataSet(name="toy")
    ds.load_dataframe(df)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    Xt, yt, _ = ds.get_X_y_data("train")
    out = {"ds": ds}
    for key, model in {"trees": LoBaggedTreesRegressor("forest", n_estimators=5, max_depth=2, random_state=0, n_jobs=1),
                       "linear": LoElasticNet(name="enet")}.items():
        model.fit(Xt, np.ravel(yt))
        out[key] = ValidationSuite(ds, model)
    out["mix"] = region_mixture()
    yield out
    mp.undo()


def call(suites, kind, method, idx):
    if kind == "mix":
        t = suites["mix"]
        return getattr(InterpretMixFANOVA(t.ds, t.model), method)(sample_index=idx)
    return getattr(suites[kind], method)(sample_index=idx)


def rows(suites, kind):
    ds = suites["mix"].ds if kind == "mix" else suites["ds"]
    return len(ds.get_X_y_data("test")[0])


METHODS = [("trees", "interpret_sample_ei"), ("trees", "interpret_local_fi"), ("linear", "interpret_sample_linear_fi"),
           ("mix", "run_local_mix_weights")]


@pytest.mark.parametrize("kind, method", METHODS)
@pytest.mark.parametrize("where", ["one past the last", "one before the first", "far beyond"])
def test_outside_the_split_names_the_argument(suites, kind, method, where):
    n = rows(suites, kind)
    idx = {"one past the last": n, "one before the first": -n - 1, "far beyond": 10 ** 30}[where]
    with pytest.raises(IndexError, match=rf"sample_index {idx} is out of range: the 'test' data has {n} rows, so it must lie from -{n} to {n - 1}"):
        call(suites, kind, method, idx)


@pytest.mark.parametrize("kind, method", METHODS)
def test_negative_positions_count_from_the_end(suites, kind, method):
    n = rows(suites, kind)
    last, minus_one, first = (call(suites, kind, method, i) for i in (n - 1, -1, -n))
    assert minus_one.inputs["sample_index"] == -1
    for a, b in ((last, minus_one), (call(suites, kind, method, 0), first)):
        if a.table is None:  # the gating weights: the row's values and its weights
            for k in ("feature_value", "weight"):
                np.testing.assert_array_equal(a.value[k], b.value[k])
        else:
            pd.testing.assert_frame_equal(a.table, b.table)
