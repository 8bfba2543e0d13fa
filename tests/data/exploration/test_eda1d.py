"""One-feature charts: histogram counts equal numpy's, categorical shares are in per cent, categories named by their values."""
import numpy as np
import pandas as pd
import pytest

from lorimet.data.exploration.eda1d import EDA1D
from lorimet.data.tabular_dataset import TabularDataSet


@pytest.mark.parametrize("plot_type", ["density", "histogram"])
def test_numerical(mixed, plot_type):
    r = EDA1D(mixed).run("b", plot_type=plot_type, bins=7)
    counts, edges = np.histogram(mixed.get_data()[:, 2].astype(float), bins=7)
    np.testing.assert_array_equal(r.table["Count"], counts)
    np.testing.assert_allclose(r.table["Lower"], edges[:-1])
    assert r.options["xAxis"][0]["name"] == "b" and r.key == "data_eda_1d"


def test_categorical_and_dataset_method(mixed):
    r = mixed.eda_1d("c", sample_size=100, random_state=4)
    np.random.seed(4)
    rows = np.random.choice(300, 100, replace=False)
    cats, counts = np.unique(mixed.get_data()[rows, 1].astype(str), return_counts=True)
    assert list(r.table["Category"]) == list(cats) and list(r.table["Count"]) == list(counts)
    np.testing.assert_allclose(r.table["Percentage"], counts)  # 100 rows: a count is its share in per cent
    assert r.options["yAxis"][0]["name"] == "Percentage"


@pytest.mark.parametrize("kw, exc", [({"feature": "nope"}, ValueError), ({"feature": "a", "plot_type": "violin"}, ValueError),
                                     ({"feature": "a", "bins": 0}, ValueError), ({"feature": "a", "bins": 2.0}, TypeError)])
def test_errors(mixed, kw, exc):
    with pytest.raises(exc):
        EDA1D(mixed).run(**kw)


@pytest.mark.parametrize("values, categories, counts", [
    # Whole numbers are named as the column holds them (not 3.0), in their own order (10 after 9).
    ([3, 1, 10, 1, 3, 3, 9], ["1", "3", "9", "10"], [2, 3, 1, 1]),
    ([2.0, 1.0, 2.0, 2.5], ["1.0", "2.0", "2.5"], [1, 2, 1]),
    (["b", "a", "b", "b"], ["a", "b"], [1, 3]),
    # Categories that do not compare (text beside a number) keep to the order of their texts.
    (["b", 1, "b", 1, "a"], ["1", "a", "b"], [2, 1, 2]),
])
def test_categories_are_named_by_their_values(values, categories, counts):
    ds = TabularDataSet(name="cats")
    ds.load_dataframe(pd.DataFrame({"k": values, "y": np.arange(float(len(values)))}))
    ds.set_feature_type("k", "categorical")
    r = EDA1D(ds).run("k")
    assert list(r.table["Category"]) == categories and list(r.table["Count"]) == counts
    assert r.options["xAxis"][0]["data"] == categories
