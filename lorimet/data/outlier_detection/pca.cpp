// ODPCA: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(pca, m) {
    ClassBuilder cb(m, "ODPCA", py::tuple(), "Detect outliers by principal component analysis.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_outlier_pca";
        return py::object(py::none());
    });
    cb.method("run", {arg("dataset", "main"), arg("threshold", 0.99), arg("cumulative_variance_threshold", 0.9), arg("method", "mahalanobis"), arg("sparse_pca", false), arg("alpha", 1.0), arg("random_state", 0)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "ODPCA is not available in this version of lorimet."); },
              "Detect outliers by principal component analysis.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "dataset : str, default=\"main\"\n"
    "    The split used: \"main\", \"train\" or \"test\".\n"
    "threshold : float, default=0.99\n"
    "    The quantile of the outlier scores, between 0 and 1, that separates outliers from the other rows.\n"
    "cumulative_variance_threshold : float, default=0.9\n"
    "    The share of the variance that the kept components explain.\n"
    "method : str, default=\"mahalanobis\"\n"
    "    The outlier score: \"mahalanobis\" distance in the component space, or \"reconstruction\" error.\n"
    "sparse_pca : bool, default=False\n"
    "    Use sparse principal components.\n"
    "alpha : float, default=1.0\n"
    "    The sparsity penalty of sparse principal components.\n"
    "random_state : int, default=0\n"
    "    The seed of the step's randomness.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
