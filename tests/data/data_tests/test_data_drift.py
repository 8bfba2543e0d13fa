"""Drift between two splits: per-feature distances equal the toolkit's and SciPy's, the drifted
feature ranks first, and row selections and names reach the result."""
import numpy as np
import pandas as pd
import pytest
from scipy import stats

from lorimet.data.data_tests.data_drift import DataDriftTest
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.factsheet.utils.distance_measures import _calculate_distance_metric


@pytest.mark.parametrize("metric", ["PSI", "KS", "WD1"])
def test_distances(drifted, metric):
    r = drifted.data_drift_test(distance_metric=metric)
    assert list(r.value)[0] == "s" and list(r.table["Feature"]) == list(r.value)
    X, Y = drifted.get_data("train"), drifted.get_data("test")
    j = drifted.all_feature_names.index("a")
    want = _calculate_distance_metric(X=X[:, j].astype(float), Y=Y[:, j].astype(float), distance_metric=metric)[0]
    assert r.value["a"] == pytest.approx(want)
    if metric == "KS":
        assert r.value["s"] == pytest.approx(stats.ks_2samp(X[:, 1].astype(float), Y[:, 1].astype(float)).statistic)
    assert "summary" in r.options and r.key == "data_drift_test"


def test_selection_and_names(drifted):
    r = DataDriftTest(drifted).run(dataset1="train", dataset2="train", sample_idx1=np.arange(300), sample_idx2=list(range(300, 700)),
                                   name1="early", name2="late", distance_metric="KS")
    X = drifted.get_data("train")
    assert r.value["s"] == pytest.approx(stats.ks_2samp(X[:300, 1].astype(float), X[300:, 1].astype(float)).statistic)
    assert r.inputs["name1"] == "early" and r.value["s"] < 0.2


@pytest.mark.parametrize("kw, exc", [({"distance_metric": "XX"}, ValueError), ({"sample_idx1": [[0, 1]]}, TypeError),
                                     ({"sample_idx1": [0.5]}, TypeError), ({"sample_idx1": [10 ** 6]}, IndexError),
                                     ({"sample_idx1": []}, ValueError), ({"psi_bins": 10.0}, TypeError)])
def test_errors(drifted, kw, exc):
    with pytest.raises(exc):
        DataDriftTest(drifted).run(**kw)


def test_large_splits_score_every_row_and_chart_a_sample():
    import pandas as pd

    from lorimet.data.tabular_dataset import TabularDataSet

    rng = np.random.default_rng(1)
    n = 30000
    df = pd.DataFrame({"a": rng.normal(size=n), "c": rng.choice(["u", "v", "w"], n), "y": rng.normal(size=n)})
    ds = TabularDataSet(name="big")
    ds.load_dataframe(df)
    ds.set_feature_type("c", "categorical")
    ds.set_random_split(0.5, 0)
    r = ds.data_drift_test(distance_metric="KS")
    X, Y = ds.get_data("train"), ds.get_data("test")
    assert r.value["a"] == pytest.approx(stats.ks_2samp(X[:, 0].astype(float), Y[:, 0].astype(float)).statistic)
    assert list(r.value) == sorted(r.value, key=lambda f: -r.value[f])
    assert r.options["density"]["a"]["title"]["text"] == f"Density Comparison (KS = {r.value['a']:0.4f})"
    bars = r.options["summary"]["series"][0]["data"]
    assert len(bars) == 3


@pytest.mark.parametrize("metric", ["PSI", "KS", "WD1"])
def test_categorical_drift_codes_come_from_the_pooled_categories(metric):
    # The second sample lacks "v": "w" must keep the code it has in the first, or the distance is of other values.
    rng = np.random.default_rng(1)
    n = 600
    df = pd.DataFrame({"a": rng.normal(size=n), "c": rng.choice(["u", "v", "w"], n), "y": rng.normal(size=n)})
    ds = TabularDataSet(name="cats")
    ds.load_dataframe(df)
    ds.set_feature_type("c", "categorical")
    first = np.arange(300)
    second = np.array([i for i in range(300, n) if df["c"].iloc[i] != "v"])
    r = DataDriftTest(ds).run(dataset1="main", dataset2="main", sample_idx1=first, sample_idx2=second, distance_metric=metric)
    codes = {"u": 0.0, "v": 1.0, "w": 2.0}
    X = df["c"].iloc[first].map(codes).to_numpy()
    Y = df["c"].iloc[second].map(codes).to_numpy()
    want = _calculate_distance_metric(X=X, Y=Y, distance_metric=metric)[0]
    assert r.value["c"] == pytest.approx(want)
