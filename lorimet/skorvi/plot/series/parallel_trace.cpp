// The series of a parallel-coordinates chart: one line per data row across a row of value axes.
#include "lorimet/cyargs.hpp"
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

PYBIND11_MODULE(parallel_trace, m) {
    m.doc() = "Parallel-coordinates series.";
    py::object base = series_base();
    py::object none = py::none();
    std::vector<Opt> opts = std::vector<Opt>{common("type_", txt("parallel"))} + commons({"id_", "name_", "colorBy"}) +
                            std::vector<Opt>{
                                common("coordinateSystem", txt("parallel")), {"parallelIndex", none}, common("lineStyle"),
                                common("emphasis"), {"inactiveOpacity", py::float_(0.05)}, {"activeOpacity", num(1)},
                                {"realtime", py::bool_(true)}, {"smooth", none}, {"progressive", num(500)},
                                {"progressiveThreshold", num(3000)}, {"progressiveChunkMode", txt("sequential")}} +
                            commons({"data", "zlevel", "z", "silent", "animation", "animationThreshold", "animationDuration"}) +
                            std::vector<Opt>{common("animationEasing", txt("linear"))} +
                            commons({"animationDelay", "animationDurationUpdate", "animationEasingUpdate", "animationDelayUpdate"});
    std::vector<std::string> own = {"parallelIndex", "smooth", "coordinateSystem", "inactiveOpacity", "activeOpacity",
                                    "realtime", "progressive", "progressiveThreshold", "progressiveChunkMode"};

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
    series_init(cb, base, opts, own, Wording::Compiled);
    cy_method(cb, "get_axis", {}, get_axis_none,
        "Return the axis information: nothing proposed for either axis.");
    cb.finish();
}
