// The scikit-learn gradient-boosting wrappers, interpretable through the tree-ensemble effect mixin.
#include "lorimet/model_wrapper.hpp"

using namespace lorimet::wrappers;

// Importing the module builds two Python classes, one per table row, each joining a generic
// wrapper, a scikit-learn estimator and the shared tree mixin. Calling a wrapper reaches the
// lambda, which passes the collected arguments to the estimator class.
PYBIND11_MODULE(stagewise, m) {
    m.doc() = "Gradient-boosting model wrappers (scikit-learn) with functional-ANOVA interpretation.";
    py::object add_docs = late("lorimet.utils.helper", "add_docs");
    // The class documentation is one paragraph of ours followed by scikit-learn's own.
    for (const Variant& v : {
             Variant{"LoStagewiseTreesRegressor", "LoSKLearnRegressor", "GradientBoostingRegressor",
                     "Wraps scikit-learn's gradient-boosting regressor (GradientBoostingRegressor); arguments other than\n"
                     "`name` go to the estimator. `interpret(dataset)` decomposes it into main effects and pairwise\n"
                     "interactions; trees of any depth are read, but paths that split on more than two features cannot be.\n\n"},
             Variant{"LoStagewiseTreesClassifier", "LoSKLearnClassifier", "GradientBoostingClassifier",
                     "Wraps scikit-learn's gradient-boosting classifier (GradientBoostingClassifier); arguments other than\n"
                     "`name` go to the estimator. `interpret(dataset)` decomposes a binary model of `max_depth` at most 2\n"
                     "into main effects and pairwise interactions of the log-odds.\n\n"},
         }) {
        // Looked up during module import, because the estimator's docstring is needed below to
        // finish the class.
        py::object est_cls = late("sklearn.ensemble", v.estimator);
        // The documentation slot stays null since the text is attached afterwards. The lambda
        // holds `est_cls` by value, as it must outlive this loop pass.
        py::object cls = add_variant(m, {v.cls, v.generic, v.estimator, nullptr}, tree_effects_mixin(), {varargs("args"), varkw("kwargs")},
                                     [est_cls](const Args& a) { return est_cls(*a["args"], **a["kwargs"]); });
        // A docstring can be None, for instance under `python -OO`; converting that directly would
        // append the word "None".
        py::object doc = est_cls.attr("__doc__");
        m.attr(v.cls) = add_docs(py::str(v.doc) + (doc.is_none() ? py::str("") : py::str(doc)))(cls);
    }
}
