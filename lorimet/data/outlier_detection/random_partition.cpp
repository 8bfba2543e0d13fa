// ODRandomPartition: isolation-forest outlier scores on the preprocessed rows of a split.
#include "lorimet/outlier_step.hpp"
#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

PYBIND11_MODULE(random_partition, m) {
    {
        ClassBuilder sb(m, "RandomPartitionScorer", py::tuple(), "Outlier scores of raw feature rows by the isolation forest of one run.");
        sb.action("__init__", {arg("transform"), arg("model")}, [](const Args& a) {
            a.self().attr("transform") = a["transform"];
            a.self().attr("model") = a["model"];
        });
        sb.method("__call__", {arg("data")}, [](const Args& a) {
            py::object s = a.self();
            py::object d = s.attr("model").attr("decision_function")(s.attr("transform")(a["data"]));
            return numpy().attr("negative")(numpy().attr("ravel")(numpy().attr("asarray")(d, py::arg("dtype") = "float64")));
        }, "Outlier scores of a raw feature matrix (larger is more anomalous).");
        sb.finish();
    }
    py::object scorer = m.attr("RandomPartitionScorer");

    Step step(m, "ODRandomPartition", "data_outlier_randompartition", "Outlier detection by an isolation forest.");
    step.builder().staticmethod("_wrapper_func", {arg("transform"), arg("model")},
                                [scorer](const Args& a) { return scorer(a["transform"], a["model"]); }, "The scoring function of one run.");
    step.run(
        {arg("dataset", "main", T::Str), arg("threshold", 0.99, T::Float), arg("n_estimators", 100, T::Int)},
        [](const Args& a) {
            py::object self = a.self();
            py::object ds = self.attr("dataset");
            py::dict inputs = inputs_of(a, {"dataset", "n_estimators", "threshold"});
            py::object X = ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"])[py::int_(0)];
            py::tuple pre = late("lorimet.data.utils.preprocess", "preprocess_data")(X, py::arg("feature_types") = ds.attr("feature_types"));
            py::object model = late("sklearn.ensemble", "IsolationForest")(py::arg("n_estimators") = a["n_estimators"]);
            model.attr("fit")(pre[0]);
            py::object func = self.attr("_wrapper_func")(pre[1], model);
            return lorimet::outlier::finish_run(self, inputs, X, func(X), a.flt("threshold"), func);
        },
        run_doc("Outlier detection by an isolation forest.",
                "dataset : {\"main\", \"train\", \"test\"}, default=\"main\"\n    The data set to be tested.\n"
                "threshold : float, default=0.99\n    The threshold of outlier and non-outlier. Its values should be within 0 and 1, which represents the quantile of outlier scores.\n"
                "n_estimators : int, default=100\n    The number of base estimators in the ensemble.\n",
                "    A callable function that receives raw data and outputs the outlier scores."));
    step.finish();
}
