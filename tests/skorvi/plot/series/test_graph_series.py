"""Graph series: the network chart's keywords reach its entry; it shows no axes."""
import numpy as np
import pytest

from lorimet.skorvi.plot.series.graph_trace import GraphSeries


def test_network_keywords_reach_the_entry():
    nodes = [{"id": "1", "name": "1", "label": {"show": "true"}, "x": 1.0, "y": 0.0, "symbolSize": 50}]
    links = [{"source": 1, "target": 2, "lineStyle": {"width": 8}}]
    kw = dict(name_="graph", layout="none", data=nodes, links=links, label={"position": "right", "formatter": "{b}"},
              roam=True, lineStyle={"color": "source", "curveness": 0.001},
              emphasis={"focus": "adjacency", "lineStyle": {"width": 10}})
    p = GraphSeries(**kw).get_params()
    assert p["type"] == "graph" and p["name"] == "graph"
    for key in ("layout", "data", "label", "roam", "lineStyle", "emphasis"):
        assert p[key] is kw[key] or p[key] == kw[key]
    assert p["data"] is nodes and p["links"] == [{"source": "1", "target": "2", "lineStyle": {"width": 8}}]
    assert "coordinateSystem" not in p


# The front end takes a numeric link end for a position in the node list; the nodes are keyed by text.
@pytest.mark.parametrize(
    "ends, emitted",
    [
        ((1, 2), ("1", "2")),
        (("a", "b"), ("a", "b")),
        ((np.int64(3), 0.5), ("3", "0.5")),
        (((0, 1), True), ("(0, 1)", "True")),
    ],
)
def test_link_ends_are_emitted_as_node_ids(ends, emitted):
    links = [{"source": ends[0], "target": ends[1], "value": 0.5, "lineStyle": {"width": 4.0}}]
    s = GraphSeries(data=[], links=links)
    out = s.get_params()["links"]
    assert out == [{"source": emitted[0], "target": emitted[1], "value": 0.5, "lineStyle": {"width": 4.0}}]
    assert list(out[0]) == ["source", "target", "value", "lineStyle"]
    # the caller's records stay as given
    assert s.links is links and links[0]["source"] is ends[0]


def test_axes_are_hidden_and_fresh():
    s = GraphSeries()
    a = s.get_axis()
    assert a == {"x": {"splitLine_show": False, "show": False}, "y": {"splitLine_show": False, "show": False}}
    a["x"]["show"] = True
    assert s.get_axis()["x"]["show"] is False
