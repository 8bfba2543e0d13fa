"""Data checks: missing/infinite masks, duplicated rows and feature type inference, against pandas."""
import decimal
import warnings

import numpy as np
import pandas as pd
import pytest

from lorimet.data.utils.checks import check_duplicate, check_inf, check_nan, check_type

CAT, NUM = "categorical", "numerical"


# ---- the plain pandas expressions the checks must agree with ----------------------------------
def ref_nan(data):
    return pd.DataFrame(data).isna().values


def ref_inf(data):
    return pd.DataFrame(data).isin([np.inf, -np.inf]).values


def ref_duplicate(data):
    df = pd.DataFrame(data)
    return df.loc[df.duplicated(keep=False)]


def ref_type(data, max_categories=5, categorical_types=None):
    if categorical_types is None:
        categorical_types = ["category", "object", "bool"]
    df = pd.DataFrame(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        df[df.columns] = df.apply(pd.to_numeric, errors="ignore")
    cat = set(df.select_dtypes(include=categorical_types).columns) | set(df.columns[df.nunique() <= max_categories])
    return [CAT if c in cat else NUM for c in df.columns]


def _frames():
    rng = np.random.default_rng(7)
    n = 2500  # more than one tile of rows
    cells = rng.choice([0.0, -0.0, 1.0, np.nan, np.inf, -np.inf], (n, 5))
    inserted = pd.DataFrame(cells)
    inserted.insert(2, "i", rng.integers(0, 3, n))
    inserted["s"] = rng.choice(["a", None], n)
    return {
        "mixed": pd.DataFrame({
            "f": np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 4, n) * 1.0),
            "z": rng.choice([0.0, -0.0, np.inf, -np.inf, np.nan], n),
            "i": rng.integers(0, 3, n),
            "b": rng.random(n) < 0.5,
            "s": rng.choice(["a", "b", None], n),
            "t": rng.choice(["x", np.nan, None], n),
        }),
        # dtypes and object values that are handed to pandas
        "other": pd.DataFrame({
            "d": pd.to_datetime(rng.integers(0, 3, n), unit="D"),
            "c": pd.Categorical(rng.choice(["1", "2"], n)),
            "o": rng.choice(np.array([1, "a", decimal.Decimal("NaN"), pd.NA, np.float32("inf")], dtype=object), n),
            "f32": rng.choice([np.nan, np.inf, 1.0], n).astype(np.float32),
        }),
        "array": cells,
        "array_few": rng.integers(0, 2, (n, 3)).astype(float),
        "strided_int": np.asfortranarray(rng.integers(-(2**62), 2**62, (n, 2))),
        "digit_strings": pd.DataFrame({"few": [str(i % 7) for i in range(n)], "many": [str(i) for i in range(n)]}),
        "series_obj": pd.Series([None, np.nan, "a", None, np.nan, "b", "a"]),
        "series_float": pd.Series([0.0, -0.0, np.nan, 1.0, np.nan]),
        "list": [1, 2, 2, np.nan, np.nan],
        "no_rows": pd.DataFrame({"a": pd.Series([], dtype=object), "b": pd.Series([], dtype=float)}),
        "na_pair": pd.DataFrame({"a": [None, np.nan, "a"], "b": [1, 1, 1]}),
        "labelled": pd.DataFrame({"a": [1, 2, 1], "b": ["x", "y", "x"]}, index=[10, 5, 10]),
        # memory layouts of frames made from 2-D arrays
        "fortran": np.asfortranarray(cells),
        "reversed": pd.DataFrame(cells).iloc[:, ::-1],
        "inserted": inserted,
        "row_step": pd.DataFrame(cells[::3]),
        # a bool view of bytes other than 0 and 1: pandas tells the bytes apart
        "bool_bytes": pd.DataFrame({"b": np.array([1, 2, 0, 2, 0], np.uint8).view(bool)}),
        # boolean column labels make pandas' assignment of converted columns a row mask
        "bool_labels": pd.DataFrame({True: ["1", "2"], False: ["3", "x"]}),
        # object columns: many distinct objects, infinite floats as distinct and as repeated objects,
        # and a kind only pandas knows appearing late in a long run of known ones
        "objects": pd.DataFrame({
            "many": np.array([f"w{i}" for i in range(n)], dtype=object),
            "floats": np.array([float(v) for v in rng.choice([1.5, np.inf, -np.inf, np.nan], n)], dtype=object),
            "shared": rng.choice(np.array([np.inf, -np.inf, "a", None, 3, True, np.nan], dtype=object), n),
            "late": np.array(["a"] * (n - 1) + [decimal.Decimal("Infinity")], dtype=object),
        }),
    }


