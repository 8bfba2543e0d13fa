// CatBoost unwrapper: takes its place in the dispatch table; reading CatBoost models needs the
// catboost package.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(catboost, m) {
    m.doc() = "Unwrapper of CatBoost models.";
    py::object base = py::module_::import("lorimet.factsheet.interpret.fanova.tree_constant.base").attr("InterpretConstantTreeBase");
    ClassBuilder cb(m, "InterpretCATBoost", py::make_tuple(base),
                    "Functional-ANOVA unwrapper of CatBoost models (needs the catboost package).");
    cb.attr("RIGHT_INCLUDE", py::bool_(false));
    cb.attr("FLOAT32", py::bool_(true));
    cb.method("__init__",
              {arg("model"), arg("feature_names"), arg("feature_types"), arg("purification", true), arg("tolerance", 0.001),
               arg("sample_size", 1000)},
              [base](const Args& a) {
                  base.attr("__init__")(a.self(), **a.as_kwargs());
                  return py::object(py::none());
              });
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
