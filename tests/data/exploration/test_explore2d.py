"""Two-feature chart: the chart kind by type pair, sampling, and the category-pair shares against
numpy and pandas."""
import numpy as np
import pandas as pd
import pytest

from lorimet.data.exploration.explore2d import Explore2D, _category_pairs
from lorimet.data.tabular_dataset import TabularDataSet


def kinds(r):
    return sorted({s["type"] for s in r.options["series"]})


@pytest.mark.parametrize("fx, fy, kind", [("a", "b", ["scatter"]), ("c", "a", ["boxplot", "scatter"]), ("a", "c", ["boxplot", "scatter"]),
                                          ("c", "d", ["bar"])])
def test_chart_by_type_pair(mixed, fx, fy, kind):
    r = Explore2D(mixed).run(fx, fy)
    assert set(kinds(r)) <= set(kind) and kinds(r)[0] in kind
    assert list(r.inputs) == ["dataset", "feature_color", "feature_x", "feature_y", "random_state", "sample_method", "sample_size",
                              "smoother_order"]
    x = r.options["xAxis"][0]
    assert x["name"] == fx and x["axisLine"] == {"show": False} and r.options["yAxis"][0]["axisLine"] == {"show": False}
    assert r.table is None and r.key == "data_explore_2d"


def bar_heights(r):
    """{(x category, y category): bar height} of a category-pair chart."""
    got = {}
    for s in r.options["series"]:
        for d in s["data"]:
            v = d["value"] if isinstance(d, dict) else d
            got[(v[0], s["name"])] = v[1]
    return got


def test_category_shares_are_fractions(mixed):
    r = Explore2D(mixed).run("c", "d", sample_size=10)
    X = mixed.get_data()
    ct = pd.crosstab(X[:, 1], X[:, 3], normalize="all")
    got = bar_heights(r)
    want = {(i, j): ct.loc[i, j] for i in ct.index for j in ct.columns if ct.loc[i, j] > 0}
    assert got.keys() == want.keys()
    np.testing.assert_allclose([got[k] for k in want], list(want.values()))
    # Fractions summing to 1, while the axis keeps its title.
    assert r.options["yAxis"][0]["name"] == "Percentage"
    assert sum(got.values()) == pytest.approx(1)


def with_gaps():
    """Categorical columns with numbers, a missing value and uneven pairs (one pair never occurs)."""
    df = pd.DataFrame({"a": np.arange(9.0), "e": [1, 1, 2, 2, 2, 3, 3, np.nan, 1], "g": list("uvuuvuuvu"), "y": np.arange(9.0)})
    ds = TabularDataSet(name="g")
    ds.load_dataframe(df)
    for c in "eg":
        ds.set_feature_type(c, "categorical")
    return ds


@pytest.mark.parametrize("data, fx, fy, kw", [
    (None, "c", "d", {}),
    (None, "d", "c", {}),
    (None, "c", "d", {"sample_size": 10, "random_state": 3}),  # shares still over every row
    (None, "c", "d", {"dataset": "train"}),
    (with_gaps, "e", "g", {}),
    (with_gaps, "g", "e", {"feature_color": "a", "smoother_order": 2}),  # both only recorded
])
def test_category_pair_shares_table(mixed, data, fx, fy, kw):
    ds = data() if data else mixed
    if kw.get("dataset") == "train":
        ds.set_random_split(test_ratio=0.3, random_state=1)
    X = ds.get_data(dataset=kw.get("dataset", "main"))
    names = list(ds.all_feature_names)
    xs, ys = X[:, names.index(fx)], X[:, names.index(fy)]
    # Hand count: each (x text, y text) pair over every row of the split, as a fraction of the rows.
    want = {}
    for x, y in zip(xs, ys):
        want[(str(x), str(y))] = want.get((str(x), str(y)), 0) + 1 / len(xs)
    r = Explore2D(ds).run(fx, fy, **kw)
    got = bar_heights(r)
    # One group per x category, one bar per y category that occurs with it; the bar chart itself gives
    # a pair that never occurs a bar of height 0.
    assert {k for k, v in got.items() if v} == want.keys()
    np.testing.assert_allclose([got[k] for k in want], list(want.values()), rtol=1e-12)
    assert sum(got.values()) == pytest.approx(1, abs=1e-12)
    assert r.options["xAxis"][0]["data"] == sorted({k[0] for k in want})
    assert r.options["yAxis"][0]["name"] == "Percentage"
    assert list(r.inputs) == ["dataset", "feature_color", "feature_x", "feature_y", "random_state", "sample_method", "sample_size",
                              "smoother_order"]
    assert all(r.inputs[k] == v for k, v in kw.items())


