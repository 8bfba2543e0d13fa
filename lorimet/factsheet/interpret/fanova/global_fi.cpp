// GlobalFeatureImportance: the importance of every feature of a model on one split, gathered from its
// main effect and its share of the interactions, as a table and a horizontal bar chart.
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

// Names and importances pass through unchanged, so any ordering of the bars is left to
// importance_bars; this function adds just the title.
py::object visualize(const Args& a) { return importance_bars(a["feature_names"], a["feature_importance"], "Feature Importance"); }

// The first two strings must match the names under which the module below registers the
// calculation and the chart. The last is the key that is also given to suite_params and quoted in
// RUN_DOC, so a rename has to touch each of these places.
py::object run(const Args& a) { return importance_run(a, "calculate_fi", "_visualize_fi", "interpret_fi"); }

// By the rule in this text, main-effect variances of 0.3 and 0.1 with an interaction variance of
// 0.2 give 0.4 and 0.2, which divided by their sum of 0.6 become about 0.667 and 0.333.
const std::string RUN_DOC = run_doc(
    "Interpret global feature importance.\n\n"
    "A feature's importance is the variance, over the rows of the chosen split, of its main effect plus\n"
    "half the variance of every pairwise interaction it takes part in (each interaction's variance is\n"
    "split equally between its two features); the importances are then divided by their sum, so they\n"
    "add up to 1 (all 0 when the model is constant on the split). A feature the model never splits on\n"
    "has importance 0.",
    DATASET_DOC,
    "    key \"interpret_fi\"; `value` and `table` hold the feature names (in the data set's order) and their\n"
    "    importances, `options` a horizontal bar chart ordered by importance.\n");

}  // namespace

PYBIND11_MODULE(global_fi, m) {
    m.doc() = "Global feature importance test.";
    ClassBuilder cb(m, "GlobalFeatureImportance", py::tuple(), "Global feature importance test of functional-ANOVA interpreters.");
    supplied_by_host(cb, "calculate_fi", "Feature names and importances on the rows X; supplied by the interpreter.");
    cb.staticmethod("_visualize_fi", {arg("feature_names"), arg("feature_importance")}, visualize,
                    "Horizontal bars of the importances, the largest last.");
    cb.method("run_fi", suite_params("interpret_fi", {{"dataset", T::Str}}), run, RUN_DOC.c_str());
    cb.finish();
}
