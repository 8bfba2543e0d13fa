// ModelTuneGridSweep: tunes a wrapped model by scikit-learn's grid search on one split of a data set.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* RUN_DOC =
    "Grid search of the model's hyper-parameters with cross-validation.\n\n"
    "Parameters\n----------\n"
    "param_grid : dict\n    Parameter names of the model mapped to the lists of values to try; every combination is a candidate.\n"
    "dataset : str, default=\"train\"\n    The split to search on: \"main\", \"train\" or \"test\".\n"
    "metric : str or list of str, default=None\n"
    "    The metric names to score with (keys of METRIC_DICT); the first one ranks the candidates. None means\n"
    "    \"MSE\" for regression and \"AUC\" for classification.\n"
    "n_jobs : int, default=None\n    Number of parallel jobs of the search (-1: all processors).\n"
    "cv : int, cross-validation generator or iterable, default=None\n"
    "    The cross-validation splitting; None means five folds.\n\n"
    "Returns\n-------\nValidationResult\n"
    "    The search's cv_results_ as value, the candidates ranked by the first metric as table, one box chart per\n"
    "    parameter and metric and a parallel-coordinates chart as options.";

}  // namespace

PYBIND11_MODULE(grid_sweep, m) {
    m.doc() = "Grid search tuning front.";
    py::object ValidationResult = late("lorimet.utils.results", "ValidationResult");

    ClassBuilder cb(m, "ModelTuneGridSweep", py::tuple(), "Tune a model's hyper-parameters by grid search on a data set split.");
    cb.method("__init__", {arg("dataset"), arg("model")}, [](const Args& a) {
        py::object self = a.self();
        self.attr("dataset") = a["dataset"];
        self.attr("model") = a["model"];
        self.attr("key") = "model_tune_grid_sweep";
        return py::object(py::none());
    });
    cb.method("run",
              {arg("param_grid", T::Dict), arg("dataset", "train", T::Str), arg("metric", py::none()),
               arg("n_jobs", py::none(), T::Int), arg("cv", py::none())},
              [ValidationResult](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::dict inputs;
                  for (const char* k : {"cv", "dataset", "metric", "n_jobs", "param_grid"}) inputs[k] = a[k];
                  py::object ds = self.attr("dataset");
                  py::object metric = a["metric"];
                  py::list metrics;
                  if (metric.is_none()) {
                      py::object task = ds.attr("task_type");
                      if (py_eq(task, late("lorimet.utils.constants", "REGRESSION"))) metrics.append("MSE");
                      else if (py_eq(task, late("lorimet.utils.constants", "CLASSIFICATION"))) metrics.append("AUC");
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
                  py::object search = late("sklearn.model_selection", "GridSearchCV")(
                      py::arg("estimator") = self.attr("model"), py::arg("param_grid") = a["param_grid"], py::arg("scoring") = scoring,
                      py::arg("cv") = a["cv"], py::arg("refit") = false, py::arg("n_jobs") = a["n_jobs"]);
                  search.attr("fit")(py::arg("X") = xyw[0], py::arg("y") = late("numpy", "ravel")(xyw[1]), py::arg("sample_weight") = xyw[2]);
                  py::object record = search.attr("cv_results_");
                  py::list params = py::list(a["param_grid"].attr("keys")());
                  py::tuple report = late("lorimet.models.tune.utils", "_tune_report")(record, params, metrics, scoring, "HPO (Grid Sweep)", "Time");
                  py::dict options = report[1];
                  options["parallel"] = late("lorimet.models.tune.utils", "visualize_parallel_chart")(
                      py::arg("search_result") = record, py::arg("categorical_params_dict") = py::dict(), py::arg("metric_list") = py::list(metrics));
                  return ValidationResult(py::arg("key") = self.attr("key"), py::arg("value") = record, py::arg("table") = report[0],
                                          py::arg("options") = options, py::arg("inputs") = inputs);
              },
              RUN_DOC);
    cb.finish();
}