def test_long_categories_stay_apart():
    long = "x" * 40
    x = np.array([long + "1", long + "2", long + "1", "b"], dtype=object)
    y = np.array(["u", "u", "v", "u"], dtype=object)
    xs, ys, counts = _category_pairs(x, y)
    assert list(zip(xs, ys, counts)) == [("b", "u", 1), (long + "1", "u", 1), (long + "1", "v", 1), (long + "2", "u", 1)]
    u, c = np.unique(np.c_[x.astype(str), y.astype(str)], axis=0, return_counts=True)
    assert [tuple(p) for p in u] == list(zip(xs, ys)) and list(c) == list(counts)


def test_scatter_sampling_and_colour(mixed):
    r1 = Explore2D(mixed).run("a", "b", feature_color="y", sample_size=100, random_state=2)
    r2 = Explore2D(mixed).run("a", "b", feature_color="y", sample_size=100, random_state=2)
    assert r1.options["series"] == r2.options["series"]
    np.random.seed(2)
    rows = np.random.choice(300, 100, replace=False)
    yv = mixed.get_data()[rows, 4].astype(float)
    assert (r1.options["visualMap"]["min"], r1.options["visualMap"]["max"]) == (yv.min(), yv.max())
    assert len(r1.options["series"][0]["data"]) == 100
    r = Explore2D(mixed).run("a", "b", feature_color="c")
    assert sorted(s["name"] for s in r.options["series"]) == ["x", "yy", "z"]
    # The colour feature only matters for a numerical pair: an unknown one is not looked up.
    assert Explore2D(mixed).run("a", "c", feature_color="nope").inputs["feature_color"] == "nope"


@pytest.mark.parametrize("args, kw, exc", [(("nope", "a"), {}, ValueError), ((1, "a"), {}, TypeError),
                                           (("a", "b"), {"random_state": True}, TypeError),
                                           (("a", "b"), {"random_state": np.int32(0)}, TypeError),
                                           (("a", "b"), {"sample_size": 10, "sample_method": "grid"}, ValueError)])
def test_errors(mixed, args, kw, exc):
    with pytest.raises(exc):
        Explore2D(mixed).run(*args, **kw)


def test_values_with_the_same_text_are_one_category():
    x = np.array([1, "1", 2.5, None, "None"], dtype=object)
    y = np.array(["a"] * 5, dtype=object)
    xs, ys, counts = _category_pairs(x, y)
    assert list(zip(xs, ys, counts)) == [("1", "a", 2), ("2.5", "a", 1), ("None", "a", 2)]


@pytest.mark.parametrize("missing", [None, np.nan], ids=["None", "NaN"])
@pytest.mark.parametrize("step", ["explore_2d", "explore_3d"])
def test_colour_by_a_category_column_with_missing_values(step, missing):
    # The rows without a category are one group of their own, drawn after the groups before them.
    rng = np.random.default_rng(3)
    colour = np.array(["u", "v", missing, "v", "u", missing] * 5, dtype=object)
    df = pd.DataFrame({"a": rng.normal(size=30), "b": rng.normal(size=30), "g": colour, "y": rng.normal(size=30)})
    ds = TabularDataSet(name="gaps")
    ds.load_dataframe(df)
    ds.set_feature_type("g", "categorical")
    args = ("a", "b") if step == "explore_2d" else ("a", "b", "y")
    opts = getattr(ds, step)(*args, feature_color="g").options
    got = {s["name"]: len(s["data"]) for s in opts["series"]}
    assert list(got) == ["u", "v", str(missing)] and list(got.values()) == [10, 10, 10]


