"""WordTrace: the word-cloud series."""
import inspect

import pytest

from lorimet.skorvi.plot.series.base import SeriesBase
from lorimet.skorvi.plot.series.word_trace import WordTrace

# The base's keywords in its order (checked against a hand list in test_base_series), colour aside:
# these kinds take their colour through itemStyle.
COMMON = [k for k in inspect.signature(SeriesBase).parameters if k != "color"]
OWN = ["shape", "left", "top", "right", "bottom", "width", "height", "keepAspect", "sizeRange",
       "rotationRange", "rotationStep", "gridSize", "drawOutOfBound", "shrinkToFit",
       "layoutAnimation", "textStyle"]
HIDDEN = {"splitLine_show": False, "show": False}


def test_default_entry():
    entry = WordTrace().get_params()
    # the plain series' entry (SeriesBase's defaults) with the kind's type and own options
    assert entry == {
        "type": "wordCloud", **SeriesBase().get_params(), "shape": "circle", "left": "12%", "top": "12%",
        "right": "12%", "bottom": "12%", "keepAspect": False, "sizeRange": [12, 60],
        "rotationRange": [-90, 90], "rotationStep": 45, "gridSize": 8, "drawOutOfBound": False,
        "shrinkToFit": False, "layoutAnimation": True,
    }
    assert not hasattr(WordTrace, "get_property")


def test_base_gets_the_common_keywords_once_then_own_options(base_calls):
    w = WordTrace(coordinateSystem="polar", shape="star", emphasis={"focus": "self"},
                  data=[{"name": "a", "value": 3}], tooltip={"show": True}, type_="cloud")
    assert len(base_calls) == 1
    args, kwargs = base_calls[0]
    assert args == () and [k for k, _ in kwargs] == COMMON
    kw = dict(kwargs)
    assert kw["type_"] == "cloud" and kw["emphasis"] == {"focus": "self"}
    assert kw["data"] == [{"name": "a", "value": 3}] and kw["tooltip"] == {"show": True}
    assert list(vars(w))[-len(OWN):] == OWN


def test_coordinate_system_is_discarded():
    w = WordTrace(coordinateSystem="polar")
    assert not hasattr(w, "coordinateSystem")
    assert "coordinateSystem" not in w.get_params()
    assert w.get_params() == WordTrace().get_params()


@pytest.mark.parametrize(
    "args, expected",
    [
        (("byData", "polar", 1), {"colorBy": "byData", "xAxisIndex": 1}),
        ((None,) * 40 + ("cloud", "i", "n"), {"type_": "cloud", "id_": "i", "name_": "n"}),
        ((None,) * 59 + ("em", [1], "tip"), {"emphasis": "em", "data": [1], "tooltip": "tip"}),
    ],
)
def test_positional_order(args, expected):
    w = WordTrace(*args)
    assert {k: getattr(w, k) for k in expected} == expected


def test_values_reach_the_entry_unchanged():
    data = [{"name": "x", "value": 1}, {"name": "y", "value": 2}]
    style = {"fontFamily": "serif"}
    entry = WordTrace(data=data, textStyle=style, name_="words", id_="w1", sizeRange=[5, 9]).get_params()
    assert entry["data"] is data and entry["textStyle"] is style
    assert (entry["name"], entry["id"], entry["sizeRange"]) == ("words", "w1", [5, 9])


def test_default_ranges_are_not_shared():
    first = WordTrace()
    first.sizeRange[1] = 99
    first.rotationRange.append(0)
    second = WordTrace()
    assert second.sizeRange == [12, 60] and second.rotationRange == [-90, 90]
    given = [1, 2]
    assert WordTrace(sizeRange=given).sizeRange is given


def test_axis_hides_both_axes_with_new_dicts():
    w = WordTrace(data=[{"name": "a", "value": 1}])
    a, b = w.get_axis(), w.get_axis()
    assert a == {"x": HIDDEN, "y": HIDDEN} and list(a) == ["x", "y"]
    a["x"]["show"] = True
    assert b["x"] is not a["x"] and w.get_axis() == {"x": HIDDEN, "y": HIDDEN}
