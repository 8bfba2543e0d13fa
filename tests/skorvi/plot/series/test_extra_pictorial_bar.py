"""PictorialBarTrace: the pictorial-bar series."""
import inspect

import pytest

from lorimet.skorvi.plot.series.base import SeriesBase
from lorimet.skorvi.plot.series.extra_traces import PictorialBarTrace

# The base's keywords in its order (checked against a hand list in test_base_series), colour aside:
# these kinds take their colour through itemStyle.
COMMON = [k for k in inspect.signature(SeriesBase).parameters if k != "color"]
OWN = ["hoverAnimation", "coordinateSystem", "layout", "symbolPosition", "symbolSize", "barGap"]
# positional order of the constructor
PARAMS = ["type_", "id_", "name_", "colorBy", "coordinateSystem", "xAxisIndex", "yAxisIndex",
          "polarIndex", "legendHoverLink", "stack", "stackStrategy", "cursor", "clip",
          "symbolPosition", "symbolSize", "barGap", "label", "labelLine", "labelLayout", "itemStyle",
          "lineStyle", "areaStyle", "emphasis", "blur", "select", "selectedMode", "sampling",
          "dimensions", "encode", "seriesLayoutBy", "datasetIndex", "dataGroupId", "data",
          "markPoint", "markLine", "markArea", "zlevel", "z", "silent", "animation",
          "animationThreshold", "animationDuration", "animationEasing", "animationDelay",
          "animationDurationUpdate", "animationEasingUpdate", "animationDelayUpdate",
          "universalTransition", "tooltip", "hoverAnimation", "layout"]


def test_default_entry():
    entry = PictorialBarTrace().get_params()
    # the plain series' entry (SeriesBase's defaults) with the kind's type and own options
    assert entry == {
        "type": "pictorialBar", **SeriesBase().get_params(), "hoverAnimation": True,
        "coordinateSystem": "cartesian2d", "symbolPosition": "end", "symbolSize": 8,
    }
    assert all(type(entry[k]) is int for k in ("z", "animationThreshold", "animationDuration",
                                               "animationDurationUpdate", "symbolSize"))
    assert not hasattr(PictorialBarTrace, "get_property")


def test_base_then_own_options(base_calls):
    p = PictorialBarTrace(*[f"v{i}" for i in range(51)])
    args, kwargs = base_calls[0]
    assert len(base_calls) == 1 and args == ()
    assert kwargs == [(k, f"v{PARAMS.index(k)}") for k in COMMON]
    assert list(vars(p))[-len(OWN):] == OWN
    assert {k: getattr(p, k) for k in OWN} == {k: f"v{PARAMS.index(k)}" for k in OWN}


def test_box_chart_call_reaches_the_entry():
    points = [[0, 5.5], [1, -2.0]]
    colour = {"color": "#123456"}
    p = PictorialBarTrace(name_="group a", type_="pictorialBar", data=points, symbolPosition="end",
                          symbolSize=8, barGap="-40%", itemStyle=colour)
    entry = p.get_params()
    assert entry["data"] is points and entry["itemStyle"] is colour
    assert (entry["name"], entry["barGap"], entry["type"]) == ("group a", "-40%", "pictorialBar")


def test_other_type_keeps_class():
    p = PictorialBarTrace(type_="bar")
    assert type(p) is PictorialBarTrace and p.get_params()["type"] == "bar"


def test_base_error_leaves_no_own_option(monkeypatch):
    def fail(self, **kwargs):
        raise RuntimeError("base refused")

    monkeypatch.setattr(SeriesBase, "__init__", fail)
    p = PictorialBarTrace.__new__(PictorialBarTrace)
    with pytest.raises(RuntimeError, match="base refused"):
        p.__init__()
    assert not any(hasattr(p, k) for k in OWN)


@pytest.mark.parametrize("data", [None, [[0, 1]], [["a", "b", "c"]]])
def test_axis_proposes_nothing(data):
    p = PictorialBarTrace(data=data)
    a = p.get_axis()
    assert a == {"y": {}, "x": {}} and list(a) == ["y", "x"]
    a["x"]["show"] = False
    assert p.get_axis() == {"y": {}, "x": {}}
