"""Line series: its entry, the axes its data need and the tooltip it proposes."""
import numpy as np
import pytest

from lorimet.skorvi.plot.series.line_trace import LineTrace


@pytest.fixture
def lim_calls(lim_recorder):
    """auto_lim answers with a list: any iterable of two is unpacked."""
    return lim_recorder(lambda: [-1, 99])

def test_defaults_and_entry():
    s = LineTrace(data=[[1, 2]], xlim=(0, 1), sorted_axis=True)
    p = s.get_params()
    assert p["type"] == "line" and p["animationEasing"] == "linear" and p["animationEasingUpdate"] == "cubicOut"
    assert p["symbol"] == "emptyCircle" and p["symbolSize"] == 4 and p["symbolOffset"] == [0, 0]
    assert p["showSymbol"] is True and p["showAllSymbol"] == "auto" and p["coordinateSystem"] == "cartesian2d"
    assert not {"xlim", "ylim", "sorted_axis", "tooltip_trigger", "step", "smooth", "color"} & set(p)
    assert s.symbolOffset is LineTrace().symbolOffset
    assert list(vars(s))[-18:] == [
        "symbol", "coordinateSystem", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset",
        "showSymbol", "showAllSymbol", "connectNulls", "triggerLineEvent", "step", "endLabel", "smooth",
        "smoothMonotone", "xlim", "ylim", "sorted_axis", "tooltip_trigger"]


def test_density_stack_can_rename_and_recolour():
    s = LineTrace(name_="a", xlim=(0, 1))
    s.name, s.color = "b", "#123"
    p = s.get_params()
    assert p["name"] == "b" and p["color"] == "#123"
    assert s.xlim == (0, 1)


@pytest.mark.parametrize(
    "data, kw, x, y",
    [
        ([["b", 1], ["a", 3], ["b", 2]], {},
         {"axis_type": "category", "data": ["b", "a"]},
         {"axis_type": "value", "data": [1, 3, 2], "lim": (-1, 99)}),
        ([["b", 1], ["a", 3], ["b", 2]], dict(sorted_axis=True),
         {"axis_type": "category", "data": ["a", "b"]},
         {"axis_type": "value", "data": [1, 3, 2], "lim": (-1, 99)}),
        ([["9", 1], ["10", 1], ["9", 1]], dict(sorted_axis=True), {"axis_type": "category", "data": ["10", "9"]}, None),
        ([["9", 1], ["10", 1], ["9", 1]], {}, {"axis_type": "category", "data": ["9", "10"]}, None),
        ([[1, 2], [3, 4]], dict(xlim=[0, 10]),
         {"axis_type": "value", "lim": (0, 10), "data": [1, 3]}, {"axis_type": "value", "data": [2, 4], "lim": (-1, 99)}),
        ([["a", 2], ["b", 4]], dict(xlim=[0, 10], ylim=(5, 6)),
         {"axis_type": "category", "data": ["a", "b"]}, {"axis_type": "value", "data": [2, 4], "lim": (5, 6)}),
        ([[1, 5], ["a", 6]], {}, {"axis_type": "category", "data": ["1", "a"]}, {"axis_type": "value", "data": [5, 6], "lim": (-1, 99)}),
        ([[True, 5, "extra"], [False, 6, "x"]], {},
         {"axis_type": "value", "lim": (-1, 99), "data": [True, False]}, {"axis_type": "value", "data": [5, 6], "lim": (-1, 99)}),
    ],
)
def test_axis(lim_calls, data, kw, x, y):
    axis = LineTrace(data=data, **kw).get_axis()
    assert list(axis) == ["x", "y"]
    for got, want in ((axis["x"], x), (axis["y"], y)):
        if want is not None:
            assert got == want and list(got) == list(want)
    assert type(axis["x"].get("lim", ())) is tuple


def test_auto_lim_only_for_value_axes_without_limits(lim_calls):
    LineTrace(data=[["a", 1.5], ["b", 2.5]]).get_axis()
    LineTrace(data=[[1, 2]], xlim=(0, 1), ylim=(0, 1)).get_axis()
    assert lim_calls == [([1.5, 2.5], {})]


