// Small components the figure option functions build: text style, 2-D and 3-D grid, chart event.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers four small components whose options default to None, so they hold only what the caller
// sets. Each block limits its Component to one class, and finish() closes the declaration.
PYBIND11_MODULE(common, m) {
    {
        Component c(m, "TextStyle", "Text style of a chart component (font, colour, size of the text box).");
        c.opts({"color", "fontStyle", "fontWeight", "fontFamily", "fontSize", "lineHeight", "width", "height", "overflow",
                "ellipsis"},
               py::none());
        c.finish();
    }
    {
        Component c(m, "Grid", "Plot area of a 2-D chart.");
        c.opts({"show", "left", "top", "right", "bottom", "width", "height", "containLabel", "backgroundColor"}, py::none());
        c.finish();
    }
    {
        // The options of Grid without containLabel and with viewControl, which sets the camera of
        // the 3-D view.
        Component c(m, "Grid3D", "Plot area of a 3-D chart.");
        c.opts({"show", "left", "top", "right", "bottom", "width", "height", "backgroundColor", "viewControl"}, py::none());
        c.finish();
    }
    {
        Component c(m, "Event", "The chart event that the chart page routes back to the host.");
        c.opts({"type_", "plot_type", "link_id", "event_id", "task"}, py::none());
        // Only type_ changes its name; the other keys stay in snake case, unlike the camel-case
        // chart options.
        c.rename({{"type_", "type"}});
        c.finish();
    }
}
