// Unwrappers of scikit-learn random forests: every tree's leaf rules weighted by 1 / number of trees;
// the classifier is read on the probability of the second class.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

// The fitted forest: the model itself, or the estimator a wrapper holds.
py::object forest_of(py::object model) {
    if (py::hasattr(model, "estimators_")) return model;
    for (const char* k : {"estimator", "estimator_", "model"})
        if (py::hasattr(model, k) && py::hasattr(model.attr(k), "estimators_")) return model.attr(k);
    return model.attr("estimators_");  // raises the attribute error of an unfitted forest
}

py::list flatten(py::object forest, bool classifier, py::list& routes) {
    py::list trees = py::list(forest.attr("estimators_"));
    if (trees.empty()) raise(PyExc_ValueError, "The forest has no trees.");
    if (classifier) {
        py::ssize_t k = py::len(forest.attr("classes_"));
        if (k != 2) raise(PyExc_ValueError, "Only binary random-forest classifiers can be unwrapped (the model has " + std::to_string(k) + " classes).");
    }
    double lr = 1.0 / static_cast<double>(trees.size());
    py::list leaves;
    // Reading a tree calls back into Python, which may change the list: walk an owned copy.
    for (auto est : snapshot(trees)) {
        py::object t = est.attr("tree_");
        py::dict tree;
        for (const char* k : {"feature", "threshold", "children_left", "children_right"}) tree[k] = t.attr(k);
        py::object value = numpy().attr("asarray")(t.attr("value"), py::arg("dtype") = "float64");
        if (classifier) {
            // Leaf probability of the second class, as predict_proba reads it.
            py::object counts = value[py::make_tuple(py::ellipsis(), 0, py::slice(py::none(), py::none(), py::none()))];
            py::object total = counts.attr("sum")(py::arg("axis") = 1);
            value = counts[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)].attr("__truediv__")(total);
        }
        tree["value"] = value;
        constant_tree_leaves(leaves, tree, 0, py::none(), lr);
        note_missing(t, routes);
    }
    return leaves;
}

const char* DOC_REG =
    "Functional-ANOVA unwrapper of a scikit-learn random-forest regressor: the forest's prediction, the\n"
    "mean of its trees, as an intercept, main effects and pairwise interactions.";
const char* DOC_CLF =
    "Functional-ANOVA unwrapper of a binary scikit-learn random-forest classifier, on the probability of\n"
    "the second class (the mean of the trees' leaf probabilities, as predict_proba gives it).";

template <bool Classifier>
py::object leaf_flatting(const Args& a) {
    py::list routes;
    py::list leaves = flatten(forest_of(a.self().attr("model")), Classifier, routes);
    a.self().attr("_missing_splits") = routes;
    return py::make_tuple(leaves, 0.0);
}

const char* FLATTING_DOC = "Leaf rules of all trees, each weighted by one over the number of trees, and the constant 0.";

}  // namespace

PYBIND11_MODULE(bagged_trees, m) {
    m.doc() = "Unwrappers of scikit-learn random forests.";
    py::object base = constant_tree_base();
    constant_unwrapper(m, "InterpretRFRegressor", DOC_REG, base, Thresholds{true, false}, leaf_flatting<false>, FLATTING_DOC);
    constant_unwrapper(m, "InterpretRFClassifier", DOC_CLF, base, Thresholds{true, false}, leaf_flatting<true>, FLATTING_DOC);
}