FRAMES = _frames()


@pytest.mark.parametrize("name", list(FRAMES))
def test_masks_and_duplicates_agree_with_pandas(name):
    data = FRAMES[name]
    for ours, ref in ((check_nan, ref_nan), (check_inf, ref_inf)):
        got, want = ours(data), ref(data)
        assert isinstance(got, np.ndarray) and got.dtype == bool
        assert got.shape == want.shape and np.array_equal(got, want.astype(bool))
    pd.testing.assert_frame_equal(check_duplicate(data), ref_duplicate(data))


@pytest.mark.parametrize("name", list(FRAMES))
def test_types_agree_with_pandas(name):
    data = FRAMES[name]
    for max_categories in (-1, 0, 2, 5, 10**30):
        for types in (None, ["object"], ["number"], ["category", "datetime"]):
            assert check_type(data, max_categories, types) == ref_type(data, max_categories, types)


def test_nan_and_inf_examples():
    df = pd.DataFrame({"a": [1, np.nan, None], "b": ["x", None, "y"]})
    assert check_nan(df).tolist() == [[False, False], [True, True], [True, False]]
    assert check_inf(np.array([1.0, np.inf, -np.inf, np.nan])).ravel().tolist() == [False, True, True, False]
    assert not check_inf(pd.DataFrame({"s": ["inf", "-inf", "x"]})).any()


def test_duplicate_rows_keep_every_copy_and_labels():
    got = check_duplicate(np.array([[1, 2], [3, 4], [1, 2]]))
    assert got.index.tolist() == [0, 2] and got.values.tolist() == [[1, 2], [1, 2]]
    none = check_duplicate(pd.DataFrame({"p": [1, 2], "q": ["a", "b"]}))
    assert none.empty and none.columns.tolist() == ["p", "q"]


def test_duplicate_rows_without_columns():
    # Rows without columns are all alike; pandas itself fails on this frame.
    assert len(check_duplicate(pd.DataFrame(index=range(3)))) == 3
    assert len(check_duplicate(pd.DataFrame(index=range(1)))) == 0


@pytest.mark.parametrize("data", [pd.DataFrame(), pd.DataFrame(index=range(3)), np.empty((2, 0))])
def test_masks_without_columns(data):
    want = ref_nan(data)
    got = check_nan(data)
    assert got.shape == want.shape and got.dtype == want.dtype
    got = check_inf(data)
    assert got.shape == want.shape and got.dtype == bool


@pytest.mark.parametrize(
    "columns, message",
    [([True, np.nan], "Cannot mask with non-boolean array"), ([True, False, True], "Item wrong length 3 instead of 2")],
)
def test_type_with_boolean_labels_fails_as_pandas_does(columns, message):
    df = pd.DataFrame([["1"] * len(columns)] * 2, columns=columns)
    with pytest.raises(ValueError, match=message):
        ref_type(df)
    with pytest.raises(ValueError, match=message):
        check_type(df)


def test_checks_leave_input_untouched():
    df = pd.DataFrame({"s": ["1", "2", "3"], "f": [1.0, np.nan, 1.0]})
    before = df.copy()
    labelled = pd.DataFrame({True: ["1", "2"], False: ["3", "4"]})
    check_type(labelled)
    assert labelled.dtypes.tolist() == [object, object]
    check_type(df), check_nan(df), check_duplicate(df)
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize(
    "column, kwargs, expected",
    [
        ([0, 1] * 5, {}, CAT),
        (list(range(6)), {}, NUM),
        (list(range(10)), {"max_categories": 10}, CAT),
        (list(range(11)), {"max_categories": 10}, NUM),
        ([str(i) for i in range(1, 101)], {}, NUM),
        ([f"w{i}" for i in range(100)], {}, CAT),
        ([True, False], {"max_categories": 0}, CAT),
        ([True, False], {"max_categories": 1, "categorical_types": ["object"]}, NUM),
        ([True, False], {"max_categories": 2, "categorical_types": ["object"]}, CAT),
        ([3.0, np.nan, 3.0], {"max_categories": 1}, CAT),
        ([np.nan, np.nan], {"max_categories": 0}, CAT),
        ([1, 1], {"max_categories": -1}, NUM),
    ],
)
def test_type_rules(column, kwargs, expected):
    assert check_type(pd.DataFrame({"c": column}), **kwargs) == [expected]


