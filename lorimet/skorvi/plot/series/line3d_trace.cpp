// A polyline in a three-dimensional Cartesian box (the GL extension's "line3D"); the 3-D scatter chart
// draws the leader lines of its floating group names with it.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// Each column's axis type comes from numpy's own inference over that column's values alone: a column
// numpy reads as unicode text is a category axis, any other a value axis.
py::dict inferred_axis(py::object table, long col) {
    py::dict d;
    d["axis_type"] = is_text(retyped_column(table, col)) ? "category" : "value";
    d["data"] = py::none();
    return d;
}

py::object axis_info(const Args& a) {
    // An object table keeps every cell as given; data that is not a rectangular table of rows fails on
    // the column index with numpy's IndexError.
    py::object table = numpy().attr("array")(a.self().attr("data"), py::arg("dtype") = builtin("object"));
    py::dict x = inferred_axis(table, 0), y = inferred_axis(table, 1);
    bool three = table.attr("shape")[py::int_(1)].cast<long>() == 3;
    return lorimet::chart::axes(x, y, three ? py::object(inferred_axis(table, 2)) : py::object());
}

}  // namespace

PYBIND11_MODULE(line3d_trace, m) {
    define_kind(m, "Three-dimensional line series.", {
        .name = "Line3DTrace",
        .options = std::vector<Opt>{common("type_", txt("line3D"))} + commons({"id_", "name_"}) +
                   std::vector<Opt>{common("coordinateSystem", txt("cartesian3D")), {"grid3DIndex", py::none()},
                                    common("lineStyle"), common("data"), common("zlevel", num(-10)), common("silent"),
                                    common("animation"), common("animationDurationUpdate", num(500)),
                                    common("animationEasingUpdate")},
        .own = {"grid3DIndex", "coordinateSystem"},
        .methods = {{"get_axis", axis_info,
                     "Return the axis information: \"x\", \"y\" and, for rows of three coordinates, \"z\", each\n"
                     "{\"axis_type\": \"category\" or \"value\", \"data\": None}."}},
        .wording = Wording::Compiled,
        .doc = "Three-dimensional line series (type \"line3D\").\n\n"
               "Parameters\n----------\n"
               "type_, id_, name_, lineStyle, zlevel, silent, animation, animationDurationUpdate,\n"
               "animationEasingUpdate : the common series options, handed to the base.\n"
               "coordinateSystem : default \"cartesian3D\"\n"
               "grid3DIndex : default None\n    Index of the 3-D grid the line is drawn in.\n"
               "data : list of [x, y, z] rows\n    The points in drawing order.",
    });
}
