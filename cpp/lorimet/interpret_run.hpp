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

// What a one-sample run starts from: the split's feature rows as an array, with the run's sample_index
// checked against them before any work, and the target of that sample.
struct OneSample {
    py::object X, target;
};
inline OneSample one_sample(const Args& a) {
    auto xyw = split_data(a.self().attr("dataset"), a["dataset"]);
    py::object X = numpy().attr("asarray")(xyw[0]);
    check_sample_index(X, a["sample_index"], a["dataset"]);
    py::object target = xyw[1][a["sample_index"]];
    return {X, target};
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

// Horizontal bars of importances by name, the largest absolute last. A model without effects (trees that
// never split) has no bar to draw: the chart keeps its title and axis name only.
inline py::object importance_bars(py::handle names, py::handle importance, const char* title) {
    py::object imp = numpy().attr("asarray")(importance, py::arg("dtype") = "float64");
    py::object order = abs_order(imp);
    py::object fig = py::len(imp) == 0 ? late("lorimet.skorvi", "Figure")()
                                       : late("lorimet.skorvi", "bar_chart")(py::arg("x") = numpy().attr("asarray")(names)[order],
                                                                             py::arg("y") = imp[order], py::arg("orient") = "horizontal");
    fig.attr("set_title")(title);
    fig.attr("set_xaxis")(py::arg("axis_name") = "Importance");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// The run of a global importance test: the host's `calculate(X)` on the split gives names and
// importances, drawn by its `visualize(names, importances)`.
inline py::object importance_run(const Args& a, const char* calculate, const char* visualize, const char* key) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"dataset"});
    auto xyw = split_data(self.attr("dataset"), a["dataset"]);
    auto res = unpack(self.attr(calculate)(xyw[0]), 2);
    py::dict value;
    value["feature_names"] = res[0];
    value["importance"] = res[1];
    py::object table = pandas().attr("DataFrame")(value);
    return model_result(self, key, inputs, value, table, self.attr(visualize)(res[0], res[1]));
}

// Stem bars of one sample's scores by name with the values beside, the largest absolute last, titled with
// the prediction and the target. Without scores (a model without effects) the chart keeps its title only.
inline py::object sample_stems(py::handle names, py::handle values, py::handle scores, py::handle target, py::handle prediction) {
    py::object s = numpy().attr("asarray")(scores);
    py::object order = abs_order(s);
    py::object fig = py::len(s) == 0 ? late("lorimet.skorvi", "Figure")()
                                     : late("lorimet.skorvi", "stem_bars")(py::arg("x") = numpy().attr("asarray")(names)[order],
                                                                           py::arg("y") = s[order],
                                                                           py::arg("value") = numpy().attr("asarray")(values)[order]);
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    fig.attr("set_title")("Predicted: " + fixed4(prediction) + " | Actual: " + fixed4(target));
    return fig.attr("render")();
}

// Value of a one-sample run: the names, their scores and their values at the sample.
inline py::dict sample_value(py::handle names, py::handle values, py::handle scores) {
    py::dict value;
    value["Name"] = names;
    value["Scores"] = scores;
    value["Values"] = values;
    return value;
}

// A computation the host interpreter supplies: the mixin's own version gives nothing.
inline void supplied_by_host(ClassBuilder& cb, const char* name, const char* doc) {
    cb.method(name, {arg("X")}, [](const Args&) -> py::object { return py::iter(py::tuple()); }, doc);
}

// The "dataset" parameter of the runs, as documented.
inline const char* const DATASET_DOC = "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n    The data used to calculate the results.\n";
inline const char* const SAMPLE_DOC = "sample_index : int, default=0\n    The index of the sample in the selected data set to be explained.\n";

}  // namespace lorimet::interp
