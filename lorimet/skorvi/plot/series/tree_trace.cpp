// The tree-diagram series: a hierarchy drawn as a tree, with hidden cartesian axes.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

PYBIND11_MODULE(tree_trace, m) {
    m.doc() = "Tree-diagram series.";
    py::object base = series_base();
    py::object none = py::none();
    auto S = [](const char* s) { return py::object(py::str(s)); };
    auto I = [](long v) { return py::object(py::int_(v)); };
    py::list offset;  // one default list, made once
    offset.append(0);
    offset.append(0);
    std::vector<Opt> opts = leading_options(S("tree"), S("cartesian2d")) +
                            std::vector<Opt>{
                                {"left", S("12%")},          {"top", S("12%")},         {"right", S("12%")},
                                {"bottom", S("12%")},        {"width", none},           {"height", none},
                                {"center", none},            {"zoom", I(1)},            {"layout", S("orthogonal")},
                                {"orient", S("LR")},         {"symbol", S("emptyCircle")}, {"symbolSize", I(7)},
                                {"symbolRotate", none},      {"symbolKeepAspect", none}, {"symbolOffset", offset},
                                {"edgeShape", S("curve")},   {"edgeForkPosition", S("50%")}, {"roam", none},
                                {"expandAndCollapse", py::bool_(true)}, {"initialTreeDepth", I(2)}, {"leaves", none},
                            };

    ClassBuilder cb(m, "TreeTrace", py::make_tuple(base),
                    "Tree-diagram series: ``data`` holds the hierarchy in the chart library's tree form.");
    series_init(cb, base, opts);
    cb.method("get_axis", {}, get_axis_hidden, "Axis information: neither axis shown, neither with split lines.");
    cb.method(
        "get_property", {},
        [](const Args&) {
            py::dict grid, tooltip;
            grid["show"] = false;
            tooltip["triggerOn"] = "mousemove";
            return late("lorimet.skorvi.plot.series.property", "Property")(py::arg("grid") = grid, py::arg("tooltip") = tooltip);
        },
        "Propose a hidden grid and a tooltip that follows the mouse.");
    cb.finish();
}
