// The chart-level components (title, grid, tooltip, colour scale, ...) that one series proposes to
// the figure that shows it. A plain record: values are kept as given, not copied or checked.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

static const char* const kFields[] = {"title",   "grid",    "legend",   "yAxis", "xAxis",   "color_scale", "toolbox",    "tooltip",
                                      "brush",   "dataZoom", "event",   "graphic", "radar", "animation",   "canvas_size"};

PYBIND11_MODULE(property, m) {
    m.doc() = "Chart-level components proposed by a series.";
    ClassBuilder cb(m, "Property", py::tuple(),
                    "Chart-level components that a series proposes for its figure.\n\n"
                    "Parameters\n----------\n"
                    "title, grid, legend, yAxis, xAxis, color_scale, toolbox, tooltip, brush, dataZoom, event, graphic,\n"
                    "radar, animation, canvas_size : dict or None\n"
                    "    Settings of that one component, keyed like the figure's setter for it; None proposes nothing.");
    std::vector<Param> params;
    for (const char* f : kFields) params.push_back(arg_none(f));
    cb.action("__init__", params, [](const Args& a) {
        py::object self = a.self();
        for (const char* f : kFields) self.attr(f) = a[f];
    }, nullptr, Wording::Compiled);
    cb.finish();
}
