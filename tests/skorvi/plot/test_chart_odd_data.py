"""Charts on ordinary odd data: boxes and histograms of values with gaps are drawn from the values
present (numpy on those values is the oracle), and a clustered heatmap of a matrix that is not square
draws every cell, its rows and columns each in their own clustering order (SciPy's leaf order)."""
import json
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.cluster.hierarchy import leaves_list, linkage

import lorimet.skorvi as sk

nan = float("nan")


def rendered(fig):
    out = fig.render()
    json.dumps(out, allow_nan=False)
    return out


def box_oracle(values):
    """[lower whisker end, Q1, median, Q3, upper whisker end] of the values present, by numpy."""
    v = np.asarray([x for x in values if x is not None and not pd.isna(x)], float)
    q1, q3 = np.quantile(v, [0.25, 0.75])
    iqr = q3 - q1
    return [max(v.min(), q1 - 1.5 * iqr), q1, np.median(v), q3, min(v.max(), q3 + 1.5 * iqr)]


# ---- box chart --------------------------------------------------------------------------------------

GAPPY = [1.0, nan, 3.0, 4.0, 2.0, 40.0]
BOX_Y = {
    "NaN": GAPPY,
    "None": [None if v != v else v for v in GAPPY],
    "pandas NA": pd.array([pd.NA if v != v else v for v in GAPPY], dtype="Float64"),
    "NA in an object column": np.array([pd.NA if v != v else v for v in GAPPY], dtype=object),
}


@pytest.mark.parametrize("y", BOX_Y.values(), ids=BOX_Y.keys())
def test_box_of_a_group_with_a_missing_value_is_drawn_from_the_values_present(y):
    fig = sk.box_chart(x=["g"] * 6, y=y, orient="vertical")
    box = fig.series[0]
    assert np.allclose(box.data[0], box_oracle(GAPPY))
    # The one value beyond the upper fence is an outlier; the missing one is not a point anywhere.
    assert fig.series[1].data == [[0, 40.0]]
    assert np.all(np.isfinite(box.y_lim))
    rendered(fig)


def test_boxes_per_category_and_label_leave_missing_values_out():
    x = [0, 0, 0, 1, 1, 1, 0, 0, 1, 1]
    y = [1.0, 2.0, None, 5.0, nan, 7.0, 3.0, 9.0, 8.0, 6.0]
    lab = ["p", "p", "p", "p", "p", "p", "q", "q", "q", "q"]
    fig = sk.box_chart(x=x, y=y, label=lab, outliers=False)
    p, q = fig.series
    assert np.allclose(p.data, [box_oracle([1, 2]), box_oracle([5, 7])])
    assert np.allclose(q.data, [box_oracle([3, 9]), box_oracle([8, 6])])
    rendered(fig)


def test_a_category_whose_values_are_all_missing_is_an_empty_box():
    # As a label without rows in a category: a box of zeros, the other boxes as usual.
    fig = sk.box_chart(x=["a", "a", "b", "b"], y=[nan, None, 3.0, 5.0])
    assert fig.series[0].data == [[0, 0, 0, 0, 0], [3.0, 3.5, 4.0, 4.5, 5.0]]
    rendered(fig)


@pytest.mark.parametrize("kwargs, message", [
    (dict(x=["a", "b"], y=[nan, None]), "every value of y is missing"),
    (dict(x=[nan, None]), "every value of x is missing"),
    (dict(x=["a", "b"], y=[nan, nan], label=["p", "q"]), "every value of y is missing"),
])
def test_a_box_chart_without_any_value_present_says_so(kwargs, message):
    with pytest.raises(ValueError, match=message):
        sk.box_chart(**kwargs)


# ---- histogram --------------------------------------------------------------------------------------

HIST_X = {
    "NaN": [0.5, nan, 2.0, 3.5, 1.0, nan, 2.5],
    "None": [0.5, None, 2.0, 3.5, 1.0, None, 2.5],
    "pandas NA": pd.array([0.5, None, 2.0, 3.5, 1.0, None, 2.5], dtype="Float64"),
    "Series with NaN": pd.Series([0.5, nan, 2.0, 3.5, 1.0, nan, 2.5]),
}


