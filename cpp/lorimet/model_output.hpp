// What a model hands the tests, checked once where it is taken: numbers, one per row of X, and for
// predict_proba one column per class holding probabilities. A model that returns text, a matrix, too
// few rows or values outside [0, 1] is named in a clear error instead of failing deep inside numpy or
// scikit-learn, or quietly scoring NaN. A classifier's classes_ are checked before a test does any work
// (require_classes): text labels, and more classes than a test that reads the favourable class can read.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "binder.hpp"
#include "helpers.hpp"

namespace lorimet::model_output {
namespace py = pybind11;

enum class Kind {
    Values,         // predict: one number per row (a one-column matrix is read as one value per row)
    Probabilities,  // predict_proba: a matrix with a column per class (at least two), values in [0, 1]
};

// "model 'name'" when the model has a text name, else "model of type T".
inline std::string model_label(py::handle model) {
    py::object n = py::getattr(model, "name", py::none());
    if (PyUnicode_Check(n.ptr())) return "model " + py::repr(n).cast<std::string>();
    return "model of type " + py::str(py::type::of(model).attr("__name__")).cast<std::string>();
}

inline std::string short_number(double v) { return py::str(lorimet::py::builtin("format")(py::float_(v), ".6g")); }

inline std::string shape_text(py::handle arr) { return py::repr(arr.attr("shape")).cast<std::string>(); }

// How many columns a classifier's predict_proba should have: one per entry of its `classes_`, else the
// two of a binary model (the tests read column 1 as the positive class). `listed` tells which.
struct ClassCount {
    long long k = 2;
    bool listed = false;
};
inline ClassCount class_count(py::handle model) {
    ClassCount c;
    py::object classes = py::getattr(model, "classes_", py::none());
    if (classes.is_none()) return c;
    Py_ssize_t k = PyObject_Length(classes.ptr());
    if (k < 0) {
        PyErr_Clear();
        return c;
    }
    return {static_cast<long long>(k), true};
}

// How a test reads a classifier: column 1 of predict_proba as the probability of the favourable class,
// which only a binary classifier has, or the model's own score over every class.
enum class Classes { Binary, Any };

// A model's classes_ as shown in a message: the first ten, then how many there are in all.
inline std::string classes_text(py::handle arr, long long k) {
    py::object shown = py::reinterpret_borrow<py::object>(arr);
    if (k <= 10) return py::repr(shown.attr("tolist")()).cast<std::string>();
    std::string head = py::repr(shown[py::slice(0, 10, 1)].attr("tolist")()).cast<std::string>();
    return head.substr(0, head.size() - 1) + ", ... (" + std::to_string(k) + " in all)]";
}

// Whether an array holds numbers (object arrays: whether they convert to them).
inline bool holds_numbers(py::handle values) {
    py::object arr = lorimet::py::numpy().attr("asarray")(values);
    const std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (kind == "b" || kind == "i" || kind == "u" || kind == "f") return true;
    if (kind != "O") return false;
    try {
        arr.attr("astype")("float64");
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return false;
    }
}

// The classes a classifier lists (classes_), checked before a test does any work: labels that are not
// numbers cannot be scored against a numeric target (every row would count as wrong, or the score come
// out NaN), and a test that reads column 1 of predict_proba as the favourable class's probability needs
// two classes. `target` gives the data set's target; it is read only for labels that are not numbers
// (a data set whose target is text scores text labels). A model that lists no classes_ is checked where
// its outputs are taken.
inline void require_classes(py::handle model, const std::string& test, Classes need, const std::function<py::object()>& target) {
    py::object classes = py::getattr(model, "classes_", py::none());
    if (classes.is_none()) return;
    py::object arr;
    try {
        arr = lorimet::py::numpy().attr("asarray")(classes);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return;
    }
    if (arr.attr("ndim").cast<long>() != 1) return;
    const long long k = arr.attr("shape")[py::int_(0)].cast<long long>();
    if (!holds_numbers(arr) && holds_numbers(target()))
        lorimet::py::raise(PyExc_TypeError, model_label(model) + ": predict(X) returns the labels of its classes_ " + classes_text(arr, k) +
                                                ", which are not numbers; " + test +
                                                " scores predictions against the data set's target: fit the model on the target as the "
                                                "data set gives it (get_X_y_data).");
    if (need == Classes::Binary && k > 2)
        lorimet::py::raise(PyExc_ValueError, test + " tests binary classifiers only: it reads column 1 of predict_proba as the probability "
                                                    "of the favourable class, but " + model_label(model) + " has " + std::to_string(k) +
                                                    " classes (classes_ " + classes_text(arr, k) +
                                                    "); fit one class against the rest to test it here.");
}

// `out`, what `model.method(X)` returned, as a numpy array of numbers fit for `kind`; raises TypeError
// or ValueError naming the model, the method and the problem.
inline py::object checked(py::handle model, const char* method, py::handle X, py::handle out, Kind kind) {
    py::module_ np = lorimet::py::numpy();
    const std::string who = model_label(model) + ": " + method + "(X)";
    // numpy would read None as one missing number.
    if (out.is_none()) lorimet::py::raise(PyExc_TypeError, who + " returned None; expected " +
                                                          (kind == Kind::Values ? "one number per row of X." : "class probabilities."));
    py::object arr;
    try {
        arr = np.attr("asarray")(out);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        lorimet::py::raise(PyExc_TypeError, who + " returned " + py::str(py::type::of(out).attr("__name__")).cast<std::string>() +
                                                " that is not an array of numbers (" + py::str(e.value()).cast<std::string>() + ").");
    }
    std::string dkind = py::str(arr.attr("dtype").attr("kind"));
    if (dkind == "O") {
        try {
            arr = arr.attr("astype")("float64");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            lorimet::py::raise(PyExc_TypeError, who + " returned values that are not numbers (" + py::str(e.value()).cast<std::string>() + ").");
        }
    } else if (dkind != "b" && dkind != "i" && dkind != "u" && dkind != "f") {
        lorimet::py::raise(PyExc_TypeError, who + " returned values of dtype " + py::str(arr.attr("dtype")).cast<std::string>() +
                                                ", which are not numbers; expected " +
                                                (kind == Kind::Values ? "one number per row of X." : "class probabilities."));
    }
    const long ndim = arr.attr("ndim").cast<long>();
    if (kind == Kind::Values) {
        if (ndim == 2 && arr.attr("shape")[py::int_(1)].cast<long long>() == 1) {
            arr = arr.attr("ravel")();
        } else if (ndim != 1) {
            lorimet::py::raise(PyExc_ValueError, who + " returned an array of shape " + shape_text(arr) +
                                                     "; expected one value per row of X (a one-dimensional array).");
        }
    } else if (ndim != 2 || arr.attr("shape")[py::int_(1)].cast<long long>() < 2) {
        lorimet::py::raise(PyExc_ValueError, who + " returned an array of shape " + shape_text(arr) +
                                                 "; expected one row per row of X and one column per class (at least two).");
    } else {
        // Another column count puts another class in column 1, or splits the probabilities differently.
        const long long cols = arr.attr("shape")[py::int_(1)].cast<long long>();
        const ClassCount c = class_count(model);
        if (cols != c.k)
            lorimet::py::raise(PyExc_ValueError, who + " returned " + std::to_string(cols) + " columns of probabilities for " +
                                                     (c.listed ? "the " + std::to_string(c.k) + " classes of its classes_"
                                                               : std::string("a binary model (no classes_)")) +
                                                     "; expected one column per class.");
    }
    // X without a length (an unusual container) leaves the row count to whoever reads the values.
    Py_ssize_t rows = PyObject_Length(X.ptr());
    if (rows < 0) {
        PyErr_Clear();
    } else {
        long long got = arr.attr("shape")[py::int_(0)].cast<long long>();
        if (got != static_cast<long long>(rows))
            lorimet::py::raise(PyExc_ValueError, who + " returned " + std::to_string(got) + (kind == Kind::Values ? " values" : " rows") +
                                                     " for the " + std::to_string(rows) + " rows of X.");
    }
    if (kind == Kind::Probabilities) {
        using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;
        DArr p = DArr::ensure(arr);
        if (!p) throw py::error_already_set();
        const double* v = p.data();
        const py::ssize_t n = p.size();
        bool missing = false;
        double lo = 0.0, hi = 0.0;  // the smallest and largest values present
        bool first = true;
        for (py::ssize_t i = 0; i < n; ++i) {
            if (std::isnan(v[i])) {
                missing = true;
            } else {
                lo = first ? v[i] : std::min(lo, v[i]);
                hi = first ? v[i] : std::max(hi, v[i]);
                first = false;
            }
        }
        if (missing || lo < 0.0 || hi > 1.0) {
            std::string what = missing ? "missing values (NaN)"
                                       : "values outside [0, 1] (from " + short_number(lo) + " to " + short_number(hi) + ")";
            lorimet::py::raise(PyExc_ValueError, who + " returned " + what + "; expected class probabilities in [0, 1].");
        }
    }
    return arr;
}

// model.predict(X), checked: one number per row of X.
inline py::object predict(py::handle model, py::handle X) {
    py::object out = py::reinterpret_borrow<py::object>(model).attr("predict")(X);
    return checked(model, "predict", X, out, Kind::Values);
}

// model.predict_proba(X), checked: a probability per row of X and class.
inline py::object predict_proba(py::handle model, py::handle X) {
    py::object out = py::reinterpret_borrow<py::object>(model).attr("predict_proba")(X);
    return checked(model, "predict_proba", X, out, Kind::Probabilities);
}

// Column 1 of the checked predict_proba(X): the positive-class probability.
inline py::object positive_proba(py::handle model, py::handle X) {
    return predict_proba(model, X)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
}

}  // namespace lorimet::model_output
