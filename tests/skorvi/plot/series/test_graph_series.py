"""Graph series: the network chart's keywords reach its entry; it shows no axes."""
from lorimet.skorvi.plot.series.graph_trace import GraphSeries


def test_network_keywords_reach_the_entry():
    nodes = [{"id": "1", "name": "1", "label": {"show": "true"}, "x": 1.0, "y": 0.0, "symbolSize": 50}]
    links = [{"source": 1, "target": 2, "lineStyle": {"width": 8}}]
    kw = dict(name_="graph", layout="none", data=nodes, links=links, label={"position": "right", "formatter": "{b}"},
              roam=True, lineStyle={"color": "source", "curveness": 0.001},
              emphasis={"focus": "adjacency", "lineStyle": {"width": 10}})
    p = GraphSeries(**kw).get_params()
    assert p["type"] == "graph" and p["name"] == "graph"
    for key in ("layout", "data", "links", "label", "roam", "lineStyle", "emphasis"):
        assert p[key] is kw[key] or p[key] == kw[key]
    assert p["data"] is nodes and p["links"] is links
    assert "coordinateSystem" not in p


def test_axes_are_hidden_and_fresh():
    s = GraphSeries()
    a = s.get_axis()
    assert a == {"x": {"splitLine_show": False, "show": False}, "y": {"splitLine_show": False, "show": False}}
    a["x"]["show"] = True
    assert s.get_axis()["x"]["show"] is False
