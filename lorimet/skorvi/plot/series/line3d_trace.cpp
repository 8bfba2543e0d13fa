// A polyline in a three-dimensional Cartesian box (the GL extension's "line3D"); the 3-D scatter chart
// draws the leader lines of its floating group names with it.
#include "lorimet/cyargs.hpp"
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {

// Each column's axis type comes from numpy's own inference over that column's values alone: a column
// numpy reads as unicode text is a category axis, any other a value axis.
py::dict column_axis(py::module_& np, py::object table, long col) {
    py::object cells = table[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(col))];
    py::object inferred = np.attr("array")(cells.attr("tolist")());
    bool text = inferred.attr("dtype").attr("type").is(np.attr("str_"));
    py::dict d;
    d["axis_type"] = text ? "category" : "value";
    d["data"] = py::none();
    return d;
}

}  // namespace

PYBIND11_MODULE(line3d_trace, m) {
    m.doc() = "Three-dimensional line series.";
    py::object base = series_base();
    std::vector<Opt> opts = std::vector<Opt>{common("type_", py::str("line3D"))} + commons({"id_", "name_"}) +
                            std::vector<Opt>{common("coordinateSystem", py::str("cartesian3D")), {"grid3DIndex", py::none()},
                                             common("lineStyle"), common("data"), common("zlevel", py::int_(-10)),
                                             common("silent"), common("animation"),
                                             common("animationDurationUpdate", py::int_(500)), common("animationEasingUpdate")};

    ClassBuilder cb(m, "Line3DTrace", py::make_tuple(base),
                    "Three-dimensional line series (type \"line3D\").\n\n"
                    "Parameters\n----------\n"
                    "type_, id_, name_, lineStyle, zlevel, silent, animation, animationDurationUpdate,\n"
                    "animationEasingUpdate : the common series options, handed to the base.\n"
                    "coordinateSystem : default \"cartesian3D\"\n"
                    "grid3DIndex : default None\n    Index of the 3-D grid the line is drawn in.\n"
                    "data : list of [x, y, z] rows\n    The points in drawing order.");
    series_init(cb, base, opts, {"grid3DIndex", "coordinateSystem"}, Wording::Compiled);
    cy_method(cb, "get_axis", {}, [](const Args& a) {
            py::module_ np = numpy();
            // An object table keeps every cell as given; data that is not a rectangular table of rows
            // fails on the column index with numpy's IndexError.
            py::object table = np.attr("array")(a.self().attr("data"), py::arg("dtype") = builtin("object"));
            py::dict out;
            out["x"] = column_axis(np, table, 0);
            out["y"] = column_axis(np, table, 1);
            if (table.attr("shape")[py::int_(1)].cast<long>() == 3) out["z"] = column_axis(np, table, 2);
            return py::object(out);
        },
        "Return the axis information: \"x\", \"y\" and, for rows of three coordinates, \"z\", each\n"
        "{\"axis_type\": \"category\" or \"value\", \"data\": None}.");
    cb.finish();
}
