"""Axes from keywords and from axis-info dictionaries: limits, carried-over settings, list form."""
import numpy as np
import pytest

from lorimet.skorvi.plot import func
from lorimet.skorvi.plot.component.axis import Axis


class Figure:
    def __init__(self):
        self.xAxis = None
        self.yAxis = None
        self.zAxis = None


@pytest.fixture
def fig():
    return Figure()


def first(fig, slot="xAxis"):
    return getattr(fig, slot)[0]


@pytest.mark.parametrize(
    "data, lo, hi",
    [
        ([-3, 1, 4], -3 * 1.2, 4 * 1.2),
        ([2, 5, 9], 2, 9 * 1.2),
        ([-5, -1], -5 * 1.2, -1),
        ([0, 0], 0.0, 0.0),
    ],
)
def test_value_axis_limits_from_data(fig, data, lo, hi):
    func.axis(fig, "x", axis_type="value", data=np.array(data))
    a = first(fig)
    assert isinstance(a, Axis)
    assert a.min_ == lo and a.max_ == hi
    assert a.data == data  # arrays become lists


def test_given_limits_and_category_axis(fig):
    func.axis(fig, "x", axis_type="value", data=[5, 50], lim=(0, 1))
    assert (first(fig).min_, first(fig).max_) == (0, 1)
    func.axis(fig, "y", axis_type="category", data=["a", "b"], lim=(0, 1))
    y = first(fig, "yAxis")
    assert y.min_ is None and y.max_ is None
    assert (y.axisLabel.showMinLabel, y.axisLabel.showMaxLabel) == (True, None)


def test_second_keyword_call_updates_and_keeps_type_and_limits(fig):
    func.axis(fig, "x", axis_type="value", data=[1, 2], axisLabel_rotate=45, axisLabel_width=80)
    a = first(fig)
    lims = (a.min_, a.max_)
    func.axis(fig, "x", data=[100, 200], axis_name="X")
    assert len(fig.xAxis) == 1 and first(fig) is a
    assert a.type_ == "value" and (a.min_, a.max_) == lims
    assert a.axisLabel.rotate == 45 and a.axisLabel.width == 80 and a.name_ == "X"


@pytest.mark.parametrize("dim, gap", [("y", "auto"), ("x", None), ("yAxis", None)])
def test_name_gap_default_only_for_y(fig, dim, gap):
    func.axis(fig, dim, axis_type="category")
    slot = {"y": "yAxis", "x": "xAxis", "yAxis": "yAxis"}[dim]
    assert getattr(first(fig, slot), "nameGap", None) == gap


def test_list_form_builds_and_appends(fig):
    base = {"splitNumber": None, "nameLocation": "center", "axisLabel_interval": None}
    func.axis(fig, "x", axis_list=[{"axis_type": "category", "data": ["a"], **base},
                                   {"axis_type": "value", "lim": (2, 3), **base}], ignored=True)
    a, b = fig.xAxis
    assert a.type_ == "category" and a.data == ["a"] and a.ignored is True
    assert (b.min_, b.max_) == (2, 3)
    with pytest.raises(KeyError):
        func.axis(fig, "y", axis_list=[{"axis_type": "value"}])


def test_list_form_second_axis_on_a_slot_with_one_axis(fig):
    """A slot with one axis gets a second one from the list form; limits come from its own data."""
    func.axis(fig, "y", axis_type="value", lim=(0, 1))
    base = {"splitNumber": None, "nameLocation": None, "axisLabel_interval": None}
    func.axis(fig, "y", axis_list=[{"axis_type": "value", **base}, {"axis_type": "value", "data": [1, 2], **base}])
    assert len(fig.yAxis) == 2
    assert (fig.yAxis[0].min_, fig.yAxis[0].max_) == (0, 1)
    assert (fig.yAxis[1].min_, fig.yAxis[1].max_) == (1, 2 * 1.2)


def test_negative_position_takes_limits_from_the_axis_it_names(fig):
    func._axis(fig, "xAxis", type_="value", lim=(0, 1))
    func._axis(fig, "xAxis", -1, type_="value", data=[10, 20])
    assert len(fig.xAxis) == 1 and (fig.xAxis[0].min_, fig.xAxis[0].max_) == (0, 1)


def test_position_is_compared_and_indexed_as_given(fig):
    func._axis(fig, "xAxis", type_="value", lim=(0, 1))
    func._axis(fig, "xAxis", 1.0, type_="value", lim=(2, 3))  # 1.0 is past the end: appended
    assert len(fig.xAxis) == 2
    with pytest.raises(TypeError, match="list indices"):
        func._axis(fig, "xAxis", 0.0, type_="value", lim=(0, 1))


def test_empty_slot_list_takes_nothing_over(fig):
    fig.xAxis = []
    func.axis(fig, "x", data=[1, 2])
    assert len(fig.xAxis) == 1 and fig.xAxis[0].max_ == 2 * 1.2


@pytest.mark.parametrize("call, exc, message", [
    (lambda f: func.axis(f, None, axis_type="category"), KeyError, r"^None$"),
    (lambda f: func.axis(f, 5, axis_type="value", data=[1]), KeyError, r"^5$"),
    (lambda f: func._axis(f, None, type_="category"), TypeError, "attribute name must be string"),
])
def test_slot_name_that_is_not_text_is_used_unchanged(fig, call, exc, message):
    before = dict(vars(fig))
    with pytest.raises(exc, match=message):
        call(fig)
    assert vars(fig) == before


def test_check_axis_param():
    d = {"axis_type": "value"}
    out = func.check_axis_param(d)
    assert out is d and len(d) == 14
    assert (d["show"], d["axisLabel_overflow"], d["splitLine_show"], d["dimension"]) == (True, "none", True, "2d")
    kept = func.check_axis_param({"lim": None})
    assert kept["lim"] is None and len(kept) == 13
    with pytest.raises(TypeError):
        func.check_axis_param({}, {})


def test_private_axis_and_failures(fig):
    func._axis(fig, "zAxis", 1, type_="value", lim=[1, 2], name_="Z")
    assert fig.zAxis[0].name_ == "Z" and (fig.zAxis[0].min_, fig.zAxis[0].max_) == (1, 2)
    with pytest.raises(IndexError):
        func._axis(fig, "zAxis", lim=[1])
    with pytest.raises(AttributeError):
        func._axis(fig, "zAxis", data=3)
    assert len(fig.zAxis) == 1
    bare = type("Bare", (), {})()
    with pytest.raises(KeyError):
        func.axis(bare, "x", data=[1])
    func.axis(bare, "x", axis_type="category", axisLabel_overflow="truncate", axisLabel_width=1, axisLabel_rotate=0,
              axisLabel_interval=0)
    assert bare.xAxis[0].type_ == "category"


def test_value_axis_limits_come_from_the_rounded_values(fig, monkeypatch):
    """The limits are taken from auto_round(data, 4), not from the raw data (non-whole values)."""
    calls = []

    def rounding(values, digits):
        calls.append((np.asarray(values).tolist(), digits))
        return np.array([-0.12, 2.72])

    monkeypatch.setattr(func, "auto_round", rounding)  # the name the module imported
    func.axis(fig, "x", axis_type="value", data=np.array([-0.123456, 2.718281]))
    a = first(fig)
    assert calls == [([-0.123456, 2.718281], 4)]
    assert a.min_ == pytest.approx(-0.12 * 1.2) and a.max_ == pytest.approx(2.72 * 1.2)
    assert type(a.min_) is float and type(a.max_) is float
