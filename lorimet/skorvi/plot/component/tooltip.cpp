// The chart tooltip component.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers the Tooltip component: what triggers the box, how long it stays, how it is rendered
// and how it looks.
PYBIND11_MODULE(tooltip, m) {
    Component c(m, "Tooltip", "Options of the chart tooltip; get_params() gives its branch of the chart options.");
    // The time options differ in unit: hideDelay is in milliseconds, so 100 is a tenth of a
    // second, while transitionDuration is in seconds, so 0.4 is 400 ms.
    c.opt("show", true).opt("trigger", "item").opt("axisPointer", py::none())
        .opt("showContent", true)
        .opt("alwaysShowContent", py::none())
        .opt("triggerOn", "mousemove|click")
        .opt("showDelay", py::none())
        .opt("hideDelay", 100)
        .opt("enterable", true)
        .opt("renderMode", "html")
        .opts({"confine", "appendToBody", "className"}, py::none())
        .opt("transitionDuration", 0.4)
        .opts({"position", "formatter", "valueFormatter", "precision"}, py::none())
        .opt("borderColor", "#333")
        .opt("borderWidth", py::none())
        .opt("padding", 5)
        .opts({"textStyle", "extraCssText"}, py::none())
        .opt("order", "seriesAsc");
    c.finish();
}
