// The radar series: one profile per data item over the indicators of the figure's radar.
#include "lorimet/series.hpp"

using namespace lorimet::series;

PYBIND11_MODULE(radarseries, m) {
    define_kind(m, "Radar series.", {
        .name = "RadarSeries",
        .options = leading_options(txt("radar"), pybind11::none(), {}, true) + nones({"radarIndex"}),
        .methods = {{"get_axis", get_axis_hidden, "Axis information: a radar has no cartesian axes, neither is shown."}},
        .doc = "Radar series: ``data`` holds one item per profile, with its \"name\", its \"value\" list (one\n"
               "value per indicator) and its \"lineStyle\".",
    });
}
