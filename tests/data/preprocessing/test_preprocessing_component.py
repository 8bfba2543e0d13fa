"""The preprocessing component with the ordinal encoding step, and the saved steps."""
import json
import pickle

import numpy as np
import pandas as pd
import pytest

from lorimet.data.tabular_dataset import TabularDataSet


@pytest.fixture(autouse=True)
def _env(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


@pytest.fixture
def ds():
    d = TabularDataSet(name="pp")
    d.load_dataframe(pd.DataFrame({
        "x": np.linspace(0, 1, 12),
        "c": ["red", "blue", "green", None, "blue", "red"] * 2,
        "y": np.arange(12.0),
    }))
    d.set_feature_type("x", "numerical")
    d.set_feature_type("c", "categorical")
    return d


def test_encode_preprocess_transform_inverse(ds):
    X_before = ds.get_X_y_data()[0]
    ds.set_raw_extra_data(data=ds.raw_data.iloc[:3], name="extra")
    ds.encode_categorical()
    assert ds.data["c"].dtype == object  # nothing happens before preprocess
    ds.preprocess()
    np.testing.assert_array_equal(ds.data["c"].to_numpy()[:6], [2, 0, 1, np.nan, 0, 2])
    assert ds.raw_data["c"].iloc[0] == "red"
    np.testing.assert_array_equal(ds.get_X_y_data()[0], X_before)
    np.testing.assert_array_equal(ds.extra_data["extra"]["c"].to_numpy(), [2, 0, 1])
    pd.testing.assert_frame_equal(ds.transform(ds.raw_data), ds.data, check_dtype=False)
    back = ds.inverse_transform(ds.data)
    assert list(back["c"].iloc[:3]) == ["red", "blue", "green"] and pd.isna(back["c"].iloc[3])
    ds.reset_preprocess()
    pd.testing.assert_frame_equal(ds.data, ds.raw_data)
    pd.testing.assert_frame_equal(ds.extra_data["extra"], ds.raw_extra_data["extra"])
    assert ds.get_preprocessor().steps == []


def test_encoding_fitted_on_train_marks_unseen_categories(ds):
    ds.set_random_split(0.25, 0)
    test_rows = ds.column_schema.raw_test_idx
    train_values = set(ds.raw_data["c"].iloc[ds.column_schema.raw_train_idx].dropna())
    ds.encode_categorical(features="c", dataset="train")
    ds.preprocess()
    for pos in test_rows:
        v = ds.raw_data["c"].iloc[pos]
        assert np.isnan(ds.data["c"].iloc[pos]) == (v is None or v not in train_values)


def test_failed_step_leaves_data_as_it_was(ds):
    ds.encode_categorical()
    ds.preprocess()
    encoded = ds.data.copy()
    ds.bin_numerical(features="x", method="precompute", bins={"other": [0, 1]})  # no edges for x: fails only on fitting
    with pytest.raises(KeyError, match="x"):
        ds.preprocess()
    pd.testing.assert_frame_equal(ds.data, encoded)
    assert [m for m, _ in ds.get_preprocessor().steps] == ["encode_categorical"]


def test_scaling_and_binning_are_kept_once():
    from lorimet.data.preprocessing.base import Preprocessing

    p = Preprocessing(dataset=None)
    p.scale_numerical(method="standardize")
    p.encode_categorical(features="a")
    p.scale_numerical(method="log1p")
    p.encode_categorical(features="b")
    assert [(m, kw.get("method"), kw.get("features")) for m, kw in p.steps] == [
        ("scale_numerical", "log1p", None), ("encode_categorical", "ordinal", "a"), ("encode_categorical", "ordinal", "b")]


def test_save_load_round_trip_is_data_only(tmp_path):
    from lorimet.data.preprocessing.base import Preprocessing

    p = Preprocessing(dataset=None)
    p.impute_missing(features=("a", "b"), method="constant", fill_value="missing_value")
    p.scale_numerical(minmax_range=(-1, 1))
    p.bin_numerical(method="precompute", bins={"a": [0.0, 1.5, float("inf")]})
    p.encode_categorical()
    path = tmp_path / "steps.pkl"
    p.save(str(path))
    json.loads(path.read_text())  # plain JSON on disk
    q = Preprocessing(dataset=None)
    q.load(str(path))
    got, want = q.steps, p.steps
    assert [m for m, _ in got] == [m for m, _ in want]
    assert got[0][1]["features"] == ("a", "b") and np.isnan(got[0][1]["missing_values"])
    assert got[1][1]["minmax_range"] == (-1, 1)
    assert got[2][1]["bins"] == {"a": [0.0, 1.5, float("inf")]}


@pytest.mark.parametrize("content", [
    b"not json",
    pickle.dumps({"format": "lorimet-preprocessing", "steps": []}),
    json.dumps({"format": "other", "version": 1, "steps": []}).encode(),
    json.dumps({"format": "lorimet-preprocessing", "version": 1, "steps": [["os_system", {}]]}).encode(),
    json.dumps({"format": "lorimet-preprocessing", "version": 1, "steps": [["scale_numerical", {"evil": 1}]]}).encode(),
    json.dumps({"format": "lorimet-preprocessing", "version": 1,
                "steps": [["scale_numerical", {"method": {"__class__": "x"}}]]}).encode(),
])
def test_load_refuses_foreign_files(tmp_path, content):
    from lorimet.data.preprocessing.base import Preprocessing

    path = tmp_path / "bad.pkl"
    path.write_bytes(content)
    p = Preprocessing(dataset=None)
    p.encode_categorical()
    with pytest.raises((ValueError, UnicodeDecodeError)):
        p.load(str(path))
    assert [m for m, _ in p.steps] == ["encode_categorical"]


def test_save_preprocessing_to_a_tracking_run(ds, tmp_path):
    ds.encode_categorical(method="ordinal")
    run = ds.mlflow_client.create_run(ds.mlflow_client.create_experiment("pp-runs"))
    ds.save_preprocessing(None, run.info.run_id)
    assert (tmp_path / "pp.pkl").exists()
    artifacts = [f.path for f in ds.mlflow_client.list_artifacts(run.info.run_id)]
    assert artifacts == ["pp.pkl"]
    ds.save_preprocessing(str(tmp_path / "keep"), run.info.run_id)
    other = TabularDataSet(name="pp2")
    other.load_preprocessing(str(tmp_path / "keep"))
    assert other.get_preprocessor().steps == ds.get_preprocessor().steps


def test_onehot_changes_the_layout_and_reset_restores_it(ds):
    ds.set_random_split(0.25, 0)
    ds.set_feature_type("y", "numerical")
    ds.set_inactive_features(["x"])
    ds.set_raw_extra_data(data=ds.raw_data.iloc[:4], name="extra")
    ds.encode_categorical(method="onehot")
    ds.preprocess()
    assert ds.all_feature_names == ["x", "c_blue", "c_green", "c_red", "y"]
    assert ds.feature_names == ["c_blue", "c_green", "c_red"]  # x stays inactive
    assert ds.target_feature_name == "y" and ds.get_data_list() == ["main", "train", "test", "extra"]
    X = ds.get_X_y_data()[0]
    np.testing.assert_array_equal(X[:4], [[0, 0, 1], [1, 0, 0], [0, 1, 0], [0, 0, 0]])
    np.testing.assert_array_equal(ds.get_X_y_data("extra")[0], X[:4])
    back = ds.inverse_transform(ds.data)
    assert list(back.columns) == ["x", "c", "y"] and list(back["c"].iloc[:3]) == ["red", "blue", "green"]
    ds.reset_preprocess()
    assert ds.all_feature_names == ["x", "c", "y"]
    assert ds.all_feature_types == ["numerical", "categorical", "numerical"]
    assert ds.feature_names == ["c"]


def test_onehot_refuses_clashing_names():
    d = TabularDataSet(name="clash")
    d.load_dataframe(pd.DataFrame({"c": ["a", "b", "a", "b", "c", "d"], "c_a": np.arange(6.0), "y": np.arange(6.0)}))
    d.set_feature_type("c", "categorical")
    d.encode_categorical(features="c", method="onehot")
    before = d.data.copy()
    with pytest.raises(ValueError, match="not a unique name"):
        d.preprocess()
    pd.testing.assert_frame_equal(d.data, before)
