// ModelTuneRandomProbe: tunes a wrapped model by scikit-learn's randomized search on one split of a data set.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* RUN_DOC =
    "Random search of the model's hyper-parameters with cross-validation.\n\n"
    "Parameters\n----------\n"
    "param_distributions : dict\n    Parameter names of the model mapped to lists of values (drawn uniformly) or to distributions\n"
    "    with an ``rvs`` method.\n"
    "dataset : str, default=\"train\"\n    The split to search on: \"main\", \"train\" or \"test\".\n"
    "n_iter : int, default=10\n    Number of parameter settings drawn.\n"
    "metric : str or list of str, default=None\n"
    "    The metric names to score with (keys of METRIC_DICT); the first one ranks the candidates. None means\n"
    "    \"MSE\" for regression and \"AUC\" for classification.\n"
    "n_jobs : int, default=None\n    Number of parallel jobs of the search (-1: all processors).\n"
    "cv : int, cross-validation generator or iterable, default=None\n"
    "    The cross-validation splitting; None means five folds.\n"
    "random_state : int, default=0\n    Seed of the draws.\n\n"
    "Returns\n-------\nValidationResult\n"
    "    The search's cv_results_ as value, the candidates ranked by the first metric as table, one box chart per\n"
    "    parameter and metric and a parallel-coordinates chart as options.";

}  // namespace

PYBIND11_MODULE(random_probe, m) {
    m.doc() = "Random search tuning front.";
    py::object ValidationResult = late("lorimet.utils.results", "ValidationResult");

    ClassBuilder cb(m, "ModelTuneRandomProbe", py::tuple(), "Tune a model's hyper-parameters by random search on a data set split.");
    cb.method("__init__", {arg("dataset"), arg("model")}, [](const Args& a) {
        py::object self = a.self();
        self.attr("dataset") = a["dataset"];
        self.attr("model") = a["model"];
        self.attr("key") = "model_tune_random_probe";
        return py::object(py::none());
    });
    cb.method("run",
              {arg("param_distributions", T::Dict), arg("dataset", "train", T::Str), arg("n_iter", 10, T::Int), arg("metric", py::none()),
               arg("n_jobs", py::none(), T::Int), arg("cv", py::none()), arg("random_state", 0, T::Int)},
              [ValidationResult](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::dict inputs;
                  for (const char* k : {"cv", "dataset", "metric", "n_iter", "n_jobs", "param_distributions", "random_state"}) inputs[k] = a[k];
                  py::object ds = self.attr("dataset");
                  py::object metric = a["metric"];
                  py::list metrics;
                  if (metric.is_none()) {
                      py::object task = ds.attr("task_type");
                      if (py_eq(task, late("lorimet.utils.constants", "REGRESSION"))) metrics.append(late("lorimet.utils.constants", "REGRESSION_METRIC_DEFAULT"));
                      else if (py_eq(task, late("lorimet.utils.constants", "CLASSIFICATION"))) metrics.append(late("lorimet.utils.constants", "CLASSIFICATION_METRIC_DEFAULT"));
                      else raise(PyExc_TypeError, "metric is None and the data set's task type is neither regression nor classification; give the metric names.");
                  } else if (PyUnicode_Check(metric.ptr())) {
                      metrics.append(metric);
                  } else {
                      metrics = py::list(metric);
                  }
                  py::dict table = late("lorimet.models.tune.utils", "METRIC_DICT");
                  py::dict scoring;
                  for (auto name : metrics) scoring[name] = table[name];
                  py::tuple xyw = ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"]);
                  py::object search = late("sklearn.model_selection", "RandomizedSearchCV")(
                      py::arg("estimator") = self.attr("model"), py::arg("n_iter") = a["n_iter"],
                      py::arg("param_distributions") = a["param_distributions"], py::arg("scoring") = scoring, py::arg("cv") = a["cv"],
                      py::arg("refit") = false, py::arg("n_jobs") = a["n_jobs"], py::arg("random_state") = a["random_state"]);
                  search.attr("fit")(py::arg("X") = xyw[0], py::arg("y") = late("numpy", "ravel")(xyw[1]), py::arg("sample_weight") = xyw[2]);
                  py::object record = search.attr("cv_results_");
                  py::list params = py::list(a["param_distributions"].attr("keys")());
                  py::tuple report = late("lorimet.models.tune.utils", "_tune_report")(record, params, metrics, scoring, "HPO (Random Probe)", "Time");
                  py::dict options = report[1];
                  options["parallel"] = late("lorimet.models.tune.utils", "visualize_parallel_chart")(
                      py::arg("search_result") = record, py::arg("categorical_params_dict") = py::dict(), py::arg("metric_list") = py::list(metrics));
                  return ValidationResult(py::arg("key") = self.attr("key"), py::arg("value") = record, py::arg("table") = report[0],
                                          py::arg("options") = options, py::arg("inputs") = inputs);
              },
              RUN_DOC);
    cb.finish();
}
