// The radar series: one profile per data item over the indicators of the figure's radar.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

#include <cstring>
#include <limits>

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {

py::object hidden_axes(const Args&) {
    py::dict axis;
    axis["x"] = hidden_axis();
    axis["y"] = hidden_axis();
    return axis;
}

}  // namespace

PYBIND11_MODULE(radarseries, m) {
    m.doc() = "Radar series.";
    py::object base = py::module_::import("lorimet.skorvi.plot.series.base").attr("SeriesBase");
    py::object none = py::none();
    auto S = [](const char* s) { return py::object(py::str(s)); };
    std::vector<Opt> opts = common_options(S("radar"), none);
    opts.insert(opts.end(), {
        {"tooltip", none},
        {"radarIndex", none},
    });
    const std::vector<std::string>& base_order = common_base_order();
    std::vector<std::string> own_order = {"coordinateSystem", "radarIndex"};

    ClassBuilder cb(m, "RadarSeries", py::make_tuple(base),
                    "Radar series: ``data`` holds one item per profile, with its \"name\", its \"value\" list (one\n"
                    "value per indicator) and its \"lineStyle\".");
    add_init(cb, base, opts, base_order, own_order);
    cb.method("get_axis", {}, hidden_axes, "Axis information: a radar has no cartesian axes, neither is shown.");
    cb.finish();
}
