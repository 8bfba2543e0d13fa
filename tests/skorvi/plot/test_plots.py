"""Chart functions: every chart kind renders into plain JSON holding the series, axes and options it is
meant to draw, for a table of inputs each."""
import json

import networkx as nx
import numpy as np
import pytest
from scipy.stats import gaussian_kde

import lorimet.skorvi as sk
from lorimet.skorvi.plot.config import DEFAULT_OPACITY_PALETTE, DEFAULT_QUALITATIVE_PALETTE


def rendered(fig):
    out = fig.render()
    json.dumps(out, allow_nan=False)
    return out


def values(series):
    return [d["value"] for d in series.data]


# ---- bar chart ------------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, names, widths, background, first_values", [
    (dict(x=["a", "b"], y=[1, 2]), [None], ["90%"], True, [["a", 1], ["b", 2]]),
    (dict(x=["a", "b"], y=[1, 2], label="A"), ["A"], ["90%"], True, [["a", 1], ["b", 2]]),
    (dict(x=[1, 2, 3], y=[4, 5, 6], multiple="stack"), [None], ["100%"], False, [[1.0, 4], [2.0, 5], [3.0, 6]]),
    (dict(x=[1, 2, 1], y=[5, 6, 7], label=["a", "a", "b"]), ["a", "b"], ["45%", "45%"], True, [["1", 5], ["2", 6]]),
    (dict(x=[1, 2], y=[3, 4], orient="horizontal", multiple="layer"), [None], ["80%"], True, [[3, "1"], [4, "2"]]),
    (dict(x=["a", "b", "c"] * 3, y=range(9), label=list("pppqqqrrr"), bar_width="50%"), ["p", "q", "r"], ["30%"] * 3, True,
     [["a", 0], ["b", 1], ["c", 2]]),
])
def test_bar_chart_series(kwargs, names, widths, background, first_values):
    fig = sk.bar_chart(**kwargs)
    out = rendered(fig)
    assert [s.name for s in fig.series] == names
    assert [s.barWidth for s in fig.series] == widths
    assert fig.series[0].showBackground is background
    assert values(fig.series[0]) == first_values
    assert [s["type"] for s in out["series"]] == ["bar"] * len(names)


def test_bar_chart_fills_missing_pairs_and_aligns_labels():
    fig = sk.bar_chart(x=["b", "a", "a"], y=[1, 2, 3], label=["p", "p", "q"])
    p, q = fig.series
    assert p.x_value == q.x_value == ["b", "a"]
    assert values(q) == [["b", 0], ["a", 3]]


@pytest.mark.parametrize("multiple, stack, gap, style", [
    ("dodge", "", "0", {}), ("stack", "total", "0", {}), ("layer", "", "-100%", {"opacity": 0.8}), ("other", "", "0", {})])
def test_bar_chart_modes(multiple, stack, gap, style):
    fig = sk.bar_chart(["a", "b", "a", "b"], [1, 2, 3, 4], label=["x", "x", "y", "y"], multiple=multiple)
    assert {(s.stack, s.barGap, json.dumps(s.itemStyle)) for s in fig.series} == {(stack, gap, json.dumps(style))}


def test_bar_chart_colours_names_and_labels():
    fig = sk.bar_chart(["a", "b"], [1, 2], color=["red", "blue"], bar_name=["n1", "n2"], show_label="top", support_color_scale=True)
    data = fig.series[0].data
    assert [d["itemStyle"]["color"] for d in data] == ["red", "blue"]
    assert [d["name"] for d in data] == ["n1", "n2"]
    assert all("visualMap" not in d for d in data)
    assert fig.series[0].label == {"show": True, "color": "black", "position": "top"}
    # The shared defaults stay empty after a call.
    plain = sk.bar_chart(["a"], [1])
    assert plain.series[0].data[0]["visualMap"] is False and "name" not in plain.series[0].data[0]


def test_bar_chart_palette_repeats_for_many_labels():
    labels = [f"l{i:02d}" for i in range(len(DEFAULT_QUALITATIVE_PALETTE) + 1)]
    fig = sk.bar_chart(["a"] * len(labels), list(range(len(labels))), label=labels, multiple="stack")
    assert fig.series[-1].data[0]["itemStyle"]["color"] == DEFAULT_QUALITATIVE_PALETTE[0]


@pytest.mark.parametrize("orient", ["vertical", "horizontal"])
@pytest.mark.parametrize("y", [[5, 6, 7], [0.031, 0.106, 0.027], [-5, -6, -7], [-2, 3, 1], [1e6, 1.0001e6, 1.0002e6]])
def test_bar_value_axis_holds_zero_and_every_bar(orient, y):
    """A bar's length is its value: the value axis runs from 0 (or below it) to the far end of every bar."""
    out = rendered(sk.bar_chart(x=["a", "b", "c"], y=y, orient=orient))
    axis = out["xAxis" if orient == "horizontal" else "yAxis"][0]
    assert axis["type"] == "value"
    assert axis["min"] <= 0 <= axis["max"]
    assert axis["min"] <= min(y) and max(y) <= axis["max"]


def test_bar_chart_sorted_x():
    fig = sk.bar_chart([3.0, 1.0, 2.0], [30, 10, 20], sorted_x=True)
    assert values(fig.series[0]) == [[1.0, 10], [2.0, 20], [3.0, 30]]


