// Styling sub-branches of the option tree. Their values are emitted as stored, never nested.
#include "lorimet/component.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Registers the text, line, area and shadow styles that other components take as option values.
// Each one declares its defaults and then switches nesting off before finish(). The line, area and
// shadow styles end with the same five shadow and opacity options, which have no default.
PYBIND11_MODULE(style, m) {
    {
        // The text box, its border and the glyph outline each have their own border and shadow
        // options; the "text" prefix marks those of the glyphs.
        Component c(m, "NameTextStyle");
        c.opt("color", "black")
            .opt("fontStyle", "normal")
            .opt("fontWeight", "normal")
            .opt("fontFamily", "sans-serif")
            .opt("fontSize", 12)
            .opts({"align", "verticalAlign", "lineHeight"}, py::none())
            .opt("backgroundColor", "")
            .opts({"borderColor", "borderWidth"}, py::none())
            .opt("borderType", "solid")
            .opts({"borderDashOffset", "borderRadius", "padding"}, py::none())
            .opt("shadowColor", "transparent")
            .opts({"shadowBlur", "shadowOffsetX", "shadowOffsetY", "width", "height", "textBorderColor", "textBorderWidth"},
                  py::none())
            .opt("textBorderType", "solid")
            .opt("textBorderDashOffset", py::none())
            .opt("textShadowColor", "transparent")
            .opts({"textShadowBlur", "textShadowOffsetX", "textShadowOffsetY"}, py::none())
            .opt("overflow", "none")
            .opt("ellipsis", "...");
        // Set separately on each component in this module, so a style added here needs its own
        // call.
        c.nest(false);
        c.finish();
    }
    {
        Component c(m, "LineStyle");
        // With the default "bevel" join miterLimit has no effect; it counts once join is "miter".
        c.opt("color", "#333")
            .opt("width", 1)
            .opt("type", "solid")
            .opt("dashOffset", py::none())
            .opt("cap", "butt")
            .opt("join", "bevel")
            .opt("miterLimit", 10)
            .opts({"shadowBlur", "shadowColor", "shadowOffsetX", "shadowOffsetY", "opacity"}, py::none());
        c.nest(false);
        c.finish();
    }
    {
        Component c(m, "AreaStyle");
        // Two translucent greys, which the front end uses in turn for successive areas; a list
        // with more colours gives a longer cycle.
        c.opt("color", str_list({"rgba(250,250,250,0.3)", "rgba(200,200,200,0.3)"}))
            .opts({"shadowBlur", "shadowColor", "shadowOffsetX", "shadowOffsetY", "opacity"}, py::none());
        c.nest(false);
        c.finish();
    }
    {
        Component c(m, "ShadowStyle");
        // A single colour, where the area style takes a list, since the pointer's shadow is one
        // band.
        c.opt("color", "rgba(150,150,150,0.3)")
            .opts({"shadowBlur", "shadowColor", "shadowOffsetX", "shadowOffsetY", "opacity"}, py::none());
        c.nest(false);
        c.finish();
    }
}
