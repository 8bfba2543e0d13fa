// The tree-diagram series: a hierarchy drawn as a tree, with hidden cartesian axes.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// A hidden grid and a tooltip that follows the mouse.
py::object property(const Args&) {
    // Both dicts are made anew on each call. Property keeps what it is given without copying, so a
    // figure that changes its grid or tooltip settings does not alter those of another call.
    py::dict grid, tooltip;
    grid["show"] = false;
    tooltip["triggerOn"] = "mousemove";
    // Only two components are passed; the other Property fields stay None and so propose nothing.
    return late("lorimet.skorvi.plot.series.property", "Property")(py::arg("grid") = grid, py::arg("tooltip") = tooltip);
}

}  // namespace

PYBIND11_MODULE(tree_trace, m) {
    // One Python string serves as the default of all four margins; strings are immutable, so
    // sharing it is harmless.
    py::object pct = txt("12%");
    // coordinateSystem defaults to "cartesian2d" although a tree has no use for axes, which is why
    // get_axis hides both and get_property hides the grid.
    define_kind(m, "Tree-diagram series.", {
        .name = "TreeTrace",
        .options = leading_options(txt("tree"), txt("cartesian2d")) +
                   std::vector<Opt>{{"left", pct}, {"top", pct}, {"right", pct}, {"bottom", pct}} +
                   nones({"width", "height", "center"}) +
                   std::vector<Opt>{{"zoom", num(1)}, {"layout", txt("orthogonal")}, {"orient", txt("LR")},
                                    {"symbol", txt("emptyCircle")}, {"symbolSize", num(7)}} +
                   nones({"symbolRotate", "symbolKeepAspect"}) +
                   std::vector<Opt>{{"symbolOffset", pair_list(0, 0)}, {"edgeShape", txt("curve")},
                                    {"edgeForkPosition", txt("50%")}, {"roam", py::none()},
                                    {"expandAndCollapse", py::bool_(true)}, {"initialTreeDepth", num(2)},
                                    {"leaves", py::none()}},
        .methods = {{"get_axis", get_axis_hidden, "Axis information: neither axis shown, neither with split lines."},
                    {"get_property", property, "Propose a hidden grid and a tooltip that follows the mouse."}},
        .doc = "Tree-diagram series: ``data`` holds the hierarchy in the chart library's tree form.",
    });
}