@pytest.mark.parametrize("x", [[1.5], [2.0, 2.0]])
def test_bar_chart_single_float_position_renders(x):
    out = rendered(sk.bar_chart(x, [3] * len(x)))
    assert out["xAxis"][0]["type"] == "value" and out["xAxis"][0]["min"] < x[0] < out["xAxis"][0]["max"]


@pytest.mark.parametrize("kwargs, exc, match", [
    (dict(orient=None), TypeError, "orient"), (dict(color=("r",)), TypeError, "color"), (dict(bar_width=5), TypeError, "bar_width"),
    (dict(orient="diagonal"), ValueError, "orient"), (dict(color=["red"]), IndexError, "")])
def test_bar_chart_refusals(kwargs, exc, match):
    with pytest.raises(exc, match=match):
        sk.bar_chart(["a", "b"], [1, 2], **kwargs)


def test_bar_chart_dodge_without_rows():
    with pytest.raises(ValueError, match="x and y are empty"):
        sk.bar_chart([], [])


# ---- box chart ------------------------------------------------------------------------------------

def test_box_chart_values_alone():
    fig = sk.box_chart([1, 2, 3, 4, 100])
    box, out = fig.series
    assert (box.name, box.data, box.x_value) == ("box_chart", [[1, 2, 3, 4, 7]], [0.0])
    assert (out.name, out.data, out.symbolSize, out.ignore_axis) == ("Outlier", [[100.0, 0]], 8, True)
    assert box.itemStyle == {"color": DEFAULT_OPACITY_PALETTE[0], "borderColor": DEFAULT_QUALITATIVE_PALETTE[0]}
    lo, hi = box.y_lim
    assert lo <= -1 and hi >= 100
    assert sk.box_chart(x=[1, 2, 3, 4, 100], orient="vertical").series[1].data == [[0, 100.0]]
    rendered(fig)


def test_box_chart_labels():
    fig = sk.box_chart([0, 0, 1, 1], [1, 2, 3, 4], label=[10, 10, 20, 20])
    a, b = fig.series
    assert (a.name, a.data) == (10, [[1, 1.25, 1.5, 1.75, 2], [0, 0, 0, 0, 0]])
    assert (b.name, b.data) == (20, [[0, 0, 0, 0, 0], [3, 3.25, 3.5, 3.75, 4]])
    assert a.itemStyle == {"color": DEFAULT_QUALITATIVE_PALETTE[0], "borderColor": DEFAULT_OPACITY_PALETTE[0]}
    rendered(fig)


def test_box_chart_statistics_match_numpy():
    rng = np.random.default_rng(1)
    x, y = rng.integers(0, 4, 500), rng.normal(size=500)
    fig = sk.box_chart(x=x, y=y, outliers=False)
    for k, rec in enumerate(fig.series[0].data):
        g = y[x == k]
        q1, med, q3 = np.quantile(g, 0.25), np.median(g), np.quantile(g, 0.75)
        assert rec[1:4] == pytest.approx([q1, med, q3], rel=1e-3, abs=1e-4)
        assert rec[4] == pytest.approx(min(g.max(), q3 + 1.5 * (q3 - q1)), rel=1e-3, abs=1e-4)
    assert len(fig.series) == 1


def test_box_chart_limits_cover_every_group():
    # The widest spread is in the first category; limits must still reach its fences.
    x = [0] * 5 + [1] * 5
    y = [-50, -10, 0, 10, 50, 0, 0.1, 0.2, 0.3, 0.4]
    for label in (None, ["a"] * 5 + ["b"] * 5):
        fig = sk.box_chart(x=x, y=y, label=label)
        boxes = [s for s in fig.series if s.get_params()["type"] == "boxplot"]
        assert {s.y_lim for s in boxes} == {boxes[0].y_lim}
        lo, hi = boxes[0].y_lim
        assert lo <= -10 - 1.5 * 20 and hi >= 10 + 1.5 * 20


def test_box_chart_labels_outliers_and_palette_wrap():
    n = len(DEFAULT_QUALITATIVE_PALETTE) + 1
    x = np.zeros(6 * n)
    y = np.tile([1, 2, 3, 4, 5, 100.0], n)
    label = np.repeat([f"g{i:02d}" for i in range(n)], 6)
    fig = sk.box_chart(x=x, y=y, label=label, orient="vertical")
    kinds = [s.get_params()["type"] for s in fig.series]
    assert kinds == ["boxplot", "pictorialBar"] * n
    pict = fig.series[1]
    assert pict.barGap == repr(100 / n) + "%" and pict.data == [[0, 100.0]] and pict.name == "g00"
    assert fig.series[-2].itemStyle["color"] == DEFAULT_QUALITATIVE_PALETTE[0]
    rendered(fig)


def test_box_chart_text_categories_and_errors():
    fig = sk.box_chart(x=["b", "a", "b"], y=[1, 2, 3])
    assert fig.series[0].x_value == ["a", "b"]
    with pytest.raises(TypeError, match="orient"):
        sk.box_chart([1, 2], orient=None)
    with pytest.raises(ValueError):
        sk.box_chart([])
    with pytest.raises(ValueError, match="x and y are empty"):
        sk.box_chart([], [], label=[])


