"""3-D surface series: its entry and the axes its points need."""
import numpy as np
import pytest

from lorimet.skorvi.plot.series.surface3d_trace import Surface3DTrace


VALUE = {"axis_type": "value", "lim": (-1, 99)}


def test_defaults_and_entry():
    s = Surface3DTrace(name_="surface", data=[[0, 0, 1]], silent=True)
    p = s.get_params()
    assert p["type"] == "surface" and p["name"] == "surface" and p["zlevel"] == -10 and p["silent"] is True
    assert p["coordinateSystem"] == "cartesian3D" and p["animationDurationUpdate"] == 500
    assert p["animationEasingUpdate"] == "cubicOut" and p["data"] == [[0, 0, 1]]
    assert s.wireframe is None and s.shading is None
    assert "color" not in p
    with pytest.raises(TypeError):
        Surface3DTrace(*range(21))
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        Surface3DTrace(color="red")


@pytest.mark.parametrize(
    "data, expected, calls",
    [
        ([[0, 0, 1.5], [0, 1, 2.0], [1, 0, 0.5]], {"x": VALUE, "y": VALUE, "z": VALUE}, [[0, 0, 1], [0, 1, 0], [1.5, 2.0, 0.5]]),
        ([["b", 1, 3], ["a", 2, 4], ["b", 3, 5]], {"x": {"axis_type": "category", "data": ["a", "b"]}, "y": VALUE, "z": VALUE},
         [[1, 2, 3], [3, 4, 5]]),
        ([[1, 2], [3, 4]], {"x": VALUE, "y": VALUE}, [[1, 3], [2, 4]]),
        ([["a", 1], [1, 2]], {"x": {"axis_type": "category", "data": ["1", "a"]}, "y": VALUE}, [[1, 2]]),
        ([[1, 2, 3, 4]], {"x": VALUE, "y": VALUE, "z": VALUE}, [[1], [2], [3]]),
        (np.array([[0.0, 1.0, 2.0], [1.0, 0.0, 3.0]]), {"x": VALUE, "y": VALUE, "z": VALUE}, [[0.0, 1.0], [1.0, 0.0], [2.0, 3.0]]),
    ],
)
def test_axis(lim_calls, data, expected, calls):
    axis = Surface3DTrace(data=data).get_axis()
    assert axis == expected and list(axis) == list(expected)
    assert lim_calls == [(c, {}) for c in calls]


@pytest.mark.parametrize("data", [None, [[1], [2]], [[1, 2], [3]]])
def test_data_that_is_no_table_fails(lim_calls, data):
    with pytest.raises(IndexError):
        Surface3DTrace(data=data).get_axis()
