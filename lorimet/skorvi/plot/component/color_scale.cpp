// The two kinds of visualMap: a continuous colour bar and a piecewise legend of colour bands.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The run of options both kinds list alike: direction, precision, item size, alignment and end texts.
void item_and_text_options(Component& c, int item_height) {
    // Only the item height differs between the two kinds, so it is the parameter. The options are
    // added at the point of the call, which therefore fixes their place in the declaration order
    // that the continuous scale builds its key order from.
    c.opts({"inverse", "precision"}, py::none())
        .opt("itemWidth", 20)
        .opt("itemHeight", item_height)
        .opt("align", "auto")
        .opt("text", py::none())
        .opt("textGap", 10);
}

}  // namespace

// Registers both colour scales in the same steps: declare the options around the shared run, set
// the order of the keys, map the underscored keywords to those keys, finish. The piecewise order
// is written out in full, while the continuous one is derived from the declared options.
PYBIND11_MODULE(color_scale, m) {
    {
        Component c(m, "PiecewiseColorScale", "A piecewise colour scale (visualMap of type \"piecewise\").");
        c.opt("type_", "piecewise")
            .opt("id_", py::none())
            .opt("splitNumber", 5)
            .opts({"pieces", "categories", "min_", "max_", "minOpen", "maxOpen"}, py::none())
            .opt("selectedMode", "multiple");
        // The height of one band's symbol in the legend.
        item_and_text_options(c, 14);
        c.opt("showLabel", py::none())
            .opt("itemGap", 10)
            .opt("itemSymbol", "roundRect")
            .opt("show", true)
            .opts({"dimension", "seriesIndex"}, py::none())
            .opt("hoverLink", true)
            .opts({"inRange", "outOfRange", "controller", "zlevel"}, py::none())
            .opt("z", 4)
            .opt("color", str_list({"#bf444c", "#d88273", "#f6efa6"}))
            .opts({"left", "top", "right", "bottom"}, "auto")
            .opt("orient", "vertical")
            .opt("padding", 5)
            .opt("backgroundColor", "rgba(0,0,0,0)")
            .opt("borderColor", "#ccc")
            .opts({"borderWidth", "textStyle", "formatter"}, py::none());
        // These are option keys, not keywords: "min" stands here for min_. The list covers each
        // option declared above, in a different sequence, so an option added there needs an entry
        // here to have a defined place.
        c.order({"show", "type", "id", "color", "left", "top", "right", "bottom", "min", "max", "splitNumber", "pieces",
                 "categories", "inverse", "precision", "itemWidth", "itemHeight", "align", "text", "textGap", "dimension",
                 "hoverLink", "inRange", "outOfRange", "controller", "zlevel", "z", "padding", "backgroundColor",
                 "borderColor", "borderWidth", "textStyle", "minOpen", "maxOpen", "selectedMode", "showLabel", "orient",
                 "itemGap", "itemSymbol", "seriesIndex", "formatter"});
        c.rename({{"id_", "id"}, {"type_", "type"}, {"min_", "min"}, {"max_", "max"}});
        c.finish();
    }
    {
        Component c(m, "ContinuousColorScale");
        c.opt("type_", "continuous")
            .opt("id_", py::none())
            .opt("show", true)
            .opt("color", str_list({"#bf444c", "#d88273", "#f6efa6"}))
            .opts({"left", "top", "right", "bottom"}, "auto")
            .opts({"min_", "max_", "range_"}, py::none())
            .opt("calculable", true)
            .opt("realtime", true);
        // Ten times the piecewise height, because here it is the length of the whole colour bar.
        item_and_text_options(c, 140);
        c.opt("dimension", py::none())
            .opt("hoverLink", true)
            .opts({"inRange", "outOfRange", "controller", "zlevel"}, py::none())
            .opt("z", 4)
            .opt("padding", 0)
            .opt("backgroundColor", "rgba(0,0,0,0)")
            .opt("borderColor", "#ccc")
            .opts({"borderWidth", "textStyle", "handleIcon", "handleStyle"}, py::none())
            .opt("indicatorSize", "50%")
            .opt("indicatorStyle", py::none())
            .opt("orient", "vertical");
        // Four keys are put first and the loop appends the others as declared, skipping these four
        // so that they are not listed twice. The result starts show, type, id, color, left, top. A
        // newly declared option gets its place without a change here.
        std::vector<std::string> order = {"show", "type", "id", "color"};
        for (auto& o : c.options())
            if (o.attr != "show" && o.attr != "type" && o.attr != "id" && o.attr != "color") order.push_back(o.attr);
        c.order(order);
        // The same mapping as for the piecewise scale, plus range_, which only the continuous
        // scale has.
        c.rename({{"id_", "id"}, {"type_", "type"}, {"min_", "min"}, {"max_", "max"}, {"range_", "range"}});
        c.finish();
    }
}