# ---- line chart -----------------------------------------------------------------------------------

def test_line_chart_groups():
    fig = sk.line_chart([3, 2, 1, 0], [10, 20, 30, 40], label=["b", "a", "b", "a"])
    assert [(s.name, s.data) for s in fig.series] == [("b", [[1, 30], [3, 10]]), ("a", [[0, 40], [2, 20]])]
    one = sk.line_chart([3, 1, 2], [1, 2, 3])
    assert one.series[0].name is None and one.series[0].data == [[3, 1], [1, 2], [2, 3]]
    assert [s.name for s in sk.line_chart([1, 2, 3], [1, 2, 3], label=[1, 1, 2]).series] == ["1", "2"]
    rendered(fig)


@pytest.mark.parametrize("same_x, expected", [(False, ["q1", "q3", "q2"]), (True, ["q1", "q2", "q3"])])
def test_line_chart_same_x(same_x, expected):
    fig = sk.line_chart(["q1", "q2", "q3", "q1", "q3", "q2"], [1, 2, 3, 4, 5, 6], label=list("AAABBB"), same_x=same_x)
    assert [p[0] for p in fig.series[1].data] == expected


def test_line_chart_options_and_errors():
    fig = sk.line_chart([1, 2], [3, 4], fill_area=True, step="middle", symbol="circle", line_type="dashed")
    s = fig.series[0]
    assert (s.areaStyle, s.step, s.symbol, s.lineStyle) == ({}, "middle", "circle", {"type": "dashed"})
    assert sk.line_chart([1, 2], [3, 4]).series[0].areaStyle is None
    for bad in (True, 4.0):
        with pytest.raises(TypeError, match="symbol_size"):
            sk.line_chart([1], [1], symbol_size=bad)
    with pytest.raises(IndexError):
        sk.line_chart(["a", "b", "a"], [1, 2, 3], label=["A", "A", "B"], same_x=True)
    with pytest.raises(ValueError, match="x and y are empty"):
        sk.line_chart([], [])


# ---- heatmap --------------------------------------------------------------------------------------

def test_heatmap_items_and_range():
    fig = sk.heatmap([[1, 2, 3], [4, 5, 6]])
    s = fig.series[0]
    assert s.data == [[0, 0, 1], [0, 1, 2], [0, 2, 3], [1, 0, 4], [1, 1, 5], [1, 2, 6]]
    assert s.map_range == (1, 6) and s.label == {"show": False}
    out = rendered(fig)
    assert out["visualMap"]["min"] == 1 and out["visualMap"]["max"] == 6
    assert out["yAxis"][0]["inverse"] is True


def test_heatmap_nan_and_given_ends():
    fig = sk.heatmap(np.array([[1.0, np.nan], [3.0, 4.0]]), map_min=0)
    assert fig.series[0].map_range == (0, 4.0)
    assert np.isnan(fig.series[0].data[1][2])
    rendered(fig)


def test_heatmap_cluster_order(monkeypatch):
    import lorimet.skorvi.calculation.plugin as plugin
    monkeypatch.setattr(plugin, "hierarchical_heatmap", lambda d: np.array([2, 0, 1]))
    m = np.arange(9.0).reshape(3, 3)
    fig = sk.heatmap(m, clustermap=True, row_names=list("abc"), col_names=list("abc"))
    assert fig.series[0].data[0] == [0, 0, m[2, 2]] and fig.series[0].data[1] == [0, 1, m[2, 0]]
    assert rendered(fig)["xAxis"][0]["data"] == ["c", "a", "b"]


def test_heatmap_real_cluster_order_groups_alike_rows():
    m = np.array([[1, 0, 1, 0], [0, 5, 0, 5], [1.1, 0, 1, 0], [0, 5, 0, 5.1]])
    order = sk.plot.plots.heatmap(m, clustermap=True).series[0].hierarchical_sorted_idx
    assert sorted(order) == [0, 1, 2, 3]
    assert abs(order.index(0) - order.index(2)) == 1 and abs(order.index(1) - order.index(3)) == 1


def test_heatmap_extent_and_errors():
    fig = sk.heatmap(np.ones((8, 8)), extent=[0, 1, 0, 2], color_scale_type="piecewise")
    out = rendered(fig)
    assert out["xAxis"][0]["data"][0] == 0 and out["xAxis"][0]["data"][-1] == 1
    assert out["visualMap"]["type"] == "piecewise"
    with pytest.raises(TypeError, match="extent"):
        sk.heatmap(np.ones((2, 2)), extent=(0, 1, 0, 1))
    assert sk.heatmap([[7]]).series[0].data == [[0, 0, 7]]


# ---- scatter chart --------------------------------------------------------------------------------

def test_scatter_chart_groups_colours_and_order():
    x, y, lab = [1, 2, 3, 4], [4, 3, 2, 1], ["b", "a", "b", "c"]
    assert [s.name for s in sk.scatter_chart(x, y, label=lab).series] == ["b", "a", "c"]
    fig = sk.scatter_chart(x, y, label=lab, label_order=["c", "b"], color=["red", "blue"])
    assert [(s.name, s.color, len(s.data)) for s in fig.series] == [("c", "red", 1), ("b", "blue", 2)]
    assert [s.color for s in sk.scatter_chart(x, y).series] == [""]
    with pytest.raises(IndexError):
        sk.scatter_chart(x, y, label=lab, color="red")
    rendered(fig)


