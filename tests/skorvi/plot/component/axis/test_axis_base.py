"""The axis component and its sub-options, as the axis functions use them."""
import json

import pytest

from lorimet.skorvi.plot.component.axis import (
    Axis,
    AxisLabel,
    AxisPointer,
    AxisTick,
    LineStyle,
    NameTextStyle,
    SplitArea,
    SplitLine,
)

RENAMES = {"type_": "type", "name_": "name", "min_": "min", "max_": "max"}


def test_axis_stores_option_keys_and_answers_underscored_names():
    axis = Axis(type_="value", name_="Score", min_=-3.6, max_=4.8, show=True, data=[1, 2])
    assert (axis.type_, axis.name_, axis.min_, axis.max_) == ("value", "Score", -3.6, 4.8)
    assert (axis.type, axis.name, axis.min, axis.max) == ("value", "Score", -3.6, 4.8)
    assert axis.changed_name_key == RENAMES
    got = axis.get_params()
    assert got == {"show": True, "data": [1, 2], "type": "value", "name": "Score", "min": -3.6, "max": 4.8,
                   "changed_name_key": RENAMES}
    assert Axis().min_ is None and Axis().type_ is None


def test_axis_renders_sub_options_as_branches():
    axis = Axis(
        type_="category",
        nameTextStyle=NameTextStyle(fontSize=None),
        axisLabel=AxisLabel(overflow="none", width=None, rotate=45, showMaxLabel=None, showMinLabel=True, interval=0),
        splitArea=SplitArea(show=False),
        splitLine=SplitLine(show=True, lineStyle=LineStyle()),
        axisTick=AxisTick(alignWithLabel="none"),
        dimension="2d",
        ignored=False,
    )
    got = axis.get_params()
    assert got["axisLabel"] == {"overflow": "none", "rotate": 45, "showMinLabel": True, "interval": 0}
    assert got["splitLine"]["lineStyle"]["type"] == "solid"
    assert got["splitArea"] == {"show": False} and got["axisTick"] == {"alignWithLabel": "none"}
    assert "fontSize" not in got["nameTextStyle"]
    assert json.dumps(got)
    # The label is read back through its instance dictionary.
    assert {k: vars(axis.axisLabel)[k] for k in ("overflow", "width", "rotate", "interval")} == {
        "overflow": "none", "width": None, "rotate": 45, "interval": 0}


def test_set_params_updates_in_place_under_option_keys():
    axis = Axis(show=True, type_="value", min_=0, max_=1)
    order = list(vars(axis))
    axis.set_params(min_=None, max_=5, show=False, splitNumber=3)
    assert list(vars(axis)) == order
    assert (axis.min_, axis.max, axis.show, axis.splitNumber) == (None, 5, False, 3)
    assert "min_" not in vars(axis) and "min" not in axis.get_params()
    with pytest.raises(TypeError, match="unexpected keyword argument 'lim'"):
        axis.set_params(show=True, lim=(0, 1))
    assert axis.show is False  # a refused call writes nothing
    axis.min_ = 2
    assert vars(axis)["min"] == 2


def test_axis_pointer_reports_type():
    got = AxisPointer(type_="shadow").get_params()
    assert got["type"] == "shadow" and "type_" not in got
    assert AxisPointer(type_=None).get_params() == {"changed_name_key": {"type_": "type"}}
