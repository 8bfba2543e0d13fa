// What the interpretation tests share around their native computations: Python's unpacking of the
// values a host returns, the split's data, the numbers in chart titles, the order of bars by absolute
// size, the documentation of a run and the ValidationResult a model's run returns.
#pragma once
#include <string>
#include <vector>

#include "py.hpp"
#include "step.hpp"

namespace lorimet::interp {
namespace py = pybind11;
using namespace lorimet::py;
using lorimet::step::inputs_of;
using lorimet::step::run_doc;

// `a, b, ... = obj` for exactly n items, with Python's messages.
inline std::vector<py::object> unpack(py::object obj, size_t n) {
    std::vector<py::object> out;
    for (auto item : py::iter(obj)) {
        if (out.size() == n) raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
        out.push_back(py::reinterpret_borrow<py::object>(item));
    }
    if (out.size() < n)
        raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " + std::to_string(out.size()) + ")");
    return out;
}

// X, y and sample weights of a split of the data set.
inline std::vector<py::object> split_data(py::handle dataset, py::handle split) {
    return unpack(dataset.attr("get_X_y_data")(py::arg("dataset") = split), 3);
}

// A sample_index outside the rows of the split is an IndexError that names the argument and the
// positions there are; negative positions count from the end, as numpy reads them.
inline void check_sample_index(py::handle rows, py::handle index, py::handle split) {
    Py_ssize_t n = PyObject_Length(rows.ptr());
    if (n < 0) {
        PyErr_Clear();
        return;
    }
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!overflow && i >= -static_cast<long long>(n) && i < static_cast<long long>(n)) return;
    std::string where = "the " + py::repr(split).cast<std::string>() + " data";
    std::string msg = "sample_index " + py::str(index).cast<std::string>() + " is out of range: " + where;
    if (n == 0)
        msg += " has no rows.";
    else
        msg += " has " + std::to_string(n) + " rows, so it must lie from " + std::to_string(-static_cast<long long>(n)) + " to " +
               std::to_string(n - 1) + ".";
    raise(PyExc_IndexError, msg);
}

// A one-element number written with four decimals.
inline std::string fixed4(py::handle v) {
    py::object x = numpy().attr("asarray")(v).attr("item")();
    return py::str(builtin("format")(builtin("float")(x), "0.4f"));
}

// Positions that put an array in ascending order of absolute value, ties in their order.
inline py::object abs_order(py::handle values) {
    return numpy().attr("argsort")(numpy().attr("abs")(values), py::arg("kind") = "stable");
}

// The result of a test run on its host's data set and model.
inline py::object model_result(py::handle self, const char* key, py::dict inputs, py::object value, py::object table, py::object options) {
    py::object s = py::reinterpret_borrow<py::object>(self);
    return late("lorimet.utils.results", "ValidationResult")(
        py::arg("key") = key, py::arg("data") = s.attr("dataset").attr("name"), py::arg("model") = s.attr("model").attr("name"),
        py::arg("inputs") = inputs, py::arg("value") = value, py::arg("table") = table, py::arg("options") = options);
}

// A computation the host interpreter supplies: the mixin's own version gives nothing.
inline void supplied_by_host(ClassBuilder& cb, const char* name, const char* doc) {
    cb.method(name, {arg("X")}, [](const Args&) -> py::object { return py::iter(py::tuple()); }, doc);
}

// The "dataset" parameter of the runs, as documented.
inline const char* const DATASET_DOC = "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n    The data used to calculate the results.\n";
inline const char* const SAMPLE_DOC = "sample_index : int, default=0\n    The index of the sample in the selected data set to be explained.\n";

}  // namespace lorimet::interp
