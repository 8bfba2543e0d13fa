// The series of a parallel-coordinates chart: one line per data row across a row of value axes.
#include "lorimet/cyargs.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* const kCommon[] = {"type_",     "id_",       "name_",  "colorBy",  "lineStyle",          "emphasis",
                               "data",      "z",         "zlevel", "silent",   "animation",          "animationThreshold",
                               "animationDelay", "animationDuration", "animationEasing", "animationDelayUpdate",
                               "animationDurationUpdate", "animationEasingUpdate"};

const char* const kOwn[] = {"parallelIndex", "smooth",      "coordinateSystem",     "inactiveOpacity",     "activeOpacity",
                            "realtime",      "progressive", "progressiveThreshold", "progressiveChunkMode"};

py::object none() { return py::none(); }
py::object flag(bool b) { return py::bool_(b); }
py::object num(long v) { return py::int_(v); }
py::object text(const char* s) { return py::str(s); }

}  // namespace

PYBIND11_MODULE(parallel_trace, m) {
    m.doc() = "Parallel-coordinates series.";
    py::object base = py::module_::import("lorimet.skorvi.plot.series.base").attr("SeriesBase");

    std::vector<Param> params = {
        arg("type_", text("parallel")), arg("id_", none()), arg("name_", none()), arg("colorBy", text("series")),
        arg("coordinateSystem", text("parallel")), arg("parallelIndex", none()), arg("lineStyle", none()),
        arg("emphasis", none()), arg("inactiveOpacity", py::float_(0.05)), arg("activeOpacity", num(1)),
        arg("realtime", flag(true)), arg("smooth", none()), arg("progressive", num(500)),
        arg("progressiveThreshold", num(3000)), arg("progressiveChunkMode", text("sequential")), arg("data", none()),
        arg("zlevel", none()), arg("z", num(2)), arg("silent", none()), arg("animation", flag(true)),
        arg("animationThreshold", num(2000)), arg("animationDuration", num(1000)), arg("animationEasing", text("linear")),
        arg("animationDelay", none()), arg("animationDurationUpdate", num(300)), arg("animationEasingUpdate", text("cubicOut")),
        arg("animationDelayUpdate", none()),
    };

    ClassBuilder cb(m, "ParallelTrace", py::make_tuple(base),
                    "Parallel-coordinates series (type \"parallel\"): one line per data row.\n\n"
                    "Parameters\n----------\n"
                    "type_, id_, name_, colorBy, lineStyle, emphasis, data, zlevel, z, silent, animation... :\n"
                    "    the common series options, handed to the base.\n"
                    "coordinateSystem : default \"parallel\"\n"
                    "parallelIndex : default None\n    Index of the parallel coordinate system.\n"
                    "inactiveOpacity, activeOpacity : default 0.05, 1\n    Opacity of lines outside and inside a brush selection.\n"
                    "realtime : default True\n    Update the selection while brushing.\n"
                    "smooth : default None\n"
                    "progressive, progressiveThreshold, progressiveChunkMode : default 500, 3000, \"sequential\"\n"
                    "    Progressive rendering of many lines.\n"
                    "data : list of {\"value\": [...]} or {\"name\": ..., \"value\": [...]}, one per line.");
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
            out["x"] = py::dict();
            out["y"] = py::dict();
            return py::object(out);
        },
        "Return the axis information: nothing proposed for either axis.");
    cb.finish();
}
