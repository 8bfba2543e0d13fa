// The 3-D surface series: a surface in a 3-D cartesian grid and the axes its points need.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {


py::dict axis_entry(py::object col) {
    py::dict info;
    if (is_text(col)) {
        info["axis_type"] = "category";
        info["data"] = numpy().attr("unique")(col).attr("tolist")();
    } else {
        auto [lo, hi] = unpack2(late("lorimet.skorvi.plot.utils", "auto_lim")(col));
        info["axis_type"] = "value";
        info["lim"] = py::make_tuple(lo, hi);
    }
    return info;
}

}  // namespace

PYBIND11_MODULE(surface3d_trace, m) {
    m.doc() = "Three-dimensional surface series.";
    py::object base = series_base();
    py::object none = py::none();
    auto S = [](const char* s) { return py::object(py::str(s)); };
    auto I = [](long v) { return py::object(py::int_(v)); };
    std::vector<Opt> opts = commons({"type_", "id_", "name_"}) +
                            std::vector<Opt>{
                                {"coordinateSystem", S("cartesian3D")}, {"grid3DIndex", none}, {"parametric", none},
                                {"wireframe", none},         {"equation", none},        {"parametricEquation", none},
                                common("itemStyle"),         common("data"),            {"shading", none},
                                {"realisticMaterial", none}, {"lambertMaterial", none}, {"colorMaterial", none},
                                common("zlevel", I(-10)),    common("silent"),          common("animation"),
                                common("animationDurationUpdate", I(500)), common("animationEasingUpdate"),
                            };
    opts[0].def = S("surface");
    // The surface keeps its style, data and update animation itself; the base gets the rest.
    std::vector<std::string> own = {
        "grid3DIndex", "coordinateSystem", "parametric", "wireframe", "equation", "parametricEquation", "itemStyle",
        "data", "shading", "realisticMaterial", "lambertMaterial", "colorMaterial", "animationDurationUpdate",
        "animationEasingUpdate"};

    ClassBuilder cb(m, "Surface3DTrace", py::make_tuple(base),
                    "Surface series in a three-dimensional cartesian grid; ``data`` holds one [x, y, z] row per point.");
    series_init(cb, base, opts, own);

    cb.method(
        "get_axis", {},
        [](const Args& a) {
            py::object self = a.self();
            py::module_ np = numpy();
            py::object data = self.attr("data");
            py::object table;  // the object table, built only when the native path declines
            py::ssize_t ncol = -1;
            if (py::isinstance<py::array>(data) && py::reinterpret_borrow<py::array>(data).ndim() == 2)
                ncol = py::reinterpret_borrow<py::array>(data).shape(1);
            auto col = [&](py::ssize_t c) {
                py::object native = numeric_column(data, c);
                if (native) return native;
                if (!table) table = np.attr("array")(data, py::arg("dtype") = builtin("object"));
                return retyped_column(table, c);
            };
            py::dict axis;
            axis["x"] = axis_entry(col(0));
            axis["y"] = axis_entry(col(1));
            if (ncol < 0) {
                if (!table) table = np.attr("array")(data, py::arg("dtype") = builtin("object"));
                ncol = table.attr("shape")[py::int_(1)].cast<py::ssize_t>();
            }
            if (ncol > 2) axis["z"] = axis_entry(col(2));
            return py::object(axis);
        },
        "Axis information from columns 0, 1 and, when the points have a third column, 2: a text column gives\n"
        "a category axis of its sorted distinct values, any other column a value axis with the limits of\n"
        "``auto_lim``.");
    cb.finish();
}
