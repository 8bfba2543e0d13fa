// Heatmap chart: a matrix as coloured cells with a colour scale, optionally in clustering order.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// The names of one axis must name every row (column) of the matrix.
void check_names(py::handle names, const char* arg, long n, const char* what) {
    // Names are optional; None passes without a check.
    if (names.is_none()) return;
    const long given = static_cast<long>(py::len(names));
    if (given != n)
        raise(PyExc_ValueError, std::string("Argument '") + arg + "' holds " + std::to_string(given) + " name" + (given == 1 ? "" : "s") +
                                    " but data has " + std::to_string(n) + " " + what + (n == 1 ? "" : "s"));
}

// Positions of the hierarchical-clustering order of the matrix's rows.
py::list cluster_order(py::object matrix) {
    // The positions are converted to plain Python integers, so that they can index a numpy matrix
    // as well as a list of names.
    py::object idx = late("lorimet.skorvi.calculation.plugin", "hierarchical_heatmap")(matrix);
    py::list ints;
    for (auto v : py::list(idx)) ints.append(py::int_(py::reinterpret_borrow<py::object>(v)));
    return ints;
}

// Entry i of the result is names[order[i]]: names a, b, c in the order 2, 0, 1 give c, a, b.
py::list reordered(py::object names, const py::list& order) {
    py::list out;
    for (auto i : order) out.append(names[i]);
    return out;
}

// Checks the matrix and its names, fixes the colour range, optionally puts rows and columns in
// clustering order, and flattens the matrix into [row, column, value] items for a single
// HeatmapTrace.
py::object heatmap(const Args& a) {
    array_likes(a, {"data"});
    py::object data = numpy().attr("asarray")(util("check_input")(a["data"]));
    if (data.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "Argument 'data' must be a two-dimensional matrix");
    const long R = data.attr("shape")[py::int_(0)].cast<long>(), C = data.attr("shape")[py::int_(1)].cast<long>();
    // Comes before the extremes are taken, as nanmax and nanmin raise on an array without cells.
    if (R == 0 || C == 0) nothing_to_draw("heatmap", "data has no cells");
    py::object row_names = a["row_names"], col_names = a["col_names"];
    // The counts are checked before any clustering, because the reordering looks names up by row
    // and column position.
    check_names(row_names, "row_names", R, "row");
    check_names(col_names, "col_names", C, "column");
    py::object map_max = a["map_max"], map_min = a["map_min"];
    // An end given by the caller is kept; a missing one is taken from the data. Reordering the
    // cells later does not change the extremes.
    if (map_max.is_none()) map_max = plain_number(numpy().attr("nanmax")(data));
    if (map_min.is_none()) map_min = plain_number(numpy().attr("nanmin")(data));
    py::object order = py::none();
    if (a.truth("clustermap")) {
        py::object every = py::slice(py::none(), py::none(), py::none());
        if (R == C) {
            // Rows and columns name the same things (a correlation matrix): one order for both.
            py::list rows = cluster_order(data);
            // In the square case the names are left as they are and the order is handed to the
            // series, which applies it to both axes.
            order = rows;
            data = data[rows];
            // Rows and columns are reordered in two steps: indexing with both lists at once would
            // pair them up and return single cells instead of a matrix.
            data = data[py::make_tuple(every, rows)];
        } else {
            // Rows and columns are different things: each clustered on its own, the names put in
            // those orders here (the series reorders names only by one order for both axes).
            py::list rows = cluster_order(data), cols = cluster_order(data.attr("T"));
            // Both orders were computed from the matrix as given, the columns through its
            // transpose. Moving the rows does not change column positions, so cols is still valid
            // in the next step.
            data = data[rows];
            data = data[py::make_tuple(every, cols)];
            if (!row_names.is_none()) row_names = reordered(row_names, rows);
            if (!col_names.is_none()) col_names = reordered(col_names, cols);
        }
    }
    py::list cells = as_list(data);
    py::list items;
    long i = 0;
    for (auto row : cells) {
        // The row number is the x coordinate and the column number the y coordinate: [[5, 6], [7,
        // 8]] becomes [0, 0, 5], [0, 1, 6], [1, 0, 7], [1, 1, 8].
        long j = 0;
        for (auto v : row) {
            py::list it;
            it.append(i);
            it.append(j++);
            it.append(v);
            items.append(it);
        }
        ++i;
    }
    py::dict lab;
    lab["show"] = a["show_label"];
    py::dict k_;
    k_["name_"] = "heatmap";
    k_["data"] = items;
    k_["colsize"] = 1;
    k_["label"] = lab;
    k_["row_names"] = row_names;
    k_["col_names"] = col_names;
    k_["color_scale_type"] = a["color_scale_type"];
    k_["extent"] = a["extent"];
    k_["map_range"] = py::make_tuple(map_min, map_max);
    // None unless a square matrix was clustered, so names already reordered above are not
    // reordered a second time.
    k_["hierarchical_sorted_idx"] = order;
    py::list s;
    s.append(call(series("HeatmapTrace"), k_));
    return figure()(py::arg("series") = s);
}

}  // namespace

PYBIND11_MODULE(heatmap_chart, m) {
    m.doc() = "The heatmap chart: heatmap(data, ...) returns a Figure of one heatmap series with a colour scale.";
    // These names are the keys heatmap reads from Args; map_min and map_max default to None, which
    // stands for the matrix's own extremes.
    def(m, "heatmap",
        {arg("data"), arg("map_min", py::none()), arg("map_max", py::none()), arg_none("extent", T::List), arg("show_label", false),
         arg("clustermap", false), arg_none("row_names", T::List), arg_none("col_names", T::List), arg("color_scale_type", "continuous")},
        heatmap,
        "A matrix as coloured cells (rows along x, columns along y) with a colour scale.\n\nParameters\n----------\ndata : matrix\n"
        "map_min, map_max : float, optional\n    Ends of the colour range (default: the matrix's extremes, NaN ignored).\nextent : list, "
        "optional\n    [x start, x end, y start, y end] coordinates of the grid.\nshow_label : bool\nclustermap : bool\n    Put rows and "
        "columns in hierarchical-clustering order (one order for both in a square matrix, each its own otherwise).\n"
        "row_names, col_names : list, optional\n    One name per row / column.\ncolor_scale_type : {\"continuous\", "
        "\"piecewise\"}\n\nReturns\n-------\nFigure");
}
