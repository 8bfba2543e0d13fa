// Parallel-coordinates chart: every row of a matrix as one line across parallel axes.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Fills in the limits of the value axes column by column, then turns each row into a line. Column
// i of the matrix belongs to entry i of `axis_list`, so the two must be in the same order.
py::object parallel(const Args& a) {
    array_likes(a, {"data", "labels"});
    py::object res = util("check_input")(a["data"], a["labels"]);
    py::object data = res[py::int_(0)], names = res[py::int_(1)];
    py::list axes = a["axis_list"];
    const long D = data.attr("shape")[py::int_(1)].cast<long>();
    for (long col = 0; col < D; ++col) {
        // Every column needs an axis, so a list that is too short raises here. Surplus axes are
        // accepted and get no limits.
        if (col >= static_cast<long>(axes.size())) raise(PyExc_IndexError, "list index out of range");
        py::object axis = axes[col];
        // A category axis is positioned by its categories, not by numeric limits, so it is left as
        // given.
        bool category = contains(axis, S("type")) && py_eq(axis[S("type")], S("category"));
        if (category) continue;
        py::object lim = util("auto_lim")(column_of(data, col));
        // The limits are written into the axis dict itself, replacing any min or max it already
        // had. The same dicts are handed to the figure at the end.
        axis[S("min")] = lim[py::int_(0)];
        axis[S("max")] = lim[py::int_(1)];
    }
    py::list rows = as_list(data), lines;
    py::list name_list = names.is_none() ? py::list() : as_list(numpy().attr("asarray")(names));
    for (size_t i = 0; i < rows.size(); ++i) {
        py::dict line;
        if (!names.is_none()) {
            // With names given, there must be one for each row; surplus names are ignored.
            if (i >= name_list.size()) raise(PyExc_IndexError, "index " + std::to_string(i) + " is out of bounds for the names");
            line["name"] = name_list[i];
        }
        line["value"] = rows[i];
        lines.append(line);
    }
    py::dict emph, ls, width;
    // The argument switches highlighting on, while the chart option switches it off, hence the
    // negation.
    emph["disabled"] = !a.truth("emphasis");
    ls["color"] = "red";
    emph["lineStyle"] = ls;
    width["width"] = 2;
    py::list s;
    s.append(series("ParallelTrace")(py::arg("data") = lines, py::arg("emphasis") = emph, py::arg("lineStyle") = width));
    py::object fig = figure()(py::arg("series") = s);
    // The parallel axes take the place of the ordinary pair, so the x and y axes are emptied to
    // keep them from being drawn as well.
    fig.attr("parallelAxis") = axes;
    fig.attr("xAxis") = py::list();
    fig.attr("yAxis") = py::list();
    return fig;
}

}  // namespace

PYBIND11_MODULE(parallel_chart, m) {
    m.doc() = "The parallel-coordinates chart: parallel(data, axis_list, ...) returns a Figure of one parallel series.";
    def(m, "parallel", {arg("data"), arg("axis_list", T::List), arg("labels", py::none()), arg("emphasis", true)}, parallel,
        "Every row of a matrix as one line across parallel axes; value axes get limits from their column.\n\nReturns\n-------\nFigure");
}
