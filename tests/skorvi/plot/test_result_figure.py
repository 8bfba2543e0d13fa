"""Figure objects: building from series, setters, reference lines, annotations, rendering to plain data."""
import json

import numpy as np
import pytest

from lorimet.skorvi.plot import func
from lorimet.skorvi.plot.result import Figure, Figure3D, SubPlots


class Proposal:
    """Stand-in for the series' proposal record: fifteen attributes, None unless given."""

    NAMES = ("title", "grid", "legend", "yAxis", "xAxis", "color_scale", "toolbox", "tooltip", "brush", "dataZoom",
             "event", "graphic", "radar", "animation", "canvas_size")

    def __init__(self, **kw):
        for n in self.NAMES:
            setattr(self, n, kw.get(n))


class Points:
    """Stand-in series following the series contract: get_params, get_axis, get_property."""

    def __init__(self, data, kind="scatter", name=None, axis=None, proposal=None):
        self.data = data
        self.kind = kind
        self.name = name
        self.axis = axis
        self.proposal = proposal

    def get_params(self):
        out = {"type": self.kind, "data": self.data}
        if self.name is not None:
            out["name"] = self.name
        for k in ("xAxisIndex", "yAxisIndex"):
            if hasattr(self, k):
                out[k] = getattr(self, k)
        return out

    def get_axis(self):
        if self.axis is not None:
            return self.axis
        d = np.asarray(self.data, dtype=float)
        return {"x": {"axis_type": "value", "lim": (d[:, 0].min(), d[:, 0].max())},
                "y": {"axis_type": "value", "lim": (d[:, 1].min(), d[:, 1].max())}}

    def get_property(self):
        return self.proposal


class Bars(Points):
    def get_axis(self):
        return {"x": {"axis_type": "category", "data": [row[0] for row in self.data]},
                "y": {"axis_type": "value", "lim": (0, max(row[1] for row in self.data))}}


def walk(value):
    """Every leaf of a rendered tree is a plain JSON value."""
    if isinstance(value, dict):
        assert all(type(k) is str for k in value)
        for v in value.values():
            walk(v)
    elif isinstance(value, list):
        for v in value:
            walk(v)
    else:
        assert value is None or type(value) in (bool, int, float, str), type(value)


def test_figure_axes_and_proposals_from_series():
    a = Points(np.array([[0.0, 1.0], [2.0, 3.0]]), proposal=Proposal(tooltip={"trigger": "item", "type": "cross"}))
    b = Points([[-1, 5], [1, 2]], proposal=Proposal(grid={"show": False}))
    fig = Figure(series=[a, b])
    assert fig.series[0] is a
    assert (fig.xAxis[0].min_, fig.xAxis[0].max_) == (-1, 2)
    assert (fig.yAxis[0].min_, fig.yAxis[0].max_) == (1, 5)
    assert fig.tooltip.trigger == "item" and fig.tooltip.axisPointer.type == "cross"
    assert fig.grid.show is False


def test_category_labels_join_and_explicit_axis_is_final():
    fig = Figure(series=[Bars([["a", 1], ["b", 2]]), Bars([["b", 4], ["c", 1]])])
    assert fig.xAxis[0].data == ["a", "b", "c"]
    assert fig.yAxis[0].max_ == 4
    fig.set_yaxis(axis_type="value", lim=(-2, 9))
    fig.set_xaxis("Items")
    out = fig.render()
    assert (out["yAxis"][0]["min"], out["yAxis"][0]["max"]) == (-2, 9)
    assert out["xAxis"][0]["name"] == "Items"


def test_ignored_axis_proposal_only_when_nothing_else():
    ignored = Points([[0, 0], [100, 100]], axis={"x": {"axis_type": "value", "lim": (0, 100), "ignored": True},
                                                "y": {"axis_type": "value", "lim": (0, 100), "ignored": True}})
    fig = Figure(series=[Points([[1, 1], [2, 2]]), ignored])
    assert fig.xAxis[0].max_ == 2
    alone = Figure(series=[ignored])
    assert alone.xAxis[0].max_ == 100


