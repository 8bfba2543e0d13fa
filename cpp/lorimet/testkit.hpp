// What the diagnostic, explanation and comparison tests share: the base class, the result record,
// inputs snapshots, the split's data, the task's prediction and float views of model outputs.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

#include "binder.hpp"
#include "helpers.hpp"
#include "model_output.hpp"

namespace lorimet::testkit {
namespace py = pybind11;
using lorimet::py::Args;
using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;

inline py::object test_base() { return lorimet::py::late("lorimet.factsheet.base", "TestBase"); }
inline py::object constant(const char* n) { return lorimet::py::late("lorimet.utils.constants", n); }
inline py::module_ np() { return lorimet::py::numpy(); }
inline py::module_ pd() { return lorimet::py::pandas(); }
inline py::object sk() { return py::module_::import("lorimet.skorvi"); }

inline bool is_regression(py::handle task) { return lorimet::py::py_eq(task, constant("REGRESSION")); }
inline bool is_classification(py::handle task) { return lorimet::py::py_eq(task, constant("CLASSIFICATION")); }

// Every named argument of a call except self, keys in alphabetical order.
inline py::dict inputs_sorted(const Args& a) {
    std::vector<std::string> names;
    for (size_t i = 1; i < a.sig().params.size(); ++i) names.push_back(a.sig().params[i].name);
    std::sort(names.begin(), names.end());
    py::dict d;
    for (auto& n : names) d[py::str(n)] = a[n];
    return d;
}

inline py::object result(py::object key, py::object data, py::object model, py::object inputs, py::object value, py::object table,
                         py::object options) {
    py::object VR = lorimet::py::late("lorimet.utils.results", "ValidationResult");
    return VR(py::arg("key") = key, py::arg("data") = data, py::arg("model") = model, py::arg("inputs") = inputs,
              py::arg("value") = value, py::arg("table") = table, py::arg("options") = options);
}

// X, y and sample weights of a split, unpacked as Python unpacks exactly three items.
struct XYW {
    py::object X, y, w;
};
inline XYW xyw(py::handle dataset, py::handle split) {
    py::object r = dataset.attr("get_X_y_data")(py::arg("dataset") = split);
    py::list items = py::list(r);
    if (py::len(items) != 3) {
        size_t n = py::len(items);
        if (n > 3) lorimet::py::raise(PyExc_ValueError, "too many values to unpack (expected 3)");
        lorimet::py::raise(PyExc_ValueError, "not enough values to unpack (expected 3, got " + std::to_string(n) + ")");
    }
    return {items[0], items[1], items[2]};
}

// The prediction the tests measure: `predict` for regression, the positive-class probability for
// classification; both checked (model_output.hpp).
inline py::object task_prediction(py::handle dataset, py::handle model, py::handle X) {
    py::object task = dataset.attr("task_type");
    if (is_regression(task)) return model_output::predict(model, X);
    if (is_classification(task)) return model_output::positive_proba(model, X);
    lorimet::py::raise(PyExc_ValueError, "Task type " + py::repr(task).cast<std::string>() +
                                             " has no prediction to test; expected REGRESSION or CLASSIFICATION.");
}

// y flattened minus the prediction flattened.
inline py::object residuals(py::handle y, py::handle prediction) {
    py::module_ n = np();
    return n.attr("ravel")(n.attr("asarray")(y)) - n.attr("ravel")(n.attr("asarray")(prediction));
}

// A metric fallback from the test's class attributes: text or None.
inline py::object default_metric(py::handle self, py::handle task, const char* reg_attr, const char* cls_attr) {
    py::object v = py::none();
    if (is_regression(task))
        v = self.attr(reg_attr);
    else if (is_classification(task))
        v = self.attr(cls_attr);
    return lorimet::py::expect(v, lorimet::py::T::Str, "unicode");
}

inline DArr doubles(py::handle obj) {
    py::module_ n = np();
    DArr a = DArr::ensure(n.attr("ravel")(n.attr("asarray")(obj, py::arg("dtype") = "float64")));
    if (!a) throw py::error_already_set();
    return a;
}

// Text of an object for comparisons and messages; undecodable characters (lone surrogates) come out
// backslash-escaped instead of failing the conversion.
inline std::string text(py::handle h) {
    py::str s(py::reinterpret_borrow<py::object>(h));
    Py_ssize_t n = 0;
    if (const char* u = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string(u, static_cast<size_t>(n));
    PyErr_Clear();
    return std::string(py::bytes(s.attr("encode")("utf-8", "backslashreplace")));
}

// A Python int as long long; one beyond that range raises OverflowError naming the argument, as the
// binder does, instead of a raw conversion error.
inline long long int_value(py::handle v, const char* name) {
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) lorimet::py::raise(PyExc_OverflowError, std::string("Argument '") + name + "' is too large");
    return r;
}

// The feature names given, or "X0", "X1", ... for p columns.
inline py::object names_or_default(py::object names, size_t p) {
    if (!names.is_none()) return names;
    py::list l;
    for (size_t j = 0; j < p; ++j) l.append(py::str("X" + std::to_string(j)));
    return l;
}
// The feature types given, or NUMERICAL for each of p columns.
inline py::object types_or_numerical(py::object types, size_t p) {
    if (!types.is_none()) return types;
    return py::list(py::make_tuple(constant("NUMERICAL"))) * py::int_(p);
}

// The names of a model list; two models with one name would silently merge into one column of a
// comparison, so they are refused.
inline py::list distinct_model_names(py::handle models) {
    py::list names;
    for (auto m : models) {
        py::object n = m.attr("name");
        if (lorimet::py::contains(names, n))
            lorimet::py::raise(PyExc_ValueError, "Two models to compare share the name " + py::repr(n).cast<std::string>() +
                                                     "; give each model a distinct name.");
        names.append(n);
    }
    return names;
}

}  // namespace lorimet::testkit