def test_scatter_chart_columns_and_markers():
    fig = sk.scatter_chart([1, 2, 3], [4, 5, 6], label=["A", "A", "B"], symbol_size=[5, 6, 7], show_label="point")
    a, b = fig.series
    assert a.data == [[1, 4, 5, "A"], [2, 5, 6, "A"]] and b.data == [[3, 6, 7, "B"]]
    assert a.data_dict is b.data_dict and a.data_dict == {"size": 2, "label": 3}
    assert (a.symbolSize, a.label) == ("array_size", "show_label")
    rendered(fig)


def test_scatter_chart_colours_smoother_and_text_marks():
    fig = sk.scatter_chart([1, 2, 3], [1, 4, 9], colors=[0.5, 2.0, 1.0], smoother_order=2, show_label="serie")
    kinds = [(s.get_params()["type"], s.name) for s in fig.series]
    assert kinds == [("scatter", None), ("line", None), ("scatter", "Serie 0")]
    assert fig.series[0].data[0] == [1, 1, 0.5]
    line = fig.series[1]
    assert (line.z, line.symbolSize) == (5, 0)
    assert line.data[0] == pytest.approx([1, 1]) and line.data[-1] == pytest.approx([3, 9])
    text = fig.series[2].data[0]
    assert text["value"] == pytest.approx([2, 14 / 3, 7 / 6]) and text["label"]["formatter"] == "Serie 0"
    out = rendered(fig)
    assert (out["visualMap"]["min"], out["visualMap"]["max"]) == (0.5, 2.0)


def test_scatter_chart_text_marks_for_listed_groups_and_large_mode():
    fig = sk.scatter_chart([1, 2], [3, 4], label=["A", "B"], show_label=["A"], allow_large=False)
    assert [s.name for s in fig.series] == ["A", "A", "B"]
    assert fig.series[0].label == ["A"] and (fig.series[0].large, fig.series[0].largeThreshold) == (False, 2000)


def test_scatter_chart_sampling():
    rng = np.random.default_rng(0)
    x, y = rng.normal(size=5000), rng.normal(size=5000)
    sizes = np.arange(5000)
    fig = sk.scatter_chart(x, y, sampling=True, symbol_size=sizes)
    rows = fig.series[0].data
    # 500 stratified points and the tail points they lack: the extremes of x and y among them
    assert 500 < len(rows) < 550
    drawn = np.array([r[:2] for r in rows])
    assert list(drawn.min(0)) == [x.min(), y.min()] and list(drawn.max(0)) == [x.max(), y.max()]
    # Sizes follow the rows they belong to.
    lookup = {(a, b): s for a, b, s in zip(x, y, sizes)}
    assert all(lookup[(r[0], r[1])] == r[2] for r in rows)
    small = sk.scatter_chart(x[:300], y[:300], sampling=True)
    assert len(small.series[0].data) == 300


@pytest.mark.parametrize("kwargs, name", [(dict(emphasis=None), "emphasis"), (dict(smoother_order=True), "smoother_order")])
def test_scatter_chart_refusals(kwargs, name):
    with pytest.raises(TypeError, match=name):
        sk.scatter_chart([1], [1], **kwargs)


# ---- density chart --------------------------------------------------------------------------------

def test_density_chart_unlabelled():
    x = np.arange(1.0, 11.0)
    fig = sk.density_chart(x)
    s = fig.series[0]
    h = 3 * np.sqrt(gaussian_kde(x).covariance.squeeze())
    assert s.xlim == pytest.approx((1 - h, 10 + h))
    assert (s.name, s.smooth, s.symbol, s.areaStyle, s.emphasis) == ("density", True, "none", {}, {"focus": "series"})
    assert sk.density_chart(x, fill_area=False).series[0].areaStyle is None
    assert sk.density_chart(x, color="red").series[0].color == "red"
    # The curve is SciPy's density of the values.
    grid = np.array([r[0] for r in s.data])
    assert np.allclose([r[1] for r in s.data], gaussian_kde(x)(grid), rtol=1e-12)
    rendered(fig)


@pytest.mark.parametrize("common_norm, weights", [(True, [0.5, 0.5]), (False, [1.0, 1.0])])
def test_density_chart_groups(monkeypatch, common_norm, weights):
    import lorimet.skorvi.calculation.utils as cu
    seen, real = [], cu.calculate_density_curve

    def spy(values, axis_type, weight=1.0):
        seen.append(weight)
        return real(values, axis_type, weight=weight)

    monkeypatch.setattr(cu, "calculate_density_curve", spy)
    fig = sk.density_chart([5, 6, 7, 1, 2, 3], label=["a", "a", "a", "b", "b", "b"], common_norm=common_norm, color="red")
    assert [s.name for s in fig.series] == ["b", "a"] and seen == weights
    assert all(s.areaStyle == {"opacity": 0.8} and s.tooltip_trigger == "item" and s.color is None for s in fig.series)
    lo0, hi0 = fig.series[0].xlim
    lo1, hi1 = fig.series[1].xlim
    assert lo1 <= lo0 and hi1 >= hi0


