// The checks of what users commonly get wrong in a call: a feature name that is not in the data, a
// metric name that does not exist or belongs to the other task, a negative noise level, a model that
// was never fitted. Each refusal names the argument, the value and what is allowed, so every test and
// method that takes such an argument answers the same way.
//
// Usage: `checks::require_names(ds.attr("feature_names"), value, "features", "a feature of the data set 'x'")`,
// `checks::require_performance_metric(ds, value, "metric")`, `checks::require_noise_levels(value, "noise_levels")`,
// `checks::require_fitted(model, "model")`; `checks::require_roles(ds, roles, args)` checks a run's arguments by the
// roles the suite's method table gives its parameters. Values of a type the check does not know are let through:
// the caller's own type check words those.
#pragma once
#include <pybind11/pybind11.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "binder.hpp"
#include "helpers.hpp"

namespace lorimet::checks {
namespace py = pybind11;
using lorimet::py::contains;
using lorimet::py::late;
using lorimet::py::py_eq;
using lorimet::py::raise;
using lorimet::py::snapshot;

inline std::string shown(py::handle v) { return py::repr(v).cast<std::string>(); }

// 'a', 'b', 'c' (the first `most`, then how many there are in all).
inline std::string listing(py::handle names, size_t most = 40) {
    py::tuple items = snapshot(names);
    std::string out;
    size_t i = 0;
    for (auto n : items) {
        if (i == most) return out + ", ... (" + std::to_string(py::len(items)) + " in all)";
        out += (i++ ? ", " : "") + shown(n);
    }
    return out.empty() ? std::string("none") : out;
}

inline bool is_seq(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

// One name against the known ones; an unknown text gets the closest known name as a hint.
inline void require_name(py::handle known, py::handle name, const char* arg, const std::string& what, const std::string& lead = "") {
    // Names are text: anything else is not one of them, whatever its __eq__ says.
    if (PyUnicode_Check(name.ptr()) && contains(known, name)) return;
    std::string hint;
    if (PyUnicode_Check(name.ptr())) {
        py::list close = late("difflib", "get_close_matches")(name, py::list(snapshot(known)), 1, 0.6);
        if (py::len(close) > 0) hint = " Did you mean " + shown(close[0]) + "?";
    }
    raise(PyExc_ValueError, (lead.empty() ? "" : lead + " ") + arg + ": " + shown(name) + " is not " + what + "." + hint + " Allowed names: " +
                                listing(known) + ".");
}

// A name, or a list or tuple of names and of lists or tuples that begin with a name (a batch of
// slicings); None passes (it means every name). `lead` is a fixed first sentence the message keeps.
inline void require_names(py::handle known, py::handle value, const char* arg, const std::string& what, const std::string& lead = "") {
    if (PyUnicode_Check(value.ptr())) return require_name(known, value, arg, what, lead);
    if (!is_seq(value)) return;
    for (auto item : snapshot(value)) {
        if (is_seq(item)) {
            if (py::len(item) > 0) require_name(known, snapshot(item)[0], arg, what, lead);
        } else {
            require_name(known, item, arg, what, lead);
        }
    }
}

inline std::string data_set_label(py::handle ds) {
    py::object name = py::getattr(ds, "name", py::none());
    return PyUnicode_Check(name.ptr()) ? " " + shown(name) : std::string();
}

// The feature names the data set's models take (its `feature_names`), and the target's name where
// the caller takes it too.
inline void require_features(py::handle ds, py::handle value, const char* arg, bool or_target = false) {
    if (value.is_none()) return;
    py::list known(ds.attr("feature_names"));
    py::object target = py::getattr(ds, "target_feature_name", py::none());
    if (or_target && !target.is_none()) known.append(target);
    require_names(known, value, arg, "a feature of the data set" + data_set_label(ds));
}

// One feature name (or the target's, where the caller takes it too); None, and values that are not text,
// pass: the caller's type check words those.
inline void require_feature(py::handle ds, py::handle value, const char* arg, bool or_target = false) {
    if (PyUnicode_Check(value.ptr())) require_features(ds, value, arg, or_target);
}

// A split of the data set: "main", "train", "test" or one of its extra data sets. Only a name the data
// set does not know is refused here, up front and in the data set's own words; a split it lacks, or a
// data set without data, is the data set's to word when the split is read.
inline void require_split(py::handle ds, py::handle value, const char* /*arg*/) {
    if (!PyUnicode_Check(value.ptr())) return;
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    if (!u) {
        PyErr_Clear();
        return;
    }
    const std::string name(u, static_cast<size_t>(n));
    if (name == "main" || name == "train" || name == "test") return;
    py::object listing_of = py::getattr(ds, "get_data_list", py::none());
    if (!PyCallable_Check(listing_of.ptr())) return;
    py::object known = listing_of();
    if (py::len(known) == 0 || contains(known, value)) return;
    raise(PyExc_ValueError, "Unknown data set '" + name + "'; choose one of " + py::str(known).cast<std::string>() + ".");
}

// A performance metric (or a list or tuple of them) of the data set's task. An unknown name keeps the
// metric lookup's own first sentence.
inline void require_performance_metric(py::handle ds, py::handle value, const char* arg) {
    if (value.is_none()) return;
    py::object task = ds.attr("task_type");
    py::object reg = late("lorimet.utils.constants", "REGRESSION_METRICS");
    py::object cls = late("lorimet.utils.constants", "CLASSIFICATION_METRICS");
    const bool is_reg = py_eq(task, late("lorimet.utils.constants", "REGRESSION"));
    const bool is_cls = py_eq(task, late("lorimet.utils.constants", "CLASSIFICATION"));
    py::object own = is_reg ? reg : cls;
    py::tuple names = PyUnicode_Check(value.ptr()) ? py::make_tuple(value) : is_seq(value) ? snapshot(value) : py::tuple();
    for (auto m : names) {
        if (!PyUnicode_Check(m.ptr())) continue;
        const bool in_reg = contains(reg, m), in_cls = contains(cls, m);
        if (!in_reg && !in_cls) {
            std::string allowed = is_reg || is_cls ? "for the " + py::str(task).cast<std::string>() + " data set" + data_set_label(ds) +
                                                         " choose one of " + listing(own)
                                                   : "the metrics are " + listing(reg) + " (regression) and " + listing(cls) + " (classification)";
            raise(PyExc_ValueError, "Invalid metric name encountered. " + std::string(arg) + "=" + shown(m) + " is not a metric; " + allowed + ".");
        }
        if ((is_reg && !in_reg) || (is_cls && !in_cls))
            raise(PyExc_ValueError, std::string(arg) + "=" + shown(m) + " is a " + (in_reg ? "regression" : "classification") +
                                        " metric, but the data set" + data_set_label(ds) + " is a " + py::str(task).cast<std::string>() +
                                        " task; choose one of " + listing(own) + ".");
    }
}

// Noise levels: a number or a list or tuple of numbers, each finite and at least 0.
inline void require_noise_levels(py::handle value, const char* arg) {
    py::tuple levels = is_seq(value) ? snapshot(value) : py::make_tuple(value);
    for (auto l : levels) {
        if (PyBool_Check(l.ptr()) || PyUnicode_Check(l.ptr()) || !PyNumber_Check(l.ptr())) continue;
        double v = PyFloat_AsDouble(l.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            const bool too_large = PyErr_ExceptionMatches(PyExc_OverflowError);
            PyErr_Clear();
            if (!too_large) continue;  // not a real number: the test's own type check words it
            v = INFINITY;
        }
        if (!(std::isfinite(v) && v >= 0.0))
            raise(PyExc_ValueError, std::string(arg) + "=" + shown(value) + ": the level " + shown(l) +
                                        " is not allowed; each noise level is a finite number of at least 0 (0.1 adds noise of a tenth of "
                                        "a feature's spread).");
    }
}

// Checks by a parameter's role, as the suite's method table declares it. Names come first, then noise
// levels, metrics and splits (the order the checks had when they were keyed on parameter names).
inline int role_rank(const std::string& role) {
    if (role == "feature" || role == "feature_or_target" || role == "features") return 0;
    if (role == "noise_levels") return 1;
    if (role == "metric") return 2;
    if (role == "split") return 3;
    raise(PyExc_RuntimeError, "Unknown parameter role '" + role + "' in the suite's method table.");
}

inline void require_role(py::handle ds, const std::string& role, py::handle value, const char* arg) {
    role_rank(role);
    if (role == "feature") return require_feature(ds, value, arg);
    if (role == "feature_or_target") return require_feature(ds, value, arg, true);
    if (role == "features") return require_features(ds, value, arg);
    if (role == "noise_levels") return require_noise_levels(value, arg);
    if (role == "metric") return require_performance_metric(ds, value, arg);
    require_split(ds, value, arg);
}

// Every argument in `args` (name -> value) whose parameter has a role in `roles` ((name, role) pairs).
inline void require_roles(py::handle ds, const std::vector<std::pair<std::string, std::string>>& roles, py::dict args) {
    for (int rank = 0; rank < 4; ++rank)
        for (const auto& [name, role] : roles)
            if (role_rank(role) == rank && args.contains(py::str(name))) require_role(ds, role, args[py::str(name)], name.c_str());
}

// Whether a model says it was fitted: the wrappers' and scikit-learn's own test. Models that are
// neither cannot tell, and pass.
inline bool known_unfitted(py::handle model) {
    py::object m = py::reinterpret_borrow<py::object>(model);
    const bool own_test = py::hasattr(m, "__sklearn_is_fitted__");
    if (!own_test && !py::isinstance(m, late("sklearn.base", "BaseEstimator"))) return false;
    try {
        late("sklearn.utils.validation", "check_is_fitted")(m);
    } catch (py::error_already_set& e) {
        if (e.matches(late("sklearn.exceptions", "NotFittedError"))) return true;
        if (e.matches(PyExc_TypeError)) return false;  // not an estimator after all
        throw;
    }
    return false;
}

// A fitted model, or a list or tuple of them; refused with scikit-learn's NotFittedError (a
// ValueError), naming the model.
inline void require_fitted(py::handle model, const char* arg, const std::string& then = "before a test runs on it") {
    py::tuple models = is_seq(model) ? snapshot(model) : py::make_tuple(model);
    for (auto m : models) {
        if (!known_unfitted(m)) continue;
        py::object name = py::getattr(m, "name", py::none());
        std::string who = name.is_none() ? Py_TYPE(m.ptr())->tp_name : shown(name);
        PyErr_SetString(late("sklearn.exceptions", "NotFittedError").ptr(),
                        (std::string(arg) + ": the model " + who + " is not fitted; fit it (or train it in its ModelCollection) " + then + ".")
                            .c_str());
        throw py::error_already_set();
    }
}

}  // namespace lorimet::checks