namespace lorimet::testkit {

// The slicing features of a segment test: one name or a list of one or two names gives one slicing
// (`single`), a list of lists each beginning with a name gives one one-feature slicing per element.
struct SlicingPlan {
    bool single = true;
    py::list features;  // single: the names; batch: the first name of every element
};
inline SlicingPlan slicing_plan(py::handle features, py::handle feature_names) {
    SlicingPlan p;
    py::object f = py::reinterpret_borrow<py::object>(features);
    if (PyUnicode_Check(f.ptr())) {
        p.features.append(f);
        return p;
    }
    // An owned copy: the membership tests below call the items' __eq__, which may change the
    // caller's list.
    py::list items(lorimet::py::snapshot(f));
    bool all_names = true;
    for (auto x : items)
        if (!lorimet::py::contains(feature_names, x)) all_names = false;
    if (all_names) {
        p.features = items;
        return p;
    }
    p.single = false;
    for (auto x : items) {
        bool ok = (PyList_Check(x.ptr()) || PyTuple_Check(x.ptr())) && py::len(x) > 0 &&
                  lorimet::py::contains(feature_names, py::reinterpret_borrow<py::object>(x)[py::int_(0)]);
        if (!ok)
            lorimet::py::raise(PyExc_ValueError,
                               "features must be a feature name, a list of one or two feature names, or a list of lists each "
                               "beginning with a feature name; got " + py::repr(f).cast<std::string>() + ".");
        p.features.append(py::reinterpret_borrow<py::object>(x)[py::int_(0)]);
    }
    return p;
}

// Batch mode: run one one-feature slicing per name and stack the tables worst first.
struct BatchResult {
    py::list records;
    py::object table;
    py::dict options;
};
inline BatchResult slicing_batch(const py::list& names, py::object metric, bool ascending,
                                 const std::function<py::tuple(py::object)>& run_one) {
    BatchResult b;
    py::list tables;
    py::list cols;
    for (const char* c : {"Feature", "Segment", "Size"}) cols.append(c);
    cols.append(metric);
    py::list cols_w;
    for (auto c : cols) cols_w.append(c);
    cols_w.append("Weakness");
    for (auto f : names) {
        py::list one;
        one.append(f);
        py::tuple r = run_one(one);
        b.records.append(r[0]);
        tables.append(pd().attr("DataFrame")(r[0], py::arg("columns") = cols_w));
        b.options[f] = r[2];
    }
    py::object stacked = pd().attr("concat")(tables)[cols];
    b.table = stacked.attr("sort_values")(metric, py::arg("ascending") = ascending).attr("reset_index")(py::arg("drop") = true);
    return b;
}

}  // namespace lorimet::testkit
