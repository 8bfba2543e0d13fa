"""Every option component built without arguments: its branch, key order and argument count."""
import inspect
import json

import pytest

from lorimet.skorvi.plot.component import Animation, Brush, CanvasSize, ContinuousColorScale, Legend
from lorimet.skorvi.plot.component import PiecewiseColorScale, Title, Toolbox, Tooltip, ZoomControlInside
from lorimet.skorvi.plot.component import ZoomControlSlider
from lorimet.skorvi.plot.component.axis import AreaStyle, LineStyle, NameTextStyle, ShadowStyle

AUTO4 = [("left", "auto"), ("top", "auto"), ("right", "auto"), ("bottom", "auto")]
COLORS = ["#bf444c", "#d88273", "#f6efa6"]

DEFAULTS = {
    Title: [
        ("show", True), ("text", ""), ("link", ""), ("target", "blank"), ("subtext", ""), ("sublink", ""),
        ("subtarget", "blank"), ("textAlign", "auto"), ("textVerticalAlign", "auto"), ("padding", 0),
        ("itemGap", 10), ("z", 2), *AUTO4, ("backgroundColor", "transparent"), ("borderColor", "#ccc"),
        ("changed_name_key", {"id_": "id"}),
    ],
    Legend: [
        ("show", True), ("type", "plain"), ("width", "auto"), ("height", "auto"), ("orient", "horizontal"),
        ("align", "auto"), ("itemWidth", 25), ("itemHeight", 14), ("symbolRotate", "inherit"),
        ("selectedMode", True), ("padding", 5), ("itemGap", 10), ("z", 2), *AUTO4, ("borderColor", "#ccc"),
        ("borderWidth", 1), ("inactiveColor", "#ccc"), ("inactiveBorderColor", "#ccc"),
        ("inactiveBorderWidth", "auto"), ("pageButtonItemGap", 5), ("pageButtonPosition", "end"),
        ("pageFormatter", "{current}/{total}"), ("pageIconColor", "#2f4554"), ("pageIconInactiveColor", "#aaa"),
        ("pageIconSize", 15), ("animationDurationUpdate", 800), ("selectorItemGap", 7), ("selectorButtonGap", 10),
    ],
    Tooltip: [
        ("show", True), ("trigger", "item"), ("showContent", True), ("triggerOn", "mousemove|click"),
        ("hideDelay", 100), ("enterable", True), ("renderMode", "html"), ("transitionDuration", 0.4),
        ("borderColor", "#333"), ("padding", 5), ("order", "seriesAsc"),
    ],
    Toolbox: [
        ("show", True), ("orient", "horizontal"), ("itemSize", 15), ("itemGap", 8), ("showTitle", True), ("z", 2),
        *AUTO4, ("width", "auto"), ("height", "auto"), ("popup", True), ("changed_name_key", {"id_": "id"}),
    ],
    Brush: [
        ("toolbox", ["rect", "polygon", "keep", "clear"]), ("seriesIndex", "all"), ("brushType", "rect"),
        ("brushMode", "single"), ("transformable", True), ("throttleType", "fixRate"), ("throttleDelay", 0),
        ("removeOnClick", True), ("z", 10000), ("changed_name_key", {"id_": "id"}),
    ],
    Animation: [
        ("animation", True), ("animationThreshold", 2000), ("animationDuration", 1000),
        ("animationEasing", "cubicOut"), ("animationDelay", 0), ("animationDurationUpdate", 300),
        ("animationEasingUpdate", "cubicOut"), ("animationDelayUpdate", 0),
        ("stateAnimation", {"duration": 300, "easing": "cubicOut"}),
    ],
    CanvasSize: [("height", 600), ("width", 800)],
    ZoomControlInside: [
        ("type", "inside"), ("filterMode", "filter"), ("end", 100), ("throttle", 100), ("zoomOnMouseWheel", True),
        ("moveOnMouseMove", True), ("preventDefaultMouseMove", True), ("changed_name_key", {"type_": "type"}),
    ],
    ZoomControlSlider: [
        ("type", "slider"), ("filterMode", "filter"), ("end", 100), ("throttle", 100), ("show", True),
        ("borderColor", "#ddd"), ("handleSize", "100%"), ("moveHandleSize", 7), ("labelPrecision", "auto"),
        ("showDetail", True), ("showDataShadow", "auto"), ("realtime", True), ("z", 2), ("brushSelect", True),
    ],
    PiecewiseColorScale: [
        ("show", True), ("type", "piecewise"), ("color", COLORS), *AUTO4, ("splitNumber", 5), ("itemWidth", 20),
        ("itemHeight", 14), ("align", "auto"), ("textGap", 10), ("hoverLink", True), ("z", 4), ("padding", 5),
        ("backgroundColor", "rgba(0,0,0,0)"), ("borderColor", "#ccc"), ("selectedMode", "multiple"),
        ("orient", "vertical"), ("itemGap", 10), ("itemSymbol", "roundRect"),
        ("changed_name_key", {"id_": "id", "type_": "type", "min_": "min", "max_": "max"}),
    ],
    ContinuousColorScale: [
        ("show", True), ("type", "continuous"), ("color", COLORS), *AUTO4, ("calculable", True), ("realtime", True),
        ("itemWidth", 20), ("itemHeight", 140), ("align", "auto"), ("textGap", 10), ("hoverLink", True), ("z", 4),
        ("padding", 0), ("backgroundColor", "rgba(0,0,0,0)"), ("borderColor", "#ccc"), ("indicatorSize", "50%"),
        ("orient", "vertical"),
        ("changed_name_key", {"id_": "id", "type_": "type", "min_": "min", "max_": "max", "range_": "range"}),
    ],
    NameTextStyle: [
        ("color", "black"), ("fontStyle", "normal"), ("fontWeight", "normal"), ("fontFamily", "sans-serif"),
        ("fontSize", 12), ("backgroundColor", ""), ("borderType", "solid"), ("shadowColor", "transparent"),
        ("textBorderType", "solid"), ("textShadowColor", "transparent"), ("overflow", "none"), ("ellipsis", "..."),
    ],
    LineStyle: [("color", "#333"), ("width", 1), ("type", "solid"), ("cap", "butt"), ("join", "bevel"), ("miterLimit", 10)],
    AreaStyle: [("color", ["rgba(250,250,250,0.3)", "rgba(200,200,200,0.3)"])],
    ShadowStyle: [("color", "rgba(150,150,150,0.3)")],
}

