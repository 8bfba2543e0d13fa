"""The data set engine: loading, types and roles, splits, model inputs, extra data."""
import numpy as np
import pandas as pd
import pytest

from lorimet.data.base import DataSetBase


def frame():
    return pd.DataFrame(
        {
            "num": [1.5, 2.5, np.nan, 4.0, 5.0, 6.0, 7.0, 8.0],
            "cat": ["b", "a", "c", None, "a", "b", "c", "a"],
            "cnt": np.arange(8, dtype=np.int32) * 3,
            "w": [1.0, 2.0, 1.0, 1.0, 2.0, 1.0, 1.0, 2.0],
            "label": [0, 1, 0, 1, 0, 1, 0, 1],
        }
    )


@pytest.fixture
def ds():
    d = DataSetBase(name="t")
    d.load_dataframe(frame())
    d.set_feature_type("num", "numerical")
    d.set_feature_type("cnt", "numerical")
    d.set_feature_type("w", "numerical")
    return d


def test_empty_data_set():
    d = DataSetBase()
    assert d.data is None and d.raw_data is None
    assert d.feature_names == [] and d.get_data_list() == []
    with pytest.raises(ValueError, match="holds no data"):
        d.get_X_y_data()


def test_last_column_is_target_and_task_follows(ds):
    assert ds.target_feature_name == "label"
    assert ds.task_type == "Classification"
    assert ds.feature_names == ["num", "cat", "cnt", "w"]
    assert ds.all_feature_names == ["num", "cat", "cnt", "w", "label"]
    assert ds.shape == (8, 5)


def test_X_encodes_categories_in_sorted_order(ds):
    X, y, w = ds.get_X_y_data()
    assert X.dtype == np.float64 and X.shape == (8, 4) and X.flags.c_contiguous
    np.testing.assert_array_equal(X[:, 1], [1, 0, 2, np.nan, 0, 1, 2, 0])
    np.testing.assert_array_equal(X[:, 0], frame()["num"].to_numpy())
    np.testing.assert_array_equal(X[:, 2], np.arange(8) * 3.0)
    assert y.shape == (8, 1) and w is None
    X2, _, _ = ds.get_X_y_data()
    np.testing.assert_array_equal(X, X2)
    assert X is not X2


@pytest.mark.parametrize("edit, column", [
    ('df.loc[3, "cat"] = "zz"', [1, 0, 2, 3, 0, 1, 2, 0]),  # a new category, in place
    ('df.iloc[0, 1] = "c"', [2, 0, 2, np.nan, 0, 1, 2, 0]),  # another known one, in place
    ('df["cat"] = list("dcbadcba")', [3, 2, 1, 0, 3, 2, 1, 0]),  # column replaced
])
def test_X_follows_edits_of_the_working_frame_after_a_first_build(ds, edit, column):
    ds.get_X_y_data()
    df = ds.data
    exec(edit)
    np.testing.assert_array_equal(ds.get_X_y_data()[0][:, 1], column)


def test_label_codes_follow_an_in_place_edit():
    d = DataSetBase(name="t")
    d.load_dataframe(pd.DataFrame({"x": np.arange(4.0), "label": ["n", "y", "n", "y"]}))
    np.testing.assert_array_equal(d.get_X_y_data()[1].ravel(), [0, 1, 0, 1])
    d.data.iloc[0, 1] = "a"
    np.testing.assert_array_equal(d.get_X_y_data()[1].ravel(), [0, 2, 1, 2])


def test_sample_weight_and_active_features(ds):
    ds.set_sample_weight("w")
    X, y, w = ds.get_X_y_data()
    assert ds.feature_names == ["num", "cat", "cnt"] and X.shape == (8, 3)
    np.testing.assert_array_equal(w, frame()["w"].to_numpy())
    ds.set_active_features(["cnt", "label", "w"])
    assert ds.get_X_y_data()[0].shape == (8, 1)


