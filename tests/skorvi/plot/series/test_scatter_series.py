"""Scatter series: its entry, the axes its points need and the tooltip it proposes."""
import numpy as np
import pytest

from lorimet.skorvi.plot.series.scatter_trace import ScatterTrace


@pytest.fixture
def lim_calls(lim_recorder):
    """auto_lim answers with an iterator: any iterable of two is unpacked."""
    return lim_recorder(lambda: iter((-1, 99)))

def value(ignored=False):
    return {"axis_type": "value", "lim": (-1, 99), "ignored": ignored}


def cat(labels, ignored=False):
    return {"axis_type": "category", "data": labels, "ignored": ignored}


def test_defaults_and_entry():
    s = ScatterTrace(data=[[1, 2]], data_dict={"size": 2}, is_text=True, ignore_axis=True)
    p = s.get_params()
    assert p["type"] == "scatter" and p["symbol"] == "circle" and p["symbolSize"] == 10
    assert p["largeThreshold"] == 2000 and p["progressive"] == 400 and p["progressiveThreshold"] == 3000
    assert p["coordinateSystem"] == "cartesian2d" and p["symbolOffset"] == [0, 0]
    assert not {"data_dict", "is_text", "ignore_axis"} & set(p)
    assert list(vars(s))[-15:] == [
        "geoIndex", "calendarIndex", "coordinateSystem", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect",
        "symbolOffset", "large", "largeThreshold", "progressive", "progressiveThreshold", "data_dict", "is_text",
        "ignore_axis"]
    assert ScatterTrace().symbolOffset is ScatterTrace().symbolOffset


@pytest.mark.parametrize(
    "kw, x, y, calls",
    [
        (dict(data=[[1, 2.5], [3, 4.5]]), value(), value(), [([1, 3], {"round_num": 4}), ([2.5, 4.5], {"round_num": 4})]),
        (dict(data=[["b", 1], ["a", 2], ["b", 3]]), cat(["a", "b"]), value(), [([1, 2, 3], {"round_num": 4})]),
        (dict(data=[["a", 1], [3, 2]]), cat(["3", "a"]), value(), [([1, 2], {"round_num": 4})]),
        (dict(data=[[True, "y"], [False, "y"]]), value(), cat(["y"]), [([True, False], {"round_num": 4})]),
        (dict(data=[5, 7]), value(), value(), [([5], {"round_num": 4}), ([7], {"round_num": 4})]),
        (dict(data=[[5, 7]]), value(), value(), [([5], {"round_num": 4}), ([7], {"round_num": 4})]),
        (dict(data=[[1, 2, 30, "lab"], [3, 4, 10, "lab"]]), value(), value(), [([1, 3], {"round_num": 4}), ([2, 4], {"round_num": 4})]),
        (dict(data=[{"value": [1.5, 2.0]}, {"value": [9, 9]}], is_text=True), value(), value(),
         [([1.5], {"round_num": 4}), ([2.0], {"round_num": 4})]),
        (dict(data=[{"value": ["A", 3]}], is_text=True), cat(["A"]), cat(["3"]), []),
        (dict(data=[["a", "b"]], ignore_axis="yes"), cat(["a"], "yes"), cat(["b"], "yes"), []),
        (dict(data=np.array([[2, 0.5], [1, 0.25]]), ignore_axis=True), value(True), value(True),
         [([2.0, 1.0], {"round_num": 4}), ([0.5, 0.25], {"round_num": 4})]),
    ],
)
def test_axis(lim_calls, kw, x, y, calls):
    axis = ScatterTrace(**kw).get_axis()
    assert axis == {"x": x, "y": y}
    assert [list(e) for e in axis.values()] == [list(x), list(y)]
    assert lim_calls == calls


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int16, np.uint8, np.bool_])
def test_numeric_arrays_give_what_the_object_route_gives(lim_calls, dtype):
    arr = np.array([[3, 1], [1, 0], [2, 1]]).astype(dtype)
    ScatterTrace(data=arr).get_axis()
    table = np.array(arr, dtype=object)
    want = [np.array(table[:, c].tolist()) for c in (0, 1)]
    assert lim_calls == [(w.tolist(), {"round_num": 4}) for w in want]
    for (got, _), w in zip(lim_calls, want):
        assert [type(v) for v in got] == [type(v) for v in w.tolist()]


@pytest.mark.parametrize(
    "kw, error",
    [
        (dict(data=None), IndexError),
        (dict(data=[]), IndexError),
        (dict(data=[{"label": "x"}], is_text=True), KeyError),
        (dict(data=[], is_text=True), IndexError),
    ],
)
def test_data_that_forms_no_table_fails(lim_calls, kw, error):
    with pytest.raises(error):
        ScatterTrace(**kw).get_axis()


@pytest.mark.parametrize(
    "kw, x_column",
    [
        (dict(data=[[1], [2]]), [1, 2]),
        (dict(data=np.array([[1.5], [2.5]])), [1.5, 2.5]),
        (dict(data=[{"value": [7]}], is_text=True), [7]),
    ],
)
def test_x_limits_are_asked_before_a_missing_y_column_fails(lim_calls, kw, x_column):
    with pytest.raises(IndexError):
        ScatterTrace(**kw).get_axis()
    assert lim_calls == [(x_column, {"round_num": 4})]


def test_auto_lim_result_must_be_a_pair(monkeypatch):
    import lorimet.skorvi.plot.utils as utils

    monkeypatch.setattr(utils, "auto_lim", lambda values, **kw: [1])
    with pytest.raises(ValueError, match="not enough values to unpack"):
        ScatterTrace(data=[[1, 2]]).get_axis()


def test_property_is_a_fresh_item_tooltip():
    s = ScatterTrace()
    a, b = s.get_property(), s.get_property()
    assert a is not b and a.tooltip == {"trigger": "item", "type": "line"} and a.grid is None
