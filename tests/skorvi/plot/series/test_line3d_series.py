"""Line3DTrace: the three-dimensional line series."""
import numpy as np
import pytest

from lorimet.skorvi.plot.series.base import SeriesBase
from lorimet.skorvi.plot.series.line3d_trace import Line3DTrace

BASE_KEYWORDS = ["type_", "id_", "name_", "lineStyle", "data", "zlevel", "silent", "animation",
                 "animationDurationUpdate", "animationEasingUpdate"]
V = {"axis_type": "value", "data": None}
C = {"axis_type": "category", "data": None}


def test_default_entry_and_attributes():
    s = Line3DTrace()
    entry = s.get_params()
    assert {k: entry[k] for k in ("type", "coordinateSystem", "zlevel", "animation",
                                  "animationDurationUpdate", "animationEasingUpdate")} == {
        "type": "line3D", "coordinateSystem": "cartesian3D", "zlevel": -10, "animation": True,
        "animationDurationUpdate": 500, "animationEasingUpdate": "cubicOut"}
    assert s.grid3DIndex is None and s.lineStyle is None and s.silent is None
    assert not any(k in entry for k in ("grid3DIndex", "lineStyle", "silent", "data"))
    assert list(vars(s))[-2:] == ["grid3DIndex", "coordinateSystem"]
    assert not hasattr(Line3DTrace, "get_property")


def test_base_gets_exactly_ten_keywords(monkeypatch):
    calls = []
    real = SeriesBase.__init__

    def spy(self, *args, **kwargs):
        calls.append((args, list(kwargs)))
        real(self, *args, **kwargs)

    monkeypatch.setattr(SeriesBase, "__init__", spy)
    s = Line3DTrace(*[f"v{i}" for i in range(12)])
    assert calls == [((), BASE_KEYWORDS)]
    assert (s.type_, s.coordinateSystem, s.grid3DIndex, s.data) == ("v0", "v3", "v4", "v6")
    assert s.get_params()["coordinateSystem"] == "v3"


@pytest.mark.parametrize(
    "data, expected",
    [
        ([[1, 2, 3], [4, 5, 6]], {"x": V, "y": V, "z": V}),
        ([["a", 1, 2], ["b", 3, 4]], {"x": C, "y": V, "z": V}),
        ([[1.5, "p", True], [2.5, "q", False]], {"x": V, "y": C, "z": V}),
        ([[1, 2], [3, 4]], {"x": V, "y": V}),
        ([[1, 2, 3, 4], [5, 6, 7, 8]], {"x": V, "y": V}),
        ([["a", 1, 2], [1, 3, 4]], {"x": C, "y": V, "z": V}),  # a mixed column is text
        ([[None, 1, 2], [1, 3, 4]], {"x": V, "y": V, "z": V}),
        (np.array([[0.0, 1.0, 2.0]]), {"x": V, "y": V, "z": V}),
        ([(1, 2, "z")], {"x": V, "y": V, "z": C}),
    ],
)
def test_axis(data, expected):
    a = Line3DTrace(data=data).get_axis()
    assert a == expected and list(a) == list(expected)


def test_axis_is_new_each_call():
    s = Line3DTrace(data=[[1, 2, 3]])
    a = s.get_axis()
    a["x"]["data"] = [1]
    assert s.get_axis()["x"] == V


@pytest.mark.parametrize("data", [None, [], [[1, 2, 3], [4, 5]], [[1], [2]], [1, 2, 3]])
def test_axis_of_unusable_data_fails(data):
    with pytest.raises(IndexError):
        Line3DTrace(data=data).get_axis()