def test_split_is_seeded_disjoint_and_ordered(ds):
    ds.set_random_split(test_ratio=0.25, random_state=3)
    assert ds.get_data_list() == ["main", "train", "test"]
    tr = ds.column_schema.raw_train_idx
    te = ds.column_schema.raw_test_idx
    assert len(te) == 2 and len(tr) == 6
    assert set(tr).isdisjoint(te) and sorted(set(tr) | set(te)) == list(range(8))
    assert list(tr) == sorted(tr)
    X, y, _ = ds.get_X_y_data("test")
    np.testing.assert_array_equal(y.ravel(), frame()["label"].to_numpy()[te])
    other = DataSetBase()
    other.load_dataframe(frame())
    other.set_random_split(0.25, 3)
    np.testing.assert_array_equal(other.column_schema.raw_test_idx, te)


@pytest.mark.parametrize("ratio", [0.0, 1.0, -0.5, 0.999])
def test_split_refuses_empty_parts(ds, ratio):
    with pytest.raises(ValueError):
        ds.set_random_split(ratio, 0)


def test_unsplit_and_unknown_data_sets(ds):
    with pytest.raises(ValueError, match="no train split"):
        ds.get_X_y_data("train")
    with pytest.raises(ValueError, match="Unknown data set"):
        ds.get_X_y_data("nope")


def test_active_samples_narrow_main_and_splits(ds):
    ds.set_random_split(0.25, 0)
    ds.set_active_samples(sample_idx=[0, 1, 2, 3, 4])
    X, _, _ = ds.get_X_y_data()
    assert X.shape[0] == 5
    assert set(ds._get_rows("train")) | set(ds._get_rows("test")) == {0, 1, 2, 3, 4}
    with pytest.raises(ValueError):
        ds.set_active_samples(sample_idx=[0, 99])
    ds.set_active_samples(sample_idx=None)
    assert ds.get_X_y_data()[0].shape[0] == 8


def test_numerical_type_on_text_column_is_reported(ds):
    ds.set_feature_type("cat", "numerical")
    with pytest.raises(ValueError, match="Feature 'cat' is typed numerical"):
        ds.get_X_y_data()


def test_string_target_gives_codes():
    d = DataSetBase()
    f = frame().assign(label=["no", "yes"] * 4)
    d.load_dataframe(f)
    _, y, _ = d.get_X_y_data()
    np.testing.assert_array_equal(y.ravel(), [0, 1] * 4)


def test_extra_data_uses_main_categories(ds):
    extra = frame().iloc[:3].copy()
    extra.loc[0, "cat"] = "zzz"
    ds.set_raw_extra_data(data=extra, name="new")
    assert ds.get_data_list() == ["main", "new"]
    X, _, _ = ds.get_X_y_data("new")
    np.testing.assert_array_equal(X[:, 1], [np.nan, 0, 2])
    ds.delete_extra_data("new")
    assert ds.get_extra_data_list() == []
    with pytest.raises(ValueError):
        ds.set_raw_extra_data(data=frame().drop(columns="cat"), name="bad")
    with pytest.raises(ValueError):
        ds.set_raw_extra_data(data=frame(), name="../x")


def test_working_data_keeps_raw_layout(ds):
    with pytest.raises(ValueError):
        ds._set_data(data=frame().iloc[:3])
    changed = ds.to_df(raw_data=True)
    changed["num"] = 0.0
    ds._set_data(data=changed)
    assert (ds.get_X_y_data()[0][:, 0] == 0).all()
    assert ds.raw_data["num"].iloc[0] == 1.5
    ds._set_data()
    assert ds.get_X_y_data()[0][0, 0] == 1.5


def test_get_data_and_protected_data(ds):
    ds.set_protected_features(["cat"])
    ds.set_random_split(0.25, 0)
    te = ds.column_schema.raw_test_idx
    arr = ds.get_data(dataset="test")
    assert arr.shape == (2, 5)
    prot = ds.get_protected_data(dataset="test")
    assert list(prot.columns) == ["cat"]
    assert list(prot["cat"]) == list(frame()["cat"].to_numpy()[te])
    with pytest.raises(ValueError):
        ds.set_protected_features(["missing"])


