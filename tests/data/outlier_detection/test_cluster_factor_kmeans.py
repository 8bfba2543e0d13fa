"""The cluster-factor step's own k-means fit against scikit-learn's KMeans on the same rows and seed."""
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn.cluster
from sklearn.cluster import KMeans
from threadpoolctl import threadpool_limits

from lorimet.data.outlier_detection.cluster_factor import ODClusterFactor
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.preprocess import preprocess_data


def make_ds(X, categorical=()):
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(X.shape[1])])
    frame["y"] = np.arange(len(X)) % 2
    d = TabularDataSet(name="km")
    d.load_dataframe(frame)
    for j in range(X.shape[1]):
        d.set_feature_type(f"x{j}", "categorical" if j in categorical else "numerical")
    d.set_target("y")
    return d


class CountingKMeans(KMeans):
    fits = 0

    def fit(self, X, y=None, sample_weight=None):
        type(self).fits += 1
        return super().fit(X, y, sample_weight)


@pytest.fixture
def counting(monkeypatch):
    CountingKMeans.fits = 0
    monkeypatch.setattr(sklearn.cluster, "KMeans", CountingKMeans)
    return CountingKMeans


def rows(kind, seed):
    rng = np.random.default_rng(seed)
    if kind == "blobs":
        return rng.normal(size=(3000, 4)) + rng.integers(0, 4, size=(3000, 1)) * 5.0, ()
    if kind == "skewed":  # one large cloud and a few far points
        X = rng.normal(size=(2500, 3))
        X[:40] += 30.0
        return X, ()
    if kind == "mixed":  # one-hot columns beside a number column
        X = np.column_stack([rng.integers(0, 3, 2000), rng.integers(0, 2, 2000), rng.normal(size=2000)]).astype(float)
        return X, (0, 1)
    # only categories: many rows at exactly the same distance from two centres
    return rng.integers(0, 3, size=(1500, 3)).astype(float), (0, 1, 2)


def sklearn_fit(ds, k, seed):
    Z = preprocess_data(ds.get_X_y_data()[0], feature_types=ds.feature_types)[0]
    with threadpool_limits(1):
        return Z, KMeans(n_clusters=k, random_state=seed).fit(Z)


@pytest.mark.parametrize("threads", [None, "1"])
@pytest.mark.parametrize("kind,k,seed", [("blobs", 4, 0), ("blobs", 7, 3), ("skewed", 5, 1), ("mixed", 5, 0), ("mixed", 3, 11),
                                         ("categories", 6, 0), ("categories", 4, 2)])
def test_same_labels_and_centres_as_sklearn(counting, monkeypatch, kind, k, seed, threads):
    if threads:
        monkeypatch.setenv("LORIMET_NUM_THREADS", threads)
    X, cat = rows(kind, seed)
    ds = make_ds(X, cat)
    res = ODClusterFactor(ds).run(n_clusters=k, random_state=seed)
    assert counting.fits == 0  # fitted natively
    Z, want = sklearn_fit(ds, k, seed)
    got = res.func.model
    assert isinstance(got, KMeans)
    np.testing.assert_array_equal(got.labels_, want.labels_)
    np.testing.assert_array_equal(got.cluster_centers_, want.cluster_centers_)
    assert got.n_iter_ == want.n_iter_
    assert got.inertia_ == pytest.approx(want.inertia_, rel=1e-12)
    np.testing.assert_array_equal(got.predict(Z), want.predict(Z))
    np.testing.assert_array_equal(res.func.cluster_sizes, np.bincount(want.labels_, minlength=k))


def test_large_rows_split_between_threads_give_the_same_fit(counting, monkeypatch):
    # enough rows that the assignment and the seeding run on several threads
    rng = np.random.default_rng(5)
    X = rng.normal(size=(60_000, 6)) + rng.integers(0, 5, size=(60_000, 1)) * 3.0
    ds = make_ds(X)
    many = ODClusterFactor(ds).run(n_clusters=8, random_state=0).func.model
    monkeypatch.setenv("LORIMET_NUM_THREADS", "1")
    one = ODClusterFactor(ds).run(n_clusters=8, random_state=0).func.model
    _, want = sklearn_fit(ds, 8, 0)
    for got in (many, one):
        np.testing.assert_array_equal(got.labels_, want.labels_)
        np.testing.assert_array_equal(got.cluster_centers_, want.cluster_centers_)


def test_fewer_distinct_rows_than_clusters_is_left_to_sklearn(counting):
    # 3 distinct rows, 5 clusters: scikit-learn warns and leaves clusters empty; the step does the same
    X = np.repeat(np.array([[0.0, 0.0], [5.0, 5.0], [9.0, 0.0]]), 30, axis=0)
    ds = make_ds(X)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        res = ODClusterFactor(ds).run(n_clusters=5, random_state=0)
    assert counting.fits == 1
    assert any("distinct clusters" in str(w.message) for w in caught)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, want = sklearn_fit(ds, 5, 0)
    np.testing.assert_array_equal(res.func.model.labels_, want.labels_)


@pytest.mark.parametrize("kw,match", [({"n_clusters": 50}, "n_samples=20 should be >= n_clusters=50"),
                                      ({"n_clusters": 0}, "n_clusters"),
                                      ({"random_state": -1}, "random_state")])
def test_bad_settings_raise_sklearn_errors(kw, match):
    X = np.random.default_rng(0).normal(size=(20, 2))
    with pytest.raises(ValueError, match=match):
        ODClusterFactor(make_ds(X)).run(**kw)


def test_values_that_are_not_finite_get_sklearns_error(counting):
    X = np.random.default_rng(0).normal(size=(200, 3))
    X[7, 1] = np.inf
    with pytest.raises(ValueError, match="NaN|infinity"):
        ODClusterFactor(make_ds(X)).run(n_clusters=3)
    assert counting.fits == 1
