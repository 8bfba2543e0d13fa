// The 3-D scatter series: one set of points in a 3-D grid and the axes its data need.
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
        auto [lo, hi] = unpack2(late("lorimet.skorvi.plot.utils", "auto_lim")(col, py::arg("round_num") = 4));
        info["axis_type"] = "value";
        info["lim"] = py::make_tuple(lo, hi);
    }
    return info;
}

}  // namespace

PYBIND11_MODULE(scatter3d_trace, m) {
    m.doc() = "Three-dimensional scatter series.";
    py::object base = series_base();
    py::object none = py::none();
    auto S = [](const char* s) { return py::object(py::str(s)); };
    auto I = [](long v) { return py::object(py::int_(v)); };
    py::list offset;  // one default list, made once
    offset.append(0);
    offset.append(0);

    std::vector<Opt> opts = leading_options(S("scatter3D"), none) +
                            std::vector<Opt>{
                                {"grid3DIndex", none},       {"geo3DIndex", none},      {"globeIndex", none},
                                {"blendMode", S("source-over")}, {"symbol", S("circle")}, {"symbolSize", I(10)},
                                {"symbolRotate", none},      {"symbolKeepAspect", none}, {"symbolOffset", offset},
                                {"large", none},             {"largeThreshold", I(2000)}, {"progressive", I(400)},
                                {"progressiveThreshold", I(3000)}, common("color"),
                            };
    std::vector<std::string> own = {
        "grid3DIndex", "geo3DIndex", "globeIndex", "blendMode", "coordinateSystem", "symbol", "symbolSize",
        "symbolRotate", "symbolKeepAspect", "symbolOffset", "large", "largeThreshold", "progressive",
        "progressiveThreshold"};

    ClassBuilder cb(m, "Scatter3DTrace", py::make_tuple(base),
                    "Three-dimensional scatter series: one point per data row, columns 0, 1 and 2 the x, y and z\n"
                    "values.");
    series_init(cb, base, opts, own);

    cb.method(
        "get_axis", {},
        [](const Args& a) {
            py::object self = a.self();
            py::module_ np = numpy();
            py::object data = self.attr("data");
            auto col = [&](py::ssize_t c) {
                py::object native = numeric_column(data, c);
                if (native) return native;
                return retyped_column(np.attr("array")(data, py::arg("dtype") = builtin("object")), c);
            };
            py::dict axis;
            axis["x"] = axis_entry(col(0));
            axis["y"] = axis_entry(col(1));
            py::ssize_t ncol;
            if (py::isinstance<py::array>(data) && py::reinterpret_borrow<py::array>(data).ndim() == 2)
                ncol = py::reinterpret_borrow<py::array>(data).shape(1);
            else
                ncol = np.attr("array")(data, py::arg("dtype") = builtin("object")).attr("shape")[py::int_(1)].cast<py::ssize_t>();
            if (ncol > 2) axis["z"] = axis_entry(col(2));
            return py::object(axis);
        },
        "Axis information from columns 0, 1 and, when the rows have more than two columns, 2: a text column\n"
        "gives a category axis of its sorted distinct values, any other column a value axis with the limits\n"
        "of ``auto_lim``.");
    cb.finish();
}
