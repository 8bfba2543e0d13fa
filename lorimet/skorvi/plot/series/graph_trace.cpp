// The graph series: nodes at given positions joined by links, as a network chart draws them.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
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
        py::dict copy;
        for (auto item : py::reinterpret_borrow<py::dict>(link)) {
            std::string k = py::str(item.first);
            bool end = PyUnicode_Check(item.first.ptr()) && (k == "source" || k == "target");
            copy[item.first] = end && !PyUnicode_Check(item.second.ptr()) ? py::str(item.second) : py::reinterpret_borrow<py::object>(item.second);
        }
        out.append(copy);
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(graph_trace, m) {
    m.doc() = "Graph series.";
    py::object base = series_base();
    py::object none = py::none();
    std::vector<Opt> opts = leading_options(txt("graph"), none, {}, true) + std::vector<Opt>{
        {"layout", txt("none")},
        {"links", none},
        {"roam", none},
    };

    ClassBuilder cb(m, "GraphSeries", py::make_tuple(base),
                    "Graph series: ``data`` holds the node records, ``links`` the link records; with ``layout``\n"
                    "\"none\" the nodes stay at their \"x\" and \"y\".");
    series_init(cb, base, opts);
    cb.method(
        "get_params", {},
        [base](const Args& a) {
            py::object entry = base.attr("get_params")(a.self());
            if (PyDict_Check(entry.ptr()) && entry.contains("links")) entry["links"] = links_by_id(entry["links"]);
            return entry;
        },
        "Return the series entry; link ends are given as text, like the node ids.");
    cb.method("get_axis", {}, get_axis_hidden, "Axis information: a graph has no axes, neither is shown.");
    cb.finish();
}
