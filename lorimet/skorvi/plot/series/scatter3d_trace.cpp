// The 3-D scatter series: one set of points in a 3-D grid and the axes its data need.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {

py::object axis_info(const Args& a) {
    DataColumns col(a.self().attr("data"));
    py::dict axis;
    axis["x"] = column_axis(col(0), round_to(4));
    axis["y"] = column_axis(col(1), round_to(4));
    if (col.count() > 2) axis["z"] = column_axis(col(2), round_to(4));
    return py::object(axis);
}

}  // namespace

PYBIND11_MODULE(scatter3d_trace, m) {
    m.doc() = "Three-dimensional scatter series.";
    py::object base = series_base();
    py::object none = py::none();
    py::list offset = pair_list(0, 0);  // one default list, made once

    std::vector<Opt> opts = leading_options(txt("scatter3D"), none) +
                            std::vector<Opt>{
                                {"grid3DIndex", none},       {"geo3DIndex", none},      {"globeIndex", none},
                                {"blendMode", txt("source-over")}, {"symbol", txt("circle")}, {"symbolSize", num(10)},
                                {"symbolRotate", none},      {"symbolKeepAspect", none}, {"symbolOffset", offset},
                                {"large", none},             {"largeThreshold", num(2000)}, {"progressive", num(400)},
                                {"progressiveThreshold", num(3000)}, common("color"),
                            };
    std::vector<std::string> own = {
        "grid3DIndex", "geo3DIndex", "globeIndex", "blendMode", "coordinateSystem", "symbol", "symbolSize",
        "symbolRotate", "symbolKeepAspect", "symbolOffset", "large", "largeThreshold", "progressive",
        "progressiveThreshold"};

    ClassBuilder cb(m, "Scatter3DTrace", py::make_tuple(base),
                    "Three-dimensional scatter series: one point per data row, columns 0, 1 and 2 the x, y and z\n"
                    "values.");
    series_init(cb, base, opts, own);

    cb.method("get_axis", {}, axis_info,
        "Axis information from columns 0, 1 and, when the rows have more than two columns, 2: a text column\n"
        "gives a category axis of its sorted distinct values, any other column a value axis with the limits\n"
        "of ``auto_lim``.");
    cb.finish();
}
