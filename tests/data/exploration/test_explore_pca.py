"""PCA exploration: scores and loadings equal scikit-learn's pipeline on the same encoded data; the
component scatter draws the right rows and colours by the run's own feature columns."""
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.decomposition import PCA
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder, StandardScaler

from lorimet.data.exploration.explore_pca import ExplorePCA


def reference(ds, features, encoding, n_components=None, rows=None):
    X = pd.DataFrame(ds.get_data(), columns=ds.all_feature_names)
    if rows is not None:
        X = X.iloc[rows]
    types = dict(zip(ds.all_feature_names, ds.all_feature_types))
    cat = [f for f in features if types[f] == "categorical"]
    num = [f for f in features if types[f] == "numerical"]
    enc = OrdinalEncoder() if encoding == "ordinal" else OneHotEncoder(drop="first", sparse_output=False)
    ct = ColumnTransformer([("c", enc, cat), ("n", StandardScaler(), num)])
    M = ct.fit_transform(X)
    k = M.shape[1] if n_components is None else min(n_components, M.shape[1])
    p = PCA(n_components=k, random_state=0)
    return p.fit_transform(M), p


@pytest.mark.parametrize("encoding, features, n_components", [
    ("ordinal", None, None), ("onehot", None, None), ("onehot", ("y", "d", "a"), 2), ("ordinal", ["b", "a"], 10)])
def test_scores_and_loadings_match_sklearn(mixed, encoding, features, n_components):
    r = ExplorePCA(mixed).run(features=features, n_components=n_components, categorical_encoding=encoding)
    feats = list(features) if features else mixed.all_feature_names
    S, p = reference(mixed, feats, encoding, n_components)
    np.testing.assert_allclose(r.table.to_numpy(), S, atol=1e-10)
    assert list(r.table.columns) == [f"PC{i + 1}" for i in range(S.shape[1])]
    heat = [s for s in r.options["series"] if s["type"] == "heatmap"][0]
    cells = {(c[0], c[1]): c[2] for c in heat["data"]}
    assert len(cells) == p.components_.size
    bars = [s for s in r.options["series"] if s["type"] == "bar"][0]
    heights = [d["value"][1] if isinstance(d, dict) else d[1] for d in bars["data"]]
    np.testing.assert_allclose(heights, p.explained_variance_ratio_, rtol=1e-10)
    np.testing.assert_allclose(sorted(cells.values()), np.sort(p.components_.ravel()), atol=1e-10)
    types = dict(zip(mixed.all_feature_names, mixed.all_feature_types))
    first = [f for f in feats if types[f] == "categorical"][:1] or [f for f in feats if types[f] == "numerical"][:1]
    labels = [a["data"] for a in r.options["xAxis"] + r.options["yAxis"] if a.get("data")]
    assert any(str(ax[0]).startswith(first[0]) and len(ax) == p.components_.shape[1] for ax in labels)
    assert r.inputs["features"] is features and r.inputs["n_components"] == n_components
    # The heights are ratios, and the axis is titled as such (not as per cent).
    assert "Explained Variance Ratio" in [a.get("name") for a in r.options["yAxis"]]
    assert "visualMap" in r.options and r.model is None and r.value is None


def test_onehot_names_and_sampling(mixed):
    e = ExplorePCA(mixed)
    r1 = e.run(features=["c", "a"], categorical_encoding="onehot", sample_size=100, random_state=3)
    np.random.seed(3)
    rows = np.random.choice(300, 100, replace=False)
    S, _ = reference(mixed, ["c", "a"], "onehot", rows=rows)
    np.testing.assert_allclose(r1.table.to_numpy(), S, atol=1e-10)
    assert e.original_data.shape == (100, 2)
    np.testing.assert_array_equal(e.original_data[:, 0], mixed.get_data()[rows, 1])
    r2 = e.run(features=["c", "a"], categorical_encoding="onehot", sample_size=100, random_state=3)
    np.testing.assert_array_equal(r1.table.to_numpy(), r2.table.to_numpy())


@pytest.mark.parametrize("kw", [{"n_components": True}, {"n_components": 2.0}, {"n_components": np.int64(2)}, {"dataset": None},
                                {"random_state": np.int64(0)}])
