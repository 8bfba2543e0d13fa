// ModelTuneGridSweep: tunes a wrapped model by scikit-learn's grid search on one split of a data set.
#include "lorimet/tuning_front.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::tuning;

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

py::object make_search(const Args& a, py::object model, py::dict scoring) {
    return late("sklearn.model_selection", "GridSearchCV")(py::arg("estimator") = model, py::arg("param_grid") = a["param_grid"],
                                                           py::arg("scoring") = scoring, py::arg("cv") = a["cv"], py::arg("refit") = false,
                                                           py::arg("n_jobs") = a["n_jobs"]);
}

}  // namespace

PYBIND11_MODULE(grid_sweep, m) {
    m.doc() = "Grid search tuning front.";
    add_front(m, {"ModelTuneGridSweep", "model_tune_grid_sweep", "Tune a model's hyper-parameters by grid search on a data set split.",
                  "HPO (Grid Sweep)", "Time",
                  {arg("param_grid", T::Dict), arg("dataset", "train", T::Str), arg("metric", py::none()), arg("n_jobs", py::none(), T::Int),
                   arg("cv", py::none())},
                  RUN_DOC, make_search, [](const Args& a, py::object) { return keys_of(a["param_grid"]); }});
}
