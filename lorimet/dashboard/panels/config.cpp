// The model tables the model panels read: model types with their display names and wrapper pairs,
// wrapper classes, and each wrapper's editable parameters (default text, type, widget info, label).
#include <string>
#include <utility>
#include <vector>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// One row per model type. The key indexes the display names and the wrapper pairs, while the
// regressor and classifier names serve twice: as attributes looked up in the module and as keys of
// the class table. They must therefore be spelled exactly as the classes are.
struct Model {
    const char* key;
    const char* display;
    const char* regressor;
    const char* classifier;
    const char* module;
};

// In display order; every wrapper that is built with no argument (the sklearn wrappers take the
// estimator they wrap, so a panel cannot make one).
const Model MODELS[] = {
    {"xgboost", "XGBoost", "LoXGBRegressor", "LoXGBClassifier", "lorimet.models.wrappers.xgb"},
    {"lgbm", "LightGBM", "LoLGBMRegressor", "LoLGBMClassifier", "lorimet.models.wrappers.lightgbm"},
    {"gbdt", "Gradient Boosting", "LoStagewiseTreesRegressor", "LoStagewiseTreesClassifier", "lorimet.models.wrappers.stagewise"},
    {"rf", "Random Forest", "LoBaggedTreesRegressor", "LoBaggedTreesClassifier", "lorimet.models.wrappers.builtin.bagged_trees"},
    {"glm", "GLM", "LoElasticNet", "LoLogisticRegression", "lorimet.models.wrappers.builtin.linear_family"},
};

// The numbers are stored as Python floats for integer parameters too: a lower limit of 1 is kept
// as 1.0.
py::object range(double step, double lo, double hi) {
    py::dict d;
    d["step"] = step;
    d["min"] = lo;
    d["max"] = hi;
    return d;
}
// Builds a new Python list at each call and keeps the order given, which is the order a select
// offers.
py::object choices(std::initializer_list<const char*> items) {
    py::list l;
    for (const char* i : items) l.append(i);
    return l;
}

// The text members are bare pointers and must point to string literals or other storage that
// outlives the entry. The info member owns a Python reference, so entries are made inside
// functions that run during module loading and not as global constants.
struct ModelEntry {
    const char* key;
    const char* def;
    const char* type;  // builtin type name
    py::object info;
    const char* label;
};

// The dict keeps the order of the entries, which readers by position rely on. The type is stored
// as the builtin class itself and not its name, which is what the identity test in the widget code
// compares with. A repeated key would overwrite the earlier record but keep its place.
py::dict table(const std::vector<ModelEntry>& entries) {
    py::dict out;
    for (const ModelEntry& s : entries) {
        py::dict rec;
        rec["default"] = s.def;
        rec["type"] = builtin(s.type);
        rec["info"] = s.info;
        rec["label"] = s.label;
        out[s.key] = rec;
    }
    return out;
}

// The default is text and is not checked against the range, so it can stand for something outside
// it: max_depth in bagged has the default "None" with limits 1 to 50. The step is fixed at 1.
ModelEntry integer(const char* key, const char* def, double lo, double hi, const char* label) { return {key, def, "int", range(1, lo, hi), label}; }
ModelEntry real(const char* key, const char* def, double step, double lo, double hi, const char* label) {
    return {key, def, "float", range(step, lo, hi), label};
}
ModelEntry text(const char* key, const char* def, py::object info, const char* label) { return {key, def, "str", std::move(info), label}; }
// The monotone constraints come last, increasing before decreasing: the panels read them by position.
std::vector<ModelEntry> monotone() {
    return {{"mono_increasing_list", "[]", "list", py::list(), "Monotone Increasing"},
            {"mono_decreasing_list", "[]", "list", py::list(), "Monotone Decreasing"}};
}
// The upper limit is the largest signed 32-bit integer, 2 to the power 31 minus 1, which a double
// holds exactly.
ModelEntry seed() { return integer("random_state", "0", 0, 2147483647, "Random State"); }

