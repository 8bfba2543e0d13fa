// CatBoost unwrapper: takes its place in the dispatch table; reading CatBoost models needs the
// catboost package.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

// Both paths throw, so the base's `fit`, which calls this before it publishes results, leaves
// earlier `effects_` and `intercept_` untouched.
py::object leaf_flatting(const Args&) {
    // find_spec locates the package without importing it and gives None when it is absent.
    if (py::module_::import("importlib.util").attr("find_spec")("catboost").is_none()) {
        // The Python error must be set first, because error_already_set captures the pending one
        // when constructed.
        PyErr_SetString(PyExc_ModuleNotFoundError,
                        "Interpreting a CatBoost model needs the catboost package, which is not installed.");
        throw py::error_already_set();
    }
    raise(PyExc_NotImplementedError, "InterpretCATBoost cannot read CatBoost's trees in this version of lorimet.");
}

const char* CLASS_DOC = "Functional-ANOVA unwrapper of CatBoost models (needs the catboost package).";

}  // namespace

PYBIND11_MODULE(catboost, m) {
    m.doc() = "Unwrapper of CatBoost models.";
    constant_unwrapper(m, "InterpretCATBoost", CLASS_DOC, constant_tree_base(), Thresholds{false, true}, leaf_flatting);
}
