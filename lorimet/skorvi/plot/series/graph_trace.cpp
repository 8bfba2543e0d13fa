// The graph series: nodes at given positions joined by links, as a network chart draws them.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// The front end reads a numeric link end as a node's position in the node list, not as its id; the
// network chart keys its nodes by their text, so each end is emitted as text to find its node.
py::object links_by_id(py::handle links) {
    if (!PyList_Check(links.ptr()) && !PyTuple_Check(links.ptr())) return py::reinterpret_borrow<py::object>(links);
    py::list out;
    for (auto link : links) {
        if (!PyDict_Check(link.ptr())) {
            out.append(link);
            continue;
        }
        // Over an owned copy of the items: str() of a key or value may change the record.
        py::dict copy;
        for (auto pair : items_of(link)) {
            py::object k = pair[py::int_(0)], v = pair[py::int_(1)];
            std::string name = py::str(k);
            bool end = PyUnicode_Check(k.ptr()) && (name == "source" || name == "target");
            copy[k] = end && !PyUnicode_Check(v.ptr()) ? py::object(py::str(v)) : v;
        }
        out.append(copy);
    }
    return out;
}

// The base's entry with the link ends given as text.
py::object params(const Args& a) {
    py::object entry = series_base().attr("get_params")(a.self());
    if (PyDict_Check(entry.ptr()) && entry.contains("links")) entry["links"] = links_by_id(entry["links"]);
    return entry;
}

}  // namespace

PYBIND11_MODULE(graph_trace, m) {
    define_kind(m, "Graph series.", {
        .name = "GraphSeries",
        .options = leading_options(txt("graph"), py::none(), {}, true) +
                   std::vector<Opt>{{"layout", txt("none")}, {"links", py::none()}, {"roam", py::none()}},
        .methods = {{"get_params", params, "Return the series entry; link ends are given as text, like the node ids."},
                    {"get_axis", get_axis_hidden, "Axis information: a graph has no axes, neither is shown."}},
        .doc = "Graph series: ``data`` holds the node records, ``links`` the link records; with ``layout``\n"
               "\"none\" the nodes stay at their \"x\" and \"y\".",
    });
}
