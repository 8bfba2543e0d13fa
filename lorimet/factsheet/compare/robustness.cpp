// CompareRobustness: the robustness test of every model with the same perturbations, each model's
// average score per noise level side by side.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Compare the robustness of several models to perturbed inputs.\n\n"
    "Every model runs the robustness test (RobustnessTest) with the same arguments and seed, so each is\n"
    "scored on the same perturbed copies of the data; the comparison shows each model's average score at\n"
    "every noise level (level 0: the unperturbed data).",
    {"dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set perturbed.\n",
     "metric : str, default=None\n"
     "    The performance metric; None means the task's default (MSE for regression, AUC for classification).\n",
     "n_repeats : int, default=10\n"
     "    Perturbed copies per noise level.\n",
     "perturb_features : str or list or tuple, default=None\n"
     "    The features perturbed; None (or \"All Features\") means every feature.\n",
     "perturb_method : {\"normal\", \"quantile\"}, default=\"normal\"\n"
     "    Normal noise of noise_level standard deviations, or a shift of the quantile ranks.\n",
     "noise_levels : float or list or tuple of float, default=0.1\n"
     "    The noise level(s).\n",
     "random_state : int, default=0\n"
     "    The random seed of the perturbations.\n"},
    "    value by model name: each model's robustness value; the table holds each model's average score (a\n"
    "    column per model) by noise level (the rows); options is a line chart of those averages.\n");

// The dashboard's choice "All Features" asks for every feature (unless a feature has that name).
py::object perturbed_features(const tk::Run& r) {
    py::object pf = r["perturb_features"];
    // The type check comes first, so a list or tuple of names passes through unchanged. If the
    // data set really has a feature called "All Features", the string is kept and means that one
    // feature.
    if (PyUnicode_Check(pf.ptr()) && py_eq(pf, py::str("All Features")) && !py::list(r.ds.attr("feature_names")).contains(pf))
        return py::none();
    return pf;
}

// Checks the arguments, runs the single-model robustness test once per model and averages its
// scores per noise level for the table and the line chart.
py::object run(tk::Run& r) {
    namespace checks = lorimet::checks;
    py::module_ np = tk::np();
    py::object models = r.model;
    py::list names = tk::models_to_compare(models);
    // All checks stand before the loop, so a bad argument is reported at once and not after some
    // models have already been scored on their perturbed copies.
    checks::require_fitted(models, "model");
    tk::check_classes(r.ds, models, "compare_robustness", lorimet::model_output::Classes::Binary);
    // Must come before the feature check, which would otherwise look for a feature named "All
    // Features". From here on pf is used in place of the raw argument.
    py::object pf = perturbed_features(r);
    checks::require_features(r.ds, pf, "perturb_features");
    checks::require_noise_levels(r["noise_levels"], "noise_levels");
    // Serves only as the axis name here; the single-model test receives the raw argument and
    // settles the default itself.
    py::object metric = r.metric_or("metric", "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");
    py::object Test = late("lorimet.factsheet.diagnose.robustness", "RobustnessTest");
    py::dict value, means;
    py::list xs, ys, labels;
    for (auto mdl : models) {
        py::object name = mdl.attr("name");
        // The same random_state and n_repeats go to every model, which is what makes the averages
        // comparable. pf is passed so that None, not the dashboard's wording, reaches the test.
        py::object one = Test(py::arg("dataset") = r.ds, py::arg("model") = mdl)
                             .attr("run")(py::arg("dataset") = r["dataset"], py::arg("metric") = r["metric"],
                                          py::arg("n_repeats") = r["n_repeats"], py::arg("perturb_features") = pf,
                                          py::arg("perturb_method") = r["perturb_method"], py::arg("noise_levels") = r["noise_levels"],
                                          py::arg("random_state") = r["random_state"]);
        value[name] = one.attr("value");
        // Averages down the rows and leaves one number per column, where a column is a noise
        // level: scores of 0.8, 0.9 and 1.0 under level 0.1 become 0.9. The result is a series
        // indexed by noise level.
        py::object avg = one.attr("table").attr("mean")(py::arg("axis") = 0);
        means[name] = avg;
        // The levels are read back from the column labels and turned into floats, so the chart
        // places them on a numeric axis.
        py::object levels = np.attr("asarray")(avg.attr("index"), py::arg("dtype") = "float64");
        xs.append(levels);
        ys.append(avg.attr("to_numpy")());
        // One label per noise level, in step with xs and ys. Three levels and two models give six
        // points and six labels.
        labels.append(np.attr("repeat")(py::str(name), py::len(levels)));
    }
    // The averages are series, so pandas lines them up by noise level and not by position, and the
    // levels become the row index by themselves.
    py::object table = tk::pd().attr("DataFrame")(means);
    table.attr("index").attr("name") = "Noise Level";
    // The points of all models are joined into one long list in model order; the label separates
    // them into one line per model again.
    py::object fig = tk::sk().attr("line_chart")(np.attr("concatenate")(xs), np.attr("concatenate")(ys),
                                                 py::arg("label") = np.attr("concatenate")(labels), py::arg("symbol") = "circle");
    fig.attr("set_xaxis")(py::arg("axis_name") = "Level of Perturbation");
    fig.attr("set_yaxis")(py::arg("axis_name") = metric);
    fig.attr("set_title")("Perturbed Model Performance");
    fig.attr("set_legend")();
    return r.result_as(r.ds.attr("name"), names, value, table, tk::rendered(fig));
}

}  // namespace

PYBIND11_MODULE(robustness, m) {
    // The key given here is the same name that the binding below passes to suite_params and that
    // run passes to check_classes; change them together.
    tk::ModelTest t(m, {.module_doc = "Robustness of several models to perturbed inputs, side by side.", .cls = "CompareRobustness",
                        .doc = "Compare the robustness of several models: their average scores on perturbed data.",
                        .key = "compare_robustness"});
    // Bound without the test base's argument checks, which would refuse "All Features": run checks them itself.
    t.builder().method("run",
                       tk::suite_params("compare_robustness", {{"dataset", T::Str}, {"metric", T::Str}, {"n_repeats", T::Int},
                                                               {"perturb_method", T::Str}, {"random_state", T::Int}}),
                       [](const Args& a) {
                           // This method is bound directly, so the Run object that run expects has
                           // to be built from the call's arguments here.
                           tk::Run r(a);
                           return run(r);
                       },
                       RUN_DOC.c_str());
    t.finish();
}