def test_types_refused(mixed, kw):
    with pytest.raises(TypeError, match="incorrect type"):
        ExplorePCA(mixed).run(**kw)


def test_errors(mixed):
    with pytest.raises(ValueError):
        ExplorePCA(mixed).run(features=["nope"])
    with pytest.raises(ValueError):
        ExplorePCA(mixed).run(features=[])
    with pytest.raises(ValueError, match="categorical_encoding"):
        ExplorePCA(mixed).run(categorical_encoding="target")
    assert ExplorePCA(mixed).run(features=["a", "b"], categorical_encoding="target").inputs["categorical_encoding"] == "target"


def test_scatter_colour_by_selected_column(mixed):
    e = ExplorePCA(mixed)
    r = e.run(features=["y", "b", "c"])  # a subset in another order than the data set's
    s = e.visualize_pca_scatter(r.table.to_numpy(), feature_color="b", sample_size=None)
    vm = s.options["visualMap"]
    b = mixed.get_data()[:, 2].astype(float)
    assert (vm["min"], vm["max"]) == (b.min(), b.max())
    assert s.options["title"][0]["text"] if isinstance(s.options["title"], list) else s.options["title"]["text"] == "PC Scatter Plot"
    assert list(s.inputs) == ["feature_color", "pca_data", "random_state", "sample_method", "sample_size", "x_component_idx", "x_name",
                              "y_component_idx", "y_name", "z_component_idx", "z_name"]
    c = e.visualize_pca_scatter(r.table.to_numpy(), feature_color="c")
    assert sorted(x["name"] for x in c.options["series"]) == ["x", "yy", "z"]
    with pytest.raises(ValueError, match="last run"):
        e.visualize_pca_scatter(r.table.to_numpy(), feature_color="a")
    with pytest.raises(AttributeError):
        ExplorePCA(mixed).visualize_pca_scatter(r.table.to_numpy(), feature_color="a")


def test_scatter_sampling(mixed):
    e = ExplorePCA(mixed)
    data = np.random.default_rng(1).normal(size=(5000, 3))
    s1 = e.visualize_pca_scatter(data)
    s2 = e.visualize_pca_scatter(data)
    pts = s1.options["series"][0]["data"]
    assert len(pts) == 1000 and pts == s2.options["series"][0]["data"]
    np.random.seed(0)
    rows = np.random.choice(5000, 1000, replace=False)
    got, want = np.array(pts)[:, :3], data[rows]  # the chart orders its points by x
    np.testing.assert_allclose(got[np.argsort(got[:, 0])], want[np.argsort(want[:, 0])], rtol=1e-12)
    with pytest.raises(ValueError, match="sample_method"):
        e.visualize_pca_scatter(data, sample_method="stratified")
    assert len(e.visualize_pca_scatter(data[:1000], sample_method="other").options["series"][0]["data"]) == 1000


@pytest.mark.parametrize("features", [["x", "y", "z"], ["x", "z"]])
def test_missing_cells_take_their_column_mean(features):
    # A projection of a split with missing values: every row gets scores, as scikit-learn's
    # mean imputation after scaling gives them (the demo data sets all hold missing cells).
    from lorimet.data.tabular_dataset import TabularDataSet
    rng = np.random.default_rng(3)
    df = pd.DataFrame(rng.normal(size=(120, 3)) @ rng.normal(size=(3, 3)), columns=["x", "y", "z"])
    df.loc[rng.choice(120, 15, replace=False), "x"] = np.nan
    df.loc[rng.choice(120, 9, replace=False), "z"] = np.nan
    ds = TabularDataSet(name="gaps")
    ds.load_dataframe(df)
    r = ExplorePCA(ds).run(features=features, n_components=2)
    from sklearn.impute import SimpleImputer
    M = SimpleImputer().fit_transform(StandardScaler().fit_transform(df[features]))
    S = PCA(n_components=2, random_state=0).fit_transform(M)
    assert r.table.shape == (120, 2) and np.isfinite(r.table.to_numpy()).all()
    np.testing.assert_allclose(r.table.to_numpy(), S, atol=1e-10)
