// The chart legend component.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers the Legend component in three steps: the options with their defaults, the order of
// their keys, and finish(). Options of one kind share a default through opts(), such as "auto" for
// the position and size or None for the nested styles. The sequence in which the options are
// declared is separate from the key order, so changing one does not change the other.
PYBIND11_MODULE(legend, m) {
    Component c(m, "Legend", "Options of the chart legend; get_params() gives its branch of the chart options.");
    // The page options (buttons, icons, page text) apply only to a legend of type "scroll"; with
    // the default "plain" they have no visible effect. In pageFormatter the front end fills in
    // both placeholders, so the second of five pages reads "2/5".
    c.opt("show", true).opt("type_", "plain").opt("data", py::none())
        .opt("zlevel", py::none())
        .opt("z", 2)
        .opts({"left", "top", "right", "bottom", "width", "height"}, "auto")
        .opt("orient", "horizontal")
        .opt("align", "auto")
        .opt("padding", 5)
        .opt("itemGap", 10)
        .opt("itemWidth", 25)
        .opt("itemHeight", 14)
        .opts({"itemStyle", "lineStyle"}, py::none())
        .opt("symbolRotate", "inherit")
        .opt("formatter", py::none())
        .opt("selectedMode", true)
        .opt("inactiveColor", "#ccc")
        .opt("inactiveBorderColor", "#ccc")
        .opt("inactiveBorderWidth", "auto")
        .opts({"selected", "textStyle", "tooltip", "icon"}, py::none())
        .opt("borderColor", "#ccc")
        .opt("borderWidth", 1)
        .opts({"borderRadius", "shadowBlur", "shadowColor", "shadowOffsetX", "shadowOffsetY", "scrollDataIndex"}, py::none())
        .opt("pageButtonItemGap", 5)
        .opt("pageButtonGap", py::none())
        .opt("pageButtonPosition", "end")
        .opt("pageFormatter", "{current}/{total}")
        .opt("pageIcons", py::none())
        .opt("pageIconColor", "#2f4554")
        .opt("pageIconInactiveColor", "#aaa")
        .opt("pageIconSize", 15)
        .opt("pageTextStyle", py::none())
        .opt("animationDurationUpdate", 800)
        .opts({"emphasis", "selectorLabel"}, py::none())
        .opt("selectorItemGap", 7)
        .opt("selectorButtonGap", 10);
    // Names each declared option once, by its option key, in a sequence unlike the declaration's.
    // An option added above should be entered here too, or its place in the order is not defined.
    c.order({"show", "data", "type", "width", "height", "orient", "align", "itemWidth", "itemHeight", "itemStyle",
             "lineStyle", "symbolRotate", "formatter", "selectedMode", "padding", "itemGap", "zlevel", "z", "left", "top",
             "right", "bottom", "borderColor", "borderWidth", "borderRadius", "shadowBlur", "shadowColor", "shadowOffsetX",
             "shadowOffsetY", "inactiveColor", "inactiveBorderColor", "inactiveBorderWidth", "selected", "textStyle",
             "tooltip", "icon", "scrollDataIndex", "pageButtonItemGap", "pageButtonGap", "pageButtonPosition",
             "pageFormatter", "pageIcons", "pageIconColor", "pageIconInactiveColor", "pageIconSize", "pageTextStyle",
             "animationDurationUpdate", "emphasis", "selectorLabel", "selectorItemGap", "selectorButtonGap"});
    c.finish();
}
