"""Scaling, binning, imputation and encoding steps: fitted state, transform / inverse, peers' results."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import MinMaxScaler, QuantileTransformer, StandardScaler

from lorimet.data.preprocessing.binning import NumericalBinning
from lorimet.data.preprocessing.encoding import CategoricalEncoding
from lorimet.data.preprocessing.gap_filling import DataImputation
from lorimet.data.preprocessing.scaling import NumericalScaling
from lorimet.data.tabular_dataset import TabularDataSet

warnings.filterwarnings("ignore", category=UserWarning)


@pytest.fixture
def ds():
    rng = np.random.default_rng(0)
    a = rng.normal(3, 2, 60)
    a[[4, 17]] = np.nan
    d = TabularDataSet(name="prep")
    d.load_dataframe(pd.DataFrame({
        "a": a, "b": rng.choice(["u", "v", "w"], 60), "c": rng.exponential(2.0, 60), "y": rng.integers(0, 2, 60)}))
    d.set_feature_type("a", "numerical")
    d.set_feature_type("c", "numerical")
    d.set_feature_type("b", "categorical")
    return d


def raw(ds, col):
    return ds.raw_data[[col]].astype(float)


@pytest.mark.parametrize("method, peer", [
    ("standardize", StandardScaler()),
    ("minmax", MinMaxScaler(feature_range=(-1, 1))),
    ("quantile", QuantileTransformer(n_quantiles=60, random_state=0)),
    ("log1p", None),
    ("square", None),
])
def test_scaling_equals_peer_and_inverts(ds, method, peer):
    step = NumericalScaling(ds)
    res = step.run(method=method, minmax_range=(-1, 1), n_quantiles=5000)
    assert res.key == "data_preprocess_scaling" and res.value is step.config and step.fitted_
    assert list(step.config) == ["a", "c"] and step.all_feature_names_out_ == ["a", "b", "c", "y"]
    assert list(res.inputs) == ["dataset", "features", "method", "minmax_range", "n_quantiles"]
    out = step.transform(ds.raw_data)
    for col in ("a", "c"):
        x = raw(ds, col)
        want = peer.fit(x).transform(x) if peer is not None else (np.log1p(x) if method == "log1p" else np.square(x)).to_numpy()
        np.testing.assert_allclose(out[col].to_numpy(), want, rtol=1e-12, equal_nan=True)
    frame = ds.raw_data.copy()
    for col in ("a", "c"):
        frame[col] = out[col][col].to_numpy()
    back = step.inverse_transform(frame)
    for col in ("a", "c"):
        x = raw(ds, col)[col].to_numpy()
        keep = x >= 0 if method in ("log1p", "square") else np.ones(len(x), bool)  # the two functions invert there only
        np.testing.assert_allclose(back[col][col].to_numpy()[keep], x[keep], rtol=1e-9, atol=1e-9, equal_nan=True)


def test_scaling_edge_cases(ds):
    step = NumericalScaling(ds)
    r1 = step.run(features="a", method="standardize")
    assert r1.inputs["features"] == "a" and list(step.config) == ["a"]
    assert step.run(features=["zz"]).value == {} and step.transform(ds.raw_data) == {}
    step.run(features="a", method="square")
    assert list(r1.value) == ["a"] and isinstance(r1.value["a"]["scaler"], StandardScaler)
    squared = step.transform(pd.DataFrame({"a": [-3.0], "b": ["u"], "c": [1.0], "y": [0]}))["a"]["a"][0]
    assert step.inverse_transform(pd.DataFrame({"a": [squared], "b": ["u"], "c": [1.0], "y": [0]}))["a"]["a"][0] == 3.0
    # An unknown method completes only when nothing is selected.
    assert step.run(features=[], method="nope").value == {}
    with pytest.raises(TypeError):
        step.run(dataset=1)


def test_a_failed_run_keeps_the_previous_configuration(ds):
    for step, good, bad in [
        (NumericalScaling(ds), {"method": "minmax"}, {"method": "nope"}),
        (NumericalBinning(ds), {"bins": 4}, {"method": "nope"}),
        (DataImputation(ds), {"method": "mean"}, {"method": "nope"}),
        # refused after the method is known: the earlier ordinal encoding stays in force
        (CategoricalEncoding(ds), {"features": ["b"]}, {"features": ["b"], "method": "onehot", "dataset": "nope"}),
    ]:
        step.run(**good)
        before = (step.config, step.all_feature_names_in_, step.all_feature_names_out_)
        expected = step.transform(ds.raw_data)
        with pytest.raises(Exception):
            step.run(**bad)
        assert (step.config, step.all_feature_names_in_, step.all_feature_names_out_) == before
        got = step.transform(ds.raw_data)
        for k in expected:
            pd.testing.assert_frame_equal(got[k], expected[k])


def test_failed_first_run_leaves_the_step_unfitted(ds):
    step = NumericalScaling(ds)
    with pytest.raises(ValueError):
        step.run(method="nope")
    assert step.fitted_ is False and not hasattr(step, "config")


@pytest.mark.parametrize("value, code, mid", [
    (4.9, 0, 2.5), (-3.0, 0, 2.5), (5.0, 1, 7.5), (10.0, 1, 7.5), (12.0, 1, 7.5)])
def test_binning_given_edges(ds, value, code, mid):
    step = NumericalBinning(ds)
    res = step.run(features="c", method="precompute", bins={"c": [0, 5, 10]})
    assert list(res.inputs) == ["bins", "dataset", "features", "method"] and res.inputs["features"] == "c"
    frame = pd.DataFrame({"a": [1.0], "b": ["u"], "c": [value], "y": [0]})
    out = step.transform(frame)["c"]
    assert out["c"].dtype == np.int64 and out["c"][0] == code
    assert step.inverse_transform(out.assign(a=1.0, b="u", y=0)[["a", "b", "c", "y"]])["c"]["c"][0] == mid


def test_binning_keeps_missing_values_missing(ds):
    step = NumericalBinning(ds)
    step.run(method="quantile", bins=4)
    codes = step.transform(ds.raw_data)["a"]["a"].to_numpy()
    assert np.isnan(codes[[4, 17]]).all() and np.isfinite(np.delete(codes, [4, 17])).all()
    back = step.inverse_transform(pd.DataFrame({"a": [np.nan, 1.9, -1], "b": "u", "c": 0, "y": 0}))["a"]["a"].to_numpy()
    mids = (step.config["a"]["bins"][:-1] + step.config["a"]["bins"][1:]) / 2
    np.testing.assert_array_equal(back, [np.nan, mids[1], mids[-1]])
    with pytest.raises(IndexError):
        step.inverse_transform(pd.DataFrame({"a": [len(mids)], "b": "u", "c": 0, "y": 0}))


def test_binning_agrees_with_numpy_digitize(ds):
    step = NumericalBinning(ds)
    step.run(features="c", method="uniform", bins=6)
    edges = np.asarray(step.config["c"]["bins"])
    x = np.random.default_rng(1).uniform(-1, 15, 1000)
    got = step.transform(pd.DataFrame({"a": 0.0, "b": "u", "c": x, "y": 0}))["c"]["c"].to_numpy()
    np.testing.assert_array_equal(got, np.digitize(x, edges[1:-1]))
    # Transform then inverse gives each value its bin's mid point.
    back = step.inverse_transform(pd.DataFrame({"a": 0.0, "b": "u", "c": got, "y": 0}))["c"]["c"].to_numpy()
    np.testing.assert_allclose(back, ((edges[:-1] + edges[1:]) / 2)[got])


@pytest.mark.parametrize("column", [
    np.array([-np.inf, -1.0, 0.0, 2.5, 2.4999, 5.0, 9.0, 10.0, 11.0, np.inf]),
    np.array([-3.0, 0.0, np.nan, 5.0, 10.0, np.inf, np.nan]),
    np.array([-4, 0, 1, 2, 5, 9, 10, 30], dtype=np.int32),
    np.array([-4, 0, 2.5, 5, 7.5, 10, np.nan], dtype=np.float32),
    np.array([0, 5, 10, 200], dtype=np.uint8),
])
def test_binning_given_edges_as_numpy_digitize(ds, column):
    # A missing value stays missing (float codes); otherwise integer codes of numpy's digitize over the inner edges.
    step = NumericalBinning(ds)
    step.run(features="c", method="precompute", bins={"c": [0, 2.5, 5, 7.5, 10]})
    got = step.transform(pd.DataFrame({"a": 0.0, "b": "u", "c": column, "y": 0}))["c"]["c"].to_numpy()
    want = np.digitize(column, [2.5, 5, 7.5]).astype(float)
    want[np.isnan(column.astype(float))] = np.nan
    np.testing.assert_array_equal(got, want)
    assert got.dtype == (np.float64 if np.isnan(want).any() else np.int64)


@pytest.mark.parametrize("method", ["mean", "median", "most_frequent", "constant"])
def test_imputation_equals_simple_imputer(ds, method):
    step = DataImputation(ds)
    res = step.run(method=method, fill_value=None if method != "constant" else -7.0)
    assert res.key == "data_preprocess_imputing" and res.value is step.config
    assert list(res.inputs) == ["dataset", "features", "fill_value", "method", "missing_values"]
    assert step.all_feature_names_out_ == ds.all_feature_names
    out = step.transform(ds.raw_data)
    peer = SimpleImputer(strategy=method, fill_value=None if method != "constant" else -7.0)
    x = raw(ds, "a")
    np.testing.assert_array_equal(out["a"].to_numpy(), peer.fit(x).transform(x))
    strategy = step.config["b"]["imputer"].strategy
    assert strategy == ("most_frequent" if method in ("mean", "median") else method)
    assert step.inverse_transform(ds.raw_data) == {}


def test_imputation_other_markers_and_single_feature(ds):
    step = DataImputation(ds)
    step.run(features=["c", "zz"], method="median", missing_values=-1)
    assert list(step.config) == ["c"]
    got = step.transform(pd.DataFrame({"a": 0.0, "b": "u", "c": [-1.0, 2.0, np.nan], "y": 0}))["c"]["c"].to_numpy()
    med = np.median(ds.raw_data["c"])
    np.testing.assert_array_equal(got, [med, 2.0, np.nan])


def test_preprocess_through_the_data_set(ds):
    ds.impute_missing(features="a")
    ds.scale_numerical(method="standardize")
    ds.bin_numerical(features="c", bins=3)
    ds.preprocess()
    assert not ds.data["a"].isna().any()
    assert set(ds.data["c"].unique()) <= {0, 1, 2}
    back = ds.inverse_transform(ds.data)
    np.testing.assert_allclose(back["a"].to_numpy(), ds.raw_data["a"].fillna(ds.raw_data["a"].mean()).to_numpy())


def test_scaling_without_a_method_maps_each_feature_to_the_unit_range(ds):
    ds.scale_numerical()
    ds.preprocess()
    for col in ("a", "c"):
        x = raw(ds, col)
        np.testing.assert_allclose(ds.data[col].to_numpy(), MinMaxScaler().fit(x).transform(x)[:, 0], rtol=1e-12, equal_nan=True)
        assert np.nanmin(ds.data[col]) == 0.0 and np.nanmax(ds.data[col]) == pytest.approx(1.0)
