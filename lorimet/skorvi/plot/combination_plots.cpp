// Charts made of other charts: one density chart per label stacked over a common range, and a
// two-dimensional kernel density drawn as a heatmap with the samples on top.
#include <pybind11/numpy.h>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Builds two composite charts by driving the Python chart builders and then adjusting the objects
// they return. The stacked chart draws the whole sample once to learn its x limits, draws one
// density per label under those limits, and hands the list to a subplot layout. The density map
// evaluates a kernel density on a regular grid, reshapes it into a heatmap and can lay a scatter
// chart over it on a second pair of axes. The two share no state beyond the module path used for
// lookups.
const char* const PLOTS = "lorimet.skorvi.plot.plots";


py::object density_stack(const Args& a) {
    py::object x = a["x"], label = a["label"];
    py::object density_chart = late(PLOTS, "density_chart");
    // Drawn only for the x limits of its first series; every label's chart is given these, so the
    // stacked curves can be compared by position.
    py::object whole = density_chart(py::arg("x") = x, py::arg("label") = label);
    py::object xlim = whole.attr("series")[py::int_(0)].attr("xlim");
    py::object labels = numpy().attr("unique")(label);
    const long n = static_cast<long>(py::len(labels));
    py::object palette = late("lorimet.skorvi.plot.config", "DEFAULT_QUALITATIVE_PALETTE");
    // An empty palette gives 0 here, and the curve colour below then becomes None instead of
    // taking a remainder by zero.
    const long colours = static_cast<long>(py::len(palette));
    py::list charts, positions;
    long i = 0;
    for (auto v : labels) {
        // Calling __eq__ directly needs a label that compares element by element and an x that
        // accepts the resulting mask, such as arrays; plain lists do neither.
        py::object sub = density_chart(py::arg("x") = x[label.attr("__eq__")(v)]);
        if (i == n - 1)
            sub.attr("set_xaxis")(py::arg("splitLine_show") = false, py::arg("lim") = xlim, py::arg("axis_type") = "value");
        else
            sub.attr("set_xaxis")(py::arg("show") = false, py::arg("lim") = xlim, py::arg("axis_type") = "value");
        sub.attr("set_yaxis")(py::arg("axis_name") = v, py::arg("nameGap") = 5, py::arg("splitLine_show") = false, py::arg("axis_type") = "value");
        py::object yaxis = sub.attr("yAxis")[py::int_(0)];
        py::dict hidden;
        hidden["show"] = false;
        yaxis.attr("axisTick") = hidden;
        yaxis.attr("axisLabel") = py::dict(hidden);
        yaxis.attr("nameRotate") = 360;
        py::object curve = sub.attr("series")[py::int_(0)];
        curve.attr("name") = v;
        // More labels than colours: the palette repeats, as in the other charts.
        curve.attr("color") = colours ? py::object(palette[py::int_(i % colours)]) : py::object(py::none());
        charts.append(sub);
        py::list pos, horizontal, vertical;
        horizontal.append(1);
        horizontal.append(10);
        // Chart i spans i + 1 to i + 3 and the next starts at i + 2, so neighbours overlap. With
        // three labels the spans are 1-3, 2-4 and 3-5, and the last end equals the grid's n + 2 =
        // 5.
        vertical.append(i + 1);
        vertical.append(i + 3);
        pos.append(horizontal);
        pos.append(vertical);
        positions.append(pos);
        ++i;
    }
    py::list grid;
    grid.append(10);
    grid.append(n + 2);
    py::object layout = late("lorimet.skorvi.plot.result", "SubPlots")(charts, py::arg("subplots_grid") = grid, py::arg("subplots_position") = positions);
    layout.attr("set_legend")();
    layout.attr("set_toolbox")();
    py::object grids = layout.attr("grid");
    for (size_t j = 0; j < py::len(grids); ++j) {
        py::object g = grids[py::int_(j)];
        g[py::str("left")] = "10%";
        g[py::str("show")] = false;
    }
    return layout;
}