def test_render_is_plain_json_with_fixed_head():
    data = np.array([[0.0, np.nan], [1.5, 2.0]])
    fig = Figure(series=[Points(data, name=np.str_("s"))], canvas_size=(800, 400))
    fig.set_title("T")
    fig.set_color_scale(map_min=np.float64(0), map_max=np.int64(3))
    fig.set_event(type_="click")
    fig.set_toolbox()
    out = fig.render()
    assert list(out)[:4] == ["chart_id", "canvas_size", "style", "event"]
    assert out["canvas_size"] == {"width": 800, "height": 400} and out["style"] == {}
    assert out["event"]["type_"] == "click"
    for key in ("title", "grid", "xAxis", "yAxis", "toolbox", "visualMap", "series"):
        assert key in out
    walk(out)
    assert json.loads(json.dumps(out)) == out
    assert "changed_name_key" not in json.dumps(out)
    assert out["series"][0]["data"] == [[0.0, None], [1.5, 2.0]]
    assert (out["visualMap"]["min"], out["visualMap"]["max"]) == (0, 3)
    assert out["toolbox"]["popup"] is True


def test_render_axes_carry_name_gap_and_location():
    out = Figure(series=[Points([[0, 1], [1, 2]])]).render()
    x, y = out["xAxis"][0], out["yAxis"][0]
    assert y["nameGap"] == "auto" and "nameLocation" in y
    assert "nameGap" in x and "dimension" not in x and "ignored" not in x


def test_render_does_not_share_series_data():
    data = [[0, 1], [1, 2]]
    fig = Figure(series=[Points(data)])
    out = fig.render()
    out["series"][0]["data"][0][0] = 99
    assert data[0][0] == 0 and fig.render()["series"][0]["data"][0][0] == 0


@pytest.mark.parametrize(
    "data",
    [np.array([[0.5, np.nan], [np.inf, -2.0]]), np.array([1, 2], dtype=np.uint64) << 63, np.array([[True, False]]),
     np.arange(3, dtype=np.int16)],
    ids=["float", "uint64", "bool", "int16"],
)
@pytest.mark.parametrize("collecting", [True, False])
def test_array_rows_equal_tolist_and_collector_state_kept(data, collecting):
    import gc

    fig = Figure(series=[Points(data, axis={})])
    if not collecting:
        gc.disable()
    try:
        rows = fig.render()["series"][0]["data"]
        assert gc.isenabled() is collecting
    finally:
        gc.enable()
    expected = np.where(np.isfinite(data), data, None).tolist() if data.dtype.kind == "f" else data.tolist()
    assert rows == expected and [type(v) for v in np.ravel(rows)] == [type(v) for v in np.ravel(expected)]


@pytest.mark.parametrize("data", [np.arange(6.0).reshape(3, 2), np.arange(4.0)], ids=["rows", "flat"])
def test_array_rows_are_left_to_no_collection(data):
    # Lists of numbers cannot form a cycle: the collector is not made to walk a million of them, and they
    # stay ordinary lists to edit.
    import gc

    rows = Figure(series=[Points(data, axis={})]).render()["series"][0]["data"]
    assert not gc.is_tracked(rows) and not any(gc.is_tracked(r) for r in rows)
    rows.append([9.0])
    rows[0] = 1.5
    gc.collect()
    assert rows[-1] == [9.0] and rows[0] == 1.5 and rows[1] == data[1].tolist()


def test_empty_figure_renders():
    out = Figure().render()
    assert out["series"] == [] and out["yAxis"] is None and out["visualMap"] is None and out["event"] is None


def test_attribute_changes_after_building_are_rendered():
    fig = Figure(series=[Points([[0, 1], [1, 2]])])
    fig.xAxis[0].show = False
    fig.yAxis[0].axisLine = {"show": False}
    out = fig.render()
    assert out["xAxis"][0]["show"] is False and out["yAxis"][0]["axisLine"] == {"show": False}
    fig.yAxis = []
    assert fig.render()["yAxis"] == []


def test_reference_lines_and_annotations():
    fig = Figure(series=[Points([[0, 1], [1, 2]])])
    fig.add_hline(1.5, line_type="dashed", color="red")
    fig.add_vline(np.float64(0.5))
    fig.add_annotation(text_list=["note"], left_list=["center"], top_list=["5%"], bottom_list=[], right_list=["auto"],
                       fontsize=12)
    out = fig.render()
    lines = out["series"][-1]
    assert out["series"][0]["type"] == "scatter"
    assert lines["markLine"]["data"] == [{"yAxis": 1.5, "lineStyle": {"type": "dashed", "color": "red", "width": 1}},
                                         {"xAxis": 0.5, "lineStyle": {"type": "solid", "color": "black", "width": 1}}]
    assert out["graphic"] == [{"type": "text", "left": "center", "top": "5%", "style": {"text": "note", "fontSize": 12}}]


