// Unwrappers of scikit-learn gradient-boosting models: the leaf rules of every tree with the model's
// learning rate, and the intercept taken from the initial estimator.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

// Leaf rules of every tree of estimators_, stage by stage.
py::list flatten_trees(py::object model, py::list& routes) {
    // Both leaf functions below pass the same `routes` list they later store, so note_missing
    // gathers the entries of all trees in one list, in the order the trees are walked.
    py::list leaves;
    // `estimators_` is a grid of stages by trees per stage; the object dtype keeps the estimators
    // as plain elements, and ravel lays the grid out row by row, so stage order survives.
    py::object trees = numpy().attr("asarray")(model.attr("estimators_"), py::arg("dtype") = "object").attr("ravel")();
    py::object rate = model.attr("learning_rate");
    // Checked before the conversion because Python's float() also parses text: a rate given as the
    // string "0.1" would otherwise pass as a number.
    if (!PyNumber_Check(rate.ptr())) raise(PyExc_TypeError, "The model's learning_rate must be a number.");
    const double lr = py::float_(rate).cast<double>();
    for (auto est : trees) {
        py::object t = est.attr("tree_");
        py::dict tree;
        for (const char* k : {"value", "feature", "threshold", "children_left", "children_right"}) tree[k] = t.attr(k);
        // The walk starts at node 0 with no bounds set, and the rate is multiplied into each leaf
        // value here: a leaf of 2.0 at a rate of 0.1 is stored as 0.2.
        constant_tree_leaves(leaves, tree, 0, py::none(), lr);
        note_missing(t, routes);
    }
    return leaves;
}

const char* GBDT_DOC =
    "Functional-ANOVA unwrapper of scikit-learn gradient-boosting models.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The fitted model wrapper (its estimator's attributes are read through it).\n"
    "feature_names : list of str\n    The input feature names.\n"
    "feature_types : list of str\n    The input feature types.\n"
    "purification : bool, default=True\n    Whether to purify the effects.\n"
    "tolerance : float, default=0.001\n    Stopping threshold of the purification.\n"
    "sample_size : int, default=1000\n    Passed to the base.\n";

py::object regressor_leaves(const Args& a) {
    py::object model = a.self().attr("model");
    py::object constant = model.attr("init_").attr("constant_");
    // The constant may arrive nested, for example as [[3.5]], so it is flattened before the first
    // element is taken.
    double intercept = numpy().attr("ravel")(constant)[py::int_(0)].cast<double>();
    py::list routes;
    py::list leaves = flatten_trees(model, routes);
    a.self().attr("_missing_splits") = routes;
    return py::make_tuple(leaves, intercept);
}

py::object classifier_leaves(const Args& a) {
    py::object model = a.self().attr("model");
    // Index 1 is the second class, the one whose log-odds the trees add to.
    double p = numpy().attr("ravel")(model.attr("init_").attr("class_prior_"))[py::int_(1)].cast<double>();
    // The trees sum on the log-odds scale, so the prior is moved there too: p = 0.8 gives log(0.8
    // / 0.2) = log 4, about 1.386. The result is finite only for p strictly between 0 and 1.
    double intercept = std::log(p / (1.0 - p));
    py::list routes;
    py::list leaves = flatten_trees(model, routes);
    a.self().attr("_missing_splits") = routes;
    return py::make_tuple(leaves, intercept);
}

}  // namespace

PYBIND11_MODULE(stagewise_trees, m) {
    m.doc() = "Unwrappers of scikit-learn gradient-boosting models.";
    // Created first because both classes below take it as their base; it has no leaf function of
    // its own.
    py::object gbdt = constant_unwrapper(m, "InterpretGBDT", GBDT_DOC, constant_tree_base(), Thresholds{true, false});
    constant_unwrapper(m, "InterpretGBDTRegressor", GBDT_DOC, gbdt, std::nullopt, regressor_leaves,
                       "Leaf rules of all trees and the initial estimator's constant.");
    constant_unwrapper(m, "InterpretGBDTClassifier", GBDT_DOC, gbdt, std::nullopt, classifier_leaves,
                       "Leaf rules of all trees and the prior log-odds of the second class.");
}