def pairs_oracle(x, y):
    """Distinct (x, y) texts sorted by x then y, with their counts, by pandas."""
    t = pd.DataFrame({"x": np.asarray(x).astype(str), "y": np.asarray(y).astype(str)}).value_counts().sort_index()
    return [(a, b, int(c)) for (a, b), c in t.items()]


def text_columns(kind):
    """Text columns of 600,000 rows (several blocks of rows) in the forms a data set's split holds."""
    rng = np.random.default_rng(7)
    n = 600_000
    xs = np.array([f"r{i:02d}" for i in range(40)] + ["é", "Z", ""], dtype=object)
    ys = np.array(["red", "green", "blue", "grey"], dtype=object)
    x, y = xs[rng.integers(0, len(xs), n)], ys[rng.integers(0, len(ys), n)]
    if kind == "equal texts in other objects":
        x = x.copy()
        x[::1000] = [("r" + "0" + str(i % 10))[:3] for i in range(len(x[::1000]))]  # fresh str objects
    elif kind == "columns of an object matrix":
        m = np.empty((n, 3), dtype=object)
        m[:, 0], m[:, 2] = x, y
        x, y = m[:, 0], m[:, 2]
    elif kind == "a few rows of other types":
        x = x.copy()
        x[[5, 500_000]] = [7, None]
    elif kind == "text subclasses and NUL characters":
        x = x.copy()
        x[[3, 4, 300_000]] = [np.str_("r01"), "r01\x00", "a\x00b"]
    elif kind == "more pairs than a dense table holds":
        x = np.array([f"x{i}" for i in range(5000)], dtype=object)[rng.permutation(np.arange(n) % 5000)]
        y = np.array([f"y{i}" for i in range(5000)], dtype=object)[rng.permutation(np.arange(n) % 5000)]
    return x, y


@pytest.mark.parametrize("threads", ["1", "8"])
@pytest.mark.parametrize("kind", ["one object per text", "equal texts in other objects", "columns of an object matrix",
                                  "a few rows of other types", "text subclasses and NUL characters",
                                  "more pairs than a dense table holds"])
def test_category_pairs_of_large_text_columns(kind, threads, monkeypatch):
    monkeypatch.setenv("LORIMET_NUM_THREADS", threads)
    x, y = text_columns(kind)
    xs, ys, counts = _category_pairs(x, y)
    assert list(zip(xs, ys, counts.tolist())) == pairs_oracle(x, y)
    assert counts.dtype == np.int64 and counts.sum() == len(x)
    assert all(type(v) is np.str_ for v in (xs[0], ys[0], xs[-1]))


@pytest.mark.parametrize("x, y, xs, ys", [
    # Whole-number categories are named as the columns hold them (1, not the working array's 1.0).
    ([1, 2, 2, 4, 1, 2], [0, 1, 1, 0, 0, 1], ["1", "2", "4"], ["0", "1"]),
    ([1.5, 2.0, 2.0, 1.5, 1.5, 2.0], ["b", "a", "a", "b", "b", "a"], ["1.5", "2.0"], ["a", "b"]),
])
def test_category_pairs_are_named_by_their_values(x, y, xs, ys):
    ds = TabularDataSet(name="held")
    ds.load_dataframe(pd.DataFrame({"x": x, "y": y, "t": np.arange(6.0)}))
    ds.set_feature_type("x", "categorical")
    ds.set_feature_type("y", "categorical")
    r = Explore2D(ds).run("x", "y")
    assert sorted(r.options["xAxis"][0]["data"]) == xs and sorted(s["name"] for s in r.options["series"]) == ys
    # A categorical colour column of a scatter is named the same way.
    r = Explore2D(ds).run("t", "t", feature_color="x")
    assert sorted(s["name"] for s in r.options["series"] if s["type"] == "scatter") == xs
