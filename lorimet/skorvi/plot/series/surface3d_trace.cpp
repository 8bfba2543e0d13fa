// The 3-D surface series: a surface in a 3-D cartesian grid and the axes its points need.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {

py::object axis_info(const Args& a) {
    DataColumns col(a.self().attr("data"));
    py::dict axis;
    axis["x"] = column_axis(col(0));
    axis["y"] = column_axis(col(1));
    if (col.count() > 2) axis["z"] = column_axis(col(2));
    return py::object(axis);
}

}  // namespace

PYBIND11_MODULE(surface3d_trace, m) {
    m.doc() = "Three-dimensional surface series.";
    py::object base = series_base();
    py::object none = py::none();
    std::vector<Opt> opts = commons({"type_", "id_", "name_"}) +
                            std::vector<Opt>{
                                {"coordinateSystem", txt("cartesian3D")}, {"grid3DIndex", none}, {"parametric", none},
                                {"wireframe", none},         {"equation", none},        {"parametricEquation", none},
                                common("itemStyle"),         common("data"),            {"shading", none},
                                {"realisticMaterial", none}, {"lambertMaterial", none}, {"colorMaterial", none},
                                common("zlevel", num(-10)),    common("silent"),          common("animation"),
                                common("animationDurationUpdate", num(500)), common("animationEasingUpdate"),
                            };
    opts[0].def = txt("surface");
    // The surface keeps its style, data and update animation itself; the base gets the rest.
    std::vector<std::string> own = {
        "grid3DIndex", "coordinateSystem", "parametric", "wireframe", "equation", "parametricEquation", "itemStyle",
        "data", "shading", "realisticMaterial", "lambertMaterial", "colorMaterial", "animationDurationUpdate",
        "animationEasingUpdate"};

    ClassBuilder cb(m, "Surface3DTrace", py::make_tuple(base),
                    "Surface series in a three-dimensional cartesian grid; ``data`` holds one [x, y, z] row per point.");
    series_init(cb, base, opts, own);

    cb.method("get_axis", {}, axis_info,
        "Axis information from columns 0, 1 and, when the points have a third column, 2: a text column gives\n"
        "a category axis of its sorted distinct values, any other column a value axis with the limits of\n"
        "``auto_lim``.");
    cb.finish();
}
