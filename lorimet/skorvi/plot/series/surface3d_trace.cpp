// The 3-D surface series: a surface in a 3-D cartesian grid and the axes its points need.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

PYBIND11_MODULE(surface3d_trace, m) {
    define_kind(m, "Three-dimensional surface series.", {
        .name = "Surface3DTrace",
        .options = std::vector<Opt>{common("type_", txt("surface"))} + commons({"id_", "name_"}) +
                   std::vector<Opt>{{"coordinateSystem", txt("cartesian3D")}} +
                   nones({"grid3DIndex", "parametric", "wireframe", "equation", "parametricEquation", "itemStyle", "data",
                          "shading", "realisticMaterial", "lambertMaterial", "colorMaterial"}) +
                   std::vector<Opt>{common("zlevel", num(-10))} + commons({"silent", "animation"}) +
                   std::vector<Opt>{common("animationDurationUpdate", num(500)), common("animationEasingUpdate")},
        // The surface keeps its style, data and update animation itself; the base gets the rest.
        .own = {"grid3DIndex", "coordinateSystem", "parametric", "wireframe", "equation", "parametricEquation",
                "itemStyle", "data", "shading", "realisticMaterial", "lambertMaterial", "colorMaterial",
                "animationDurationUpdate", "animationEasingUpdate"},
        .methods = {{"get_axis", [](const Args& a) { return column_axes(a.self().attr("data")); },
                     "Axis information from columns 0, 1 and, when the points have a third column, 2: a text column gives\n"
                     "a category axis of its sorted distinct values, any other column a value axis with the limits of\n"
                     "``auto_lim``."}},
        .doc = "Surface series in a three-dimensional cartesian grid; ``data`` holds one [x, y, z] row per point.",
    });
}
