"""Figure option functions: create-or-update protocol, title, brush, legend, grid, toolbox, tooltip,
zoom, animation, event and colour scale."""
import pytest

from lorimet.skorvi.plot import config, func
from lorimet.skorvi.plot.component import Animation, Brush, ContinuousColorScale, Event, Grid, Grid3D, Legend
from lorimet.skorvi.plot.component import PiecewiseColorScale, Title, Toolbox, Tooltip, ZoomControlInside
from lorimet.skorvi.plot.component import ZoomControlSlider


class Figure:
    """A bare figure: the attributes the option functions read, and a record of annotations."""

    def __init__(self):
        for name in ("title", "brush", "legend", "grid", "toolbox", "color_scale", "tooltip", "animation", "event",
                     "xAxis", "yAxis", "zAxis"):
            setattr(self, name, None)
        self.dataZoom = []
        self.annotations = []

    def add_annotation(self, **kwargs):
        self.annotations.append(kwargs)


class Figure3D(Figure):
    pass


@pytest.fixture
def fig():
    return Figure()


# ---- title -----------------------------------------------------------------------------------------

def test_title_created_with_defaults(fig):
    assert func.title(fig) is None
    p = fig.title.get_params()
    assert isinstance(fig.title, Title)
    assert (p["show"], p["left"], p["top"], p["textAlign"]) == (True, "50%", "auto", "center")
    assert p["textStyle"] == {"fontSize": config.DEFAULT_TITLE_SIZE}
    assert p["text"] == ""  # the class default: no text was given


def test_title_updates_same_object_and_replaces_text_style(fig):
    func.title(fig, text="first")
    first, style = fig.title, fig.title.textStyle
    func.title(fig, text="second", color="red")
    assert fig.title is first
    assert fig.title.text == "second"
    assert fig.title.textStyle is not style
    assert fig.title.textStyle.get_params() == {"fontSize": config.DEFAULT_TITLE_SIZE, "color": "red"}


@pytest.mark.parametrize("second_left, expected", [("50%", "50%"), (None, "10%")])
def test_title_default_left_is_reapplied_but_none_keeps(fig, second_left, expected):
    func.title(fig, text="a", left="10%")
    func.title(fig, text="b", left=second_left)
    assert fig.title.left == expected


def test_title_list_form(fig):
    kw = dict(left=["10%", "60%"], top=["1%", "2%"], fontsize=[12, 14], color=["red", "blue"], textAlign=["left", "right"])
    func.title(fig, text=["a", "b"], **kw)
    first = fig.title
    assert [t.get_params()["text"] for t in first] == ["a", "b"]
    assert first[1].get_params()["textStyle"] == {"fontSize": 14, "color": "blue"}
    assert first[1].left == "60%" and first[1].textAlign == "right"
    func.title(fig, text=["c", "d"], **kw)
    assert fig.title is not first and fig.title[0].text == "c"
    # A short position list fails before anything is assigned.
    with pytest.raises(IndexError):
        func.title(fig, text=["x", "y"], **{**kw, "left": ["1%"]})
    assert fig.title[0].text == "c"
    func.title(fig, text=[])
    assert fig.title == []


def test_single_title_after_list_form_replaces_the_list(fig):
    func.title(fig, text=["a"], left=["1%"], top=["1%"], fontsize=[10], color=[None], textAlign=["left"])
    func.title(fig, text="one")
    assert isinstance(fig.title, Title) and fig.title.text == "one"


def test_empty_dict_counts_as_absent(fig):
    fig.title = {}
    func.title(fig, text="t")
    assert isinstance(fig.title, Title)


@pytest.mark.parametrize("name, count", [("title", 8), ("brush", 18), ("legend", 12), ("grid", 11), ("axis", 23)])
def test_too_many_positional_arguments(fig, name, count):
    with pytest.raises(TypeError, match="positional argument"):
        getattr(func, name)(*([fig] + [None] * count))


def test_missing_figure_raises_attribute_error():
    for f in (func.title, func.brush, func.toolbox, func.tooltip, func.animation, func.event, func.zoom_control):
        with pytest.raises(AttributeError):
            f()


# ---- brush -----------------------------------------------------------------------------------------

def test_brush_defaults_then_partial_update(fig):
    func.brush(fig)
    b = fig.brush
    assert isinstance(b, Brush)
    before = b.get_params()
    assert before["brushType"] == "rect" and before["z"] == 10000
    func.brush(fig)
    assert fig.brush is b and b.get_params() == before
    func.brush(fig, brushType="polygon", z=None)
    after = b.get_params()
    assert after["brushType"] == "polygon" and after["z"] == 10000
    func.brush(fig, id_="sel")
    assert b.id == "sel" and "id_" not in vars(b)