def test_legend_title_lands_as_annotation():
    fig = Figure(series=[Points([[0, 1], [1, 2]], name="a")])
    fig.set_legend(title="Group", loc="center")
    out = fig.render()
    assert out["legend"]["top"] == "53%"
    assert out["graphic"][0]["style"]["text"] == "Group" and out["graphic"][0]["top"] == "50%"


def test_setters_look_up_option_functions_at_call_time(monkeypatch):
    calls = []
    monkeypatch.setattr(func, "title", lambda ax, **kw: calls.append(("title", ax, kw)))
    monkeypatch.setattr(func, "axis", lambda ax, dim, **kw: calls.append(("axis", dim, kw)))
    fig = Figure()
    fig.set_title("T", fontsize=15)
    fig.set_xaxis("X", lim=(0, 1))
    assert calls[0] == ("title", fig, {"text": "T", "fontsize": 15})
    assert calls[1] == ("axis", "x", {"lim": (0, 1), "axis_name": "X"})


def test_add_second_axes_and_components():
    heat = Figure(series=[Bars([["a", 1], ["b", 2]])])
    heat.set_color_scale(calculable=True)
    main = Figure()
    main.add(heat)
    assert main.xAxis[0].data == ["a", "b"] and main.color_scale is heat.color_scale
    main.set_color_scale(map_range=[0, 1])
    dots = Figure(series=[Points([[0, 0], [1, 1]])])
    main.add(dots, yaxis_idx=1, xaxis_idx=1)
    out = main.render()
    assert len(out["xAxis"]) == 2 and len(out["yAxis"]) == 2
    assert (out["series"][1]["xAxisIndex"], out["series"][1]["yAxisIndex"]) == (1, 1)
    assert out["visualMap"]["range"] == [0, 1] and out["visualMap"]["calculable"] is False
    assert not hasattr(dots.series[0], "xAxisIndex")


def test_figure3d_render_and_limits():
    s = Points([[0, 1, 2], [1, 3, 5]], kind="scatter3D",
               axis={"x": {"axis_type": "value", "lim": (0, 1)}, "y": {"axis_type": "value", "lim": (1, 3)},
                     "z": {"axis_type": "value", "lim": (2, 5)}})
    fig = Figure3D(series=[s], column_schema={"lim_x": (-10, 10), "lim_y": (0, 4), "lim_z": (0, 6)})
    fig.grid.boxWidth = 120
    fig.set_zaxis(axis_name="Z", lim=None)
    out = fig.render()
    assert "grid" not in out and "xAxis" not in out
    assert out["grid3D"]["boxWidth"] == 120 and "top" in out["grid3D"]
    assert (out["xAxis3D"][0]["min"], out["xAxis3D"][0]["max"]) == (-10, 10)
    assert out["zAxis3D"][0]["name"] == "Z" and out["zAxis3D"][0]["max"] == 6
    assert "nameGap" in out["yAxis3D"][0]
    walk(out)


def test_subplots_layout_axes_and_series():
    top = Figure(series=[Points([[0, 1], [1, 2]], name="main")])
    top.set_tooltip(precision=4)
    top.add_hline(1.0)
    bottom = Figure(series=[Bars([["a", 1], ["b", 2]])])
    bottom.set_color_scale(calculable=True)
    sp = SubPlots([top, bottom], subplots_grid=[10, 10], subplots_position=[[[0, 10], [0, 6]], [[2, 10], [6.5, 9]]])
    assert len(sp.grid) == 2
    g0, g1 = sp.grid
    # A position is [[left, right], [top, bottom]].
    assert float(g0["top"][:-1]) < float(g1["top"][:-1])
    assert g0["left"] != g1["left"] and g0["right"] == g1["right"]
    for j in range(len(sp.grid)):
        sp.grid[j]["left"] = "10%"
        sp.grid[j]["show"] = False
    sp.set_title("Both", fontsize=15)
    sp.set_legend()
    sp.set_yaxis(axis_name="Score", nameLocation="end", nameGap=5)
    out = sp.render()
    walk(out)
    assert [g["left"] for g in out["grid"]] == ["10%", "10%"]
    assert [a["gridIndex"] for a in out["xAxis"]] == [0, 1]
    assert out["yAxis"][0]["name"] == "Score" and out["yAxis"][0]["nameGap"] == 5
    kinds = [(s["type"], s["xAxisIndex"], s["yAxisIndex"]) for s in out["series"]]
    assert kinds == [("scatter", 0, 0), ("line", 0, 0), ("scatter", 1, 1)]
    assert out["visualMap"]["seriesIndex"] == [2]
    assert out["tooltip"]["precision"] == 4
    assert out["title"]["textStyle"]["fontSize"] == 15


