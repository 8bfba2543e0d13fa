"""Bar series: its entry, the axes its table needs and the tooltip it proposes."""
import warnings

import numpy as np
import pytest

from lorimet.skorvi.plot.series.bar_trace import BarTrace


def test_defaults_reach_the_entry_and_settings_do_not():
    s = BarTrace(data=[[1, 2]], x_value=["a"], data_value=[[0, 1]])
    p = s.get_params()
    assert p["type"] == "bar" and p["data"] == [[1, 2]]
    for key, value in dict(barGap="30%", barCategoryGap="20%", largeThreshold=400, progressive=5000,
                           progressiveThreshold=3000, progressiveChunkMode="mod",
                           coordinateSystem="cartesian2d", z=2).items():
        assert p[key] == value
    assert not {"x_value", "data_value", "hist", "tooltip_type", "orient", "color"} & set(p)
    assert (s.orient, s.hist, s.tooltip_type) == (None, False, "axis")


def test_positional_order_and_attribute_order():
    s = BarTrace("bar", "i", "n", "#f00")
    assert (s.type_, s.id_, s.name_, s.color) == ("bar", "i", "n", "#f00")
    own = ["roundCap", "coordinateSystem", "realtimeSort", "showBackground", "backgroundStyle", "barWidth",
           "barMaxWidth", "barMinWidth", "barMinHeight", "barMinAngle", "barGap", "barCategoryGap", "large",
           "largeThreshold", "progressive", "progressiveThreshold", "progressiveChunkMode", "orient", "x_value",
           "tooltip_type", "hist", "data_value"]
    assert list(vars(s))[-22:] == own
    with pytest.raises(TypeError):
        BarTrace(*range(69))


@pytest.mark.parametrize(
    "kw, expected",
    [
        # float positions frame the bars: width = smallest non-zero gap, 10 % margin
        (dict(data=[[1.0, 3], [2.0, 4], [4.0, 5]]),
         {"y": {"axis_type": "value", "lim": (-1, 99)}, "x": {"axis_type": "value", "lim": (0.1, 4.9)}}),
        (dict(data=[[1.0, 3], [1.0, 4], [2.0, 5]], hist=True),
         {"y": {"axis_type": "value", "lim": (-1, 99)}, "x": {"axis_type": "value", "lim": (0.3, 2.7)}}),
        # a single position still renders, with a unit bar width
        (dict(data=[[5.0, 3]]), {"y": {"axis_type": "value", "lim": (-1, 99)}, "x": {"axis_type": "value", "lim": (4.4, 5.6)}}),
        (dict(data=[[5.0, 3], [5.0, 1]]), {"y": {"axis_type": "value", "lim": (-1, 99)}, "x": {"axis_type": "value", "lim": (4.4, 5.6)}}),
        (dict(data=[[1, 3], [2, 4]], x_value=["a", "b"]),
         {"y": {"axis_type": "value", "lim": (-1, 99)}, "x": {"axis_type": "category", "data": ["a", "b"]}}),
        (dict(data=[["a", 3], ["b", 4]], x_value=["a", "b"], hist=True),
         {"y": {"axis_type": "value", "lim": (-1, 99)}, "x": {"axis_type": "category", "data": ["a", "b"], "axisTick_align": True}}),
        (dict(data=[[1, 3]], x_value=["a"], stack="total"),
         {"y": {"axis_type": "value"}, "x": {"axis_type": "category", "data": ["a"]}}),
        (dict(data=[[1.0, 3]], orient="horizontal", x_value=["a"], hist=True),
         {"x": {"axis_type": "value", "lim": (-1, 99)}, "y": {"axis_type": "category", "data": ["a"]}}),
        (dict(data=[[1.0, 3]], orient="horizontal", x_value=["a"], stack="total"),
         {"x": {"axis_type": "value"}, "y": {"axis_type": "category", "data": ["a"]}}),
        (dict(data=None, data_value=np.array([[0.0, 1.0], [0.5, 2.0]])),
         {"y": {"axis_type": "value", "lim": (-1, 99)}, "x": {"axis_type": "value", "lim": (-0.35, 0.85)}}),
    ],
)
def test_axis(lim_calls, kw, expected):
    axis = BarTrace(**kw).get_axis()
    assert list(axis) == list(expected)
    for k in expected:
        assert list(axis[k]) == list(expected[k])
        if "lim" in expected[k]:
            assert axis[k]["lim"] == pytest.approx(expected[k]["lim"])
            assert type(axis[k]["lim"]) is tuple
        for key in ("axis_type", "data", "axisTick_align"):
            assert axis[k].get(key) == expected[k].get(key)


