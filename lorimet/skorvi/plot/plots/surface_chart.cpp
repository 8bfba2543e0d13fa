// Surface chart: three-dimensional points drawn as one surface series.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Checks the points, turns them into one surface series and hands that to Figure3D, whose
// constructor derives the three axes and the grid. No setter is needed afterwards.
py::object surface_chart(const Args& a) {
    array_likes(a, {"data"});
    py::object data = util("check_input")(a["data"]);
    py::list s;
    // Figure3D takes a list of series, so even the single surface goes into one.
    s.append(series("Surface3DTrace")(py::arg("name_") = "surface", py::arg("data") = as_list(data), py::arg("silent") = a["silent"]));
    return figure("Figure3D")(py::arg("series") = s);
}

}  // namespace

PYBIND11_MODULE(surface_chart, m) {
    m.doc() = "The surface chart: surface_chart(data, silent=False) returns a Figure3D of one surface series.";
    def(m, "surface_chart", {arg("data"), arg("silent", false)}, surface_chart,
        "Three-dimensional points [x, y, z] drawn as a surface.\n\nReturns\n-------\nFigure3D");
}