# Number of constructor arguments of each class.
ARITY = {
    Title: 29, Legend: 51, Tooltip: 24, Toolbox: 19, Brush: 17, Animation: 10, CanvasSize: 2, ZoomControlInside: 23,
    ZoomControlSlider: 47, PiecewiseColorScale: 41, ContinuousColorScale: 37, NameTextStyle: 31, LineStyle: 12,
    AreaStyle: 6, ShadowStyle: 6,
}


@pytest.mark.parametrize("cls", list(DEFAULTS), ids=lambda c: c.__name__)
def test_default_branch_exact_order_and_json(cls):
    got = cls().get_params()
    assert list(got.items()) == DEFAULTS[cls]
    # Types matter as well as values: 0.4 stays a float, integers stay integers, True stays a bool.
    assert [type(v) for v in got.values()] == [type(v) for _, v in DEFAULTS[cls]]
    assert json.loads(json.dumps(got)) == dict(DEFAULTS[cls])
    assert list(json.loads(json.dumps(got))) == [k for k, _ in DEFAULTS[cls]]


@pytest.mark.parametrize("cls", list(ARITY), ids=lambda c: c.__name__)
def test_argument_binding(cls):
    n = ARITY[cls]
    # Every argument may be given by position; all None leaves only the entries no argument controls.
    assert set(cls(*([None] * n)).get_params()) <= {"changed_name_key", "stateAnimation"}
    first = next(iter(inspect.signature(cls).parameters))
    for call, message in [
        (lambda: cls(*([None] * (n + 1))), "positional argument"),
        (lambda: cls(bogus=1), "unexpected keyword argument 'bogus'"),
        (lambda: cls(None, **{first: None}), f"multiple values for argument '{first}'"),
    ]:
        with pytest.raises(TypeError, match=message):
            call()
