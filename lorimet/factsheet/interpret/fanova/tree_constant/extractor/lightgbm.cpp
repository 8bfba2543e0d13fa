// Unwrapper of LightGBM models with constant leaves: each tree of the booster's model dump becomes node
// arrays (a row goes left when its value is at most the threshold; leaf values already carry the
// shrinkage).
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

py::object booster_of(py::object model) {
    if (py::hasattr(model, "booster_")) return model.attr("booster_");
    if (py::hasattr(model, "dump_model")) return model;
    for (const char* k : {"estimator", "estimator_", "model"})
        if (py::hasattr(model, k) && py::hasattr(model.attr(k), "booster_")) return model.attr(k).attr("booster_");
    return model.attr("booster_");
}

// The value a missing cell acts as at one split: LightGBM reads it as 0 where the feature has no missing
// branch, sends it the split's default way where missing values have a branch of their own, and where
// zero counts as missing (zero_as_missing) sends zeros that way too, which no stand-in expresses (NaN).
double missing_stand_in(py::object node) {
    std::string kind = node.contains("missing_type") ? py::str(node["missing_type"]).cast<std::string>() : std::string("None");
    if (kind == "None") return 0.0;
    if (kind == "NaN") return truthy(node["default_left"]) ? -pw::INF : pw::INF;
    return std::numeric_limits<double>::quiet_NaN();
}

// Pre-order node arrays of one dumped tree; each split's (feature, missing stand-in) goes to `routes`.
py::dict node_arrays(py::object root, py::list& routes) {
    std::vector<double> value, threshold;
    std::vector<long long> feature, left, right;
    // Each node gets the next id and is linked from its parent (id, is-left).
    auto enter = [&](std::pair<long long, bool> from) {
        long long id = static_cast<long long>(value.size());
        if (from.first >= 0) (from.second ? left : right)[from.first] = id;
        left.push_back(-1);
        right.push_back(-1);
        return id;
    };
    walk_dump(
        root, std::pair<long long, bool>{-1, true},
        [&](py::object node, std::pair<long long, bool> from) {
            enter(from);
            value.push_back(node["leaf_value"].cast<double>());
            threshold.push_back(-2.0);
            feature.push_back(-2);
        },
        [&](py::object node, long long f, double thr, std::pair<long long, bool> from) {
            routes.append(py::make_tuple(f, missing_stand_in(node)));
            long long id = enter(from);
            value.push_back(0.0);
            threshold.push_back(thr);
            feature.push_back(f);
            return std::make_pair(std::make_pair(id, true), std::make_pair(id, false));
        },
        "LightGBM models with categorical splits cannot be unwrapped.");
    py::dict tree;
    tree["value"] = py::array_t<double>(value.size(), value.data());
    tree["threshold"] = py::array_t<double>(threshold.size(), threshold.data());
    tree["feature"] = py::array_t<long long>(feature.size(), feature.data());
    tree["children_left"] = py::array_t<long long>(left.size(), left.data());
    tree["children_right"] = py::array_t<long long>(right.size(), right.data());
    return tree;
}

py::object leaf_flatting(const Args& a) {
    py::object dump = single_output_dump(booster_of(a.self().attr("model")));
    py::object search = constant_leaf_search();
    py::list leaves, routes;
    for (auto info : dump["tree_info"]) {
        append_leaves(leaves, search, node_arrays(py::reinterpret_borrow<py::object>(info)["tree_structure"], routes), py::float_(1.0));
    }
    a.self().attr("_missing_splits") = routes;
    return py::make_tuple(leaves, 0.0);
}

const char* CLASS_DOC = "Functional-ANOVA unwrapper of LightGBM models with constant leaves (single output:\n"
                       "regression or binary classification, on the raw-score scale).";
const char* FLATTING_DOC = "Leaf rules of all trees of the model dump and the constant 0 (the first trees carry the initial score).";

}  // namespace

PYBIND11_MODULE(lightgbm, m) {
    m.doc() = "Unwrapper of LightGBM models with constant leaves.";
    constant_unwrapper(m, "InterpretLGBM", CLASS_DOC, constant_tree_base(), Thresholds{true, false}, leaf_flatting, FLATTING_DOC);
}