@pytest.mark.parametrize("kwargs, exc", [(dict(subplots_grid=[0, 2]), ValueError),
                                         (dict(subplots_grid=[1, 2], subplots_position=[[[0, 1], [0, 1]]]), ValueError)])
def test_subplots_bad_layout(kwargs, exc):
    with pytest.raises(exc):
        SubPlots([Figure(), Figure()], **kwargs)


def test_show_hands_rendered_options_to_renderer(monkeypatch):
    fig = Figure(series=[Points([[0, 1], [1, 2]])])
    import lorimet.skorvi

    seen = []
    monkeypatch.setattr(lorimet.skorvi, "skorvi_plot", seen.append, raising=False)
    assert fig.show() is None
    assert seen[0]["chart_id"] == fig.chart_id and seen[0]["series"][0]["type"] == "scatter"


def test_auto_name_gap_kept_only_for_centred_names():
    fig = Figure(series=[Points([[0, 1], [1, 2]])])
    fig.set_yaxis(axis_name="Y", nameLocation="end")
    assert fig.render()["yAxis"][0]["nameGap"] == 15
    fig.set_yaxis(nameLocation="center")
    assert fig.render()["yAxis"][0]["nameGap"] == "auto"


def test_placeholder_figure_with_given_chart_id():
    out = Figure(chart_id="link-1", canvas_size=(300, 200)).render()
    assert out["chart_id"] == "link-1" and out["canvas_size"] == {"width": 300, "height": 200}
    assert Figure().chart_id != Figure().chart_id


@pytest.mark.parametrize("kwargs, expected", [({}, None), ({"type_": "brushselected", "event_id": "e1"}, "brushselected"),
                                              ({"event_id": "e1"}, None)])
def test_event_branch_for_the_chart_page(kwargs, expected):
    fig = Figure()
    fig.set_event(**kwargs)
    event = fig.render()["event"]
    if not kwargs:
        assert event is None
    else:
        assert event["type_"] == expected and event["event_id"] == "e1"


def test_self_containing_tree_raises_instead_of_crashing():
    loop = []
    loop.append(loop)
    fig = Figure(series=[Points([[0, 1], [1, 2]])])
    fig.graphic = loop
    with pytest.raises(RecursionError):
        fig.render()


def test_subplots_colour_scale_setter_refines_the_subplots_scale():
    bars = Figure(series=[Bars([["a", 1], ["b", 2]])])
    heat = Figure(series=[Points([[0, 1], [1, 2]])])
    heat.set_color_scale(map_min=-2, map_max=3)
    sp = SubPlots([bars, heat], subplots_grid=[10, 10], subplots_position=[[[1, 10], [7, 10]], [[1, 10], [0, 6]]])
    sp.set_color_scale(calculable=True)
    scale = sp.render()["visualMap"]
    assert (scale["min"], scale["max"], scale["calculable"]) == (-2, 3, True)
    assert scale["seriesIndex"] == [1]


@pytest.mark.parametrize("local, expected", [(0, 2), ([0, 1], [2, 3])])
def test_subplots_shift_a_subplots_own_series_index(local, expected):
    first = Figure(series=[Points([[0, 1], [1, 2]]), Points([[0, 2], [1, 3]])])
    second = Figure(series=[Points([[0, 1], [1, 2]]), Points([[0, 0], [1, 1]])])
    second.set_color_scale(map_min=0, map_max=1)
    second.color_scale.seriesIndex = local
    out = SubPlots([first, second]).render()
    assert out["visualMap"]["seriesIndex"] == expected


