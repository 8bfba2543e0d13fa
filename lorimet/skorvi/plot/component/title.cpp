// The chart title component.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers the Title component, which covers a main text and a subtext along with the placement
// and the frame of the box around both. No key order is set here, unlike for the legend.
PYBIND11_MODULE(title, m) {
    Component c(m, "Title", "Options of the chart title; get_params() gives its branch of the chart options.");
    // the text and the subtext, each with its link, link target and style
    c.opt("id_", py::none()).opt("show", true);
    // The default target "blank" opens a link in a new window, so following it does not replace
    // the chart page.
    c.opt("text", "").opt("link", "").opt("target", "blank").opt("textStyle", py::none());
    c.opt("subtext", "").opt("sublink", "").opt("subtarget", "blank").opt("subtextStyle", py::none())
        .opt("textAlign", "auto")
        .opt("textVerticalAlign", "auto")
        .opt("triggerEvent", py::none())
        .opt("padding", 0)
        .opt("itemGap", 10)
        .opt("zlevel", py::none())
        .opt("z", 2)
        .opt("left", "auto")
        .opt("top", "auto")
        .opt("right", "auto")
        .opt("bottom", "auto")
        .opt("backgroundColor", "transparent")
        .opt("borderColor", "#ccc")
        .opts({"borderWidth", "borderRadius", "shadowBlur", "shadowColor", "shadowOffsetX", "shadowOffsetY"}, py::none());
    // The caller passes id_, and the option key is id.
    c.rename({{"id_", "id"}});
    c.finish();
}