# ---- legend ----------------------------------------------------------------------------------------

def margin_of(side, title=None):
    from lorimet.skorvi.plot.utils import calculate_gridrelated_margin
    return calculate_gridrelated_margin(Figure(), side, title=title) if side in ("top", "bottom") else \
        calculate_gridrelated_margin(Figure(), side)


def test_legend_defaults(fig):
    assert func.legend(fig) is None
    p = fig.legend.get_params()
    assert isinstance(fig.legend, Legend)
    assert (p["top"], p["left"], p["right"], p["bottom"]) == (margin_of("top"), "1%", "auto", "auto")
    assert (p["show"], p["width"], p["height"], p["orient"], p["type"]) == (True, "auto", "auto", "horizontal", "plain")
    assert p["textStyle"] == {"overflow": "truncate"} and p["selected"] == {}
    assert "tooltip" not in p and "data" not in p and fig.annotations == []


@pytest.mark.parametrize(
    "loc, title, sides, note",
    [
        ("outer upper center", None, {"top": "1%", "left": "center"}, None),
        ("outer upper center", "T", {"top": "4%", "left": "center"}, (["1%"], [])),
        ("center", "T", {"top": "53%", "left": "center"}, (["50%"], [])),
        ("outer lower center", "T", {"bottom": "4%", "left": "center"}, ([], ["1%"])),
        ("outer right", None, {"top": "center", "right": "1%"}, None),
        ("Center", "T", {}, ([], [])),
        (" center", None, {}, None),
    ],
)
def test_legend_placement(fig, loc, title, sides, note):
    func.legend(fig, loc=loc, title=title)
    p = fig.legend.get_params()
    for side in ("top", "right", "bottom", "left"):
        assert p[side] == sides.get(side, "auto"), side
    if note is None:
        assert fig.annotations == []
    else:
        (a,) = fig.annotations
        assert (a["top_list"], a["bottom_list"]) == note
        assert a["text_list"] == [title] and a["left_list"] == [p["left"]] and a["right_list"] == [p["right"]]
        assert a["fontsize"] == 12


@pytest.mark.parametrize("pair", [("left", "center left"), ("outer left", "outer center left")])
def test_legend_location_aliases(pair):
    got = []
    for loc in pair:
        f = Figure()
        func.legend(f, loc=loc)
        got.append({k: f.legend.get_params()[k] for k in ("top", "right", "bottom", "left")})
    assert got[0] == got[1]


def test_legend_options_and_update(fig):
    func.legend(fig, text_width=80, tooltip_title="Model", unselected=("a", "b"))
    p = fig.legend.get_params()
    assert p["textStyle"] == {"overflow": "truncate", "width": 80}
    assert p["tooltip"] == {"formatter": "Model: {a}", "show": True}
    assert p["selected"] == {"a": False, "b": False}
    legend = fig.legend
    func.legend(fig, legend_type="scroll")
    assert fig.legend is legend and legend.get_params()["type"] == "scroll"
    assert "type_" not in vars(legend)


def test_legend_failures_leave_figure_unchanged(fig):
    with pytest.raises(TypeError):
        func.legend(fig, tooltip_title=3, title="T")
    assert fig.annotations == [] and fig.legend is None


# ---- grid ------------------------------------------------------------------------------------------

def test_grid_created_by_figure_class():
    f2, f3 = Figure(), Figure3D()
    func.grid(f2, viewControl={"distance": 100})
    func.grid(f3)
    assert isinstance(f2.grid, Grid) and f2.grid.get_params() == {"show": True, "containLabel": True}
    assert isinstance(f3.grid, Grid3D) and f3.grid.get_params() == {"show": True}
    func.grid(f2, viewControl={"distance": 100})
    assert f2.grid.viewControl == {"distance": 100}


def test_grid_empty_value_then_created(fig):
    func.grid(fig, show=None, containLabel=None)
    assert fig.grid == {}
    func.grid(fig, top="5%")
    assert fig.grid.get_params() == {"show": True, "top": "5%", "containLabel": True}


def subplot_grids(lefts, rights):
    return [{"left": l, "right": r, "top": "10%", "bottom": "10%"} for l, r in zip(lefts, rights)]


def test_grid_margin_rule_moves_outer_edge_only(fig):
    fig.grid = subplot_grids(["10%", "55%", "10.0%", "55%"], ["55%", "10%", "55%", "10%"])
    func.grid(fig, left="5%")
    assert [g["left"] for g in fig.grid] == ["5%", "55%", "5%", "55%"]
    assert all(g["show"] is True and g["containLabel"] is True for g in fig.grid)
    func.grid(fig, right="2%")
    assert [g["right"] for g in fig.grid] == ["55%", "2%", "55%", "2%"]