@pytest.mark.parametrize("main_series, idx, expected", [([], 1, 0), ([Points([[0, 0], [1, 1]])], 3, 1),
                                                       ([Points([[0, 0], [1, 1]])], 1, 1)])
def test_added_series_point_at_an_axis_that_exists(main_series, idx, expected):
    main = Figure(series=main_series)
    main.add(Figure(series=[Points([[0, 5], [1, 6]])]), yaxis_idx=idx, xaxis_idx=idx)
    out = main.render()
    added = out["series"][-1]
    assert (added.get("xAxisIndex", 0), added.get("yAxisIndex", 0)) == (expected, expected)
    assert len(out["xAxis"]) == len(out["yAxis"]) == expected + 1


class Styled(Bars):
    """Bars whose items carry their own colours, with an optional series style."""

    def __init__(self, colours, style=None, colour=None):
        super().__init__([{"value": [c, i + 1], "itemStyle": {"color": col}} for i, (c, col) in enumerate(zip("abc", colours))])
        self.style, self.colour = style, colour

    def get_params(self):
        out = super().get_params()
        if self.style is not None:
            out["itemStyle"] = self.style
        if self.colour is not None:
            out["color"] = self.colour
        return out

    def get_axis(self):
        return {"x": {"axis_type": "category", "data": list("abc")}, "y": {"axis_type": "value", "lim": (0, 3)}}


# The legend draws a series in its own colour: items of one colour give the series that colour.
@pytest.mark.parametrize("series, expected", [
    (Styled(["#1f77b4"] * 3), {"color": "#1f77b4"}),
    (Styled(["#ff7f0e"] * 3, style={"borderWidth": 1}), {"borderWidth": 1, "color": "#ff7f0e"}),
    (Styled(["#1f77b4", "#ff7f0e", "#1f77b4"]), None),  # several colours: left as drawn
    (Styled(["#1f77b4"] * 3, style={"color": "#000"}), {"color": "#000"}),  # the series' own colour stays
    (Styled(["#1f77b4"] * 3, colour="#000"), None),
])
def test_series_takes_the_one_colour_of_its_items(series, expected):
    for figure in (Figure(series=[series]), SubPlots([Figure(series=[series])])):
        branch = figure.render()["series"][0]
        assert branch.get("itemStyle") == expected
    assert series.style in (None, {"borderWidth": 1}, {"color": "#000"})  # the series' own settings unchanged
    assert series.get_params().get("itemStyle") == series.style


# Whole-number quantities (counts, set sizes) are ticked at whole numbers, on single figures and on subplots.
@pytest.mark.parametrize("make, x_interval, y_interval", [
    (lambda sk: sk.scatter_chart(np.linspace(0.01, 0.99, 40), np.tile([1.0, 2.0], 20)), None, 1),
    (lambda sk: sk.bar_chart(["a", "b", "c"], [1, 3, 2]), None, 1),
    (lambda sk: sk.bar_chart(["a", "b", "c"], [1, 3, 2], orient="horizontal"), 1, None),
    (lambda sk: sk.bar_chart(["a", "b", "c"], [1, 2.5, 2]), None, None),
    (lambda sk: sk.line_chart(np.arange(5), np.arange(5) * 0.5), 1, None),
    (lambda sk: sk.histplot(np.linspace(0, 1, 50), bins=5), None, 1),
    (lambda sk: sk.histplot(np.linspace(0, 1, 50), bins=5, stat="density"), None, None),
    (lambda sk: sk.box_chart(x=np.arange(20.0)), None, None),
    (lambda sk: SubPlots([sk.line_chart(np.linspace(0, 1, 5), np.linspace(0.2, 0.6, 5)), sk.bar_chart(["a", "b"], [500, 800])]),
     [None, None], [None, 1]),
])
def test_whole_number_values_get_whole_number_ticks(make, x_interval, y_interval):
    import lorimet.skorvi as sk

    out = make(sk).render()
    xs = [a.get("minInterval") for a in out["xAxis"]]
    ys = [a.get("minInterval") for a in out["yAxis"]]
    assert xs == (x_interval if isinstance(x_interval, list) else [x_interval])
    assert ys == (y_interval if isinstance(y_interval, list) else [y_interval])
