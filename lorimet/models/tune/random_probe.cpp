// ModelTuneRandomProbe: tunes a wrapped model by scikit-learn's randomized search on one split of a data set.
#include "lorimet/tuning_front.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::tuning;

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

py::object make_search(const Args& a, py::object model, py::dict scoring) {
    return late("sklearn.model_selection", "RandomizedSearchCV")(
        py::arg("estimator") = model, py::arg("n_iter") = a["n_iter"], py::arg("param_distributions") = a["param_distributions"],
        py::arg("scoring") = scoring, py::arg("cv") = a["cv"], py::arg("refit") = false, py::arg("n_jobs") = a["n_jobs"],
        py::arg("random_state") = a["random_state"]);
}

}  // namespace

PYBIND11_MODULE(random_probe, m) {
    m.doc() = "Random search tuning front.";
    add_front(m, {"ModelTuneRandomProbe", "model_tune_random_probe", "Tune a model's hyper-parameters by random search on a data set split.",
                  "HPO (Random Probe)", "Time",
                  {arg("param_distributions", T::Dict), arg("dataset", "train", T::Str), arg("n_iter", 10, T::Int), arg("metric", py::none()),
                   arg("n_jobs", py::none(), T::Int), arg("cv", py::none()), arg("random_state", 0, T::Int)},
                  RUN_DOC, make_search, [](const Args& a, py::object) { return keys_of(a["param_distributions"]); }});
}