def reference(data, sorted_axis=None):
    """The plain numpy route: object table, each column re-typed from its list."""
    import lorimet.skorvi.plot.utils as utils

    table = np.array(data, dtype=object)
    out = {}
    for key, c in (("x", 0), ("y", 1)):
        col = np.array(table[:, c].tolist())
        lo, hi = utils.auto_lim(col)
        out[key] = {"axis_type": "value", "lim": (lo, hi), "data": col.tolist()}
    return out


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int8, np.int32, np.uint16, np.uint64, np.bool_])
def test_numeric_arrays_give_what_the_object_route_gives(dtype):
    arr = np.array([[3, 1], [1, 0], [2, 1]]).astype(dtype)
    got = LineTrace(data=arr).get_axis()
    want = reference(arr)
    for k in "xy":
        assert got[k]["lim"] == want[k]["lim"]
        assert got[k]["data"] == want[k]["data"]
        assert [type(v) for v in got[k]["data"]] == [type(v) for v in want[k]["data"]]


@pytest.mark.parametrize(
    "arr",
    [
        np.array([[2**63 + 5, 1], [1, 2]], dtype=np.uint64),   # beyond int64: the object route's typing
        np.array([[1.5, np.nan], [np.inf, 2.0]]),
        np.asfortranarray(np.arange(6, dtype=np.float64).reshape(3, 2)),
        np.arange(12, dtype=np.int64).reshape(3, 4)[:, ::2],   # strided view
        np.array([[1, 2], [3, 4]], dtype=">i4"),
        np.array([[2**31 + 5, 1], [2**32 - 1, 2]], dtype=np.uint32),  # above int32: no sign flip
        np.array([[200, 1], [255, 2]], dtype=np.uint8),
        np.array([[-2**63, 1], [2**63 - 1, 2]], dtype=np.int64),
    ],
)
def test_unusual_numeric_arrays(lim_calls, arr):
    got = LineTrace(data=arr).get_axis()
    table = np.array(arr, dtype=object)
    for k, c in (("x", 0), ("y", 1)):
        want = np.array(table[:, c].tolist()).tolist()
        np.testing.assert_array_equal(np.array(got[k]["data"], dtype=float), np.array(want, dtype=float))


@pytest.mark.parametrize("data", [None, [1, 2], [], [[1, 2], [3]], np.array([[1.0], [2.0]]), np.zeros((2,))])
def test_malformed_data_fails_with_numpy_index_error(lim_calls, data):
    with pytest.raises(IndexError):
        LineTrace(data=data).get_axis()


def failing_after(n):
    yield from range(n)
    raise KeyError("drawn too far")


@pytest.mark.parametrize(
    "xlim, error, message",
    [
        ((1, 2, 3), ValueError, r"^too many values to unpack \(expected 2\)$"),
        (failing_after(3), ValueError, r"^too many values to unpack \(expected 2\)$"),
        ([1], ValueError, r"^not enough values to unpack \(expected 2, got 1\)$"),
        (5, TypeError, r"^cannot unpack non-iterable int object$"),
        (np.array(3), TypeError, r"^iteration over a 0-d array$"),
        (failing_after(1), KeyError, "drawn too far"),
    ],
)
def test_limits_unpack_as_the_interpreter_does(lim_calls, xlim, error, message):
    with pytest.raises(error, match=message):
        LineTrace(data=[[1, 2]], xlim=xlim).get_axis()


@pytest.mark.parametrize("xlim, lim", [("ab", ("a", "b")), (iter([0, 10]), (0, 10)), (np.array([0, 10]), (0, 10))])
def test_any_iterable_of_two_serves_as_limits(lim_calls, xlim, lim):
    assert LineTrace(data=[[1, 2]], xlim=xlim).get_axis()["x"]["lim"] == lim


def test_property_follows_tooltip_trigger():
    s = LineTrace()
    assert s.get_property().tooltip == {"trigger": "axis", "type": "line"}
    s.tooltip_trigger = "item"
    a, b = s.get_property(), s.get_property()
    assert a is not b and a.tooltip == {"trigger": "item", "type": "line"} and a.grid is None
