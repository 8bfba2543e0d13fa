// The built-in random-forest wrappers, interpretable through the tree-ensemble effect mixin.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(bagged_trees, m) {
    m.doc() = "Random-forest model wrappers with functional-ANOVA interpretation.";
    py::object mixin = late("lorimet.models.wrappers.builtin.tree_effects", "FANOVATreeInterpretBase");
    py::object add_docs = late("lorimet.utils.helper", "add_docs");

    struct Variant {
        const char* cls;
        const char* generic;
        const char* estimator;
        const char* line;
    };
    const Variant variants[] = {
        {"LoBaggedTreesRegressor", "LoSKLearnRegressor", "RandomForestRegressor", "Wraps scikit-learn's random-forest regressor (RandomForestRegressor).\n\n"},
        {"LoBaggedTreesClassifier", "LoSKLearnClassifier", "RandomForestClassifier",
         "Wraps scikit-learn's random-forest classifier (RandomForestClassifier).\n\n"},
    };
    for (const auto& s : variants) {
        py::object generic = late("lorimet.models.wrappers.sklearn", s.generic);
        py::object est_cls = late("sklearn.ensemble", s.estimator);
        ClassBuilder cb(m, s.cls, py::make_tuple(generic, mixin));
        cb.method("__init__", {arg("name", py::none(), T::Str), varargs("args"), varkw("kwargs")}, [generic, est_cls](const Args& a) {
            py::object est = est_cls(*a["args"], **a["kwargs"]);
            generic.attr("__init__")(a.self(), py::arg("name") = a["name"], py::arg("estimator") = est);
            return py::object(py::none());
        });
        py::object cls = cb.finish();
        py::object doc = est_cls.attr("__doc__");
        py::str text = py::str(s.line) + (doc.is_none() ? py::str("") : py::str(doc));
        m.attr(s.cls) = add_docs(text)(cls);
    }
}
