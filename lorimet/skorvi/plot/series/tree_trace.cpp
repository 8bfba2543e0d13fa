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
    py::list offset = pair_list(0, 0);  // one default list, made once
    std::vector<Opt> opts = leading_options(txt("tree"), txt("cartesian2d")) +
                            std::vector<Opt>{
                                {"left", txt("12%")},          {"top", txt("12%")},         {"right", txt("12%")},
                                {"bottom", txt("12%")},        {"width", none},           {"height", none},
                                {"center", none},            {"zoom", num(1)},            {"layout", txt("orthogonal")},
                                {"orient", txt("LR")},         {"symbol", txt("emptyCircle")}, {"symbolSize", num(7)},
                                {"symbolRotate", none},      {"symbolKeepAspect", none}, {"symbolOffset", offset},
                                {"edgeShape", txt("curve")},   {"edgeForkPosition", txt("50%")}, {"roam", none},
                                {"expandAndCollapse", py::bool_(true)}, {"initialTreeDepth", num(2)}, {"leaves", none},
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
