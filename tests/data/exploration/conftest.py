"""A small mixed data set for the exploration steps."""
import numpy as np
import pandas as pd
import pytest

from lorimet.data.tabular_dataset import TabularDataSet


def make_dataset(n=300, seed=0):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({"a": rng.normal(size=n), "c": rng.choice(["x", "yy", "z"], n), "b": rng.normal(size=n) * 3 + 1,
                       "d": rng.choice(["p", "q"], n), "y": rng.normal(size=n)})
    ds = TabularDataSet(name="t")
    ds.load_dataframe(df)
    for c in "cd":
        ds.set_feature_type(c, "categorical")
    return ds


@pytest.fixture
def mixed():
    return make_dataset()


@pytest.fixture
def make():
    return make_dataset
