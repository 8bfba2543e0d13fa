// The category names behind a categorical feature's codes, read off the data set's own rows: the data
// set codes categories itself (ordinal codes in its own order), so where a row of a split has a code,
// the split's frame holds that code's name.
#pragma once
#include "py.hpp"

namespace lorimet::interp {
namespace py = pybind11;
using namespace lorimet::py;

// Names of the codes `grid` of column `col` of X (the split's feature matrix), in grid order; None when
// the data set does not give the split's rows as a frame, or the grid is not the codes the split holds.
inline py::object category_names(py::object ds, py::object split, py::object X, py::ssize_t col, py::object name, py::object grid) {
    if (!py::hasattr(ds, "_get_frame")) return py::none();
    py::module_ np = numpy();
    X = np.attr("asarray")(X, py::arg("dtype") = "float64");
    py::object frame = ds.attr("_get_frame")(split);
    if (py::len(frame) != py::len(X) || !truthy(frame.attr("columns").attr("__contains__")(name))) return py::none();
    py::object values = frame[name].attr("to_numpy")(py::arg("dtype") = "object");
    py::object codes = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
    py::object rows = np.attr("flatnonzero")(np.attr("isfinite")(codes));
    py::tuple first = np.attr("unique")(codes[rows], py::arg("return_index") = true);
    if (!truthy(np.attr("array_equal")(first[0], np.attr("asarray")(grid).attr("ravel")()))) return py::none();
    return values[rows[first[1]]];
}

// Category names as chart labels.
inline py::object as_text(py::object names) { return numpy().attr("asarray")(names).attr("astype")("str"); }

}  // namespace lorimet::interp
