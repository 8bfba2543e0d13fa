"""The option component protocol shared by every class: storage, None filtering, nesting, renaming."""
import json

import pytest

from lorimet.skorvi.plot.component import Animation, Brush, CanvasSize, ContinuousColorScale, Legend
from lorimet.skorvi.plot.component import PiecewiseColorScale, TextStyle, Title, Toolbox, Tooltip
from lorimet.skorvi.plot.component import ZoomControlInside, ZoomControlSlider
from lorimet.skorvi.plot.component.axis import AreaStyle, AxisPointer, LineStyle, NameTextStyle, ShadowStyle

NESTING = [Title, Legend, Tooltip, Toolbox, Brush, Animation, CanvasSize, ZoomControlInside, ZoomControlSlider,
           PiecewiseColorScale, ContinuousColorScale]
STYLES = [NameTextStyle, LineStyle, AreaStyle, ShadowStyle]


class Nested:
    def __init__(self, branch):
        self.branch = branch

    def get_params(self):
        return self.branch


@pytest.mark.parametrize("cls", NESTING + STYLES, ids=lambda c: c.__name__)
def test_mutation_after_construction(cls):
    obj = cls()
    keys = list(obj.get_params())
    first = keys[0]
    setattr(obj, first, "changed")
    obj.extra = 7
    got = obj.get_params()
    assert list(got) == keys + ["extra"]  # reassigned keeps its place, new attribute comes last
    assert got[first] == "changed"
    setattr(obj, first, None)
    assert first not in obj.get_params()
    setattr(obj, first, 1)
    assert list(obj.get_params())[0] == first  # back at its old place
    assert obj.get_params() is not obj.get_params()


@pytest.mark.parametrize("cls", NESTING, ids=lambda c: c.__name__)
def test_nested_component_becomes_its_branch(cls):
    obj = cls()
    inner = Nested({"fontSize": 12})
    plain = {"fontSize": 14}
    listed = [inner]
    obj.textStyle, obj.other, obj.many = inner, plain, listed
    got = obj.get_params()
    assert got["textStyle"] is inner.branch
    assert got["other"] is plain  # same object, not a copy
    assert got["many"] is listed and got["many"][0] is inner  # only direct values are converted


@pytest.mark.parametrize("cls", STYLES, ids=lambda c: c.__name__)
def test_style_values_stay_unconverted(cls):
    inner = LineStyle()
    obj = cls(color=inner)
    assert obj.get_params()["color"] is inner


def test_falsy_values_are_kept_only_none_dropped():
    got = Title(show=False, padding=0, text="", zlevel=0, subtextStyle=[]).get_params()
    assert (got["show"], got["padding"], got["text"], got["zlevel"], got["subtextStyle"]) == (False, 0, "", 0, [])
    got = Toolbox(left=None, zlevel=0).get_params()
    assert "left" not in got and got["zlevel"] == 0
    assert Brush(toolbox=[]).get_params()["toolbox"] == []


@pytest.mark.parametrize(
    "make, first, key",
    [
        (lambda: Title(id_="t1"), ("id", "t1"), None),
        (lambda: Toolbox(id_="tb"), ("id", "tb"), None),
        (lambda: Brush(id_="b"), ("id", "b"), None),
        (lambda: Legend(type_="scroll"), ("show", True), ("type", "scroll")),
        (lambda: ZoomControlInside(type_="x"), ("type", "x"), None),
        (lambda: PiecewiseColorScale(min_=0, max_=1), ("show", True), ("min", 0)),
        (lambda: ContinuousColorScale(min_=0, max_=10, range_=[2, 8]), ("show", True), ("range", [2, 8])),
    ],
)
def test_underscored_arguments_emitted_without_underscore(make, first, key):
    got = make().get_params()
    assert next(iter(got.items())) == first
    if key:
        assert got[key[0]] == key[1]
    assert not [k for k in got if k.endswith("_")]
    assert json.dumps(got)


@pytest.mark.parametrize("cls", [Title, Toolbox, Brush, ZoomControlInside, PiecewiseColorScale, ContinuousColorScale])
def test_changed_name_key_is_fresh_and_last(cls):
    a, b = cls(), cls()
    assert a.changed_name_key == b.changed_name_key and a.changed_name_key is not b.changed_name_key
    assert list(vars(a))[-1] == "changed_name_key"
    a.changed_name_key["x_"] = "x"
    assert "x_" not in b.changed_name_key


@pytest.mark.parametrize("cls", [ContinuousColorScale] + STYLES, ids=lambda c: c.__name__)
def test_classes_without_docstrings(cls):
    assert cls.__doc__ is None and cls.get_params.__doc__ is None


@pytest.mark.parametrize("cls", [Legend, Tooltip, Animation, CanvasSize, ZoomControlSlider] + STYLES)
def test_classes_without_renaming(cls):
    assert not hasattr(cls(), "changed_name_key")


def test_values_are_stored_by_reference():
    data, selected = ["a", "b"], {"b": False}
    legend = Legend(data=data, selected=selected)
    assert legend.data is data and legend.selected is selected
    got = legend.get_params()
    assert list(got)[:3] == ["show", "data", "type"]
    assert got["data"] is data and got["selected"] is selected
    assert list(got).index("selected") == list(got).index("inactiveBorderWidth") + 1


def test_shared_default_lists():
    assert Brush().toolbox is Brush().toolbox
    assert PiecewiseColorScale().color is PiecewiseColorScale().color
    assert ContinuousColorScale().color is ContinuousColorScale().color
    assert PiecewiseColorScale().color is not ContinuousColorScale().color


def test_nested_failure_propagates_and_lookup_failure_counts_as_plain():
    class Broken:
        def get_params(self):
            raise ValueError("boom")

    class Shy:
        @property
        def get_params(self):
            raise RuntimeError("no")

    with pytest.raises(ValueError, match="boom"):
        Title(textStyle=Broken()).get_params()
    shy = Shy()
    assert Title(textStyle=shy).get_params()["textStyle"] is shy


def test_nested_resize_of_parent_fails_like_python():
    title = Title()

    class Meddler:
        def get_params(self):
            title.added = 1
            return {}

    title.textStyle = Meddler()
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        title.get_params()


def test_title_with_text_style_component():
    got = Title(textStyle=TextStyle(fontSize=18, color="red"), text="T").get_params()
    assert got["textStyle"] == {"color": "red", "fontSize": 18}
    assert json.dumps(got)


def test_tooltip_axis_pointer_third():
    got = Tooltip(axisPointer=AxisPointer(type_="shadow"), formatter="{b}", position="top").get_params()
    assert list(got)[2] == "axisPointer"
    assert got["axisPointer"] == {"type": "shadow", "changed_name_key": {"type_": "type"}}
    keys = list(got)
    assert keys.index("formatter") == keys.index("position") + 1 == keys.index("transitionDuration") + 2
    assert Tooltip(axisPointer={"type": "shadow"}).get_params()["axisPointer"] == {"type": "shadow"}


def test_component_nested_in_itself_fails_cleanly():
    title = Title()
    title.textStyle = title
    with pytest.raises(RecursionError):
        title.get_params()
