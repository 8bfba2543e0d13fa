// The chart brush component (area selection).
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(brush, m) {
    Component c(m, "Brush", "Options of the chart brush (area selection).");
    // One default button list, shared by every brush built without `toolbox`; nothing modifies it.
    c.opt("id_", py::none())
        .opt("toolbox", str_list({"rect", "polygon", "keep", "clear"}))
        .opt("brushLink", py::none())
        .opt("seriesIndex", "all")
        .opts({"geoIndex", "xAxisIndex", "yAxisIndex"}, py::none())
        .opt("brushType", "rect")
        .opt("brushMode", "single")
        .opt("transformable", true)
        .opt("brushStyle", py::none())
        .opt("throttleType", "fixRate")
        .opt("throttleDelay", 0)
        .opt("removeOnClick", true)
        .opts({"inBrush", "outOfBrush"}, py::none())
        .opt("z", 10000);
    c.rename({{"id_", "id"}});
    c.finish();
}
