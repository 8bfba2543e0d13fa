"""Random subsampling."""
import inspect

import numpy as np
import pandas as pd
import pytest

from lorimet.data.tabular_dataset import TabularDataSet


@pytest.fixture
def ds():
    d = TabularDataSet(name="s")
    d.load_dataframe(pd.DataFrame({"x": np.arange(100.0), "g": ["a"] * 80 + ["b"] * 20, "y": np.arange(100.0)}))
    return d


@pytest.mark.parametrize("kw, size", [({}, 20), ({"sample_size": 7}, 7), ({"sample_size": 1.0}, 100),
                                      ({"sample_size": 500}, 100), ({"sample_size": 0.1, "stratify": "g"}, 10)])
def test_sizes(ds, kw, size):
    r = ds.subsample_random(**kw)
    idx = r.value["sample_idx"]
    assert len(idx) == size and len(set(idx)) == size and list(idx) == sorted(idx)
    assert r.key == "data_subsample_random"


def test_seeded_stratified_and_usable_as_active_samples(ds):
    a = ds.subsample_random(sample_size=0.5, random_state=3).value["sample_idx"]
    b = ds.subsample_random(sample_size=0.5, random_state=3).value["sample_idx"]
    c = ds.subsample_random(sample_size=0.5, random_state=4).value["sample_idx"]
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, c)
    strat = ds.subsample_random(sample_size=0.5, stratify="g").value["sample_idx"]
    assert (ds.raw_data["g"].iloc[strat] == "b").sum() == 10
    first = ds.subsample_random(sample_size=5, shuffle=False).value["sample_idx"]
    assert list(first) == [0, 1, 2, 3, 4]
    ds.set_active_samples(sample_idx=a)
    assert ds.get_X_y_data()[0].shape[0] == 50


def test_positions_refer_to_the_whole_data(ds):
    ds.set_random_split(0.3, 0)
    idx = ds.subsample_random(dataset="test", sample_size=1.0).value["sample_idx"]
    np.testing.assert_array_equal(idx, ds.column_schema.raw_test_idx)


@pytest.mark.parametrize("size", [0, -3, 1.5, 0.0, True, "x"])
def test_bad_sizes(ds, size):
    with pytest.raises((ValueError, TypeError)):
        ds.subsample_random(sample_size=size)


def test_umap_default_and_facade_defaults():
    from lorimet.data.exploration.explore_umap import ExploreUMAP

    assert inspect.signature(ExploreUMAP.run).parameters["n_components"].default == 3
    assert inspect.signature(TabularDataSet.explore_umap).parameters["n_components"].default == 2
