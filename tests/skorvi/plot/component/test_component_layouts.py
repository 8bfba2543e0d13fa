"""Classes whose attributes are not simply their arguments in order."""
import pytest

from lorimet.skorvi.plot.component import Animation, CanvasSize, ContinuousColorScale, PiecewiseColorScale
from lorimet.skorvi.plot.component import ZoomControlInside, ZoomControlSlider
from lorimet.skorvi.plot.component.axis import AreaStyle, LineStyle, NameTextStyle, ShadowStyle


@pytest.mark.parametrize(
    "kwargs, state, extra",
    [
        ({"animation": False}, {"duration": 300, "easing": "cubicOut"}, {"animation": False}),
        ({"duration": None, "easing": None}, {"duration": None, "easing": None}, {}),
        ({"duration": 500}, {"duration": 500, "easing": "cubicOut"}, {"animationDuration": 1000}),
    ],
)
def test_animation_state_animation(kwargs, state, extra):
    anim = Animation(**kwargs)
    got = anim.get_params()
    assert list(got)[-1] == "stateAnimation" and got["stateAnimation"] == state
    assert "duration" not in vars(anim) and "easing" not in vars(anim)
    assert {k: got[k] for k in extra} == extra


def test_animation_later_duration_is_top_level():
    anim = Animation(animationDelay=None)
    assert "animationDelay" not in anim.get_params()
    anim.duration = 10
    got = anim.get_params()
    assert got["duration"] == 10 and got["stateAnimation"]["duration"] == 300


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [((), {}, {"height": 600, "width": 800}), ((1000,), {}, {"height": 600, "width": 1000}),
     ((), {"width": None}, {"height": 600}), ((), {"width": "50%"}, {"height": 600, "width": "50%"})],
)
def test_canvas_size(args, kwargs, expected):
    got = CanvasSize(*args, **kwargs).get_params()
    assert list(got.items()) == list(expected.items())


def test_zoom_inside_disabled_and_removed_defaults():
    got = ZoomControlInside(disabled=False, end=None, throttle=None).get_params()
    assert list(got)[:2] == ["type", "disabled"] and got["disabled"] is False
    assert "end" not in got and "throttle" not in got


def test_zoom_slider_placements():
    keys = list(ZoomControlSlider(id_="z1", labelFormatterstring="{value}").get_params())
    assert keys.index("id") == keys.index("throttle") + 1 and keys[keys.index("id") + 1] == "show"
    assert keys.index("labelFormatter") == keys.index("labelPrecision") + 1 == keys.index("showDetail") - 1
    assert not {"id_", "type_", "labelFormatterstring", "changed_name_key"} & set(keys)
    with pytest.raises(TypeError):
        ZoomControlSlider(labelFormatter="x")
    with pytest.raises(TypeError):
        ZoomControlInside(id_="x")


def test_zoom_slider_hidden_vertical():
    got = ZoomControlSlider(orient="vertical", left="1%", show=False).get_params()
    keys = list(got)
    assert keys.index("orient") < keys.index("throttle") < keys.index("show")
    assert got["show"] is False
    assert keys.index("z") < keys.index("left") < keys.index("brushSelect")


def test_piecewise_placements():
    text, style = ["Score"], {"fontSize": 12}
    got = PiecewiseColorScale(min_=0, max_=1, text=text, textStyle=style, borderWidth=1).get_params()
    keys = list(got)
    assert keys[keys.index("bottom") + 1: keys.index("bottom") + 3] == ["min", "max"]
    assert keys.index("align") + 1 == keys.index("text") == keys.index("textGap") - 1
    assert keys.index("textStyle") == keys.index("borderWidth") + 1 == keys.index("borderColor") + 2
    assert got["text"] is text and got["textStyle"] is style
    got = PiecewiseColorScale(show=False, splitNumber=None, color=None).get_params()
    assert next(iter(got.items())) == ("show", False)
    assert "splitNumber" not in got and "color" not in got
    with pytest.raises(TypeError):
        PiecewiseColorScale(range_=[0, 1])


def test_continuous_optional_keys():
    got = ContinuousColorScale(inverse=None, text=None, show=False).get_params()
    assert "inverse" not in got and "text" not in got and got["show"] is False


def test_name_text_style_variants():
    base = NameTextStyle().get_params()
    assert list(NameTextStyle(fontSize=14).get_params().items())[4] == ("fontSize", 14)
    assert "fontSize" not in NameTextStyle(fontSize=None).get_params()
    keys = list(NameTextStyle(align="center").get_params())
    assert keys.index("align") == keys.index("fontSize") + 1 == keys.index("backgroundColor") - 1
    assert len(NameTextStyle(backgroundColor=None, ellipsis=None).get_params()) == len(base) - 2


def test_other_styles():
    got = LineStyle(type="dashed", opacity=0).get_params()
    assert list(got)[2] == "type" and got["type"] == "dashed" and list(got.items())[-1] == ("opacity", 0)
    with pytest.raises(TypeError):
        LineStyle(type_="dashed")
    assert AreaStyle(color="red").get_params() == {"color": "red"}
    assert ShadowStyle(color=None).get_params() == {}
