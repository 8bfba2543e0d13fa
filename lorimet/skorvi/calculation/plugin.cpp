// Fits the charts draw on top of their data: a polynomial smoother line and the hierarchical-clustering
// order of a matrix's rows.
#include <pybind11/numpy.h>

#include <limits>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(plugin, m) {
    m.doc() = "Smoother lines and clustering orders for the charts.";

    def(m, "smooth_fit", {arg("x"), arg("y"), arg("order", 1), arg("n_points", 100)},
        [](const Args& a) -> py::object {
            py::module_ np = numpy();
            py::object x = np.attr("asarray")(a["x"], "float64").attr("ravel")();
            py::object y = np.attr("asarray")(a["y"], "float64").attr("ravel")();
            if (py::len(x) != py::len(y)) raise(PyExc_ValueError, "x and y must have the same length");
            py::object order = a["order"];
            if (!PyLong_Check(order.ptr()) || PyBool_Check(order.ptr())) raise_arg_type("order", "int", order);
            // Past the native range an order is as high as any: the distinct points cap it below.
            int overflow = 0;
            const long long wanted = PyLong_AsLongLongAndOverflow(order.ptr(), &overflow);
            if (overflow < 0 || (overflow == 0 && wanted < 0)) raise(PyExc_ValueError, "order must not be negative");
            const long long order_n = overflow > 0 ? std::numeric_limits<long long>::max() : wanted;
            // Only finite points take part; a line needs at least one of them.
            py::object keep = np.attr("isfinite")(x).attr("__and__")(np.attr("isfinite")(y));
            x = x[keep];
            y = y[keep];
            const long n = static_cast<long>(py::len(x));
            if (n == 0) return py::list();
            py::object lo = x.attr("min")(), hi = x.attr("max")();
            // A polynomial of a degree the distinct points cannot carry is lowered to what they carry.
            long distinct = static_cast<long>(py::len(np.attr("unique")(x)));
            long deg = static_cast<long>(std::min<long long>(order_n, std::max<long>(distinct - 1, 0)));
            py::object coef = np.attr("polyfit")(x, y, deg);
            py::object grid = py_eq(lo, hi) ? np.attr("array")(py::make_tuple(lo)) : np.attr("linspace")(lo, hi, a["n_points"]);
            py::object fitted = np.attr("polyval")(coef, grid);
            return np.attr("column_stack")(py::make_tuple(grid, fitted)).attr("tolist")();
        },
        "Least-squares polynomial of the given order through (x, y), as line rows [x, fitted y] on n_points\n"
        "evenly spaced x values from the smallest to the largest x.");

    def(m, "hierarchical_heatmap", {arg("data"), arg("method", "average"), arg("metric", "euclidean")},
        [](const Args& a) -> py::object {
            py::module_ np = numpy();
            py::object mat = np.attr("asarray")(a["data"], "float64");
            if (mat.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "hierarchical_heatmap needs a two-dimensional matrix");
            const long rows = mat.attr("shape")[py::int_(0)].cast<long>();
            if (rows < 3) return np.attr("arange")(rows);
            // Missing cells count as 0 so that every row can be placed.
            mat = np.attr("nan_to_num")(mat, py::arg("nan") = 0.0, py::arg("posinf") = 0.0, py::arg("neginf") = 0.0);
            py::module_ hier = py::module_::import("scipy.cluster.hierarchy");
            py::object link = hier.attr("linkage")(mat, py::arg("method") = a["method"], py::arg("metric") = a["metric"]);
            return hier.attr("leaves_list")(link);
        },
        "Row order of the matrix by hierarchical clustering (SciPy linkage, average method, Euclidean\n"
        "distance, leaf order); rows holding the same values end up next to each other.");
}
