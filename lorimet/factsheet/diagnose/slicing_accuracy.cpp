// SlicingAccuracy: the segments of one or two features where the model's predictive performance is
// weakest. The model predicts the split once; every segment is scored on its rows by the slicing
// engine's native pass over the metric.
#include "lorimet/py.hpp"
#include "lorimet/model_output.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Get weak regions of predictive performance based on one or two slicing features.",
    {tk::doc::SLICING_FEATURES,
     tk::doc::DATASET,
     "metric : str, default=None\n"
     "    The performance metric; None means \"MSE\" for regression and \"AUC\" for classification.\n"
     "\n"
     "    - Regression: \"MSE\", \"MAE\", \"R2\"\n"
     "    - Classification: \"AUC\", \"ACC\", \"F1\", \"LogLoss\", \"Brier\"\n",
     tk::doc::BINNING_METHOD,
     "bins : int or dict, default=10\n"
     "    The number of bins of a numerical feature (for \"quantile\" the maximum number, since tied quantile\n"
     "    points merge; for \"auto-xgb1\" the boosted model's maximum number of pre-bins), or with \"precompute\"\n"
     "    a dictionary of increasing bin edges per slicing feature including the rightmost edge (not for\n"
     "    categorical features).\n",
     tk::doc::N_ESTIMATORS,
     "threshold : float, default=None\n"
     "    The metric threshold of weak segments; None flags every segment as weak.\n"},
    "    The segment records (value), the segments worst first (table) and the chart (options).\n");

// What a metric scores: the predicted labels (or values), or the positive-class probability.
bool scores_probability(const std::string& metric) { return metric == "AUC" || metric == "LogLoss" || metric == "Brier"; }

// Everything that is the same for all feature sets (split, predictions, bins, score function) is
// prepared once here; run_one then varies only the features it passes to _run.
py::object run(tk::Run& r) {
    py::object names = r.ds.attr("feature_names");
    tk::SlicingPlan plan = tk::slicing_plan(r["features"], names);
    py::object metric = r.metric_or("metric", "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");
    // Only the first element, the sign, is used here; the scoring function itself comes from
    // _metric_score_func, which is looked up by metric name.
    py::tuple funcs = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(r.model, metric));
    py::object sign = funcs[0];
    tk::XYW d = r.split();
    // The bins follow the task's prediction (auto-xgb1 fits the residuals); the metric scores its own.
    py::object task_pred = r.predict(d.X);
    // Both names refer to the same Python object at first. Reassigning pred below leaves task_pred
    // as it was, so the residuals for the bins still come from the task's prediction.
    py::object pred = task_pred;
    // With classification and "ACC" this is true, so labels replace the task's prediction; with
    // "AUC" it is false. Regression keeps task_pred whatever the metric, although
    // scores_probability("MSE") is false too.
    if (tk::is_classification(r.task()) && !scores_probability(tk::text(metric)))
        pred = lorimet::model_output::predict(r.model, d.X);
    // The residuals are taken from task_pred and not from pred, so going from "AUC" to "ACC"
    // changes what is scored but not the residuals handed to the binning.
    py::object bins = r.slicing_bins(d, tk::residuals(d.y, task_pred));
    py::object score_func = late("lorimet.factsheet.utils.slicing_core", "_metric_score_func")(metric);
    // The closure captures the locals of run by reference, so it may only be called while run is
    // still active. X, y, pred and the weights must describe the same rows in the same order,
    // because a segment is a set of row positions.
    auto run_one = [&](py::object feats) {
        return py::tuple(r.self.attr("_run")(py::arg("X") = d.X, py::arg("dataset") = r["dataset"], py::arg("features") = feats,
                                           py::arg("bins_dict") = bins, py::arg("metric") = metric,
                                           py::arg("threshold") = r["threshold"], py::arg("score_sign") = sign,
                                           py::arg("score_func") = score_func, py::arg("y") = d.y, py::arg("prediction") = pred,
                                           py::arg("sample_weight") = d.w));
    };
    // The flag is true when the sign is positive, that is when a larger score is better. It has to
    // agree with the score_sign given to _run.
    return tk::slicing_result(r, plan, metric, truthy(sign.attr("__gt__")(0)), run_one);
}

}  // namespace

PYBIND11_MODULE(slicing_accuracy, m) {
    tk::ModelTest t(m, {.module_doc = "Weak segments of predictive performance.", .cls = "SlicingAccuracy",
                        .doc = "Segments where the model's predictive performance is weakest.", .key = "diagnose_slicing_accuracy",
                        .name = "Slicing Accuracy Test", .slicing = true});
    // The typed list covers dataset, metric, method and n_estimators; run also reads features,
    // bins and threshold, which are not in it. A parameter added to run has to be matched in
    // RUN_DOC.
    t.run_as("diagnose_slicing_accuracy", {{"dataset", T::Str}, {"metric", T::Str}, {"method", T::Str}, {"n_estimators", T::Int}},
             run, RUN_DOC);
    t.finish();
}
