// ModelTuneGridSweep: tunes a wrapped model by scikit-learn's grid search on one split of a data set.
#include "lorimet/tuning_front.hpp"

using namespace lorimet::tuning;

// Registers the front with two callbacks: one builds the search from the call's arguments, the
// other names the searched parameters, which are simply the keys of param_grid.
PYBIND11_MODULE(grid_sweep, m) {
    m.doc() = "Grid search tuning front.";
    // Starting from a std::string lets the shared text blocks be appended with +.
    std::string run_doc = std::string("Grid search of the model's hyper-parameters with cross-validation.") + doc::parameters +
                          "param_grid : dict\n    Parameter names of the model mapped to the lists of values to try; every combination is a candidate.\n" +
                          doc::dataset + doc::metric + doc::n_jobs + doc::cv + doc::returns;
    // The scoring dict makes this a multi-metric search, so results are named per metric, as in
    // "mean_test_MSE". No model is refitted on the whole split. The number of fits is the product
    // of the list lengths times the folds: lists of 3 and 4 values with 5 folds take 60.
    auto make_search = [](const Args& a, py::object model, py::dict scoring) {
        return late("sklearn.model_selection", "GridSearchCV")(py::arg("estimator") = model, py::arg("param_grid") = a["param_grid"],
                                                               py::arg("scoring") = scoring, py::arg("cv") = a["cv"], py::arg("refit") = false,
                                                               py::arg("n_jobs") = a["n_jobs"]);
    };
    add_front(m, {"ModelTuneGridSweep", "model_tune_grid_sweep", "Tune a model's hyper-parameters by grid search on a data set split.",
                  "HPO (Grid Sweep)", "Time",
                  {arg("param_grid", T::Dict), arg("dataset", "train", T::Str), arg("metric", py::none()), arg("n_jobs", py::none(), T::Int),
                   arg("cv", py::none())},
                  run_doc, make_search, [](const Args& a, py::object) { return keys_of(a["param_grid"]); }});
}
