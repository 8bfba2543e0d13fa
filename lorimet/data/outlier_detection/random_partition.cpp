// ODRandomPartition: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(random_partition, m) {
    ClassBuilder cb(m, "ODRandomPartition", py::tuple(), "Detect outliers by an isolation forest.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_outlier_randompartition";
        return py::object(py::none());
    });
    cb.method("run", {arg("dataset", "main"), arg("threshold", 0.99), arg("n_estimators", 100)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "ODRandomPartition is not available in this version of lorimet."); },
              "Detect outliers by an isolation forest.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "dataset : str, default=\"main\"\n"
    "    The split used: \"main\", \"train\" or \"test\".\n"
    "threshold : float, default=0.99\n"
    "    The quantile of the outlier scores, between 0 and 1, that separates outliers from the other rows.\n"
    "n_estimators : int, default=100\n"
    "    The number of trees of the isolation forest.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
