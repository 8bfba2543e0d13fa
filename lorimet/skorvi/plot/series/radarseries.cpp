// The radar series: one profile per data item over the indicators of the figure's radar.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

PYBIND11_MODULE(radarseries, m) {
    m.doc() = "Radar series.";
    py::object base = series_base();
    py::object none = py::none();
    std::vector<Opt> opts = leading_options(txt("radar"), none, {}, true) + std::vector<Opt>{
        {"radarIndex", none},
    };

    ClassBuilder cb(m, "RadarSeries", py::make_tuple(base),
                    "Radar series: ``data`` holds one item per profile, with its \"name\", its \"value\" list (one\n"
                    "value per indicator) and its \"lineStyle\".");
    series_init(cb, base, opts);
    cb.method("get_axis", {}, get_axis_hidden, "Axis information: a radar has no cartesian axes, neither is shown.");
    cb.finish();
}