def test_density_chart_single_label_and_constant_group():
    assert sk.density_chart([1, 2, 3], label="A").series[0].areaStyle is None
    fig = sk.density_chart([4.0, 4.0, 1, 2, 3], label=["c", "c", "d", "d", "d"])
    const = [s for s in fig.series if s.name == "c"][0]
    assert const.xlim is None and [r[0] for r in const.data] == [4.0, 4.0]
    rendered(fig)
    with pytest.raises(TypeError, match="color"):
        sk.density_chart([1, 2], color=1)


# ---- histogram ------------------------------------------------------------------------------------

def test_histplot_matches_numpy_per_label():
    rng = np.random.default_rng(2)
    x, lab = rng.normal(size=1000), rng.choice(["u", "v"], 1000)
    fig = sk.histplot(x, label=lab, bins=12)
    edges = np.histogram(x, bins=12)[1]
    for s in fig.series:
        counts = np.histogram(x[lab == s.name], bins=12, range=(x.min(), x.max()))[0]
        assert [v for _, v in s.data] == counts.astype(float).tolist()
        assert [m for m, _ in s.data] == np.round((edges[1:] + edges[:-1]) / 2, 4).tolist()
    assert all(s.itemStyle == {"opacity": 0.8} and s.barGap == "-100%" for s in fig.series)
    rendered(fig)


@pytest.mark.parametrize("kwargs, check", [
    (dict(), lambda f: (f.series[0].name, f.series[0].barWidth, f.series[0].itemStyle, len(f.series[0].data)) == (None, "100%", {}, 10)),
    (dict(label=list("abc") * 10, multiple="dodge"), lambda f: {s.barWidth for s in f.series} == {"30%"}),
    (dict(label=list("ab") * 15, multiple="stack"), lambda f: {(s.stack, s.barGap) for s in f.series} == {("total", "0")}),
    (dict(bins=20, stat="percent"), lambda f: len(f.series[0].data) == 20 and abs(sum(v for _, v in f.series[0].data) - 100) < 1e-9),
    (dict(stat="density"), lambda f: abs(sum(v for _, v in f.series[0].data) * (f.series[0].data[1][0] - f.series[0].data[0][0]) - 1) < 1e-3),
    (dict(show_label="top"), lambda f: f.series[0].label == {"show": True, "color": "black", "position": "top"}),
])
def test_histplot_modes(kwargs, check):
    fig = sk.histplot(np.linspace(0, 1, 30), **kwargs)
    assert check(fig)
    rendered(fig)


@pytest.mark.parametrize("kwargs, exc, match", [
    (dict(y=[1, 2, 3]), ValueError, "Not support input y with label"), (dict(bins=10.0), TypeError, "bins"),
    (dict(bins=None), TypeError, "bins"), (dict(stat=None), TypeError, "stat")])
def test_histplot_refusals(kwargs, exc, match):
    with pytest.raises(exc, match=match):
        sk.histplot([1, 2, 3], **kwargs)


# ---- stem bars ------------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, lim", [(dict(), (-2.2, 2.2)), (dict(symmetric=False), (-1.1, 2.2))])
def test_stem_bars_limits(kwargs, lim):
    fig = sk.stem_bars(["a", "b"], [-1, 2], **kwargs)
    assert fig.series[0].data == [[-1, "a"], [0, "b"]] and fig.series[1].data == [[0, "a"], [2, "b"]]
    out = rendered(fig)
    assert (out["xAxis"][0]["min"], out["xAxis"][0]["max"]) == lim
    assert out["yAxis"][0]["data"] == ["a", "b"] and len(out["yAxis"]) == 1


@pytest.mark.parametrize("y, lim", [([1, 2], (0, 2.2)), ([-1, -2], (-2.2, 0)), ([0.5, 3], (0, 3.3))])
def test_stem_bars_of_one_sign_start_at_zero(y, lim):
    out = rendered(sk.stem_bars(["a", "b"], y, symmetric=False))
    assert (out["xAxis"][0]["min"], out["xAxis"][0]["max"]) == pytest.approx(lim)


def test_stem_bars_stems_and_values():
    fig = sk.stem_bars(["a", "b"], [-1, 2], stem_value0=[-3, -0.5], stem_value1=[0.5, 4], value=[1.23456, 2.0])
    stems = fig.series[2:]
    assert [s.color for s in stems] == ["#27ae60"] * 2 + ["#e74c3c"] * 2
    assert stems[0].data == [[0, 0], [-3, 0]] and stems[3].data == [[0, 1], [4, 1]]
    out = rendered(fig)
    assert (out["xAxis"][0]["min"], out["xAxis"][0]["max"]) == (-4.4, 4.4)
    assert [a["data"] for a in out["yAxis"]] == [["a", "b"], [1.2346, 2.0]]
    assert (fig.series[0].color, fig.series[1].color) == ("#1f77b4", "#ff7f0e")
    with pytest.raises(TypeError):
        sk.stem_bars(["a"], [1], stem_value0=[1])


# ---- 3-D scatter ----------------------------------------------------------------------------------