@pytest.mark.parametrize("x", HIST_X.values(), ids=HIST_X.keys())
def test_histogram_leaves_missing_values_out_and_says_how_many(x):
    with pytest.warns(UserWarning, match="left out 2 missing values of x"):
        fig = sk.histplot(x, bins=4)
    counts, edges = np.histogram([0.5, 2.0, 3.5, 1.0, 2.5], bins=4)
    assert [v for _, v in fig.series[0].data] == counts.tolist()
    assert [m for m, _ in fig.series[0].data] == np.round((edges[1:] + edges[:-1]) / 2, 4).tolist()
    rendered(fig)


def test_labelled_histogram_leaves_the_rows_of_missing_values_out():
    x = [0.0, 1.0, nan, 3.0, 4.0, None, 2.0]
    lab = ["a", "b", "c", "a", "b", "c", "c"]
    with pytest.warns(UserWarning, match="left out 2 missing values"):
        fig = sk.histplot(x, label=lab, bins=4, multiple="dodge")
    present = {"a": [0.0, 3.0], "b": [1.0, 4.0], "c": [2.0]}
    assert [s.name for s in fig.series] == ["a", "b", "c"] and fig.series[0].barWidth == "30%"
    for s in fig.series:
        assert [v for _, v in s.data] == np.histogram(present[s.name], bins=4, range=(0, 4))[0].tolist()


def test_histogram_without_missing_values_warns_nothing():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sk.histplot([1.0, 2.0, 3.0])


@pytest.mark.parametrize("x, message", [([nan, None], "every value of x is missing"), ([], "x is empty")])
def test_histogram_of_no_value_says_so(x, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=message):
            sk.histplot(x)


# ---- clustered heatmap ------------------------------------------------------------------------------

def leaf_order(m):
    return leaves_list(linkage(m, method="average", metric="euclidean")).tolist() if len(m) >= 3 else list(range(len(m)))


@pytest.mark.parametrize("shape", [(2, 6), (6, 2), (3, 7), (7, 4)])
def test_clustered_heatmap_of_a_matrix_that_is_not_square_draws_every_cell(shape):
    rng = np.random.default_rng(sum(shape))
    m = rng.normal(size=shape)
    rows, cols = [f"r{i}" for i in range(shape[0])], [f"c{j}" for j in range(shape[1])]
    fig = sk.heatmap(m, clustermap=True, row_names=rows, col_names=cols)
    out = rendered(fig)
    row_order, col_order = leaf_order(m), leaf_order(m.T)
    assert out["xAxis"][0]["data"] == [rows[i] for i in row_order]
    assert out["yAxis"][0]["data"] == [cols[j] for j in col_order]
    # Every cell once, under the names of its own row and column.
    items = fig.series[0].data
    assert len(items) == m.size
    by_name = {(out["xAxis"][0]["data"][i], out["yAxis"][0]["data"][j]): v for i, j, v in items}
    assert by_name == {(rows[i], cols[j]): m[i, j] for i in range(shape[0]) for j in range(shape[1])}


def test_clustered_square_matrix_keeps_one_order_for_rows_and_columns():
    rng = np.random.default_rng(1)
    c = np.corrcoef(rng.normal(size=(5, 40)))
    fig = sk.heatmap(c, clustermap=True, row_names=list("abcde"), col_names=list("abcde"))
    order = fig.series[0].hierarchical_sorted_idx
    assert order == leaf_order(c)
    out = rendered(fig)
    assert out["xAxis"][0]["data"] == out["yAxis"][0]["data"] == [list("abcde")[i] for i in order]
    assert [v for _, _, v in fig.series[0].data] == c[np.ix_(order, order)].ravel().tolist()


@pytest.mark.parametrize("kwargs, message", [
    (dict(row_names=["a"]), "'row_names' holds 1 name but data has 2 rows"),
    (dict(col_names=["a", "b"]), "'col_names' holds 2 names but data has 3 columns"),
    (dict(row_names=["a", "b", "c"], clustermap=True), "'row_names' holds 3 names but data has 2 rows"),
])
def test_heatmap_names_that_do_not_match_the_matrix_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        sk.heatmap(np.ones((2, 3)), **kwargs)
