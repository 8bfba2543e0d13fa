"""UMAP exploration: a seeded embedding is reproducible, rows follow the sample, and the scatter reads
the run's own columns."""
import numpy as np
import pytest

from lorimet.data.exploration.explore_umap import ExploreUMAP

pytest.importorskip("umap")


def test_seeded_embedding_is_reproducible(mixed):
    e = ExploreUMAP(mixed)
    r1 = e.run(n_components=2, n_neighbors=10, sample_size=120, random_state=5)
    r2 = ExploreUMAP(mixed).run(n_components=2, n_neighbors=10, sample_size=120, random_state=5)
    assert list(r1.table.columns) == ["D1", "D2"] and r1.table.shape == (120, 2)
    np.testing.assert_array_equal(r1.table.to_numpy(), r2.table.to_numpy())
    assert list(r1.inputs) == ["categorical_encoding", "dataset", "features", "metric", "n_components", "n_neighbors", "random_state",
                               "sample_size"]
    assert r1.options is None and r1.get_figure_names() == []
    np.random.seed(5)
    rows = np.random.choice(300, 120, replace=False)
    np.testing.assert_array_equal(e.original_data, mixed.get_data()[rows])
    s = e.visualize_umap_scatter(np.c_[r1.table.to_numpy(), r1.table.to_numpy()[:, :1]], feature_color="d")
    assert s.key == "data_explore_umap" and s.inputs["x_name"] == "C1"
    assert sorted(x["name"] for x in s.options["series"]) == ["p", "q"]


@pytest.mark.parametrize("kw", [{"n_neighbors": 15.0}, {"n_components": True}, {"random_state": np.int64(1)}, {"metric": len}])
def test_types_refused(mixed, kw):
    with pytest.raises(TypeError, match="incorrect type"):
        ExploreUMAP(mixed).run(**kw)


def test_subset_in_given_order(mixed):
    e = ExploreUMAP(mixed)
    e.run(features=("b", "a"), n_components=2, categorical_encoding="unknown")
    np.testing.assert_array_equal(e.original_data, mixed.get_data()[:, [2, 0]])