@pytest.mark.parametrize("name, target, protected", [
    ("LoanSynth", "Approved", ["Race", "Gender", "Age"]),
    ("CardDefault", "FlagDefault", ["SEX", "MARRIAGE", "AGE"]),   # a person's sex, marital status and age
    ("CycleRentals", "cnt", []),                                   # weather and calendar: no person's attribute
    ("HomeValues", "MedHouseVal", []),                             # HouseAge is the age of a house
])
def test_builtin_data_marks_the_columns_of_protected_attributes(name, target, protected):
    d = DataSetBase()
    d.load(name)
    assert d.target_feature_name == target
    assert d.protected_feature_names == protected
    assert list(d.get_protected_data().columns) == protected
    # Protected features stay model inputs: marking them changes no column's role.
    assert set(protected) <= set(d.feature_names)


def test_deactivating_rows_keeps_the_split_for_later():
    d = DataSetBase()
    d.load_dataframe(frame())
    d.set_random_split(0.25, 0)
    tr = list(d.column_schema.raw_train_idx)
    te = list(d.column_schema.raw_test_idx)
    # e.g. a subsample of the train rows made the active rows: test shows none of them
    d.set_active_samples(sample_idx=tr[:3])
    assert list(d._get_rows("train")) == tr[:3]
    assert d.get_X_y_data("test")[0].shape == (0, 4)
    assert list(d.column_schema.inactive_sample_idx_test) == te
    d.set_active_samples(sample_idx=None)
    assert list(d._get_rows("train")) == tr and list(d._get_rows("test")) == te
    np.testing.assert_array_equal(d.get_X_y_data("test")[1].ravel(), frame()["label"].to_numpy()[te])


@pytest.mark.parametrize(
    "target, expected",
    [
        (["x", "y", None, "x", "y", "x", "y", "x"], [0, 1, np.nan, 0, 1, 0, 1, 0]),
        (pd.array([10, 20, 35, 10, 20, None, 10, 20], dtype="Int64"), [10, 20, 35, 10, 20, np.nan, 10, 20]),
        (pd.array([1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5], dtype="Float64"), [1.5, 2.5] * 4),
    ],
    ids=["missing-text-class", "nullable-int", "nullable-float"],
)
def test_target_values_and_missing_classes(target, expected):
    d = DataSetBase()
    d.load_dataframe(frame().assign(label=target))
    _, y, _ = d.get_X_y_data()
    np.testing.assert_array_equal(y.ravel(), expected)


def test_extra_data_target_class_unknown_to_main_is_missing():
    d = DataSetBase()
    d.load_dataframe(frame().assign(label=["no", "yes"] * 4))
    d.set_raw_extra_data(data=frame().iloc[:3].assign(label=["yes", "maybe", "no"]), name="new")
    np.testing.assert_array_equal(d.get_X_y_data("new")[1].ravel(), [1, np.nan, 0])


@pytest.mark.parametrize(
    "column, new_type, task",
    [("label", "numerical", "Regression"), ("label", "categorical", "Classification"), ("cnt", "categorical", "Regression")],
)
def test_task_type_follows_a_retyped_target(column, new_type, task):
    d = DataSetBase()
    d.load_dataframe(frame())
    d.set_feature_type("label", "numerical" if new_type == "categorical" else "categorical")
    d.set_feature_type(column, new_type)
    assert d.task_type == task


def test_text_weight_column_is_refused_with_a_weight_message(ds):
    with pytest.raises(ValueError, match="Sample weights must be numbers; the column 'cat'"):
        ds.set_sample_weight("cat")
    assert ds.sample_weight_name is None


@pytest.mark.parametrize("dtype", ["string", "string[pyarrow]", "large_string[pyarrow]"])
def test_text_columns_of_pandas_string_types_are_categorical(dtype):
    text = [f"k{i}" for i in range(8)]  # more distinct values than the category limit
    d = DataSetBase()
    d.load_dataframe(frame().assign(cat=pd.Series(text, dtype=dtype)))
    assert d.all_feature_types[1] == "categorical"
    np.testing.assert_array_equal(d.get_X_y_data()[0][:, 1], np.arange(8.0))


