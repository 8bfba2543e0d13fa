// A polyline in a three-dimensional Cartesian box (the GL extension's "line3D"); the 3-D scatter chart
// draws the leader lines of its floating group names with it.
#include "lorimet/cyargs.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* const kCommon[] = {"type_",     "id_",    "name_",     "lineStyle",               "data",
                               "zlevel",    "silent", "animation", "animationDurationUpdate", "animationEasingUpdate"};

py::object none() { return py::none(); }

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
    py::object base = py::module_::import("lorimet.skorvi.plot.series.base").attr("SeriesBase");

    std::vector<Param> params = {
        arg("type_", py::str("line3D")), arg("id_", none()), arg("name_", none()),
        arg("coordinateSystem", py::str("cartesian3D")), arg("grid3DIndex", none()), arg("lineStyle", none()),
        arg("data", none()), arg("zlevel", py::int_(-10)), arg("silent", none()), arg("animation", py::bool_(true)),
        arg("animationDurationUpdate", py::int_(500)), arg("animationEasingUpdate", py::str("cubicOut")),
    };

    ClassBuilder cb(m, "Line3DTrace", py::make_tuple(base),
                    "Three-dimensional line series (type \"line3D\").\n\n"
                    "Parameters\n----------\n"
                    "type_, id_, name_, lineStyle, zlevel, silent, animation, animationDurationUpdate,\n"
                    "animationEasingUpdate : the common series options, handed to the base.\n"
                    "coordinateSystem : default \"cartesian3D\"\n"
                    "grid3DIndex : default None\n    Index of the 3-D grid the line is drawn in.\n"
                    "data : list of [x, y, z] rows\n    The points in drawing order.");
    cy_method(cb, "__init__", params, [base](const Args& a) {
        py::object self = a.self();
        py::dict kw;
        for (const char* k : kCommon) kw[k] = a[k];
        base.attr("__init__")(self, **kw);
        self.attr("grid3DIndex") = a["grid3DIndex"];
        self.attr("coordinateSystem") = a["coordinateSystem"];
        return py::object(py::none());
    });
    cy_method(cb, "get_axis", {}, [](const Args& a) {
            py::module_ np = py::module_::import("numpy");
            // An object table keeps every cell as given; data that is not a rectangular table of rows
            // fails on the column index with numpy's IndexError.
            py::object table = np.attr("array")(a.self().attr("data"), py::arg("dtype") = py::module_::import("builtins").attr("object"));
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
