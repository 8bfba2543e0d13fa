"""The summary tables that the profile and preparation panels read."""

import numpy as np
import pandas as pd
import pytest

from lorimet.data.tabular_dataset import TabularDataSet


def make(frame, types_):
    ds = TabularDataSet(name="s")
    ds.load_dataframe(frame)
    for col, t in types_.items():
        ds.set_feature_type(col, t)
    return ds


def test_tables():
    ds = make(pd.DataFrame({"n": [1.0, 2.0, np.nan, 4.0, 4.0, 6.0], "c": ["a", "b", "a", None, "a", "b"],
                            "y": [1.0, 2, 3, 4, 4, 6]}),
              {"n": "numerical", "c": "categorical", "y": "numerical"})
    r = ds.summary()
    assert r.key == "data_summary" and r.data == "s" and r.inputs == {"dataset": "main"}
    s, num, cat = r.table["summary"], r.table["numerical"], r.table["categorical"]
    assert len(s) == 1 and s["Samples"].iloc[0] == 6 and s["Missing cells"].iloc[0] == 2
    num = num.reset_index()
    assert list(num["name"]) == ["n", "y"]
    row = num.iloc[0]
    assert row["missing"] == 1 and row["min"] == 1.0 and row["max"] == 6.0 and row["median"] == 4.0
    assert row["25%"] == 2.0 and row["mean"] == pytest.approx(3.4)
    cat = cat.reset_index()
    assert list(cat.columns) == ["name", "missing", "category", "unique", "top1", "top1-counts", "top2", "top2-counts",
                                 "top3", "top3-counts"]
    c = cat.iloc[0]
    assert (c["name"], c["missing"], c["unique"], c["top1"], c["top1-counts"], c["top2"]) == ("c", 1, 2, "a", 3, "b")
    assert c["category"] == ["a", "b"] and c["top3"] is None


def test_split_rows_and_no_categorical_columns():
    ds = make(pd.DataFrame({"n": np.arange(10.0), "y": np.arange(10.0)}), {"n": "numerical", "y": "numerical"})
    ds.set_random_split(0.3, 0)
    r = ds.summary(dataset="test")
    assert r.table["summary"]["Samples"].iloc[0] == 3
    cat = r.table["categorical"].reset_index()
    assert len(cat) == 0 and len(cat.columns) == 10


@pytest.mark.parametrize("column, tops", [
    # Whole numbers with fewer than three categories beside a feature that has a third: 2, not 2.0.
    (pd.Series([2, 2, 1, 2, 1, 7] * 2), [2, 1, 7]),
    (pd.Series([5, 5, 5, 3, 3, 3] * 2), [5, 3, None]),
    # A float column holds 2.0: so it is named.
    (pd.Series([2.0, 2.0, 1.0, np.nan, 1.0, 2.0] * 2), [2.0, 1.0, None]),
    (pd.Series(["b", "b", "a", "b", "a", "c"] * 2), ["b", "a", "c"]),
])
def test_top_categories_are_the_values_as_the_column_holds_them(column, tops):
    # "w" has three whole-number categories, so the table's third top column holds a number beside any missing one.
    ds = make(pd.DataFrame({"k": column, "w": [4, 5, 6, 4, 5, 4] * 2, "y": np.arange(12.0)}),
              {"k": "categorical", "w": "categorical", "y": "numerical"})
    row = ds.summary().table["categorical"].loc["k"]
    got = [row[t] for t in ("top1", "top2", "top3")]
    assert [None if v is None else (type(v), v) for v in got] == [None if v is None else (type(v), v) for v in tops]
    assert [str(v) for v in got if v is not None] == [str(v) for v in column.dropna().value_counts().index]
