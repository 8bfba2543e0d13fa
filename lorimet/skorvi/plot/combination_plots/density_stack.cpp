// Stacked densities: one density chart per distinct label, stacked over one common x range. The
// density charts come from the sibling module density_chart.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Builds one density chart per distinct label and hands them all to SubPlots as overlapping rows.
// A chart of the whole sample comes first, only to read the xlim that each sub-chart's x axis is
// then given, so the curves can be compared by position. The loop fills charts and positions in
// step, with i choosing the colour, the row and whether the x axis shows. The grids are adjusted
// last, because they exist only once the layout does.
py::object density_stack(const Args& a) {
    array_likes(a, {"x", "label"});
    py::object x = a["x"], label = a["label"];
    py::object density_chart = late("lorimet.skorvi.plot.plots.density_chart", "density_chart");
    py::object whole = density_chart(py::arg("x") = x, py::arg("label") = label);
    py::object xlim = whole.attr("series")[py::int_(0)].attr("xlim");
    py::object labels = numpy().attr("unique")(label);
    const long n = static_cast<long>(py::len(labels));
    py::object palette = late("lorimet.skorvi.plot.config", "DEFAULT_QUALITATIVE_PALETTE");
    const long colours = static_cast<long>(py::len(palette));
    py::list charts, positions;
    long i = 0;
    for (auto v : labels) {
        // The comparison gives a boolean mask over label that picks this label's samples, so x and
        // label must have the same length and order.
        py::object sub = density_chart(py::arg("x") = x[label.attr("__eq__")(v)]);
        // A hidden x axis still gets lim: hiding it does not put its curve on the common scale.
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
        // A full turn leaves the label name horizontal beside its curve.
        yaxis.attr("nameRotate") = 360;
        py::object curve = sub.attr("series")[py::int_(0)];
        curve.attr("name") = v;
        // More labels than colours: the palette repeats, as in the other charts.
        curve.attr("color") = colours ? py::object(palette[py::int_(i % colours)]) : py::object(py::none());
        charts.append(sub);
        py::list pos, horizontal, vertical;
        horizontal.append(1);
        horizontal.append(10);
        // Each chart starts one row below the previous one and spans two steps, so neighbours
        // overlap. With three labels the rows are 1-3, 2-4 and 3-5, and the last ends at n + 2 =
        // 5, the grid's row count.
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

}  // namespace

PYBIND11_MODULE(density_stack, m) {
    m.doc() = "Stacked densities: density_stack(x, label) returns a SubPlots of one density chart per label.";
    def(m, "density_stack", {arg("x"), arg("label")}, density_stack,
        "One density chart per distinct label (sorted), stacked over one common x range; only the last shows its x axis.\n\n"
        "Returns\n-------\nSubPlots");
}
