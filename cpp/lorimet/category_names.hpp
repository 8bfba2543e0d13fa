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

// Text labels of the category codes `cats` listed for column `col` (feature `name`) of X, the coded rows
// of split `split`: each code's name as the split's rows hold it, or the code's own text (numpy's, as
// the charts wrote codes) where no row shows it. X of another row count (rows of several splits, or a
// part of one) gives way to the split's own coded rows: the codes are the data set's, whatever the rows.
// None when the data set gives no frame of the split, or its rows do not hold one name per code.
inline py::object code_labels(py::object ds, py::object split, py::object X, py::object col, py::object name, py::object cats) {
    if (!PyUnicode_Check(split.ptr()) || !py::hasattr(ds, "_get_frame")) return py::none();
    py::module_ np = numpy();
    py::object names;
    catch_ordinary([&] {
        py::object Xa = np.attr("asarray")(X);
        if (Xa.attr("ndim").cast<int>() != 2) return;
        py::object frame = ds.attr("_get_frame")(split);
        if (!truthy(frame.attr("columns").attr("__contains__")(name))) return;
        if (py::len(frame) != py::len(Xa)) Xa = np.attr("asarray")(py::tuple(ds.attr("get_X_y_data")(split))[0]);
        if (py::len(frame) != py::len(Xa)) return;
        py::object codes = np.attr("asarray")(Xa[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)], py::arg("dtype") = "float64");
        py::object rows = np.attr("flatnonzero")(np.attr("isfinite")(codes));
        py::object values = frame[name].attr("to_numpy")(py::arg("dtype") = "object")[rows];
        py::tuple first = np.attr("unique")(codes[rows], py::arg("return_index") = true);
        // One name per code: as many distinct names as codes, the name of each code read at its first row.
        if (py::len(pandas().attr("unique")(values)) != py::len(first[0])) return;
        py::dict by_code;
        py::list found = first[0].attr("tolist")(), at = first[1].attr("tolist")();
        for (size_t i = 0; i < py::len(found); ++i) by_code[found[i]] = py::str(values[at[i]]);
        names = by_code;
    }, [](py::error_already_set&) {});
    if (!names) return py::none();
    py::dict by_code = names;
    py::list labels = np.attr("asarray")(cats).attr("astype")(builtin("str")).attr("tolist")();
    py::list listed = np.attr("asarray")(cats).attr("tolist")();
    for (size_t i = 0; i < py::len(listed); ++i) {
        py::object c = listed[i];
        if (PyFloat_Check(c.ptr()) || PyLong_Check(c.ptr()))
            if (by_code.contains(c)) labels[i] = by_code[c];
    }
    return labels;
}

// Category names as chart labels.
inline py::object as_text(py::object names) { return numpy().attr("asarray")(names).attr("astype")("str"); }

}  // namespace lorimet::interp