def test_type_of_one_dimensional_input_and_fairness_use():
    assert check_type(np.arange(3)) == [CAT]
    assert check_type(pd.Series(np.arange(20)), max_categories=10)[0] == NUM


def test_type_with_repeated_column_labels():
    # pandas cannot assign the converted columns back under repeated labels; each column is typed on its own.
    df = pd.DataFrame([[1, "a", 1.5], [2, "a", 2.5]], columns=["x", "x", "y"])
    assert check_type(df, max_categories=1) == [NUM, CAT, NUM]


def test_type_of_unhashable_values_decided_by_dtype():
    # Values pandas cannot count (lists) are typed by their dtype; only the count rule would need them hashed.
    df = pd.DataFrame({"l": [[1], [2], [1]], "x": [1.0, 2.0, 3.0]})
    assert check_type(df) == [CAT, CAT]
    with pytest.raises(TypeError, match="unhashable"):
        check_type(df, categorical_types=["number"])


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"max_categories": True}, "(expected int, got bool)"),
        ({"max_categories": np.int64(3)}, "(expected int, got numpy.int64)"),
        ({"max_categories": None}, "(expected int, got NoneType)"),
        ({"categorical_types": ("object",)}, "(expected list, got tuple)"),
    ],
)
def test_type_argument_tests(kwargs, expected):
    with pytest.raises(TypeError, match=r"^Argument '\w+' has incorrect type " + expected.replace("(", r"\(").replace(")", r"\)")):
        check_type([1, 2], **kwargs)


def test_type_of_void_column_decided_by_dtype():
    # A dtype pandas cannot build an empty column from by name; pandas cannot count its values either.
    df = pd.DataFrame({"v": np.zeros(3, dtype="V8"), "o": ["a", "b", "c"]})
    assert check_type(df, max_categories=-1) == [NUM, CAT]
    with pytest.raises(TypeError):
        check_type(df, max_categories=0)


def test_unknown_type_name_raises_pandas_error():
    with pytest.raises(TypeError):
        check_type([1, 2], categorical_types=["no-such-type"])


def test_signatures_and_docs():
    import inspect

    assert str(inspect.signature(check_type)) == "(data, max_categories=5, categorical_types=None)"
    assert check_nan.__doc__.startswith("Check if the data value is nan or None.")
    assert "max_categories : int, default=5" in check_type.__doc__
    assert check_duplicate(data=[[1], [1]]).shape == (2, 1)


@pytest.mark.parametrize("threads", ["1", "8"])
def test_infinite_cells_of_a_large_frame_agree_with_pandas(monkeypatch, threads):
    # a result of more than a megabyte, text columns of several kinds and infinities in rare cells
    monkeypatch.setenv("LORIMET_NUM_THREADS", threads)
    rng = np.random.default_rng(3)
    n = 150_000
    x = rng.normal(size=n)
    x[rng.random(n) < 0.0005] = np.inf
    df = pd.DataFrame({
        "x": x, "y": np.zeros(n), "i": np.arange(n),
        "s": rng.choice(np.array([f"v{i}" for i in range(3000)] + [None, np.nan], dtype=object), n),
        "t": rng.choice(np.array(["a", -np.inf, 2], dtype=object), n),
        "u": np.array([str(i) for i in range(n)], dtype=object),
    })
    got = check_inf(df)
    assert got.dtype == bool and np.array_equal(got, ref_inf(df))
    assert got[:, 4].sum() > 0 and not got[:, [1, 2, 3, 5]].any()
