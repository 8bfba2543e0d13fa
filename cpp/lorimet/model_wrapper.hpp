// What the model wrappers share: the target as the wrapped estimators take it, and wrapper variants
// (a regressor and a classifier over the generic scikit-learn wrappers) whose constructor makes the
// wrapped estimator from its own arguments.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

#include "binder.hpp"
#include "classbuilder.hpp"
#include "helpers.hpp"

namespace lorimet::wrappers {
namespace py = pybind11;
using namespace lorimet::py;

// A column vector target (what the data set hands out) is one target, not several.
inline py::object flat_target(py::object y) {
    py::object ndim = py::getattr(y, "ndim", py::none());
    if (!PyLong_CheckExact(ndim.ptr()) || ndim.cast<long long>() != 2) return y;
    py::object shape = py::getattr(y, "shape", py::none());
    if (!PyTuple_Check(shape.ptr()) || py::len(shape) != 2 || !py_eq(shape[py::int_(1)], py::int_(1))) return y;
    return numpy().attr("asarray")(y).attr("ravel")();
}

struct Variant {
    const char* cls;
    const char* generic;  // "LoSKLearnRegressor" or "LoSKLearnClassifier"
    const char* estimator;
    const char* doc;
};

// The extra base of the tree-ensemble wrappers: their functional-ANOVA interpretation.
inline py::tuple tree_effects_mixin() {
    return py::make_tuple(late("lorimet.models.wrappers.builtin.tree_effects", "FANOVATreeInterpretBase"));
}

// The wrapped estimator of a new wrapper, from the constructor's arguments.
using MakeEstimator = std::function<py::object(const Args& a)>;

// Adds the wrapper class of `v` to `m`: bases the generic wrapper and `extra_bases`; its
// constructor takes `name` and `params` and wraps the estimator `make` gives.
inline py::object add_variant(py::module_ m, const Variant& v, py::tuple extra_bases, std::vector<Param> params, MakeEstimator make) {
    py::object generic = late("lorimet.models.wrappers.sklearn", v.generic);
    py::list bases;
    bases.append(generic);
    for (auto b : extra_bases) bases.append(b);
    ClassBuilder cb(m, v.cls, py::tuple(bases), v.doc);
    params.insert(params.begin(), arg("name", py::none(), T::Str));
    cb.action("__init__", std::move(params), [generic, make](const Args& a) {
        generic.attr("__init__")(a.self(), py::arg("name") = a["name"], py::arg("estimator") = make(a));
    });
    return cb.finish();
}

}  // namespace lorimet::wrappers
