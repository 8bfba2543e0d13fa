// Unwrappers of scikit-learn gradient-boosting models: the leaf rules of every tree with the model's
// learning rate, and the intercept taken from the initial estimator.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* BASE_MODULE = "lorimet.factsheet.interpret.fanova.tree_constant.base";
const char* UTILS_MODULE = "lorimet.factsheet.interpret.fanova.tree_constant.utils";

std::vector<Param> ctor_params() {
    return {arg("model"), arg("feature_names"), arg("feature_types"), arg("purification", true), arg("tolerance", 0.001),
            arg("sample_size", 1000)};
}

py::dict forward(const Args& a) {
    py::dict kw;
    for (const char* n : {"model", "feature_names", "feature_types", "purification", "tolerance", "sample_size"}) kw[n] = a[n];
    return kw;
}

// Leaf rules of every tree of estimators_, stage by stage.
py::list flatten_trees(py::object model) {
    py::list leaves;
    py::object search = late(UTILS_MODULE, "search_nodes");
    py::object trees = py::module_::import("numpy").attr("asarray")(model.attr("estimators_"), py::arg("dtype") = "object").attr("ravel")();
    for (auto est : trees) {
        py::object t = est.attr("tree_");
        py::dict tree;
        for (const char* k : {"value", "feature", "threshold", "children_left", "children_right"}) tree[k] = t.attr(k);
        py::object lr = model.attr("learning_rate");
        for (auto leaf : search(py::arg("tree") = tree, py::arg("node_id") = 0, py::arg("rule") = py::dict(), py::arg("lr") = lr))
            leaves.append(leaf);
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

}  // namespace

PYBIND11_MODULE(stagewise_trees, m) {
    m.doc() = "Unwrappers of scikit-learn gradient-boosting models.";
    py::object base = py::module_::import(BASE_MODULE).attr("InterpretConstantTreeBase");

    ClassBuilder gb(m, "InterpretGBDT", py::make_tuple(base), GBDT_DOC);
    gb.attr("RIGHT_INCLUDE", py::bool_(true));
    gb.attr("FLOAT32", py::bool_(false));
    gb.method("__init__", ctor_params(), [base](const Args& a) {
        base.attr("__init__")(a.self(), **forward(a));
        return py::object(py::none());
    });
    py::object gbdt = gb.finish();

    ClassBuilder reg(m, "InterpretGBDTRegressor", py::make_tuple(gbdt), GBDT_DOC);
    reg.method("__init__", ctor_params(), [gbdt](const Args& a) {
        gbdt.attr("__init__")(a.self(), **forward(a));
        return py::object(py::none());
    });
    reg.method("_leaf_flatting", {}, [](const Args& a) -> py::object {
        py::object model = a.self().attr("model");
        py::object constant = model.attr("init_").attr("constant_");
        double intercept = py::module_::import("numpy").attr("ravel")(constant)[py::int_(0)].cast<double>();
        py::list leaves = flatten_trees(model);
        return py::make_tuple(leaves, intercept);
    }, "Leaf rules of all trees and the initial estimator's constant.");
    reg.finish();

    ClassBuilder clf(m, "InterpretGBDTClassifier", py::make_tuple(gbdt), GBDT_DOC);
    clf.method("__init__", ctor_params(), [gbdt](const Args& a) {
        gbdt.attr("__init__")(a.self(), **forward(a));
        return py::object(py::none());
    });
    clf.method("_leaf_flatting", {}, [](const Args& a) -> py::object {
        py::object model = a.self().attr("model");
        double p = py::module_::import("numpy").attr("ravel")(model.attr("init_").attr("class_prior_"))[py::int_(1)].cast<double>();
        double intercept = std::log(p / (1.0 - p));
        py::list leaves = flatten_trees(model);
        return py::make_tuple(leaves, intercept);
    }, "Leaf rules of all trees and the prior log-odds of the second class.");
    clf.finish();
}
