"""Tree series: its entry, its hidden axes and the grid and tooltip it proposes."""
import pytest

from lorimet.skorvi.plot.series.tree_trace import TreeTrace

HIDDEN = {"splitLine_show": False, "show": False}


def test_defaults_and_entry():
    tree = {"name": "root", "children": [{"name": "leaf"}]}
    s = TreeTrace(name_="t", data=[tree], label={"position": "left"}, animationDuration=550)
    p = s.get_params()
    assert p["type"] == "tree" and p["name"] == "t" and p["data"] == [tree] and p["animationDuration"] == 550
    for key, value in dict(layout="orthogonal", orient="LR", edgeShape="curve", edgeForkPosition="50%",
                           expandAndCollapse=True, initialTreeDepth=2, symbolSize=7, symbol="emptyCircle",
                           zoom=1, left="12%", top="12%", right="12%", bottom="12%").items():
        assert p[key] == value
    assert list(vars(s))[-22:] == [
        "coordinateSystem", "left", "top", "right", "bottom", "width", "height", "center", "zoom", "layout", "orient",
        "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset", "edgeShape", "edgeForkPosition",
        "roam", "expandAndCollapse", "initialTreeDepth", "leaves"]


def test_has_no_color_argument():
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        TreeTrace(color="red")


@pytest.mark.parametrize("data", [None, [{"name": "root"}]])
def test_axes_are_hidden_and_fresh(data):
    s = TreeTrace(data=data)
    a = s.get_axis()
    assert a == {"x": HIDDEN, "y": HIDDEN} and list(a) == ["x", "y"]
    a["x"]["show"] = True
    assert s.get_axis()["x"] == HIDDEN


def test_property_proposes_hidden_grid_and_mouse_tooltip():
    p = TreeTrace().get_property()
    assert p.grid == {"show": False} and p.tooltip == {"triggerOn": "mousemove"}
    others = ["title", "legend", "yAxis", "xAxis", "color_scale", "toolbox", "brush", "dataZoom", "event",
              "graphic", "radar", "animation", "canvas_size"]
    assert all(getattr(p, k) is None for k in others)
    assert TreeTrace().get_property() is not p