def test_point_cloud_rows_groups_and_colours():
    fig = sk.point_cloud([3, 1, 2], [0, 0, 0], [1, 1, 1])
    s = fig.series[0]
    assert (s.data, s.name, s.symbol, s.symbolSize, s.silent) == ([[1, 0, 1], [2, 0, 1], [3, 0, 1]], None, "circle", 10, False)
    assert set(fig.column_schema) == {"lim_x", "lim_y", "lim_z"}
    assert [s.name for s in sk.point_cloud([1, 2, 3], [1, 2, 3], [1, 2, 3], label=["b", "a", "b"]).series] == ["b", "a"]
    assert [s.name for s in sk.point_cloud([1, 2, 3], [1, 2, 3], [1, 2, 3], label=["b", "a", "b"], label_order=["a"]).series] == ["a"]
    col = sk.point_cloud([3, 1, 2], [0, 0, 0], [1, 1, 1], colors=[0.5, 2.0, 1.0])
    assert [r[3] for r in col.series[0].data] == [2.0, 1.0, 0.5]
    out = rendered(col)
    assert (out["visualMap"]["min"], out["visualMap"]["max"]) == (0.5, 2.0)


def test_point_cloud_floating_names():
    rng = np.random.default_rng(0)
    x = np.r_[rng.normal(-3, 1, 50), rng.normal(3, 1, 50)]
    lab = ["L"] * 50 + ["R"] * 50
    fig = sk.point_cloud(x, rng.normal(size=100), rng.normal(size=100), label=lab, show_label=True)
    kinds = [s.get_params()["type"] for s in fig.series]
    assert kinds == ["scatter3D", "scatter3D", "line3D"] * 2
    marker, leader = fig.series[1], fig.series[2]
    assert marker.label == {"show": True, "formatter": "L", "fontSize": 15} and marker.symbolSize == 1
    assert leader.data[0] == marker.data[0] and len(leader.data) == 2
    at_centre = sk.point_cloud(x, rng.normal(size=100), rng.normal(size=100), label=lab, show_label=True, label_distance_ratio=0.0)
    assert at_centre.series[2].data[0] == pytest.approx(at_centre.series[2].data[1])
    rendered(fig)
    with pytest.raises(TypeError, match="label_distance_ratio"):
        sk.point_cloud([1], [1], [1], label_distance_ratio=2)


@pytest.mark.parametrize("x", [["Male", "Female", "Male"], np.array(["Male", "Female", "Male"], dtype=object)])
def test_point_cloud_text_coordinates_on_a_category_axis(x):
    o = rendered(sk.point_cloud(x, [1.0, 2.0, 3.0], [3, 2, 1], label=["a", "b", "a"]))
    assert o["xAxis3D"][0]["type"] == "category" and sorted(o["xAxis3D"][0]["data"]) == ["Female", "Male"]
    assert o["yAxis3D"][0]["type"] == "value"
    assert sorted(r[0] for s in o["series"] for r in s["data"]) == ["Female", "Male", "Male"]
    # Floated names need numeric centres: refused naming the axis.
    with pytest.raises(ValueError, match="show_label.*x holds values that are not numbers"):
        sk.point_cloud(x, [1.0, 2.0, 3.0], [3, 2, 1], label=["a", "b", "a"], show_label=True)


def test_point_cloud_thinning_and_silence():
    rng = np.random.default_rng(0)
    x, y, z = rng.normal(size=(3, 6000))
    thin = sk.point_cloud(x, y, z, sampling=True)
    drawn = np.array(thin.series[0].data)
    assert 500 < len(drawn) < 550 and not thin.series[0].silent
    assert np.array_equal(drawn.min(0), [x.min(), y.min(), z.min()]) and np.array_equal(drawn.max(0), [x.max(), y.max(), z.max()])
    assert thin.series[0].data == sk.point_cloud(x, y, z, sampling=True).series[0].data
    assert sk.point_cloud(x, y, z).series[0].silent is True
    assert len(sk.point_cloud(x[:50], y[:50], z[:50], sampling=True).series[0].data) == 50


# ---- parallel, word cloud, tree, radar, network, surface -------------------------------------------

def test_parallel_axes_and_lines():
    axes = [{"dim": 0, "name": "a"}, {"dim": 1, "name": "b", "type": "category", "data": ["u", "v"]}, {"dim": 2, "name": "extra"}]
    fig = sk.parallel(np.array([[1, 0], [2, 1], [3, 0]]), axes, labels=["r0", "r1", "r2"], emphasis=0)
    assert fig.parallelAxis is axes and "min" in axes[0] and "min" not in axes[1] and "min" not in axes[2]
    assert fig.series[0].data[0] == {"name": "r0", "value": [1, 0]}
    assert fig.series[0].emphasis == {"disabled": True, "lineStyle": {"color": "red"}}
    out = rendered(fig)
    assert out["parallelAxis"][0]["name"] == "a" and out["xAxis"] == [] and out["yAxis"] == []
    with pytest.raises(TypeError, match="axis_list"):
        sk.parallel([[1]], ({"dim": 0},))


