// Unwrapper of LightGBM models with constant leaves: each tree of the booster's model dump becomes node
// arrays (a row goes left when its value is at most the threshold; leaf values already carry the
// shrinkage).
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

py::object booster_of(py::object model) {
    if (py::hasattr(model, "booster_")) return model.attr("booster_");
    if (py::hasattr(model, "dump_model")) return model;
    for (const char* k : {"estimator", "estimator_", "model"})
        if (py::hasattr(model, k) && py::hasattr(model.attr(k), "booster_")) return model.attr(k).attr("booster_");
    return model.attr("booster_");
}

// Pre-order node arrays of one dumped tree.
py::dict node_arrays(py::object root) {
    std::vector<double> value, threshold;
    std::vector<long long> feature, left, right;
    std::vector<std::pair<py::object, std::pair<long long, bool>>> todo{{root, {-1, true}}};
    while (!todo.empty()) {
        auto [node, from] = std::move(todo.back());
        todo.pop_back();
        if (value.size() > 10'000'000) raise(PyExc_ValueError, "The dumped tree is too large.");
        long long id = static_cast<long long>(value.size());
        if (from.first >= 0) (from.second ? left : right)[from.first] = id;
        if (node.contains("leaf_value")) {
            value.push_back(node["leaf_value"].cast<double>());
            threshold.push_back(-2.0);
            feature.push_back(-2);
            left.push_back(-1);
            right.push_back(-1);
            continue;
        }
        std::string decision = py::str(node["decision_type"]);
        if (decision != "<=") raise(PyExc_ValueError, "LightGBM models with categorical splits cannot be unwrapped.");
        value.push_back(0.0);
        threshold.push_back(node["threshold"].cast<double>());
        feature.push_back(node["split_feature"].cast<long long>());
        left.push_back(-1);
        right.push_back(-1);
        todo.push_back({node["right_child"], {id, false}});
        todo.push_back({node["left_child"], {id, true}});
    }
    py::dict tree;
    tree["value"] = py::array_t<double>(value.size(), value.data());
    tree["threshold"] = py::array_t<double>(threshold.size(), threshold.data());
    tree["feature"] = py::array_t<long long>(feature.size(), feature.data());
    tree["children_left"] = py::array_t<long long>(left.size(), left.data());
    tree["children_right"] = py::array_t<long long>(right.size(), right.data());
    return tree;
}

}  // namespace

PYBIND11_MODULE(lightgbm, m) {
    m.doc() = "Unwrapper of LightGBM models with constant leaves.";
    py::object base = py::module_::import("lorimet.factsheet.interpret.fanova.tree_constant.base").attr("InterpretConstantTreeBase");
    ClassBuilder cb(m, "InterpretLGBM", py::make_tuple(base),
                    "Functional-ANOVA unwrapper of LightGBM models with constant leaves (single output:\n"
                    "regression or binary classification, on the raw-score scale).");
    cb.attr("RIGHT_INCLUDE", py::bool_(true));
    cb.attr("FLOAT32", py::bool_(false));
    cb.method("__init__",
              {arg("model"), arg("feature_names"), arg("feature_types"), arg("purification", true), arg("tolerance", 0.001),
               arg("sample_size", 1000)},
              [base](const Args& a) {
                  base.attr("__init__")(a.self(), **a.as_kwargs());
                  return py::object(py::none());
              });
    cb.method("_leaf_flatting", {}, [](const Args& a) -> py::object {
        py::object dump = booster_of(a.self().attr("model")).attr("dump_model")();
        if (dump.contains("num_class") && py::int_(dump["num_class"]).cast<long long>() > 1)
            raise(PyExc_ValueError, "Multi-class LightGBM models cannot be unwrapped.");
        py::object search = late("lorimet.factsheet.interpret.fanova.tree_constant.utils", "search_nodes");
        py::list leaves;
        for (auto info : dump["tree_info"]) {
            py::dict tree = node_arrays(py::reinterpret_borrow<py::object>(info)["tree_structure"]);
            for (auto leaf : search(py::arg("tree") = tree, py::arg("node_id") = 0, py::arg("rule") = py::dict(), py::arg("lr") = 1.0))
                leaves.append(leaf);
        }
        return py::make_tuple(leaves, 0.0);
    }, "Leaf rules of all trees of the model dump and the constant 0 (the first trees carry the initial score).");
    cb.finish();
}
