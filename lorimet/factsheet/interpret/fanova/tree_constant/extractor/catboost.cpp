// CatBoost unwrapper: takes its place in the dispatch table; reading CatBoost models needs the
// catboost package.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

PYBIND11_MODULE(catboost, m) {
    m.doc() = "Unwrapper of CatBoost models.";
    py::object base = constant_tree_base();
    ClassBuilder cb(m, "InterpretCATBoost", py::make_tuple(base),
                    "Functional-ANOVA unwrapper of CatBoost models (needs the catboost package).");
    cb.attr("RIGHT_INCLUDE", py::bool_(false));
    cb.attr("FLOAT32", py::bool_(true));
    forward_init(cb, base, unwrapper_params(true));
    cb.method("_leaf_flatting", {}, [](const Args&) -> py::object {
        if (py::module_::import("importlib.util").attr("find_spec")("catboost").is_none()) {
            PyErr_SetString(PyExc_ModuleNotFoundError,
                            "Interpreting a CatBoost model needs the catboost package, which is not installed.");
            throw py::error_already_set();
        }
        raise(PyExc_NotImplementedError, "InterpretCATBoost cannot read CatBoost's trees in this version of lorimet.");
    });
    cb.finish();
}
