// ODRandomPartition: isolation-forest outlier scores on the preprocessed rows of a split.
#include "lorimet/outlier_step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;
namespace outlier = lorimet::outlier;

namespace {

// Scores raw rows with the fitted forest. `decision_function` gives lower values to more abnormal
// rows, so the sign is turned: -0.2 becomes 0.2 and 0.1 becomes -0.1. Scores can therefore be
// negative, and only larger means more outlying.
py::object isolation_scores(const Args& a) {
    py::object s = a.self();
    py::object d = s.attr("model").attr("decision_function")(s.attr("transform")(a["data"]));
    return numpy().attr("negative")(numpy().attr("ravel")(numpy().attr("asarray")(d, py::arg("dtype") = "float64")));
}

}  // namespace

PYBIND11_MODULE(random_partition, m) {
    py::object scorer = outlier::scorer_class(m, "RandomPartitionScorer", "Outlier scores of raw feature rows by the isolation forest of one run.",
                                              {"transform", "model"}, isolation_scores,
                                              "Outlier scores of a raw feature matrix (larger is more anomalous).");

    Step step(m, "ODRandomPartition", "data_outlier_randompartition", "Outlier detection by an isolation forest.");
    // The names repeat those given to the scorer class, in the order in which the run passes its
    // values.
    outlier::wrapper_func(step.builder(), scorer, {"transform", "model"});
    step.run(
        {arg("dataset", "main", T::Str), arg("threshold", 0.99, T::Float), arg("n_estimators", 100, T::Int)},
        [](const Run& r) {
            outlier::Rows rows = outlier::split_rows(r);
            // Only the number of trees is passed on; the rest keeps scikit-learn's defaults. With
            // no seed given, the forest draws from numpy's global random state.
            py::object model = late("sklearn.ensemble", "IsolationForest")(py::arg("n_estimators") = r["n_estimators"]);
            model.attr("fit")(rows.Z);
            // The forest was fitted on preprocessed rows, so the callable carries the transform
            // and takes raw rows, as in the next line.
            py::object func = r.self.attr("_wrapper_func")(rows.transform, model);
            return outlier::finish_run(r, rows.X, func(rows.X), func);
        },
        run_doc("Outlier detection by an isolation forest.",
                "dataset : {\"main\", \"train\", \"test\"}, default=\"main\"\n    The data set to be tested.\n"
                "threshold : float, default=0.99\n    The threshold of outlier and non-outlier. Its values should be within 0 and 1, which represents the quantile of outlier scores.\n"
                "n_estimators : int, default=100\n    The number of base estimators in the ensemble.\n",
                "    A callable function that receives raw data and outputs the outlier scores."));
    step.finish();
}
