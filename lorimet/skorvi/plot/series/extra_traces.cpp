// Less common series kinds. PictorialBarTrace: a bar drawn with a symbol (the box chart draws the
// outliers of labelled boxes with it).
#include "lorimet/cyargs.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The options handed to the base, in the order the base takes them.
const char* const kCommon[] = {
    "type_",     "id_",          "name_",       "colorBy",       "xAxisIndex",     "yAxisIndex",  "polarIndex",
    "blur",      "legendHoverLink", "stack",    "stackStrategy", "cursor",         "clip",        "label",
    "labelLine", "labelLayout",  "itemStyle",   "lineStyle",     "areaStyle",      "emphasis",    "select",
    "selectedMode", "sampling",  "dimensions",  "encode",        "seriesLayoutBy", "datasetIndex", "dataGroupId",
    "data",      "markPoint",    "markArea",    "markLine",      "z",              "zlevel",      "silent",
    "animation", "animationThreshold", "animationDelay", "animationDuration", "animationEasing",
    "animationDelayUpdate", "animationDurationUpdate", "animationEasingUpdate", "universalTransition", "tooltip"};

const char* const kOwn[] = {"hoverAnimation", "coordinateSystem", "layout", "symbolPosition", "symbolSize", "barGap"};

py::object none() { return py::none(); }
py::object flag(bool b) { return py::bool_(b); }
py::object num(long v) { return py::int_(v); }
py::object text(const char* s) { return py::str(s); }

}  // namespace

PYBIND11_MODULE(extra_traces, m) {
    m.doc() = "Further series kinds: the pictorial bar.";
    py::object base = py::module_::import("lorimet.skorvi.plot.series.base").attr("SeriesBase");

    std::vector<Param> params = {
        arg("type_", text("pictorialBar")), arg("id_", none()), arg("name_", none()), arg("colorBy", text("series")),
        arg("coordinateSystem", text("cartesian2d")), arg("xAxisIndex", none()), arg("yAxisIndex", none()),
        arg("polarIndex", none()), arg("legendHoverLink", flag(true)), arg("stack", none()),
        arg("stackStrategy", text("samesign")), arg("cursor", text("pointer")), arg("clip", flag(true)),
        arg("symbolPosition", text("end")), arg("symbolSize", num(8)), arg("barGap", none()), arg("label", none()),
        arg("labelLine", none()), arg("labelLayout", none()), arg("itemStyle", none()), arg("lineStyle", none()),
        arg("areaStyle", none()), arg("emphasis", none()), arg("blur", none()), arg("select", none()),
        arg("selectedMode", none()), arg("sampling", none()), arg("dimensions", none()), arg("encode", none()),
        arg("seriesLayoutBy", text("column")), arg("datasetIndex", none()), arg("dataGroupId", none()), arg("data", none()),
        arg("markPoint", none()), arg("markLine", none()), arg("markArea", none()), arg("zlevel", none()), arg("z", num(2)),
        arg("silent", none()), arg("animation", flag(true)), arg("animationThreshold", num(2000)),
        arg("animationDuration", num(1000)), arg("animationEasing", text("cubicOut")), arg("animationDelay", none()),
        arg("animationDurationUpdate", num(300)), arg("animationEasingUpdate", text("cubicOut")),
        arg("animationDelayUpdate", none()), arg("universalTransition", none()), arg("tooltip", none()),
        arg("hoverAnimation", flag(true)), arg("layout", none()),
    };

    ClassBuilder cb(m, "PictorialBarTrace", py::make_tuple(base),
                    "Pictorial-bar series (type \"pictorialBar\"): a bar drawn with a symbol.\n\n"
                    "Parameters\n----------\n"
                    "type_, id_, name_, colorBy, ..., tooltip : the common series options, handed to the base.\n"
                    "coordinateSystem : default \"cartesian2d\"\n"
                    "symbolPosition : default \"end\"\n    Where the symbol sits on the bar.\n"
                    "symbolSize : default 8\n"
                    "barGap : default None\n    Gap between bars of different series, e.g. \"30%\".\n"
                    "hoverAnimation : default True\n"
                    "layout : default None\n\n"
                    "Colour comes through ``itemStyle``, e.g. {\"color\": ...}.");
    cy_method(cb, "__init__", params, [base](const Args& a) {
        py::object self = a.self();
        py::dict kw;
        for (const char* k : kCommon) kw[k] = a[k];
        base.attr("__init__")(self, **kw);
        for (const char* k : kOwn) self.attr(k) = a[k];
        return py::object(py::none());
    });
    cy_method(cb, "get_axis", {}, [](const Args&) {
            py::dict out;
            out["y"] = py::dict();
            out["x"] = py::dict();
            return py::object(out);
        },
        "Return the axis information: nothing proposed for either axis.");
    cb.finish();
}
