"""3-D scatter series: its entry and the up to three axes its points need."""
import numpy as np
import pytest

from lorimet.skorvi.plot.series.scatter3d_trace import Scatter3DTrace


VALUE = {"axis_type": "value", "lim": (-1, 99)}


def test_defaults_and_entry():
    s = Scatter3DTrace(data=[[1, 2, 3]], color="#abc")
    p = s.get_params()
    assert p["type"] == "scatter3D" and p["blendMode"] == "source-over" and p["color"] == "#abc"
    assert "coordinateSystem" not in p and s.coordinateSystem is None
    assert not hasattr(s, "get_property") and not hasattr(s, "is_text")
    assert list(vars(s))[-14:] == [
        "grid3DIndex", "geo3DIndex", "globeIndex", "blendMode", "coordinateSystem", "symbol", "symbolSize",
        "symbolRotate", "symbolKeepAspect", "symbolOffset", "large", "largeThreshold", "progressive",
        "progressiveThreshold"]


@pytest.mark.parametrize(
    "data, expected, n_calls",
    [
        ([[1, 2, 3], [4, 5, 6]], {"x": VALUE, "y": VALUE, "z": VALUE}, 3),
        ([[1, 2], [4, 5]], {"x": VALUE, "y": VALUE}, 2),
        ([[1, 2, 3, "a"], [4, 5, 6, "b"]], {"x": VALUE, "y": VALUE, "z": VALUE}, 3),
        ([["b", 2, 3], ["a", 5, 6], ["b", 1, 1]], {"x": {"axis_type": "category", "data": ["a", "b"]}, "y": VALUE, "z": VALUE}, 2),
        ([["a", 2, 3], [1, 5, 6]], {"x": {"axis_type": "category", "data": ["1", "a"]}, "y": VALUE, "z": VALUE}, 2),
        ([[1, 2, 3]], {"x": VALUE, "y": VALUE, "z": VALUE}, 3),
        (np.arange(12, dtype=np.float32).reshape(3, 4), {"x": VALUE, "y": VALUE, "z": VALUE}, 3),
    ],
)
def test_axis(lim_calls, data, expected, n_calls):
    axis = Scatter3DTrace(data=data).get_axis()
    assert axis == expected and list(axis) == list(expected)
    assert len(lim_calls) == n_calls
    assert all(kw == {"round_num": 4} for _, kw in lim_calls)


def test_native_columns_match_the_object_route(lim_calls):
    arr = np.array([[1, 2, 3], [4, 5, 6]], dtype=np.int32)
    Scatter3DTrace(data=arr).get_axis()
    got = [v for v, _ in lim_calls]
    lim_calls.clear()
    Scatter3DTrace(data=arr.tolist()).get_axis()
    assert got == [v for v, _ in lim_calls] == [[1, 4], [2, 5], [3, 6]]


@pytest.mark.parametrize("data", [None, [], [1, 2, 3], np.array([1.0, 2.0, 3.0])])
def test_data_that_is_no_table_fails(lim_calls, data):
    with pytest.raises(IndexError):
        Scatter3DTrace(data=data).get_axis()
