// ODClusterFactor: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(cluster_factor, m) {
    ClassBuilder cb(m, "ODClusterFactor", py::tuple(), "Detect outliers by the cluster-based local outlier factor.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_outlier_cluster_factor";
        return py::object(py::none());
    });
    cb.method("run", {arg("dataset", "main"), arg("threshold", 0.99), arg("method", "kmeans"), arg("n_clusters", 10), arg("cluster_threshold", 0.1), arg("use_weights", false), arg("random_state", 0)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "ODClusterFactor is not available in this version of lorimet."); },
              "Detect outliers by the cluster-based local outlier factor.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "dataset : str, default=\"main\"\n"
    "    The split used: \"main\", \"train\" or \"test\".\n"
    "threshold : float, default=0.99\n"
    "    The quantile of the outlier scores, between 0 and 1, that separates outliers from the other rows.\n"
    "method : str, default=\"kmeans\"\n"
    "    The clustering: \"kmeans\" or \"gmm\".\n"
    "n_clusters : int, default=10\n"
    "    The number of clusters.\n"
    "cluster_threshold : float, default=0.1\n"
    "    The bar between small and large clusters.\n"
    "use_weights : bool, default=False\n"
    "    Whether cluster sizes weight the score.\n"
    "random_state : int, default=0\n"
    "    The seed of the step's randomness.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
