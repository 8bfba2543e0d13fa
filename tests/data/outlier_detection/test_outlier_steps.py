"""Cluster-factor and isolation-forest outlier steps against PyOD's CBLOF and scikit-learn."""
import numpy as np
import pandas as pd
import pytest
from pyod.models.cblof import CBLOF
from sklearn.cluster import KMeans
from sklearn.ensemble import IsolationForest

from lorimet.data.outlier_detection.cluster_factor import ODClusterFactor
from lorimet.data.outlier_detection.random_partition import ODRandomPartition
from lorimet.data.tabular_dataset import TabularDataSet
from lorimet.data.utils.preprocess import preprocess_data

PLANTED = [3, 150, 411, 600, 777]


def make_ds(X, name="od"):
    frame = pd.DataFrame(X, columns=[f"x{j}" for j in range(X.shape[1])])
    frame["y"] = np.arange(len(X)) % 2
    d = TabularDataSet(name=name)
    d.load_dataframe(frame)
    for c in frame.columns[:-1]:
        d.set_feature_type(c, "numerical")
    d.set_target("y")
    return d


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(0)
    centres = np.array([[0, 0, 0], [8, 8, 0], [0, 8, 8]], float)
    X = np.vstack([c + rng.normal(size=(300, 3)) for c in centres] + [np.array([20, -20, 20]) + rng.normal(size=(10, 3))])
    X = X[rng.permutation(len(X))]
    X[PLANTED] = rng.normal(size=(5, 3)) * 0.5 + np.array([40.0, 40.0, -40.0])
    return X


@pytest.mark.parametrize("use_weights", [False, True])
def test_cluster_factor_equals_pyod_cblof(blobs, use_weights):
    ds = make_ds(blobs)
    res = ODClusterFactor(ds).run(n_clusters=4, use_weights=use_weights)
    Z, _ = preprocess_data(blobs, feature_types=ds.feature_types)
    peer = CBLOF(n_clusters=4, clustering_estimator=KMeans(n_clusters=4, random_state=0), alpha=0.9, beta=5,
                 use_weights=use_weights, check_estimator=False, random_state=0).fit(Z)
    np.testing.assert_allclose(res.func(blobs), peer.decision_scores_, rtol=1e-10)
    assert sorted(res.func.large_cluster_labels.tolist()) == sorted(peer.large_cluster_labels_.tolist())
    assert np.array_equal(res.func.cluster_sizes, np.bincount(res.func.model.predict(Z), minlength=4))


def test_cluster_factor_result_shape(blobs):
    ds = make_ds(blobs)
    res = ODClusterFactor(ds).run(n_clusters=4, threshold=0.995)
    assert res.key == "data_outlier_cluster_factor" and res.value is None and res.model is None
    assert list(res.inputs) == ["cluster_threshold", "dataset", "method", "n_clusters", "random_state", "threshold", "use_weights"]
    assert res.inputs["threshold"] == 0.995
    out, rest = res.table["outliers"], res.table["non-outliers"]
    assert list(out.index) == PLANTED and len(out) + len(rest) == len(blobs)
    assert list(out.columns) == ds.feature_names and np.allclose(out.to_numpy(), blobs[PLANTED])
    assert res.options["yAxis"][0]["axisLine"] == {"show": False}
    scores = res.func(blobs)
    assert set(np.argsort(-scores)[:5]) == set(PLANTED)
    # threshold 1: no outliers; the row at the cut is a non-outlier.
    assert ODClusterFactor(ds).run(n_clusters=4, threshold=1).table["outliers"].empty


@pytest.mark.parametrize("method, use_weights, threshold", [("kmeans", False, 0.9), ("kmeans", True, 0.97), ("gmm", True, 0.9)])
def test_cluster_factor_split_follows_the_scorer_it_returns(blobs, method, use_weights, threshold):
    # The run scores its own rows from the fit; the split must be the one its scorer gives those rows.
    ds = make_ds(blobs)
    res = ODClusterFactor(ds).run(method=method, n_clusters=4, use_weights=use_weights, threshold=threshold)
    scores = res.func(blobs)
    want = np.flatnonzero(scores > np.quantile(scores, threshold))
    assert list(res.table["outliers"].index) == want.tolist()
    assert len(res.table["non-outliers"]) == len(blobs) - len(want)


