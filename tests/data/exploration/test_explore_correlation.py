"""Correlation heatmap: the matrix equals pandas' and SciPy's on the same rows, in the order asked."""
import numpy as np
import pandas as pd
import pytest
from scipy import stats

from lorimet.data.exploration.explore_correlation import ExploreCorrelation


def test_numerical_matrix_matches_pandas_and_scipy(mixed):
    r = ExploreCorrelation(mixed).run(features=("y", "b", "a"))
    X = pd.DataFrame(mixed.get_data(), columns=mixed.all_feature_names)[["y", "b", "a"]].astype(float)
    np.testing.assert_allclose(r.table.to_numpy(), X.corr().to_numpy(), atol=1e-12)
    assert stats.pearsonr(X["y"], X["b"])[0] == pytest.approx(r.table.to_numpy()[0, 1], abs=1e-12)
    assert r.inputs == {"dataset": "main", "features": ("y", "b", "a"), "random_state": 0, "sample_size": None}
    o = r.options
    assert o["title"][0]["text"] == "Correlation Heatmap" if isinstance(o["title"], list) else o["title"]["text"] == "Correlation Heatmap"
    assert o["xAxis"][0]["axisLabel"]["rotate"] == 90 and "visualMap" in o and "grid" in o


def test_default_all_features_and_sampling(mixed):
    r = ExploreCorrelation(mixed).run(sample_size=100, random_state=1)
    assert r.table.shape == (5, 5) and list(r.table.columns) == mixed.all_feature_names
    np.random.seed(1)
    rows = np.random.choice(300, 100, replace=False)
    X = pd.DataFrame(mixed.get_data()[rows], columns=mixed.all_feature_names)
    np.testing.assert_allclose(r.table.loc["a", "b"], X[["a", "b"]].astype(float).corr().iloc[0, 1], atol=1e-12)
    np.testing.assert_allclose(np.diag(r.table.to_numpy()), 1.0)


@pytest.mark.parametrize("kw", [{"sample_size": 100.0}, {"random_state": True}, {"random_state": np.int64(0)}])
def test_types_refused(mixed, kw):
    with pytest.raises(TypeError, match="incorrect type"):
        ExploreCorrelation(mixed).run(**kw)


def test_colour_scale_is_centred_on_zero():
    """No correlation takes the scale's middle colour: the range is symmetric about 0 and holds every entry."""
    from lorimet.data.tabular_dataset import TabularDataSet

    rng = np.random.default_rng(0)
    a = rng.normal(size=400)
    ds = TabularDataSet(name="centred")
    ds.load_dataframe(pd.DataFrame({"a": a, "b": -0.3 * a + rng.normal(size=400), "c": rng.normal(size=400)}))
    r = ExploreCorrelation(ds).run()
    vm = r.options["visualMap"]
    values = r.table.to_numpy()
    assert values.min() < -0.2                               # a negative entry that a min-to-max range would put at the end
    assert vm["min"] == -vm["max"] and vm["max"] == pytest.approx(np.abs(values).max())
