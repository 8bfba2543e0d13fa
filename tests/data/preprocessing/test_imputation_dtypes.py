"""Imputation keeps a column's dtype: nothing missing leaves it as it is, a fill follows SimpleImputer."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer

from lorimet.data.preprocessing.gap_filling import DataImputation
from lorimet.data.tabular_dataset import TabularDataSet

warnings.filterwarnings("ignore", category=UserWarning)

N = 40
INTS = np.arange(N, dtype=np.int64) * 1000  # a credit limit: integers, nothing missing
INTS_MARKED = np.where(np.arange(N) % 7 == 3, -1, INTS)  # -1 marks a missing value
FLOATS = np.where(np.arange(N) % 5 == 1, np.nan, np.arange(N) * 0.5)
NULLABLE = pd.array([None if i % 6 == 2 else i for i in range(N)], dtype="Int64")


def imputed(column, method, **kw):
    frame = pd.DataFrame({"L": column, "y": np.arange(N) % 2})
    ds = TabularDataSet(name="imp")
    ds.load_dataframe(frame)
    ds.set_feature_type("L", "numerical")
    step = DataImputation(ds)
    step.run(features="L", method=method, **kw)
    return ds.raw_data[["L"]], step.transform(ds.raw_data)["L"]["L"]


@pytest.mark.parametrize("column", [INTS, INTS.astype(np.int32), INTS.astype(np.uint16), pd.array(INTS, dtype="Int64"),
                                    INTS.astype(np.float32), np.arange(N) % 3 == 0])
@pytest.mark.parametrize("method, kw", [
    ("constant", {"fill_value": 0}), ("constant", {}), ("constant", {"fill_value": -1.5}),
    ("mean", {}), ("median", {}), ("most_frequent", {}),
])
def test_a_column_with_nothing_missing_comes_back_as_it_is(column, method, kw):
    x, got = imputed(column, method, **kw)
    pd.testing.assert_series_equal(got, x["L"], check_index=False)


@pytest.mark.parametrize("column, method, kw", [
    (INTS_MARKED, "constant", {"fill_value": 7, "missing_values": -1}),
    (INTS_MARKED, "constant", {"missing_values": -1}),
    (INTS_MARKED, "constant", {"fill_value": np.int64(9), "missing_values": -1}),
    (INTS_MARKED, "mean", {"missing_values": -1}),
    (INTS_MARKED, "median", {"missing_values": -1}),
    (INTS_MARKED, "most_frequent", {"missing_values": -1}),
    (FLOATS, "constant", {"fill_value": 0}),
    (FLOATS, "constant", {"fill_value": -1.5}),
    (FLOATS, "mean", {}),
    (FLOATS.astype(np.float32), "median", {}),
    (NULLABLE, "constant", {"fill_value": 5}),
    (NULLABLE, "mean", {}),
])
def test_a_fill_equals_simple_imputer(column, method, kw):
    x, got = imputed(column, method, **kw)
    want = SimpleImputer(strategy=method, **kw).fit(x).transform(x)[:, 0]
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got.to_numpy(), want)


def test_a_fraction_is_refused_for_an_integer_column_with_missing_values():
    # SimpleImputer refuses to cast -1.5 into integers; the refusal names the feature.
    x = pd.DataFrame({"L": INTS_MARKED})
    with pytest.raises(ValueError, match="cannot be cast"):
        SimpleImputer(strategy="constant", fill_value=-1.5, missing_values=-1).fit(x)
    with pytest.raises(ValueError, match=r"feature 'L'.*fill_value=-1\.5.*cannot be cast"):
        imputed(INTS_MARKED, "constant", fill_value=-1.5, missing_values=-1)


def test_preprocessing_a_data_set_keeps_its_integer_columns():
    # Every column imputed with a constant, one of them integers with nothing missing.
    frame = pd.DataFrame({"LIMIT_BAL": INTS, "AGE": FLOATS, "y": np.arange(N) % 2})
    ds = TabularDataSet(name="card")
    ds.load_dataframe(frame)
    ds.impute_missing(method="constant", fill_value=0)
    ds.preprocess()
    assert ds.data["LIMIT_BAL"].dtype == np.int64
    np.testing.assert_array_equal(ds.data["LIMIT_BAL"], INTS)
    np.testing.assert_array_equal(ds.data["AGE"], np.nan_to_num(FLOATS, nan=0.0))


@pytest.mark.parametrize("rows", [5, 300_001], ids=["few", "several-threads"])
def test_columns_filled_together_equal_simple_imputer_each(rows):
    # Float columns that are views of one row-major matrix, a float32 column, a numeric marker and an
    # integer column (the imputer's own road) in one transform: each equals its own SimpleImputer, in order.
    rng = np.random.default_rng(5)
    matrix = rng.normal(size=(rows, 3))
    matrix[rng.random(matrix.shape) < 0.1] = np.nan
    matrix[0] = np.nan
    frame = pd.DataFrame(matrix, columns=["a", "b", "c"])
    frame["f32"] = np.where(rng.random(rows) < 0.2, np.nan, rng.normal(size=rows)).astype(np.float32)
    frame["marked"] = np.where(rng.random(rows) < 0.3, -1.0, rng.normal(size=rows))
    frame["ints"] = np.where(rng.random(rows) < 0.3, -1, rng.integers(0, 9, rows))
    settings = {"a": {}, "f32": {}, "b": {"strategy": "median"}, "marked": {"missing_values": -1.0},
                "ints": {"missing_values": -1, "strategy": "most_frequent"}, "c": {}}
    step = DataImputation(dataset=None)
    step.config = {}
    want = {}
    for n, kw in settings.items():
        kw = {"strategy": "mean", **kw}
        step.config[n] = {"fidx": list(frame.columns).index(n), "feature_names_out": [n],
                          "imputer": SimpleImputer(**kw).fit(frame[[n]])}
        want[n] = SimpleImputer(**kw).fit(frame[[n]]).transform(frame[[n]])[:, 0]
    step.all_feature_names_in_ = step.all_feature_names_out_ = list(frame.columns)
    before = frame.copy()
    got = step.transform(frame)
    assert list(got) == list(settings)
    for n, w in want.items():
        assert list(got[n].columns) == [n] and got[n][n].dtype == w.dtype
        np.testing.assert_array_equal(got[n][n].to_numpy(), w)
    pd.testing.assert_frame_equal(frame, before)  # the input is left as it was


# Text cells missing as None, NaN or pandas.NA: the summary counts each, and so does every imputation.
TEXT = pd.Series(["u", "v", None, "u", np.nan, "w", pd.NA, "u", "v", None] * 4, dtype=object)
STRINGS = pd.array(["u", "v", None, "u", None, "w", "u", "v"] * 5, dtype="string")


@pytest.mark.parametrize("marker", [np.nan, None, pd.NA], ids=["nan", "None", "NA"])
@pytest.mark.parametrize("column", [TEXT, STRINGS], ids=["object", "string"])
@pytest.mark.parametrize("method, kw, fill", [
    ("most_frequent", {}, "u"), ("mean", {}, "u"), ("constant", {"fill_value": "zz"}, "zz"),
    ("constant", {}, "missing_value")])
def test_every_missing_text_cell_is_imputed(column, marker, method, kw, fill):
    frame = pd.DataFrame({"t": column, "y": np.arange(len(column)) % 2})
    ds = TabularDataSet(name="text")
    ds.load_dataframe(frame)
    ds.set_feature_type("t", "categorical")
    counted = ds.summary().table["categorical"].loc["t", "missing"]
    assert counted == pd.isna(column).sum() > 0
    ds.impute_missing(features="t", method=method, missing_values=marker, **kw)
    ds.preprocess()
    got = ds.data["t"]
    assert not got.isna().any() and ds.summary().table["categorical"].loc["t", "missing"] == 0
    want = pd.Series(column, dtype=object).where(~pd.isna(column), fill)
    assert got.astype(object).tolist() == want.tolist()


@pytest.mark.parametrize("marker", [None, pd.NA], ids=["None", "NA"])
def test_a_missing_number_is_imputed_whichever_missing_marker_is_named(marker):
    x, got = imputed(FLOATS, "mean", missing_values=marker)
    want = SimpleImputer(strategy="mean").fit(x).transform(x)[:, 0]
    np.testing.assert_array_equal(got.to_numpy(), want)


# pandas' nullable numbers holding pandas.NA, among float columns (the split's rows then come as objects):
# every method fills them as SimpleImputer fills the column itself, categorical ones with "most_frequent"
# in place of "mean" and "median".
NULLABLES = {"Int64": [1, 2, None, 2, 3], "UInt8": [1, 2, None, 2, 7], "Float64": [1.5, 2.0, None, 2.0, 0.5],
             "boolean": [True, False, None, True, True]}


@pytest.mark.parametrize("marker", [np.nan, pd.NA], ids=["nan", "NA"])
@pytest.mark.parametrize("method", ["most_frequent", "mean", "median", "constant"])
@pytest.mark.parametrize("ftype", ["categorical", "numerical"])
@pytest.mark.parametrize("dtype", sorted(NULLABLES))
def test_a_nullable_number_column_is_imputed_as_simple_imputer_does(dtype, ftype, method, marker):
    frame = pd.DataFrame({"k": pd.array(NULLABLES[dtype] * 6, dtype=dtype), "x": np.arange(30.0), "y": np.arange(30) % 2})
    ds = TabularDataSet(name="nullable")
    ds.load_dataframe(frame)
    ds.set_feature_type("k", ftype)
    ds.impute_missing(features="k", method=method, missing_values=marker)
    ds.preprocess()
    strategy = "most_frequent" if ftype == "categorical" and method in ("mean", "median") else method
    want = SimpleImputer(strategy=strategy).fit(frame[["k"]]).transform(frame[["k"]])[:, 0]
    got = ds.data["k"].to_numpy()
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


def test_a_categorical_nullable_float_column_takes_a_text_constant():
    frame = pd.DataFrame({"k": pd.array([1.5, None, 2.0] * 4, dtype="Float64"), "x": np.arange(12.0), "y": np.arange(12) % 2})
    ds = TabularDataSet(name="nullable")
    ds.load_dataframe(frame)
    ds.set_feature_type("k", "categorical")
    ds.impute_missing(features="k", method="constant", fill_value="unknown")
    ds.preprocess()
    assert ds.data["k"].tolist() == [1.5, "unknown", 2.0] * 4
