// Heatmap chart: a matrix as coloured cells with a colour scale, optionally in clustering order.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

py::object heatmap(const Args& a) {
    py::object data = util("check_input")(a["data"]);
    py::object map_max = a["map_max"], map_min = a["map_min"];
    if (map_max.is_none()) map_max = plain_number(numpy().attr("nanmax")(data));
    if (map_min.is_none()) map_min = plain_number(numpy().attr("nanmin")(data));
    py::object order = py::none();
    if (a.truth("clustermap")) {
        py::object idx = late("lorimet.skorvi.calculation.plugin", "hierarchical_heatmap")(data);
        order = py::list(idx);
        py::list ints;
        for (auto v : order) ints.append(py::int_(py::reinterpret_borrow<py::object>(v)));
        order = ints;
        data = data[ints];
        data = data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), ints)];
    }
    if (data.attr("ndim").cast<int>() != 2) raise(PyExc_IndexError, "heatmap needs a two-dimensional matrix");
    py::list cells = as_list(data);
    py::list items;
    long i = 0;
    for (auto row : cells) {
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
    k_["row_names"] = a["row_names"];
    k_["col_names"] = a["col_names"];
    k_["color_scale_type"] = a["color_scale_type"];
    k_["extent"] = a["extent"];
    k_["map_range"] = py::make_tuple(map_min, map_max);
    k_["hierarchical_sorted_idx"] = order;
    py::list s;
    s.append(call(series("HeatmapTrace"), k_));
    return figure()(py::arg("series") = s);
}

}  // namespace

PYBIND11_MODULE(heatmap_chart, m) {
    m.doc() = "The heatmap chart: heatmap(data, ...) returns a Figure of one heatmap series with a colour scale.";
    def(m, "heatmap",
        {arg("data"), arg("map_min", py::none()), arg("map_max", py::none()), arg_none("extent", T::List), arg("show_label", false),
         arg("clustermap", false), arg_none("row_names", T::List), arg_none("col_names", T::List), arg("color_scale_type", "continuous")},
        heatmap,
        "A matrix as coloured cells (rows along x, columns along y) with a colour scale.\n\nParameters\n----------\ndata : matrix\n"
        "map_min, map_max : float, optional\n    Ends of the colour range (default: the matrix's extremes, NaN ignored).\nextent : list, "
        "optional\n    [x start, x end, y start, y end] coordinates of the grid.\nshow_label : bool\nclustermap : bool\n    Put rows and "
        "columns in hierarchical-clustering order.\nrow_names, col_names : list, optional\ncolor_scale_type : {\"continuous\", "
        "\"piecewise\"}\n\nReturns\n-------\nFigure");
}