def test_word_chart():
    words = [{"name": "a", "value": "3"}, {"name": "b", "value": 9, "textStyle": {"color": "x"}}]
    fig = sk.word_chart(words)
    assert words[0]["value"] == 3.0 and words[1]["textStyle"] == {"color": "x"}
    s = fig.series[0]
    assert (s.left, s.top, s.right, s.bottom, s.sizeRange, s.shape) == ("5%", "5%", "5%", "5%", [20, 80], "circle")
    sk.word_chart(words, color=["red", "blue", "green"])
    assert words[1]["textStyle"] == {"color": "blue"}
    rendered(fig)
    for kwargs, msg in [(dict(color=("r",)), "color"), (dict(sizeRange=None), "sizeRange"), (dict(shape=None), "shape")]:
        with pytest.raises(TypeError, match=msg):
            sk.word_chart(words, **kwargs)


@pytest.mark.parametrize("n, tops, bottoms, depth", [
    (1, ["15%"], ["10%"], 2), (2, ["15%", "62%"], ["48%", "1%"], 2), (3, ["15%", "45%", "75%"], ["60%", "30%", "0%"], 1),
    (5, ["15%", "32%", "49%", "66%", "83%"], ["70%", "53%", "36%", "19%", "2%"], 0)])
def test_tree_chart_layout(n, tops, bottoms, depth):
    tree = {"name": "root", "children": [{"name": "a"}, {"name": "b"}]}
    fig = sk.tree_chart([tree] * n if n > 1 else tree, edge_shape="polyline")
    assert [s.top for s in fig.series] == tops and [s.bottom for s in fig.series] == bottoms
    assert {s.initialTreeDepth for s in fig.series} == {depth} and fig.series[0].edgeShape == "polyline"
    assert [s.name for s in fig.series] == [f"tree: {i}" for i in range(n)]
    out = rendered(fig)
    assert ("legend" in out and out["legend"] is not None) == (n > 1)


def test_tree_chart_errors():
    with pytest.raises(TypeError, match="orient"):
        sk.tree_chart({"name": "r"}, orient=None)
    with pytest.raises(ValueError, match="tree_diagram is an empty list"):
        sk.tree_chart([])


def test_radar_chart():
    fig = sk.radar_chart(["a", "b", "b", "a"], [1, 2, 5, 4], ["p", "p", "q", "q"], color=["c0", "c1"])
    assert fig.series[0].data == [{"name": "p", "value": [1, 2], "lineStyle": {"color": "c0"}},
                                  {"name": "q", "value": [4, 5], "lineStyle": {"color": "c1"}}]
    out = rendered(fig)
    assert [i["name"] for i in out["radar"]["indicator"]] == ["a", "b"]
    with pytest.raises(IndexError):
        sk.radar_chart(["a", "b", "a"], [1, 2, 3], ["p", "p", "q"])
    with pytest.raises(TypeError, match="color"):
        sk.radar_chart(["a"], [1], ["p"], color=("c",))


def test_network_chart():
    G = nx.Graph()
    G.add_edge(1, 2, weight=0.5)
    G.add_edge(2, 3)
    G.add_node(3, weight=2)
    fig = sk.network_chart(G)
    s = fig.series[0]
    assert s.links[0] == {"source": 1, "target": 2, "value": 0.5, "lineStyle": {"width": 4.0}}
    assert s.links[1]["lineStyle"] == {"width": 8}
    nodes = {n["id"]: n for n in s.data}
    assert nodes["3"]["symbolSize"] == 100 and nodes["1"]["symbolSize"] == 50 and nodes["1"]["label"] == {"show": "true"}
    assert nodes["1"]["x"] ** 2 + nodes["1"]["y"] ** 2 == pytest.approx(1)
    rendered(fig)
    assert sk.network_chart(nx.Graph()).series[0].data == []
    for bad in (8.0, True):
        with pytest.raises(TypeError, match="edge_size"):
            sk.network_chart(G, edge_size=bad)


def test_surface_chart():
    pts = [[0, 0, 1], [0, 1, 2], [1, 0, 3], [1, 1, 4]]
    fig = sk.surface_chart(pts)
    assert (fig.series[0].data, fig.series[0].name, fig.series[0].silent) == (pts, "surface", False)
    out = rendered(fig)
    assert out["zAxis3D"][0]["type"] == "value"


# ---- combination charts ---------------------------------------------------------------------------

def test_density_stack():
    rng = np.random.default_rng(3)
    x = np.r_[rng.normal(0, 1, 100), rng.normal(3, 1, 100)]
    label = np.array(["b"] * 100 + ["a"] * 100)
    sp = sk.density_stack(x, label)
    assert sp.subplots_grid == [10, 4] and sp.subplots_position == [[[1, 10], [1, 3]], [[1, 10], [2, 4]]]
    a, b = sp.figures
    assert (a.series[0].name, a.series[0].color, b.series[0].color) == ("a", DEFAULT_QUALITATIVE_PALETTE[0], DEFAULT_QUALITATIVE_PALETTE[1])
    assert all(g["left"] == "10%" and g["show"] is False for g in sp.grid)
    out = rendered(sp)
    assert [ax.get("show", True) for ax in out["xAxis"]] == [False, True]
    assert out["xAxis"][0]["min"] == out["xAxis"][1]["min"] and out["yAxis"][1]["name"] == "b"


def test_density_stack_wraps_the_palette():
    n = len(DEFAULT_QUALITATIVE_PALETTE) + 1
    rng = np.random.default_rng(4)
    x = rng.normal(size=20 * n)
    label = np.repeat(np.arange(n), 20)
    sp = sk.density_stack(x, label)
    assert sp.figures[-1].series[0].color == DEFAULT_QUALITATIVE_PALETTE[0]
    rendered(sp)


