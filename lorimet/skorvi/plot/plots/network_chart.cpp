// Network chart: a networkx graph as nodes at fixed positions and links between them.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// An edge's or node's weight, when its attributes have one, goes to rec["value"] and scales `size`
// into target[key]; without one, target[key] is `size` as given.
void weigh(py::object attrs, py::dict rec, py::dict target, const char* key, py::object size) {
    // The two dicts are separate arguments because an edge keeps its value on the link but its
    // width in a nested style, while a node keeps both on itself.
    if (contains(attrs.attr("keys")(), S("weight"))) {
        py::object w = attrs[S("weight")];
        rec["value"] = w;
        // The weight is a factor, not an absolute size: weight 2 with size 8 gives 16. Python does
        // the multiplication, so the result keeps whatever number type the operands produce.
        target[key] = w * size;
    } else {
        target[key] = size;
    }
}

// Walks the edges and then the nodes of the graph into plain dicts, which become the links and
// data of one series. The graph is only read; positions come from `layout`, weights from the
// attribute dicts.
py::object network_chart(const Args& a) {
    py::object G = a["G"], layout = a["layout"];
    py::object edge_size = a["edge_size"], node_size = a["node_size"];
    // circular_layout returns a dict from node to position. A layout passed by the caller is
    // looked up in the same way below, so it needs an entry for every node, with x first and y
    // second.
    if (layout.is_none()) layout = late("networkx", "circular_layout")(G, py::arg("scale") = 1);
    py::list links, nodes;
    py::object edges = G.attr("edges");
    for (auto e : edges) {
        py::dict rec, ls;
        rec["source"] = e[py::int_(0)];
        rec["target"] = e[py::int_(1)];
        // The width lands in the link's own line style, which takes precedence over the
        // series-wide style set further down.
        weigh(edges[e], rec, ls, "width", edge_size);
        rec["lineStyle"] = ls;
        links.append(rec);
    }
    py::object node_view = G.attr("nodes");
    for (auto v : node_view) {
        py::dict rec, lab;
        rec["id"] = py::str(v);
        rec["name"] = py::str(v);
        lab["show"] = "true";
        rec["label"] = lab;
        py::object p = layout[v];
        rec["x"] = p[py::int_(0)];
        rec["y"] = p[py::int_(1)];
        // The record is passed twice on purpose: `value` and `symbolSize` both belong on the node
        // itself.
        weigh(node_view[v], rec, rec, "symbolSize", node_size);
        nodes.append(rec);
    }
    using namespace pybind11::literals;
    // "{b}" is the chart library's placeholder for the name of a data item, so every node shows
    // its own name.
    py::dict label("position"_a = "right", "formatter"_a = "{b}");
    py::dict ls("color"_a = "source", "curveness"_a = 0.001);
    py::dict emph("focus"_a = "adjacency", "lineStyle"_a = py::dict("width"_a = 10));
    py::list s;
    // Layout "none" makes the chart use the x and y stored on each node instead of computing
    // positions itself.
    s.append(series("GraphSeries")(py::arg("name_") = "graph", py::arg("layout") = "none", py::arg("data") = nodes, py::arg("links") = links,
                                   py::arg("label") = label, py::arg("roam") = true, py::arg("lineStyle") = ls, py::arg("emphasis") = emph));
    return figure()(py::arg("series") = s);
}

}  // namespace

PYBIND11_MODULE(network_chart, m) {
    m.doc() = "The network chart: network_chart(G, ...) returns a Figure of one graph series.";
    def(m, "network_chart", {arg("G"), arg("layout", py::none()), arg("edge_size", 8, T::Int), arg("node_size", 50, T::Int)}, network_chart,
        "A networkx graph as a network chart (circular layout unless positions are given); weights scale nodes and edges.\n\n"
        "Returns\n-------\nFigure");
}