py::object density_map(const Args& a) {
    py::object x = a["x"], y = a["y"], levels = a["levels"];
    py::object xmin = numpy().attr("min")(x), ymin = numpy().attr("min")(y), xmax = numpy().attr("max")(x), ymax = numpy().attr("max")(y);
    // An imaginary step tells numpy.mgrid how many points to take, with both ends included: 200
    // per axis, spaced (max - min) / 199 apart.
    py::object complex200 = builtin("complex")(0, 200);
    py::object mgrid = numpy().attr("mgrid")[py::make_tuple(py::slice(xmin, xmax, complex200), py::slice(ymin, ymax, complex200))];
    py::object X = mgrid[py::int_(0)], Y = mgrid[py::int_(1)];
    // X varies along the first axis and Y along the second, so the flattened points run through y
    // fastest. The reshape to X's shape below relies on that same order.
    py::object positions = numpy().attr("vstack")(py::make_tuple(X.attr("ravel")(), Y.attr("ravel")()));
    py::object values = numpy().attr("vstack")(py::make_tuple(x, y));
    // The dataset has one row per coordinate and one column per sample, as gaussian_kde expects; a
    // constant x or y makes its covariance singular, and it raises. Each sample costs 40,000
    // kernel terms, so 1,000 samples give 40,000,000 terms and ask for 77 threads before the CPU
    // limits apply.
    py::object density = late("lorimet.skorvi.calculation.utils", "kde_evaluate")(values, positions);
    py::object Z = numpy().attr("reshape")(density, X.attr("shape"));
    py::object blues = late("lorimet.skorvi.plot.config", "blues_colormap");
    // A level count without its own colour list falls back to entry 30, while splitNumber below
    // still receives the requested count.
    py::object colours = contains(blues, levels) ? py::object(blues[levels]) : py::object(blues[py::int_(30)]);
    // The matrix's columns run from ymax down to ymin and the heatmap draws column 0 on top, so the
    // y labels run from ymax down as well.
    py::list extent;
    for (auto v : {xmin, xmax, ymax, ymin}) extent.append(v);
    // Only the y axis is flipped; the rows keep running from xmin to xmax, matching the order of
    // the first two extent values.
    py::object reversed = Z[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::slice(py::none(), py::none(), py::int_(-1)))];
    py::object fig = late(PLOTS, "heatmap")(reversed, py::arg("extent") = extent, py::arg("color_scale_type") = "piecewise");
    py::object heat = fig.attr("series")[py::int_(0)];
    heat.attr("silent") = true;
    heat.attr("animation") = false;
    if (a.truth("show_samples")) {
        py::object overlay = late(PLOTS, "scatter_chart")(py::arg("x") = x, py::arg("y") = y, py::arg("color") = "black");
        py::dict hidden;
        hidden["show"] = false;
        // The samples get their own axes, so these are pinned to the grid's bounding box;
        // otherwise the points would not line up with the density beneath them.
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
    // Ties the colour scale to the heatmap, which is series 0, so that it does not recolour the
    // black sample points.
    fig.attr("color_scale").attr("seriesIndex") = 0;
    return fig;
}

}  // namespace

PYBIND11_MODULE(combination_plots, m) {
    m.doc() = "Charts made of other charts: stacked densities and the two-dimensional density map.";
    def(m, "density_stack", {arg("x"), arg("label")}, density_stack,
        "One density chart per distinct label (sorted), stacked over one common x range; only the last shows its x axis.\n\n"
        "Returns\n-------\nSubPlots");
    def(m, "density_map", {arg("x"), arg("y"), arg("levels", 8), arg("show_samples", true)}, density_map,
        "Gaussian kernel density of (x, y) on a 200 x 200 grid over the data's bounding box, as a heatmap with a piecewise blue\n"
        "colour scale of `levels` levels, the samples drawn on top as black points.\n\nReturns\n-------\nFigure");
}