@pytest.mark.parametrize("levels, colours, show", [(8, 8, True), (7, 7, False), (99, 30, True)])
def test_density_map(levels, colours, show):
    from lorimet.skorvi.plot.config import blues_colormap
    rng = np.random.default_rng(5)
    x, y = rng.normal(size=200), rng.normal(size=200) * 2
    fig = sk.density_map(x, y, levels=levels, show_samples=show)
    heat = fig.series[0]
    assert (heat.silent, heat.animation) == (True, False)
    cells = np.array(heat.data)
    assert cells.shape == (200 * 200, 3)
    X, Y = np.mgrid[x.min():x.max():200j, y.min():y.max():200j]
    Z = gaussian_kde(np.vstack([x, y]))(np.vstack([X.ravel(), Y.ravel()])).reshape(X.shape)[:, ::-1]
    assert np.allclose(cells[:, 2], Z.ravel(), rtol=1e-9, atol=0)
    out = rendered(fig)
    assert out["visualMap"]["color"] == blues_colormap[levels if levels in blues_colormap else 30][:colours]
    assert out["visualMap"]["splitNumber"] == levels and out["visualMap"]["seriesIndex"] == 0
    assert len(out["series"]) == (2 if show else 1)
    # The top row of cells holds the largest y, and the y labels say so.
    labels = out["yAxis"][0]["data"]
    assert out["yAxis"][0]["inverse"] is True
    assert labels[0] == pytest.approx(y.max(), abs=1e-3) and labels[-1] == pytest.approx(y.min(), abs=1e-3)
    if show:
        assert (out["xAxis"][1]["min"], out["xAxis"][1]["max"]) == (x.min(), x.max())
        assert out["series"][1]["xAxisIndex"] == 1 and out["series"][1]["yAxisIndex"] == 1


# Densities of data in thousands are around 1e-7: the bands read "1.7e-8 - 3.4e-8", not ten decimals.
@pytest.mark.parametrize("scale, levels", [(1e3, 8), (1.0, 5), (1e-3, 30), (1.0, 1)])
def test_density_map_band_labels(scale, levels):
    rng = np.random.default_rng(6)
    x, y = rng.normal(size=200) * scale, rng.normal(size=200) * scale
    out = rendered(sk.density_map(x, y, levels=levels))
    vm = out["visualMap"]
    cells = np.array(sk.density_map(x, y, levels=levels, show_samples=False).series[0].data)[:, 2]
    edges = np.linspace(cells.min(), cells.max(), levels + 1)
    pieces = vm["pieces"]
    assert vm["splitNumber"] == levels and len(pieces) == levels
    assert np.allclose([p["min"] for p in pieces], edges[:-1], rtol=1e-9, atol=0)
    assert np.allclose([p["max"] for p in pieces], edges[1:], rtol=1e-9, atol=0)
    printed = [[float(t) for t in p["label"].split(" - ")] for p in pieces]
    # Three significant digits: each printed edge within 0.5% of its value, neighbours apart, short.
    assert np.allclose([lo for lo, _ in printed], edges[:-1], rtol=5e-3, atol=0)
    assert np.allclose([hi for _, hi in printed], edges[1:], rtol=5e-3, atol=0)
    assert len({p["label"] for p in pieces}) == levels
    assert all(len(t) <= 8 for p in pieces for t in p["label"].split(" - ") if abs(float(t)) < 1e5)


def test_density_map_odd_levels_keep_the_split_number():
    rng = np.random.default_rng(8)
    vm = rendered(sk.density_map(rng.normal(size=50), rng.normal(size=50), levels=3.5))["visualMap"]
    assert vm["splitNumber"] == 3.5 and vm.get("pieces") is None


@pytest.mark.parametrize("chart", ["bar", "box", "line", "scatter", "density", "histplot", "cloud", "radar", "stack"])
def test_labels_from_pandas_object_columns(chart):
    import pandas as pd
    lab = pd.Series([1, 2, 1, 2, 1, 2]).map({1: "one", 2: "two"}).to_numpy()  # object dtype
    x = np.array([1.0, 2.0, 3.0, 4.5, 5.0, 6.5])
    y = np.array([2.0, 1.0, 4.0, 3.0, 6.0, 5.0])
    figs = {"bar": lambda: sk.bar_chart(["a", "b", "c"] * 2, y, label=lab), "box": lambda: sk.box_chart(x=np.zeros(6), y=y, label=lab),
            "line": lambda: sk.line_chart(x, y, label=lab), "scatter": lambda: sk.scatter_chart(x, y, label=lab, show_label="serie"),
            "density": lambda: sk.density_chart(x, label=lab), "histplot": lambda: sk.histplot(x, label=lab),
            "cloud": lambda: sk.point_cloud(x, y, x, label=lab), "radar": lambda: sk.radar_chart(["a", "b", "c"] * 2, y, lab),
            "stack": lambda: sk.density_stack(x, lab)}
    out = rendered(figs[chart]())
    names = {s.get("name") for s in out["series"]}
    assert {"one", "two"} <= names or chart in ("radar", "stack")