@pytest.mark.parametrize("side, given, expected", [
    ("top", ["10%", "10%", "55%", "55%"], ["4%", "4%", "55%", "55%"]),
    ("bottom", ["55%", "55%", "10%", "10%"], ["55%", "55%", "4%", "4%"]),
])
def test_grid_margin_rule_moves_outer_row_only(fig, side, given, expected):
    """2 x 2 subplots: only the outer row of the side moves, the inner edges stay."""
    grids = [{"left": l, "right": r, "top": "10%", "bottom": "10%"}
             for l, r in zip(["10%", "55%", "10%", "55%"], ["55%", "10%", "55%", "10%"])]
    other = "bottom" if side == "top" else "top"
    for g, v, w in zip(grids, given, reversed(given)):
        g[side], g[other] = v, w
    fig.grid = grids
    func.grid(fig, **{side: "4%"})
    assert [g[side] for g in fig.grid] == expected
    assert [g[other] for g in fig.grid] == list(reversed(given))


def test_grid_margins_no_tie_and_empty_list(fig):
    fig.grid = subplot_grids(["10%", "9.99%"], ["1%", "1%"])
    func.grid(fig, left="3%")
    assert [g["left"] for g in fig.grid] == ["10%", "3%"]
    fig.grid = []
    func.grid(fig, left="3%")
    assert fig.grid == []


@pytest.mark.parametrize("lefts", [["nan%", "5%"], ["5%", "nan%"]])
def test_grid_nan_margin_makes_no_subplot_the_outer_one(fig, lefts):
    fig.grid = subplot_grids(lefts, ["1%", "1%"])
    func.grid(fig, left="3%")
    assert [g["left"] for g in fig.grid] == lefts


def test_grid_numeric_margin_is_read_on_next_call(fig):
    fig.grid = subplot_grids(["10%", "50%"], ["50%", "10%"])
    func.grid(fig, left=4)
    func.grid(fig, left="6%")  # the number 4 is read as it stands
    assert [g["left"] for g in fig.grid] == ["6%", "50%"]


@pytest.mark.parametrize("bad, exc", [({"left": "x%", "right": "1%", "top": "1%", "bottom": "1%"}, ValueError),
                                      ({"left": "1%", "right": "1%", "top": "1%"}, KeyError),
                                      ({"left": None, "right": "1%", "top": "1%", "bottom": "1%"}, AttributeError),
                                      ({"left": ["1%"], "right": "1%", "top": "1%", "bottom": "1%"}, AttributeError)])
def test_grid_unreadable_margins_write_nothing(fig, bad, exc):
    good = {"left": "1%", "right": "1%", "top": "1%", "bottom": "1%"}
    fig.grid = [good, bad]
    with pytest.raises(exc):
        func.grid(fig, left="3%")
    assert good["left"] == "1%" and "show" not in good


# ---- toolbox, tooltip, zoom, animation, event ---------------------------------------------------

def test_toolbox_defaults_and_features(fig):
    func.toolbox(fig)
    p = fig.toolbox.get_params()
    assert isinstance(fig.toolbox, Toolbox)
    assert (p["show"], p["orient"], p["right"], p["top"], p["popup"]) == (True, "horizontal", "1%", "auto", True)
    assert p["feature"] == {"dataZoom": {}, "dataView": {"readOnly": "false"}, "saveAsImage": {}}
    fig.toolbox.top = "3%"
    func.toolbox(fig, top=None, tool_list=["magicType", "saveAsImage", "magicType"])
    assert fig.toolbox.top == "3%"
    assert fig.toolbox.feature == {"magicType": {"type": ["line", "bar", "stack"]}, "saveAsImage": {}}
    func.toolbox(fig, tool_list=[])
    assert fig.toolbox.feature == {}


def test_toolbox_default_list_is_shared_and_unchanged():
    default = func.toolbox.__signature__.parameters["tool_list"].default
    func.toolbox(Figure())
    assert default == ["dataZoom", "dataView", "saveAsImage"]
    assert func.toolbox.__signature__.parameters["tool_list"].default is default


