"""Charts that split their rows by a label draw the groups in order of first appearance of the label
value, not sorted; a missing label (None, NaN, or both in one column) is one group of its own, and a
column of texts beside None is neither sorted nor compared across types."""
import json

import numpy as np
import pytest

import lorimet.skorvi as sk

nan = float("nan")
# One label per row of nine (three rows per group); the expected series names in order, and the rows
# of each group. The first-appearance order is never the sorted one.
CASES = {
    "texts and None": (["b", None, "a"] * 3, ["b", "None", "a"]),
    "floats and NaN": (np.array([2.0, nan, 1.0] * 3), ["2.0", "nan", "1.0"]),
    "texts and NaN": (np.array(["b", nan, "a"] * 3, dtype=object), ["b", "nan", "a"]),
    "None and NaN in one column": (["b", None, "a", "b", nan, "a", "b", None, "a"], ["b", "None", "a"]),
    "integers": ([3, 1, 2] * 3, ["3", "1", "2"]),
    "texts": (["q", "p", "r"] * 3, ["q", "p", "r"]),
}
ROWS = [[0, 3, 6], [1, 4, 7], [2, 5, 8]]  # rows of each group, by hand
X = np.arange(9.0)
Y = np.array([5.0, 1.0, 7.0, 2.0, 9.0, 4.0, 8.0, 3.0, 6.0])


def rendered(fig):
    out = fig.render()
    json.dumps(out, allow_nan=False)
    return out


def drawn(chart, label):
    """(series names, x values drawn per series) of one chart over the nine rows."""
    if chart == "scatter":
        series = sk.scatter_chart(X, Y, label=label).series
        return [s.name for s in series], [sorted(r[0] for r in s.data) for s in series]
    if chart == "line":
        series = sk.line_chart(X, Y, label=label).series
        return [s.name for s in series], [[r[0] for r in s.data] for s in series]
    if chart == "cloud":
        series = sk.point_cloud(X, Y, Y, label=label).series
        return [s.name for s in series], [[r[0] for r in s.data] for s in series]
    if chart == "bar":
        # Every label has a bar at every x: the heights tell the rows apart.
        series = sk.bar_chart(X.astype(int).astype(str), Y, label=label, sorted_x=True).series
        return [s.name for s in series], [[X[i] for i, v in enumerate(s.data) if v["value"][1] != 0] for s in series]
    if chart == "histplot":
        series = sk.histplot(X, label=label, bins=9).series
        return [s.name for s in series], [[X[j] for j, (_, c) in enumerate(s.data) if c] for s in series]
    if chart == "density":
        series = sk.density_chart(X, label=label).series
        return [s.name for s in series], None
    if chart == "box":
        series = sk.box_chart(x=np.zeros(9), y=X, label=label).series
        # The label value itself names a box series; the box holds the group's extremes.
        return [str(s.name) for s in series], [[s.data[0][0], s.data[0][-1]] for s in series]


@pytest.mark.parametrize("chart", ["scatter", "line", "cloud", "bar", "histplot", "density", "box"])
@pytest.mark.parametrize("case", CASES)
def test_groups_in_order_of_first_appearance(chart, case):
    label, names = CASES[case]
    got_names, got_rows = drawn(chart, label)
    assert got_names == names
    if got_rows is not None:
        expected = [[X[r] for r in rows] for rows in ROWS]
        if chart == "box":
            expected = [[min(e), max(e)] for e in expected]
        assert got_rows == expected


@pytest.mark.parametrize("case", CASES)
def test_radar_profiles_in_order_of_first_appearance(case):
    label, names = CASES[case]
    # Three indicators per profile: rows of group g are its indicators u, v, w.
    lab = np.asarray(label, dtype=object)[[0, 3, 6, 1, 4, 7, 2, 5, 8]]
    data = sk.radar_chart(np.array(["u", "v", "w"] * 3), X, lab).series[0].data
    assert [str(d["name"]) for d in data] == names
    assert [d["value"] for d in data] == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0], [6.0, 7.0, 8.0]]


@pytest.mark.parametrize("chart", ["scatter", "cloud"])
def test_label_order_may_list_the_missing_group(chart):
    label = ["b", None, "a", "b", nan, "a"]
    x = np.arange(6.0)
    order = [None, "a"]
    fig = sk.scatter_chart(x, x, label=label, label_order=order) if chart == "scatter" else \
        sk.point_cloud(x, x, x, label=label, label_order=order)
    assert [s.name for s in fig.series] == ["None", "a"]
    assert [sorted(r[0] for r in s.data) for s in fig.series] == [[1.0, 4.0], [2.0, 5.0]]


@pytest.mark.parametrize("label, heights", [
    # x "v" has no row of the second label: a zero bar is added in that label's own group.
    (["b", None, "b"], {"b": [1, 3], "None": [2, 0]}),
    ([2.0, nan, 2.0], {"2.0": [1, 3], "nan": [2, 0]}),
    (["b", nan, "b"], {"b": [1, 3], "nan": [2, 0]}),
])
def test_bar_chart_fills_gaps_of_a_missing_label(label, heights):
    fig = sk.bar_chart(["u", "u", "v"], [1, 2, 3], label=label)
    rendered(fig)
    assert {s.name: [d["value"][1] for d in s.data] for s in fig.series} == heights
    assert all(s.x_value == ["u", "v"] for s in fig.series)


def test_every_chart_with_missing_labels_renders():
    label = ["b", None, "a", "b", nan, "a", "b", None, "a"]
    for fig in (sk.scatter_chart(X, Y, label=label, show_label="serie", smoother_order=1), sk.line_chart(X, Y, label=label),
                sk.point_cloud(X, Y, Y, label=label, show_label=True), sk.bar_chart(X, Y, label=label),
                sk.histplot(X, label=label, multiple="dodge"), sk.density_chart(X, label=label), sk.box_chart(x=X, y=Y, label=label)):
        rendered(fig)
