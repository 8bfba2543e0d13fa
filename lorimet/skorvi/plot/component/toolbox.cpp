// The chart toolbox component (the row of tool icons).
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers the Toolbox component, whose defaults give a horizontal row of icons with titles; the
// tools themselves come from feature, which defaults to None.
PYBIND11_MODULE(toolbox, m) {
    Component c(m, "Toolbox", "Options of the chart toolbox; `popup` is read by the page renderer.");
    c.opt("id_", py::none()).opt("show", true).opt("orient", "horizontal");
    c.opt("itemSize", 15).opt("itemGap", 8).opt("showTitle", true)
        .opts({"feature", "iconStyle", "emphasis", "zlevel"}, py::none())
        .opt("z", 2)
        .opts({"left", "top", "right", "bottom", "width", "height"}, "auto")
        .opt("tooltip", py::none())
        .opt("popup", true);
    // The only keyword here that differs from its option key.
    c.rename({{"id_", "id"}});
    c.finish();
}