@pytest.mark.parametrize(
    "times",
    [
        pd.Series(pd.date_range("2020", periods=8)),
        pd.Series(pd.date_range("2020", periods=8, tz="UTC")),
        pd.Series(pd.to_timedelta(np.arange(8), unit="s")),
    ],
    ids=["datetime", "datetime-tz", "timedelta"],
)
def test_missing_times_are_nan_in_X(times):
    d = DataSetBase()
    d.load_dataframe(frame().assign(num=times.where(times.index != 2)))
    col = d.get_X_y_data()[0][:, 0]
    assert np.isnan(col[2]) and not np.isnan(np.delete(col, 2)).any()
    assert col[1] > col[0]


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.longdouble, np.int8, np.uint16, np.bool_])
def test_numeric_column_of_any_width_reads_its_values(dtype):
    values = np.array([0, 1, 1, 0, 1, 0, 0, 1]) * (1 if dtype is np.bool_ else 3)
    d = DataSetBase()
    d.load_dataframe(frame().assign(num=values.astype(dtype)))
    d.set_feature_type("num", "numerical")
    np.testing.assert_array_equal(d.get_X_y_data()[0][:, 0], values.astype(bool if dtype is np.bool_ else float))


def test_split_after_active_samples_draws_from_the_active_rows_only():
    d = DataSetBase(name="a")
    d.load_dataframe(pd.DataFrame({"x": np.arange(100.0), "y": np.arange(100) % 2}))
    d.set_active_samples(sample_idx=np.arange(50, 100))
    d.set_random_split(0.2, 0)
    train, test = d.column_schema.raw_train_idx, d.column_schema.raw_test_idx
    assert set(train) | set(test) <= set(range(50, 100))
    assert (len(train), len(test)) == (40, 10)


@pytest.mark.parametrize("values", [["b", "a", 1, "a", 2.5, "b"], [3, "x", 10, "x", 3, 10], [True, "t", False, "f", True, "t"]])
def test_categories_of_a_mixed_type_column_are_coded_in_sorted_text_order(values):
    d = DataSetBase(name="m")
    d.load_dataframe(pd.DataFrame({"c": values, "y": [0, 1] * 3}))
    d.set_feature_type("c", "categorical")
    X, _, _ = d.get_X_y_data()
    order = sorted(set(values), key=str)  # mixed types cannot be compared: their text decides
    np.testing.assert_array_equal(X[:, 0], [order.index(v) for v in values])


class _Unhashable:
    __hash__ = None

    def __eq__(self, other):
        return self is other

    def __lt__(self, other):
        return id(self) < id(other)


def _pandas_codes(values):
    """Oracle: pandas' own road, the sorted distinct values (text order when the types mix) and Categorical codes."""
    s = pd.Series(values, dtype=object)
    uniq = list(pd.unique(s.dropna()))
    try:
        cats = sorted(uniq)
    except TypeError:
        cats = sorted(uniq, key=str)
    return pd.Categorical(s, categories=cats).codes.astype(float)


@pytest.mark.parametrize("values", [
    ["b", "a", None, "a", np.nan, "c", pd.NA, "b"],          # the missing markers pandas knows
    [1, 1.0, True, 2, "x", 2.0, None, "x"],                   # equal numbers share one category
    [pd.NaT, "a", float("nan"), "b", np.float64("nan"), "a", np.datetime64("NaT"), "b"],
    [np.int64(3), np.int64(1), np.int64(3), "z", 1, None, 3, "z"],
    [("t", 1), ("t", 0), None, ("t", 1), ("t", 0), "s", ("t", 1), "s"],
    # thousands of objects, equal texts as distinct objects and as one repeated object
    [None if i % 97 == 0 else f"k{i % 700}" if i % 3 else "same" for i in range(6000)],
])
def test_object_column_codes_equal_the_pandas_categorical_codes(values):
    d = DataSetBase(name="o")
    d.load_dataframe(pd.DataFrame({"c": pd.Series(values, dtype=object), "y": np.arange(len(values), dtype=float)}))
    d.set_feature_type("c", "categorical")
    X, _, _ = d.get_X_y_data()
    want = _pandas_codes(values)
    want[want < 0] = np.nan
    np.testing.assert_array_equal(X[:, 0], want)


