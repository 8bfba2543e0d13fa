// ModelTuneRandomProbe: tunes a wrapped model by scikit-learn's randomized search on one split of a data set.
#include "lorimet/tuning_front.hpp"

using namespace lorimet::tuning;

// Registers the front with a callback that builds the search and one that reports the keys of
// param_distributions as the searched parameters, whether they map to lists or to distributions.
PYBIND11_MODULE(random_probe, m) {
    m.doc() = "Random search tuning front.";
    std::string run_doc = std::string("Random search of the model's hyper-parameters with cross-validation.") + doc::parameters +
                          "param_distributions : dict\n    Parameter names of the model mapped to lists of values (drawn uniformly) or to "
                          "distributions\n    with an ``rvs`` method.\n" +
                          doc::dataset + "n_iter : int, default=10\n    Number of parameter settings drawn.\n" + doc::metric + doc::n_jobs +
                          doc::cv + "random_state : int, default=0\n    Seed of the draws.\n" + doc::returns;
    // The cost is set by n_iter and not by the size of the space: 10 settings with 5 folds take 50
    // fits. When all the entries are lists, scikit-learn draws without replacement, so a space
    // smaller than n_iter is tried in full, with a warning. Refit is off, so the search ends with
    // scores and no final model.
    auto make_search = [](const Args& a, py::object model, py::dict scoring) {
        return late("sklearn.model_selection", "RandomizedSearchCV")(
            py::arg("estimator") = model, py::arg("n_iter") = a["n_iter"], py::arg("param_distributions") = a["param_distributions"],
            py::arg("scoring") = scoring, py::arg("cv") = a["cv"], py::arg("refit") = false, py::arg("n_jobs") = a["n_jobs"],
            py::arg("random_state") = a["random_state"]);
    };
    // The seed defaults to 0 and not to None, so repeated calls with the same arguments draw the
    // same settings.
    add_front(m, {"ModelTuneRandomProbe", "model_tune_random_probe", "Tune a model's hyper-parameters by random search on a data set split.",
                  "HPO (Random Probe)", "Time",
                  {arg("param_distributions", T::Dict), arg("dataset", "train", T::Str), arg("n_iter", 10, T::Int), arg("metric", py::none()),
                   arg("n_jobs", py::none(), T::Int), arg("cv", py::none()), arg("random_state", 0, T::Int)},
                  run_doc, make_search, [](const Args& a, py::object) { return keys_of(a["param_distributions"]); }});
}
