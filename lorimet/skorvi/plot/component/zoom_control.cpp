// The two kinds of dataZoom entry: zooming inside the plot area and a slider bar.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// The range options both kinds share, in their common order.
static void shared_range(Component& c) {
    // Adds 18 options. The slider's key order relies on that number and on their sequence, so a
    // change here must be carried over there. start and end are percentages of the axis, and
    // startValue and endValue are the same limits as axis values.
    c.opts({"disabled", "xAxisIndex", "yAxisIndex", "radiusAxisIndex", "angleAxisIndex"}, py::none())
        .opt("filterMode", "filter")
        .opt("start", py::none())
        .opt("end", 100)
        .opts({"startValue", "endValue", "minSpan", "minValueSpan", "maxSpan", "maxValueSpan", "orient", "zoomLock"},
              py::none())
        .opt("throttle", 100)
        .opt("rangeMode", py::none());
}

// Registers the two zoom components around the shared range options. The inside kind adds mouse
// behaviour, and the slider adds the look and the placement of its bar. The slider also sets an
// explicit key order.
PYBIND11_MODULE(zoom_control, m) {
    {
        Component c(m, "ZoomControlInside", "Zooming and panning inside the plot area (a dataZoom entry of type \"inside\").");
        c.opt("type_", "inside");
        shared_range(c);
        c.opt("zoomOnMouseWheel", true)
            .opt("moveOnMouseMove", true)
            .opt("moveOnMouseWheel", py::none())
            .opt("preventDefaultMouseMove", true);
        c.rename({{"type_", "type"}});
        c.finish();
    }
    {
        Component c(m, "ZoomControlSlider", "A zoom slider bar (a dataZoom entry of type \"slider\").");
        c.opt("id_", py::none()).opt("show", true).opt("type_", "slider");
        shared_range(c);
        c.opts({"backgroundColor", "dataBackground", "fillerColor"}, py::none())
            .opt("borderColor", "#ddd")
            .opt("handleIcon", py::none())
            .opt("handleSize", "100%")
            .opts({"handleStyle", "moveHandleIcon"}, py::none())
            .opt("moveHandleSize", 7)
            .opt("moveHandleStyle", py::none())
            .opt("labelPrecision", "auto")
            .opt("labelFormatterstring", py::none(), "labelFormatter")
            .opt("showDetail", true)
            .opt("showDataShadow", "auto")
            .opt("realtime", true)
            .opts({"textStyle", "zlevel"}, py::none())
            .opt("z", 2)
            .opts({"left", "top", "right", "bottom", "width", "height"}, py::none())
            .opt("brushSelect", true)
            .opt("brushStyle", py::none());
        // Starts with type, then the shared range, then id and show, although id_ and show are
        // declared first.
        std::vector<std::string> order = {"type", "disabled", "xAxisIndex", "yAxisIndex", "radiusAxisIndex", "angleAxisIndex",
                                          "filterMode", "start", "end", "startValue", "endValue", "minSpan", "minValueSpan",
                                          "maxSpan", "maxValueSpan", "orient", "zoomLock", "throttle", "rangeMode", "id",
                                          "show"};
        const auto& opts = c.options();
        // The first 21 options are the three declared before shared_range() plus its 18, and order
        // already names them; the rest follow as declared, from backgroundColor on. With one more
        // shared option and 21 left as it is, rangeMode would be listed twice and the new option
        // would be missing from the order.
        for (size_t i = 21; i < opts.size(); ++i) order.push_back(opts[i].attr);
        c.order(order);
        c.finish();
    }
}