def frame_reference(pos):
    """Bars framed by hand: width = the smallest non-zero gap between sorted positions, half a bar
    beyond the outer positions, then a tenth of the span on each side."""
    p = sorted(pos)
    width = min(b - a for a, b in zip(p, p[1:]) if b != a)
    lower, upper = p[0] - width / 2, p[-1] + width / 2
    margin = 0.1 * (upper - lower)
    return lower - margin, upper + margin


@pytest.mark.parametrize("pos", [[0.0, 10.0, 10.5, 3.0], [5.0, 1.0, 2.0, 1.25], [3.0, 2.0, 2.0, 0.5]])
def test_bar_width_is_the_smallest_gap_of_unsorted_positions(lim_calls, pos):
    lim = BarTrace(data=[[p, 1.0] for p in pos]).get_axis()["x"]["lim"]
    assert lim == pytest.approx(frame_reference(pos))


def test_frame_limits_are_float64():
    lim = BarTrace(data=[[1.0, 3], [2.0, 4]]).get_axis()["x"]["lim"]
    assert all(type(v) is np.float64 for v in lim)


@pytest.mark.parametrize(
    "kw, call",
    [
        (dict(data=[[1, 3], [2, 4]]), ([3, 4], {"from_zero": True})),
        (dict(data=[[1, 3], [2, 4]], orient="horizontal"), ([3, 4], {})),
        # mixed rows become text throughout: the values reach auto_lim as text
        (dict(data=[["a", 3], ["b", 4]]), (["3", "4"], {"from_zero": True})),
        (dict(data="ignored", data_value=[[1, 7, 8]]), ([8], {"from_zero": True})),
    ],
)
def test_value_column_goes_to_auto_lim(lim_calls, kw, call):
    BarTrace(**kw).get_axis()
    assert lim_calls == [call]


def numpy_frame(pos):
    """The framing limits computed step by step with numpy, as the plain route does."""
    pos = np.array(pos, dtype=float)
    d = np.diff(np.sort(pos))
    width = d[d != 0].min() if (d != 0).any() else 1.0
    upper, lower = pos.max() + width / 2, pos.min() - width / 2
    span = upper - lower
    margin = 0.1 * (span if span != 0 else 0.1)
    return lower - margin, upper + margin


@pytest.mark.parametrize(
    "pos",
    [
        [1.0, np.nan],
        [1.0, 2.0, np.nan, 2.5],
        [1.0, np.inf],
        [np.inf, np.inf],
        [-np.inf, 1.0, 1.0],
        [1e308, -1e308],      # the gap overflows
        [1.7e308, 1.79e308],  # the edges overflow
    ],
)
def test_float_positions_out_of_finite_range_behave_like_numpy(lim_calls, pos):
    data = [[p, 1] for p in pos]
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        got = BarTrace(data=data).get_axis()["x"]["lim"]
    with warnings.catch_warnings(record=True) as expected:
        warnings.simplefilter("always")
        want = numpy_frame(pos)
    np.testing.assert_array_equal(np.array(got), np.array(want))
    assert sorted(str(w.message) for w in seen) == sorted(str(w.message) for w in expected)
    if expected:
        with np.errstate(all="raise"), pytest.raises(FloatingPointError):
            BarTrace(data=data).get_axis()


@pytest.mark.parametrize("data", [None, [{"value": 1}], [[1, 2], [3]]])
def test_table_that_is_not_two_dimensional_fails(lim_calls, data):
    with pytest.raises((IndexError, ValueError)):
        BarTrace(data=data).get_axis()


@pytest.mark.parametrize("lim, held", [((4.9, 7.1), (0.0, 7.1)), ((-7.1, -4.9), (-7.1, 0.0)), ((-1, 99), (-1, 99)),
                                       ((0, 3), (0, 3))])
def test_horizontal_value_axis_is_stretched_to_zero(lim_recorder, lim, held):
    """Whatever limits the data's range gives, horizontal bars keep 0 on their value axis, as vertical ones ask for."""
    lim_recorder(lambda: lim)
    got = BarTrace(data=[[5, "a"], [7, "b"]], orient="horizontal", x_value=["a", "b"]).get_axis()["x"]["lim"]
    assert type(got) is tuple and got == held


def test_auto_lim_result_must_be_a_pair(monkeypatch):
    import lorimet.skorvi.plot.utils as utils

    monkeypatch.setattr(utils, "auto_lim", lambda values, **kw: (1, 2, 3))
    with pytest.raises(ValueError, match="too many values to unpack"):
        BarTrace(data=[[1, 2]]).get_axis()


def test_property_is_a_fresh_cross_tooltip():
    s = BarTrace(tooltip={"x": 1}, tooltip_type="item")
    a, b = s.get_property(), s.get_property()
    assert a is not b
    assert a.tooltip == {"trigger": "item", "type": "cross"}
    assert a.grid is None and a.color_scale is None and a.title is None
