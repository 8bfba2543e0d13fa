// The series of a parallel-coordinates chart: one line per data row across a row of value axes.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

// The axes of this chart belong to its own parallel coordinate system, not to a cartesian grid, so
// the series has no column analysis of its own: its single method is the shared get_axis that
// proposes nothing, and data is not inspected here.
PYBIND11_MODULE(parallel_trace, m) {
    // The option list is joined from pieces to keep one fixed order. commons takes bare names, so
    // an option that needs its own default interrupts the run: animationEasing with "linear"
    // stands alone between animationDuration and animationDelay for that reason. The eight options
    // built without common, from parallelIndex to progressiveChunkMode, all appear in own as well,
    // and so does coordinateSystem although it is built with common. A new option that the base
    // does not know needs an entry in both lists.
    define_kind(m, "Parallel-coordinates series.", {
        .name = "ParallelTrace",
        .options = std::vector<Opt>{common("type_", txt("parallel"))} + commons({"id_", "name_", "colorBy"}) +
                   std::vector<Opt>{common("coordinateSystem", txt("parallel")), {"parallelIndex", py::none()},
                                    common("lineStyle"), common("emphasis"), {"inactiveOpacity", py::float_(0.05)},
                                    {"activeOpacity", num(1)}, {"realtime", py::bool_(true)}, {"smooth", py::none()},
                                    {"progressive", num(500)}, {"progressiveThreshold", num(3000)},
                                    {"progressiveChunkMode", txt("sequential")}} +
                   commons({"data", "zlevel", "z", "silent", "animation", "animationThreshold", "animationDuration"}) +
                   std::vector<Opt>{common("animationEasing", txt("linear"))} +
                   commons({"animationDelay", "animationDurationUpdate", "animationEasingUpdate", "animationDelayUpdate"}),
        .own = {"parallelIndex", "smooth", "coordinateSystem", "inactiveOpacity", "activeOpacity", "realtime",
                "progressive", "progressiveThreshold", "progressiveChunkMode"},
        .methods = {get_axis_proposing_nothing()},
        .wording = Wording::Compiled,
        .doc = "Parallel-coordinates series (type \"parallel\"): one line per data row.\n\n"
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
               "data : list of {\"value\": [...]} or {\"name\": ..., \"value\": [...]}, one per line.",
    });
}
