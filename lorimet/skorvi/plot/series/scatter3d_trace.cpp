// The 3-D scatter series: one set of points in a 3-D grid and the axes its data need.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

// get_axis hands the whole table to column_axes, which also decides whether there is a z entry, so
// rows of two columns give x and y only. Limits are rounded to four places: 0.123456 is reported
// as 0.1235.
PYBIND11_MODULE(scatter3d_trace, m) {
    // coordinateSystem comes from the leading options, here with None as its default, and is
    // repeated in own so that this class keeps it. The three index options start as None too, so a
    // caller has to name the grid, geo or globe component when one is to be set explicitly.
    define_kind(m, "Three-dimensional scatter series.", {
        .name = "Scatter3DTrace",
        .options = leading_options(txt("scatter3D"), py::none()) + nones({"grid3DIndex", "geo3DIndex", "globeIndex"}) +
                   std::vector<Opt>{{"blendMode", txt("source-over")}, {"symbol", txt("circle")}, {"symbolSize", num(10)},
                                    {"symbolRotate", py::none()}, {"symbolKeepAspect", py::none()},
                                    {"symbolOffset", pair_list(0, 0)}, {"large", py::none()},
                                    {"largeThreshold", num(2000)}, {"progressive", num(400)},
                                    {"progressiveThreshold", num(3000)}, {"color", py::none()}},
        .own = {"grid3DIndex", "geo3DIndex", "globeIndex", "blendMode", "coordinateSystem", "symbol", "symbolSize",
                "symbolRotate", "symbolKeepAspect", "symbolOffset", "large", "largeThreshold", "progressive",
                "progressiveThreshold"},
        .methods = {{"get_axis", [](const Args& a) { return column_axes(a.self().attr("data"), round_to(4)); },
                     "Axis information from columns 0, 1 and, when the rows have more than two columns, 2: a text column\n"
                     "gives a category axis of its sorted distinct values, any other column a value axis with the limits\n"
                     "of ``auto_lim``."}},
        .doc = "Three-dimensional scatter series: one point per data row, columns 0, 1 and 2 the x, y and z\n"
               "values.",
    });
}
