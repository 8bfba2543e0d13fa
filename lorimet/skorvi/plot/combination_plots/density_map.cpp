// Two-dimensional density map: a kernel density of (x, y) drawn by the heatmap chart, the samples
// drawn on top by the scatter chart (both sibling modules).
#include <tuple>

#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

py::object density_map(const Args& a) {
    array_likes(a, {"x", "y"});
    py::object x = a["x"], y = a["y"], levels = a["levels"];
    py::object xmin = numpy().attr("min")(x), ymin = numpy().attr("min")(y), xmax = numpy().attr("max")(x), ymax = numpy().attr("max")(y);
    py::object complex200 = builtin("complex")(0, 200);
    py::object mgrid = numpy().attr("mgrid")[py::make_tuple(py::slice(xmin, xmax, complex200), py::slice(ymin, ymax, complex200))];
    py::object X = mgrid[py::int_(0)], Y = mgrid[py::int_(1)];
    py::object positions = numpy().attr("vstack")(py::make_tuple(X.attr("ravel")(), Y.attr("ravel")()));
    py::object values = numpy().attr("vstack")(py::make_tuple(x, y));
    py::object density = late("lorimet.skorvi.calculation.utils", "kde_evaluate")(values, positions);
    py::object Z = numpy().attr("reshape")(density, X.attr("shape"));
    py::object blues = late("lorimet.skorvi.plot.config", "blues_colormap");
    py::object colours = contains(blues, levels) ? py::object(blues[levels]) : py::object(blues[py::int_(30)]);
    // The matrix's columns run from ymax down to ymin and the heatmap draws column 0 on top, so the
    // y labels run from ymax down as well.
    py::list extent;
    for (auto v : {xmin, xmax, ymax, ymin}) extent.append(v);
    py::object reversed = Z[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::slice(py::none(), py::none(), py::int_(-1)))];
    py::object fig = late("lorimet.skorvi.plot.plots.heatmap_chart", "heatmap")(reversed, py::arg("extent") = extent, py::arg("color_scale_type") = "piecewise");
    py::object heat = fig.attr("series")[py::int_(0)];
    heat.attr("silent") = true;
    heat.attr("animation") = false;
    if (a.truth("show_samples")) {
        py::object overlay = late("lorimet.skorvi.plot.plots.scatter_chart", "scatter_chart")(py::arg("x") = x, py::arg("y") = y, py::arg("color") = "black");
        py::dict hidden;
        hidden["show"] = false;
        for (auto [slot, lo, hi] : {std::tuple<const char*, py::object, py::object>{"yAxis", ymin, ymax}, {"xAxis", xmin, xmax}}) {
            py::object axis = overlay.attr(slot)[py::int_(0)];
            axis.attr("axisTick") = py::dict(hidden);
            axis.attr("axisLabel") = py::dict(hidden);
            axis.attr("min") = lo;
            axis.attr("max") = hi;
        }
        fig.attr("add")(overlay, py::arg("yaxis_idx") = 1, py::arg("xaxis_idx") = 1);
    }
    fig.attr("set_color_scale")(py::arg("type") = "piecewise", py::arg("color") = colours, py::arg("splitNumber") = levels);
    fig.attr("color_scale").attr("seriesIndex") = 0;
    return fig;
}

}  // namespace

PYBIND11_MODULE(density_map, m) {
    m.doc() = "The two-dimensional density map: density_map(x, y, levels=8, show_samples=True) returns a Figure.";
    def(m, "density_map", {arg("x"), arg("y"), arg("levels", 8), arg("show_samples", true)}, density_map,
        "Gaussian kernel density of (x, y) on a 200 x 200 grid over the data's bounding box, as a heatmap with a piecewise blue\n"
        "colour scale of `levels` levels, the samples drawn on top as black points.\n\nReturns\n-------\nFigure");
}
