// GlobalEffectImportance: the importance of every main effect and interaction of a model on one split,
// as a table and a horizontal bar chart.
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

// The argument names say feature, but what arrives here are effect names, so an interaction gets a
// bar of its own instead of being split between its two features.
py::object visualize(const Args& a) { return importance_bars(a["feature_names"], a["feature_importance"], "Effect Importance"); }

// Goes through the same importance_run helper as the feature importance test and differs in the
// method names and the result key. The two method names must stay equal to those registered below.
py::object run(const Args& a) { return importance_run(a, "calculate_ei", "_visualize_ei", "interpret_ei"); }

const std::string RUN_DOC = run_doc("Interpret effect importance.", DATASET_DOC,
                                    "    key \"interpret_ei\"; `value` and `table` hold the effect names and their importances, `options`\n"
                                    "    a horizontal bar chart ordered by absolute importance.\n");

}  // namespace

PYBIND11_MODULE(overall_ei, m) {
    m.doc() = "Global effect importance test.";
    ClassBuilder cb(m, "GlobalEffectImportance", py::tuple(), "Global effect importance test of functional-ANOVA interpreters.");
    supplied_by_host(cb, "calculate_ei", "Effect names and importances on the rows X; supplied by the interpreter.");
    cb.staticmethod("_visualize_ei", {arg("feature_names"), arg("feature_importance")}, visualize,
                    "Horizontal bars of the importances, the largest absolute importance last (no bar when there is no effect).");
    // RUN_DOC lives at namespace scope, so the pointer from c_str() stays valid after module
    // initialization returns.
    cb.method("run_ei", suite_params("interpret_ei", {{"dataset", T::Str}}), run, RUN_DOC.c_str());
    cb.finish();
}
