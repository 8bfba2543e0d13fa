// The word-cloud series: the front end's word-cloud extension lays out the words of its data in a
// shape; the figure is told to hide its axes behind the cloud.
#include "lorimet/cyargs.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The common options, in the order the base takes them.
const char* const kCommon[] = {
    "type_",     "id_",          "name_",       "colorBy",       "xAxisIndex",     "yAxisIndex",  "polarIndex",
    "blur",      "legendHoverLink", "stack",    "stackStrategy", "cursor",         "clip",        "label",
    "labelLine", "labelLayout",  "itemStyle",   "lineStyle",     "areaStyle",      "emphasis",    "select",
    "selectedMode", "sampling",  "dimensions",  "encode",        "seriesLayoutBy", "datasetIndex", "dataGroupId",
    "data",      "markPoint",    "markArea",    "markLine",      "z",              "zlevel",      "silent",
    "animation", "animationThreshold", "animationDelay", "animationDuration", "animationEasing",
    "animationDelayUpdate", "animationDurationUpdate", "animationEasingUpdate", "universalTransition", "tooltip"};

const char* const kOwn[] = {"shape", "left",          "top",          "right",    "bottom",       "width",
                            "height", "keepAspect",   "sizeRange",    "rotationRange", "rotationStep", "gridSize",
                            "drawOutOfBound", "shrinkToFit", "layoutAnimation", "textStyle"};

py::object none() { return py::none(); }
py::object flag(bool b) { return py::bool_(b); }
py::object num(long v) { return py::int_(v); }
py::object text(const char* s) { return py::str(s); }
py::object pair(long a, long b) {
    py::list l;
    l.append(a);
    l.append(b);
    return l;
}

}  // namespace

PYBIND11_MODULE(word_trace, m) {
    m.doc() = "Word-cloud series.";
    py::object base = py::module_::import("lorimet.skorvi.plot.series.base").attr("SeriesBase");

    // Shown in the signature; a call that leaves them out gets a fresh copy, so changing one series'
    // ranges never changes the default of the next series.
    py::object size_default = pair(12, 60), rotation_default = pair(-90, 90);

    std::vector<Param> params = {
        arg("colorBy", text("series")), arg("coordinateSystem", text("cartesian2d")), arg("xAxisIndex", none()),
        arg("yAxisIndex", none()), arg("polarIndex", none()), arg("legendHoverLink", flag(true)), arg("stack", none()),
        arg("stackStrategy", text("samesign")), arg("cursor", text("pointer")), arg("clip", flag(true)), arg("label", none()),
        arg("labelLine", none()), arg("labelLayout", none()), arg("itemStyle", none()), arg("lineStyle", none()),
        arg("areaStyle", none()), arg("blur", none()), arg("select", none()), arg("selectedMode", none()),
        arg("sampling", none()), arg("dimensions", none()), arg("encode", none()), arg("seriesLayoutBy", text("column")),
        arg("datasetIndex", none()), arg("dataGroupId", none()), arg("markPoint", none()), arg("markLine", none()),
        arg("markArea", none()), arg("zlevel", none()), arg("z", num(2)), arg("silent", none()), arg("animation", flag(true)),
        arg("animationThreshold", num(2000)), arg("animationDuration", num(1000)), arg("animationEasing", text("cubicOut")),
        arg("animationDelay", none()), arg("animationDurationUpdate", num(300)), arg("animationEasingUpdate", text("cubicOut")),
        arg("animationDelayUpdate", none()), arg("universalTransition", none()), arg("type_", text("wordCloud")),
        arg("id_", none()), arg("name_", none()), arg("shape", text("circle")), arg("keepAspect", flag(false)),
        arg("left", text("12%")), arg("top", text("12%")), arg("right", text("12%")), arg("bottom", text("12%")),
        arg("width", none()), arg("height", none()), arg("sizeRange", size_default), arg("rotationRange", rotation_default),
        arg("rotationStep", num(45)), arg("gridSize", num(8)), arg("drawOutOfBound", flag(false)),
        arg("shrinkToFit", flag(false)), arg("layoutAnimation", flag(true)), arg("textStyle", none()),
        arg("emphasis", none()), arg("data", none()), arg("tooltip", none()),
    };

    ClassBuilder cb(m, "WordTrace", py::make_tuple(base),
                    "Word-cloud series (type \"wordCloud\").\n\n"
                    "Parameters\n----------\n"
                    "colorBy, xAxisIndex, ..., tooltip : the common series options, handed to the base.\n"
                    "coordinateSystem : accepted for a uniform call and ignored; a word cloud has none.\n"
                    "shape : str, default \"circle\"\n    Outline in which the words are placed.\n"
                    "keepAspect : bool, default False\n    Keep the shape's aspect ratio.\n"
                    "left, top, right, bottom : default \"12%\"\n    Distances of the layout box from the edges.\n"
                    "width, height : default None\n    Size of the layout box.\n"
                    "sizeRange : list, default [12, 60]\n    Smallest and largest font size, in pixels.\n"
                    "rotationRange : list, default [-90, 90]\n    Smallest and largest rotation, in degrees.\n"
                    "rotationStep : default 45\n    Rotation step, in degrees.\n"
                    "gridSize : default 8\n    Spacing grid of the layout, in pixels.\n"
                    "drawOutOfBound, shrinkToFit : default False\n    Allow words outside the box; shrink words that do not fit.\n"
                    "layoutAnimation : default True\n    Animate the layout.\n"
                    "textStyle : default None\n    Text style of all words.");
    cy_method(cb, "__init__", params, [base, size_default, rotation_default](const Args& a) {
        py::object self = a.self();
        py::dict kw;
        for (const char* k : kCommon) kw[k] = a[k];
        base.attr("__init__")(self, **kw);
        for (const char* k : kOwn) {
            py::object v = a[k];
            if (v.is(size_default) || v.is(rotation_default)) {
                PyObject* copy = PySequence_List(v.ptr());
                if (!copy) throw py::error_already_set();
                v = py::reinterpret_steal<py::object>(copy);
            }
            self.attr(k) = v;
        }
        return py::object(py::none());
    });
    cy_method(cb, "get_axis", {}, [](const Args&) {
            auto hidden = [] {
                py::dict d;
                d["splitLine_show"] = false;
                d["show"] = false;
                return d;
            };
            py::dict out;
            out["x"] = hidden();
            out["y"] = hidden();
            return py::object(out);
        },
        "Return the axis information: both axes and their split lines hidden.");
    cb.finish();
}
