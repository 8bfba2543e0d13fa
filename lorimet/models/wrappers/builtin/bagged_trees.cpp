// The built-in random-forest wrappers, interpretable through the tree-ensemble effect mixin.
#include "lorimet/model_wrapper.hpp"

using namespace lorimet::wrappers;

// Both wrappers are built when the module is imported. For each one the estimator class is
// fetched, a wrapper with the tree-effect mixin is added, and the module attribute is then set
// again to what add_docs returns.
PYBIND11_MODULE(bagged_trees, m) {
    m.doc() = "Random-forest model wrappers with functional-ANOVA interpretation.";
    py::object add_docs = late("lorimet.utils.helper", "add_docs");
    // The class documentation is one line of ours followed by scikit-learn's own.
    for (const Variant& v : {
             Variant{"LoBaggedTreesRegressor", "LoSKLearnRegressor", "RandomForestRegressor",
                     "Wraps scikit-learn's random-forest regressor (RandomForestRegressor).\n\n"},
             Variant{"LoBaggedTreesClassifier", "LoSKLearnClassifier", "RandomForestClassifier",
                     "Wraps scikit-learn's random-forest classifier (RandomForestClassifier).\n\n"},
         }) {
        // Fetched at import rather than at first use, because the docstring is read below. The
        // factory lambda keeps its own reference to the class.
        py::object est_cls = late("sklearn.ensemble", v.estimator);
        // The doc slot is null here because v.doc is joined to the estimator's docstring further
        // down.
        py::object cls = add_variant(m, {v.cls, v.generic, v.estimator, nullptr}, tree_effects_mixin(), {varargs("args"), varkw("kwargs")},
                                     [est_cls](const Args& a) { return est_cls(*a["args"], **a["kwargs"]); });
        // Python run with -OO strips docstrings, and str(None) would put the word "None" in the
        // text.
        py::object doc = est_cls.attr("__doc__");
        m.attr(v.cls) = add_docs(py::str(v.doc) + (doc.is_none() ? py::str("") : py::str(doc)))(cls);
    }
}
