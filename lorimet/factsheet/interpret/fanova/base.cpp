// InterpretFANOVA: the functional-ANOVA interpreter of one fitted tree model on one data set. It reads
// the effects the model's extract_model_info stored and hosts the effect importance tests.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* CLASS_DOC =
    "Functional-ANOVA interpreter of a tree model whose effects were extracted (`interpret(dataset)` of\n"
    "the tree-model wrappers builds it).\n\n"
    "Effect importance (`run_ei`) is the variance of each effect over the rows of the chosen split,\n"
    "divided by the sum of the variances of all effects, so the importances add up to 1. One-sample\n"
    "effect importance (`run_sample_ei`) gives each effect's value at the sample (its score), the\n"
    "feature's value for main effects (NaN for interactions), and the prediction rebuilt from the\n"
    "decomposition: the intercept plus all scores (the model's raw output: log-odds for boosted\n"
    "classifiers, the probability for random-forest classifiers).\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The model wrapper, with `lorimet_effects_`, `lorimet_intercept_` and `predict_effect`.\n"
    "dataset : TabularDataSet\n    The data set the tests read.\n";

// (name, record) of every effect, main effects first.
std::vector<std::pair<py::object, py::object>> effects_of(py::object model) {
    std::vector<std::pair<py::object, py::object>> out;
    py::object effects = model.attr("lorimet_effects_");
    for (auto group : effects.attr("values")())
        for (auto item : py::reinterpret_borrow<py::object>(group).attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            out.emplace_back(kv[0], kv[1]);
        }
    return out;
}

py::object group(py::object model, int index) {
    py::object key = late("lorimet.factsheet.interpret.fanova.constants", "EFFECT_NAME")[py::int_(index)];
    py::object effects = model.attr("lorimet_effects_");
    return effects.contains(key) ? effects[key] : py::object(py::dict());
}

py::object calculate_ei(const Args& a) {
    py::object model = a.self().attr("model");
    py::list names;
    std::vector<double> var;
    for (auto& [name, rec] : effects_of(model)) {
        names.append(name);
        py::object v = numpy().attr("asarray")(model.attr("predict_effect")(rec["fidx"], a["X"]), py::arg("dtype") = "float64");
        var.push_back(v.attr("var")().cast<double>());
    }
    double total = 0.0;
    for (double v : var) total += v;
    py::array_t<double> imp(static_cast<py::ssize_t>(var.size()));
    for (size_t k = 0; k < var.size(); ++k) imp.mutable_data()[k] = total > 0.0 ? var[k] / total : 0.0;
    return py::make_tuple(names, imp);
}

py::object calculate_sample_ei(const Args& a) {
    py::object model = a.self().attr("model");
    py::object X = numpy().attr("asarray")(a["X"], py::arg("dtype") = "float64");
    if (X.attr("ndim").cast<int>() != 2 || py::len(X) != 1) raise(PyExc_ValueError, "X must hold exactly one row.");
    py::list names;
    std::vector<double> values, scores;
    double prediction = py::float_(model.attr("lorimet_intercept_")).cast<double>();
    for (auto& [name, rec] : effects_of(model)) {
        names.append(name);
        py::object fidx = rec["fidx"];
        py::object v = numpy().attr("asarray")(model.attr("predict_effect")(fidx, X), py::arg("dtype") = "float64").attr("reshape")(-1);
        double s = v[py::int_(0)].cast<double>();
        scores.push_back(s);
        prediction += s;
        py::list idx = py::list(PyLong_Check(fidx.ptr()) ? py::object(py::make_tuple(fidx)) : fidx);
        values.push_back(idx.size() == 1 ? X[py::make_tuple(0, idx[0])].cast<double>() : std::numeric_limits<double>::quiet_NaN());
    }
    auto arr = [](const std::vector<double>& v) {
        py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
        std::copy(v.begin(), v.end(), out.mutable_data());
        return out;
    };
    py::array_t<double> pred(1);
    pred.mutable_data()[0] = prediction;
    return py::make_tuple(names, arr(values), arr(scores), pred);
}

py::object get_main_effects(const Args& a) { return group(a.self().attr("model"), 1); }

py::object get_interactions(const Args& a) { return group(a.self().attr("model"), 2); }

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Functional-ANOVA interpreter of tree models.";
    py::object ei = py::module_::import("lorimet.factsheet.interpret.fanova.overall_ei").attr("GlobalEffectImportance");
    py::object sei = py::module_::import("lorimet.factsheet.interpret.fanova.sample_ei").attr("LocalEffectImportance");
    py::object test_base = py::module_::import("lorimet.factsheet.base").attr("TestBase");
    ClassBuilder cb(m, "InterpretFANOVA", py::make_tuple(ei, sei, test_base), CLASS_DOC);
    cb.method("__init__", {arg("model"), arg("dataset")}, [test_base](const Args& a) {
        test_base.attr("__init__")(a.self(), py::arg("dataset") = a["dataset"], py::arg("model") = a["model"]);
        return py::object(py::none());
    });

    cb.method("calculate_ei", {arg("X")}, calculate_ei, "Effect names and their shares of the total effect variance on the rows X.");
    cb.method("calculate_sample_ei", {arg("X")}, calculate_sample_ei,
              "Effect names, the features' values (NaN for interactions), the effects' scores and the prediction at one row.");
    cb.method("get_main_effects", {}, get_main_effects, "The main-effect records of the model, by effect name.");
    cb.method("get_interactions", {}, get_interactions, "The pairwise-interaction records of the model, by effect name.");
    cb.method("run_effects", {arg("features"), arg("dataset", "test", T::Str), arg("grid_size", 100, T::Int)}, [](const Args&) -> py::object {
        raise(PyExc_NotImplementedError, "InterpretFANOVA.run_effects (effect plots) is not available in this version of lorimet.");
    }, "Effect plots of the given features (not available in this version).");
    cb.finish();
}