// Appends the right entries after the left ones. The left vector is taken by value, so the
// caller's own is not changed when a named one is passed.
std::vector<ModelEntry> operator+(std::vector<ModelEntry> a, const std::vector<ModelEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ModelEntry> xgb() {
    // The vector type is spelled out because a bare braced list cannot be an operand of +. The
    // seed ends the first part, so the monotone pair added after it stays last.
    return std::vector<ModelEntry>{integer("n_estimators", "100", 1, 5000, "N Estimators"), integer("max_depth", "6", 1, 20, "Max Depth"),
                             real("learning_rate", "0.3", 0.01, 0.001, 1, "Learning Rate"), real("subsample", "1.0", 0.05, 0.05, 1, "Subsample"),
                             real("colsample_bytree", "1.0", 0.05, 0.05, 1, "Colsample By Tree"),
                             real("min_child_weight", "1", 0.1, 0, 100, "Min Child Weight"), real("reg_alpha", "0", 0.01, 0, 100, "Reg Alpha"),
                             real("reg_lambda", "1", 0.01, 0, 100, "Reg Lambda"), seed()} +
           monotone();
}
std::vector<ModelEntry> lgbm() {
    // The depth range starts at -1 because LightGBM reads a depth of zero or less as no limit;
    // num_leaves is then what bounds a tree. A tree with a split has at least two leaves, hence
    // that parameter's lower limit.
    return std::vector<ModelEntry>{integer("n_estimators", "100", 1, 5000, "N Estimators"), integer("max_depth", "-1", -1, 20, "Max Depth"),
                             integer("num_leaves", "31", 2, 1024, "Num Leaves"), real("learning_rate", "0.1", 0.01, 0.001, 1, "Learning Rate"),
                             integer("min_child_samples", "20", 1, 1000, "Min Child Samples"),
                             real("subsample", "1.0", 0.05, 0.05, 1, "Subsample"), real("colsample_bytree", "1.0", 0.05, 0.05, 1, "Colsample By Tree"),
                             real("reg_alpha", "0", 0.01, 0, 100, "Reg Alpha"), real("reg_lambda", "0", 0.01, 0, 100, "Reg Lambda"), seed()} +
           monotone();
}
// Only the loss differs between the two tasks; the remaining entries are shared. The table ends
// with the seed and has no monotone pair, so its last two entries must not be read as constraints.
std::vector<ModelEntry> stagewise(bool classifier) {
    return {classifier ? text("loss", "log_loss", choices({"log_loss", "exponential"}), "Loss")
                       : text("loss", "squared_error", choices({"squared_error", "absolute_error", "huber", "quantile"}), "Loss"),
            integer("n_estimators", "100", 1, 5000, "N Estimators"), integer("max_depth", "3", 1, 20, "Max Depth"),
            real("learning_rate", "0.1", 0.01, 0.001, 1, "Learning Rate"), real("subsample", "1.0", 0.05, 0.05, 1, "Subsample"),
            integer("min_samples_leaf", "1", 1, 1000, "Min Samples Leaf"),
            text("max_features", "None", choices({"None", "sqrt", "log2"}), "Max Features"), seed()};
}
// Two entries depend on the task: the split criterion with its choices, and the default of
// max_features, which is "sqrt" for the classifier and "None" for the regressor.
std::vector<ModelEntry> bagged(bool classifier) {
    return {classifier ? text("criterion", "gini", choices({"gini", "entropy", "log_loss"}), "Criterion")
                       : text("criterion", "squared_error", choices({"squared_error", "absolute_error", "friedman_mse", "poisson"}), "Criterion"),
            integer("n_estimators", "100", 1, 5000, "N Estimators"), integer("max_depth", "None", 1, 50, "Max Depth"),
            integer("min_samples_leaf", "1", 1, 1000, "Min Samples Leaf"),
            text("max_features", classifier ? "sqrt" : "None", choices({"None", "sqrt", "log2"}), "Max Features"), seed()};
}
std::vector<ModelEntry> elastic_net() {
    return {real("alpha", "1.0", 0.001, 0, 100, "Alpha"), real("l1_ratio", "0.5", 0.05, 0, 1, "L1 Ratio"),
            integer("max_iter", "1000", 1, 100000, "Max Iterations"), real("tol", "0.0001", 0.0001, 0, 1, "Tolerance"), seed()};
}
// C starts at 0.0001 and not at 0, unlike alpha in elastic_net. The default "None" of l1_ratio
// lies outside its numeric range and stands for a ratio that is not set.
std::vector<ModelEntry> logistic() {
    return {real("C", "1.0", 0.01, 0.0001, 1000, "C"), text("penalty", "l2", choices({"l2", "l1", "elasticnet", "None"}), "Penalty"),
            text("solver", "lbfgs", choices({"lbfgs", "liblinear", "newton-cg", "newton-cholesky", "sag", "saga"}), "Solver"),
            real("l1_ratio", "None", 0.05, 0, 1, "L1 Ratio"), integer("max_iter", "100", 1, 100000, "Max Iterations"), seed()};
}

}  // namespace

PYBIND11_MODULE(config, m) {
    m.doc() = "Model tables of the dashboard: MODEL_NAME_GENERAL (model type -> display name, in display order), "
              "MODEL_NAME_DICT (model type -> (regressor wrapper, classifier wrapper)), MODEL_DICT (wrapper name -> "
              "wrapper class) and MODEL_PARAM_DICT (wrapper name -> {parameter: {\"default\", \"type\", \"info\", \"label\"}}).";
    py::dict general, names, classes, params;
    for (const Model& md : MODELS) {
        general[md.key] = md.display;
        names[md.key] = py::make_tuple(md.regressor, md.classifier);
        // The wrapper modules are imported while this one loads. A module or class that cannot be
        // found raises here, so the whole config module fails to import instead of offering a
        // model that cannot be built.
        py::module_ mod = py::module_::import(md.module);
        classes[md.regressor] = mod.attr(md.regressor);
        classes[md.classifier] = mod.attr(md.classifier);
    }
    // table runs once per wrapper, so the regressor and the classifier own separate dicts even
    // where their entries are equal, and editing one leaves the other alone. A new row in MODELS
    // needs its two entries here under the same class names.
    params["LoXGBRegressor"] = table(xgb());
    params["LoXGBClassifier"] = table(xgb());
    params["LoLGBMRegressor"] = table(lgbm());
    params["LoLGBMClassifier"] = table(lgbm());
    params["LoStagewiseTreesRegressor"] = table(stagewise(false));
    params["LoStagewiseTreesClassifier"] = table(stagewise(true));
    params["LoBaggedTreesRegressor"] = table(bagged(false));
    params["LoBaggedTreesClassifier"] = table(bagged(true));
    params["LoElasticNet"] = table(elastic_net());
    params["LoLogisticRegression"] = table(logistic());
    m.attr("MODEL_NAME_GENERAL") = general;
    m.attr("MODEL_NAME_DICT") = names;
    m.attr("MODEL_DICT") = classes;
    m.attr("MODEL_PARAM_DICT") = params;
}
