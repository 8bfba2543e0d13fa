// Unwrapper of XGBoost tree boosters: the trees are read from the booster's JSON model, whose
// thresholds and leaf values are single-precision; a row goes left when its value, at single
// precision, is below the threshold.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

// Looks for the booster on the model itself, then one level down in a wrapper. The last line is
// reached when nothing matched, and its attribute access raises the AttributeError that names what
// was expected.
py::object booster_of(py::object model) {
    if (py::hasattr(model, "get_booster")) return model.attr("get_booster")();
    if (py::hasattr(model, "save_raw")) return model;
    for (const char* k : {"estimator", "estimator_", "model"})
        if (py::hasattr(model, k) && py::hasattr(model.attr(k), "get_booster")) return model.attr(k).attr("get_booster")();
    return model.attr("get_booster")();
}

// Rounds to single precision and widens again, so comparisons and sums run in double on the exact
// values the booster holds: 0.1 becomes 0.10000000149011612.
py::object single(py::handle a) {
    return numpy().attr("asarray")(a, py::arg("dtype") = "float32").attr("astype")("float64");
}

// Reads a base score written either as a bare number or as a bracketed list of one: "[5E-1]" loses
// its brackets and gives 0.5. A comma left after that means several outputs and is refused.
double first_number(py::object text) {
    std::string s = py::str(text);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '[' || c == ']' || c == ' '; }), s.end());
    size_t comma = s.find(',');
    if (comma != std::string::npos) raise(PyExc_ValueError, "Only single-output XGBoost models can be unwrapped.");
    // std::stod throws both for text that is no number and for a number out of range; both end in
    // the same ValueError.
    try {
        return pw::single_precision(std::stod(s));
    } catch (const std::exception&) {
        raise(PyExc_ValueError, "The model's base score '" + s + "' is not a number.");
    }
}

py::object leaf_flatting(const Args& a) {
    py::object booster = booster_of(a.self().attr("model"));
    py::object raw = booster.attr("save_raw")(py::arg("raw_format") = "json");
    py::object cfg = late("json", "loads")(builtin("bytes")(raw));
    py::object learner = cfg["learner"];
    py::object gbm = learner["gradient_booster"];
    std::string kind = py::str(gbm["name"]);
    if (kind != "gbtree") raise(PyExc_ValueError, "Only XGBoost tree boosters (gbtree) can be unwrapped, not '" + kind + "'.");
    py::object param = learner["learner_model_param"];
    // Regression and binary models store 0 here, so only a count above 1 marks a multi-class
    // model.
    if (py::int_(param["num_class"]).cast<long long>() > 1) raise(PyExc_ValueError, "Multi-class XGBoost models cannot be unwrapped.");
    // The entry is optional: a model without it is taken as having a single target.
    if (param.contains("num_target") && py::int_(param["num_target"]).cast<long long>() > 1)
        raise(PyExc_ValueError, "Only single-output XGBoost models can be unwrapped.");
    double base_score = first_number(param["base_score"]);
    std::string objective = py::str(learner["objective"]["name"]);
    // The stored base score is on the prediction scale, while leaf values add up on the margin
    // scale, so it goes through the objective's inverse link. For logistic objectives 0.5 becomes
    // log(0.5 / 0.5) = 0; for log-link objectives 0.5 becomes log 0.5, about -0.693. Other
    // objectives keep it unchanged.
    double intercept = base_score;
    if (objective == "binary:logistic" || objective == "reg:logistic" || objective == "binary:logitraw")
        intercept = std::log(base_score / (1.0 - base_score));
    else if (objective == "count:poisson" || objective == "reg:gamma" || objective == "reg:tweedie" || objective == "survival:cox" || objective == "survival:aft")
        intercept = std::log(base_score);

    py::list trees = gbm["model"]["trees"];
    py::ssize_t n_trees = trees.size();
    // A booster trained without early stopping raises AttributeError for this attribute, which
    // means that all trees count; other errors are passed on. A best iteration of 9 keeps trees 0
    // to 9, capped at the number present.
    try {
        py::object best = booster.attr("best_iteration");
        if (!best.is_none()) n_trees = std::min<py::ssize_t>(n_trees, best.cast<py::ssize_t>() + 1);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
    }
    py::object search = constant_leaf_search();
    py::list leaves, routes;
    for (py::ssize_t t = 0; t < n_trees; ++t) {
        py::object tr = trees[t];
        // A nonzero split type marks a categorical node, which has no threshold to turn into
        // bounds, so one such node refuses the whole model.
        if (tr.contains("split_type") && truthy(numpy().attr("any")(numpy().attr("asarray")(tr["split_type"]))))
            raise(PyExc_ValueError, "XGBoost models with categorical splits cannot be unwrapped.");
        py::dict tree;
        // XGBoost keeps a split's threshold and a leaf's value in the same array, so one array
        // serves as both `value` and `threshold`; the child arrays tell which meaning a node has.
        py::object cond = single(tr["split_conditions"]);
        tree["value"] = cond;
        tree["threshold"] = cond;
        tree["feature"] = tr["split_indices"];
        tree["children_left"] = tr["left_children"];
        tree["children_right"] = tr["right_children"];
        // The weight is 1.0 because the stored leaf values already include the learning rate.
        append_leaves(leaves, search, tree, py::float_(1.0));
        // A missing cell takes each split's default way: the lower branch acts as -inf, the upper as +inf.
        if (tr.contains("default_left")) {
            py::list dl = py::list(tr["default_left"]), lc = py::list(tr["left_children"]), fi = py::list(tr["split_indices"]);
            // The three arrays run parallel by node. A leaf has a left child of -1 and routes
            // nothing, so it adds no entry.
            for (size_t k = 0; k < dl.size() && k < lc.size() && k < fi.size(); ++k)
                if (py::int_(lc[k]).cast<long long>() >= 0)
                    routes.append(py::make_tuple(fi[k], truthy(dl[k]) ? -pw::INF : pw::INF));
        }
    }
    a.self().attr("_missing_splits") = routes;
    return py::make_tuple(leaves, intercept);
}

const char* CLASS_DOC = "Functional-ANOVA unwrapper of XGBoost tree models (single output: regression or binary\n"
                       "classification, on the margin scale).";
const char* FLATTING_DOC = "Leaf rules of all trees and the base score on the margin scale.";

}  // namespace

PYBIND11_MODULE(xgboost, m) {
    m.doc() = "Unwrapper of XGBoost models.";
    constant_unwrapper(m, "InterpretXGBoot", CLASS_DOC, constant_tree_base(), Thresholds{false, true}, leaf_flatting, FLATTING_DOC);
}