def test_tooltip_axis_pointer_and_update(fig):
    func.tooltip(fig, type=None, formatter="{b}")
    assert isinstance(fig.tooltip, Tooltip)
    assert fig.tooltip.get_params()["axisPointer"] == {"changed_name_key": {"type_": "type"}}
    pointer = fig.tooltip.axisPointer
    func.tooltip(fig, precision=4)
    p = fig.tooltip.get_params()
    assert p["formatter"] == "{b}" and p["precision"] == 4 and p["axisPointer"]["type"] == "shadow"
    assert fig.tooltip.axisPointer is not pointer


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, [(ZoomControlInside, {"disabled": False}), (ZoomControlSlider, {"show": True}),
              (ZoomControlInside, {"disabled": True, "orient": "vertical"})]),
        (dict(show=False, horizontal_slider=False, vertical_inside=True, vertical_slider=True),
         [(ZoomControlInside, {"disabled": False}), (ZoomControlInside, {"disabled": False, "orient": "vertical"}),
          (ZoomControlSlider, {"show": False, "orient": "vertical", "left": "1%"})]),
    ],
)
def test_zoom_control_replaces_list(fig, kwargs, expected):
    old = fig.dataZoom
    func.zoom_control(fig, **kwargs)
    assert fig.dataZoom is not old and len(fig.dataZoom) == len(expected)
    for z, (cls, attrs) in zip(fig.dataZoom, expected):
        assert isinstance(z, cls)
        for k, v in attrs.items():
            assert getattr(z, k) == v
    assert "orient" not in fig.dataZoom[0].get_params()


def test_animation_and_event_empty_values(fig):
    func.animation(fig, animation=None)
    assert isinstance(fig.animation, Animation) and fig.animation.get_params() == Animation().get_params()
    anim = fig.animation
    func.animation(fig, animation=None)
    assert fig.animation is anim
    func.event(fig)
    assert isinstance(fig.event, Event)
    event = fig.event
    func.event(fig, type_="click", link_id="l1")
    assert fig.event is event
    key = event.changed_name_key["type_"]
    assert getattr(event, key) == "click" and "type_" not in vars(event) and event.link_id == "l1"


# ---- colour scale ----------------------------------------------------------------------------------

def test_color_scale_defaults(fig):
    func.color_scale(fig)
    s = fig.color_scale
    p = s.get_params()
    assert isinstance(s, ContinuousColorScale)
    assert p["color"] is config.DEFAULT_SQUENCIAL_PALETTE
    assert (p["show"], p["type"], p["calculable"], p["orient"]) == (True, "continuous", False, "vertical")
    assert all(p[k] == "auto" for k in ("left", "top", "right", "bottom"))
    assert p["textStyle"] == {"fontSize": 12, "width": 35, "overflow": "none", "ellipsis": ".."}
    assert "text" not in p


def test_color_scale_placement_and_title(fig):
    from lorimet.skorvi.plot.utils import calculate_gridrelated_margin
    func.color_scale(fig, top="auto", title="Score", left="auto", right="auto")
    p = fig.color_scale.get_params()
    assert p["text"] == ["Score"]
    assert p["top"] == calculate_gridrelated_margin(fig, "top", title="Score")
    assert (p["left"], p["right"]) == ("auto", "1%")
    other = Figure()
    func.color_scale(other, right="auto")
    assert other.color_scale.right == "auto"


def test_color_scale_kind_specific_keywords(fig):
    func.color_scale(fig, type="piecewise", splitNumber=5, range_=[0, 1], calculable=True)
    s = fig.color_scale
    assert isinstance(s, PiecewiseColorScale) and s.splitNumber == 5
    assert "range" not in s.get_params() and "calculable" not in vars(s)
    other = Figure()
    func.color_scale(other, type="continuous", splitNumber=5, color=None)
    assert "splitNumber" not in vars(other.color_scale)
    assert other.color_scale.color == ["#bf444c", "#d88273", "#f6efa6"]


def test_color_scale_update_maps_underscored_keys(fig):
    func.color_scale(fig, calculable=True)
    scale = fig.color_scale
    func.color_scale(fig, min_=0, max_=1)
    assert fig.color_scale is scale
    assert (scale.min, scale.max, scale.calculable) == (0, 1, False)
    assert "min_" not in vars(scale)


def test_module_namespace_names_are_used_at_call_time(fig, monkeypatch):
    assert func.Title is Title and func.np.__name__ == "numpy"
    made = []

    class Recorder(Title):
        def __init__(self, **kw):
            made.append(kw)
            super().__init__(**kw)

    monkeypatch.setattr(func, "Title", Recorder)
    func.title(fig, text="x")
    assert made and made[0]["text"] == "x"


def test_module_fails_to_load_when_a_package_it_imports_fails():
    import subprocess
    import sys
    code = ("import sys; sys.modules['lorimet.skorvi.plot.component'] = None\n"
            "import lorimet.skorvi.plot.func")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode != 0 and "ImportError" in r.stderr
