// The XGBoost model wrappers, interpretable through the tree-ensemble effect mixin.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(xgb, m) {
    m.doc() = "XGBoost model wrappers.";
    py::object mixin = late("lorimet.models.wrappers.builtin.tree_effects", "FANOVATreeInterpretBase");
    struct Variant {
        const char* cls;
        const char* generic;
        const char* estimator;
        const char* doc;
    };
    const Variant variants[] = {
        {"LoXGBRegressor", "LoSKLearnRegressor", "XGBRegressor",
         "Wraps XGBoost's XGBRegressor; keyword arguments other than `name` go to the XGBoost estimator."},
        {"LoXGBClassifier", "LoSKLearnClassifier", "XGBClassifier",
         "Wraps XGBoost's XGBClassifier; keyword arguments other than `name` go to the XGBoost estimator."},
    };
    for (const auto& s : variants) {
        py::object generic = late("lorimet.models.wrappers.sklearn", s.generic);
        std::string est_name = s.estimator;
        ClassBuilder cb(m, s.cls, py::make_tuple(generic, mixin), s.doc);
        cb.method("__init__", {arg("name", py::none(), T::Str), varkw("kwargs")}, [generic, est_name](const Args& a) {
            // XGBoost is imported when a model is made, not when lorimet.models is.
            py::object est = late("xgboost", est_name.c_str())(**a["kwargs"]);
            generic.attr("__init__")(a.self(), py::arg("name") = a["name"], py::arg("estimator") = est);
            return py::object(py::none());
        });
        cb.finish();
    }
}
