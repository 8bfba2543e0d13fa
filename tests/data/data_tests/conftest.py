"""A split data set whose test rows are shifted, for the drift test."""
import numpy as np
import pandas as pd
import pytest

from lorimet.data.tabular_dataset import TabularDataSet


@pytest.fixture
def drifted():
    rng = np.random.default_rng(0)
    n = 1000
    df = pd.DataFrame({"a": rng.normal(size=n), "s": rng.normal(size=n), "c": rng.choice(["u", "v"], n), "y": rng.normal(size=n)})
    ds = TabularDataSet(name="d")
    ds.load_dataframe(df)
    ds.set_random_split(0.3, 0)
    test = np.asarray(ds._get_rows("test"))
    df.loc[test, "s"] += 2.0  # the test rows drift; the same split is drawn again below
    ds = TabularDataSet(name="d")
    ds.load_dataframe(df)
    ds.set_feature_type("c", "categorical")
    ds.set_random_split(0.3, 0)
    return ds