def test_cluster_factor_gmm_and_weights(blobs):
    ds = make_ds(blobs)
    res = ODClusterFactor(ds).run(method="gmm", n_clusters=4, use_weights=True, cluster_threshold=0.0)
    f = res.func
    Z = f.transform(blobs)
    labels = f.model.predict(Z)
    assert np.array_equal(f.cluster_sizes, np.bincount(labels, minlength=4))
    want = np.linalg.norm(Z - f.model.means_[labels], axis=1) * f.cluster_sizes[labels]
    np.testing.assert_allclose(f(blobs), want, rtol=1e-12)
    with pytest.raises(ValueError, match="kmeans"):
        ODClusterFactor(ds).run(method="dbscan")


def test_ten_equal_clusters_do_not_fail():
    grid = np.array([[10.0 * i, 10.0 * (i % 3)] for i in range(10)])
    X = np.repeat(grid, 20, axis=0) + np.tile(np.linspace(-0.1, 0.1, 20)[:, None], (10, 2))
    res = ODClusterFactor(make_ds(X, "eq")).run(n_clusters=10)
    f = res.func
    assert f.cluster_sizes.tolist() == [20] * 10 and len(f.large_cluster_labels) == 10
    Z = f.transform(X)
    labels = f.model.predict(Z)
    np.testing.assert_allclose(f(X), np.linalg.norm(Z - f.cluster_centers[labels], axis=1), rtol=1e-12)


def test_random_partition_equals_isolation_forest(blobs):
    ds = make_ds(blobs)
    np.random.seed(7)
    res = ODRandomPartition(ds).run(n_estimators=50, threshold=0.995)
    np.random.seed(7)
    Z, _ = preprocess_data(blobs, feature_types=ds.feature_types)
    peer = IsolationForest(n_estimators=50).fit(Z)
    np.testing.assert_allclose(res.func(blobs), -peer.decision_function(Z), rtol=1e-12)
    assert res.key == "data_outlier_randompartition" and list(res.inputs) == ["dataset", "n_estimators", "threshold"]
    assert list(res.table["outliers"].index) == PLANTED
    np.testing.assert_array_equal(res.func(blobs), res.func(blobs))


def test_preprocess_data_maps_new_rows_the_same_way():
    X = np.array([[1.0, 0], [2, 1], [np.nan, 2], [4, np.nan]])
    Z, t = preprocess_data(X, feature_types=["numerical", "categorical"])
    mean, sd = np.nanmean(X[:, 0]), np.nanstd(X[:, 0])
    np.testing.assert_allclose(Z[:, 0], np.nan_to_num((X[:, 0] - mean) / sd))
    np.testing.assert_array_equal(Z[:, 1:], [[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0]])
    np.testing.assert_array_equal(t(X), Z)
    np.testing.assert_array_equal(t(np.array([[mean, 9.0]])), [[0, 0, 0, 0]])
    with pytest.raises(ValueError):
        t(np.zeros((2, 3)))


@pytest.mark.parametrize("method", ["mahalanobis", "reconstruction"])
def test_pca_scores_equal_sklearn_pca(blobs, method):
    from sklearn.decomposition import PCA

    from lorimet.data.outlier_detection.pca import ODPCA

    ds = make_ds(blobs)
    res = ODPCA(ds).run(method=method, cumulative_variance_threshold=0.6, threshold=0.995)
    assert res.key == "data_outlier_pca"
    if method == "mahalanobis":  # the planted rows lie along the kept components, not off them
        assert list(res.table["outliers"].index) == PLANTED
    Z, _ = preprocess_data(blobs, feature_types=ds.feature_types)
    pca = PCA().fit(Z)
    k = int(np.searchsorted(np.cumsum(pca.explained_variance_ratio_), 0.6 - 1e-12) + 1)
    T = pca.transform(Z)[:, :k]
    want = (T ** 2 / pca.explained_variance_[:k]).sum(1) if method == "mahalanobis" else \
        ((Z - pca.mean_ - T @ pca.components_[:k]) ** 2).sum(1)
    np.testing.assert_allclose(res.func(blobs), want, rtol=1e-9)
    assert len(res.func.components) == k
    with pytest.raises(ValueError, match="mahalanobis"):
        ODPCA(ds).run(method="other")


def test_sparse_pca_runs(blobs):
    from lorimet.data.outlier_detection.pca import ODPCA

    res = ODPCA(make_ds(blobs)).run(sparse_pca=True, alpha=0.5, threshold=0.995)
    assert list(res.table["outliers"].index) == PLANTED