def test_object_column_of_many_distinct_objects_and_unhashables():
    from decimal import Decimal

    n = 3000
    dec = [Decimal(i % 7) if i % 11 else Decimal("NaN") for i in range(n)]  # many distinct objects of a third type
    d = DataSetBase(name="o")
    d.load_dataframe(pd.DataFrame({"c": pd.Series(dec, dtype=object), "y": np.zeros(n)}))
    d.set_feature_type("c", "categorical")
    want = _pandas_codes(dec)
    want[want < 0] = np.nan
    np.testing.assert_array_equal(d.get_X_y_data()[0][:, 0], want)
    u = _Unhashable()
    d2 = DataSetBase(name="u")
    d2.load_dataframe(pd.DataFrame({"c": pd.Series(["a", u, "a"], dtype=object), "y": [0.0, 1.0, 2.0]}))
    d2.set_feature_type("c", "categorical")
    with pytest.raises(TypeError):  # the same answer pandas gives an unhashable value
        d2.get_X_y_data()


@pytest.mark.parametrize("n, ratio, seed, active", [(1000, 0.2, 0, None), (997, 0.33, 5, None), (500, 0.5, 1, np.arange(3, 480, 2))])
def test_split_equals_the_sorted_parts_of_numpy_permutation(n, ratio, seed, active):
    d = DataSetBase(name="s")
    d.load_dataframe(pd.DataFrame({"x": np.arange(n, dtype=float), "y": np.zeros(n)}))
    if active is not None:
        d.set_active_samples(active)
    d.set_random_split(ratio, seed)
    rows = np.arange(n) if active is None else active
    perm = np.random.RandomState(seed).permutation(rows)
    k = int(np.ceil(ratio * len(rows)))
    np.testing.assert_array_equal(d.column_schema.raw_test_idx, np.sort(perm[:k]))
    np.testing.assert_array_equal(d.column_schema.raw_train_idx, np.sort(perm[k:]))


def test_loaded_frame_is_our_own_with_a_fresh_index():
    df = pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": [0.0, 1.0, 0.0]}, index=[10, 5, 7])
    d = DataSetBase(name="f")
    d.load_dataframe(df)
    df.iloc[0, 0] = 99.0
    assert list(d.raw_data.index) == [0, 1, 2] and list(df.index) == [10, 5, 7]
    assert d.raw_data["x"].tolist() == [1.0, 2.0, 3.0] and d.data["x"].tolist() == [1.0, 2.0, 3.0]


def _loaded():
    d = DataSetBase(name="c")
    d.load_dataframe(frame())
    return d


def _rebuilt():
    d = _loaded()
    changed = d.to_df()
    changed["num"] = 0.0
    d._set_data(data=changed)
    d._set_data()  # back to the raw values
    return d


@pytest.mark.parametrize("make", [_loaded, _rebuilt], ids=["loaded", "rebuilt"])
@pytest.mark.parametrize("edited, other", [("raw_data", "data"), ("data", "raw_data"), ("frame", "raw_data")])
def test_raw_and_working_frames_stay_apart_whichever_is_edited_first(make, edited, other):
    d = make()
    d.get_X_y_data()  # codes computed before any frame was handed out
    df = d._get_frame("main") if edited == "frame" else getattr(d, edited)
    df.loc[0, "num"] = 99.0
    df.loc[1, "cat"] = "zz"
    kept = getattr(d, other)
    assert kept.loc[0, "num"] == 1.5 and kept.loc[1, "cat"] == "a"
    assert getattr(d, other) is kept and df is not kept
    X = d.get_X_y_data()[0]
    if edited == "raw_data":  # the model inputs follow the working frame only
        np.testing.assert_array_equal(X[:2, :2], [[1.5, 1], [2.5, 0]])
    else:
        np.testing.assert_array_equal(X[:2, :2], [[99.0, 1], [2.5, 3]])
