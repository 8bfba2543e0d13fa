// DataDriftTest: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(data_drift, m) {
    ClassBuilder cb(m, "DataDriftTest", py::tuple(), "Two-sample drift test between two splits of the data set.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_drift_test";
        return py::object(py::none());
    });
    cb.method("run", {arg("dataset1", "train"), arg("dataset2", "test"), arg("sample_idx1", py::none()), arg("sample_idx2", py::none()), arg("name1", py::none()), arg("name2", py::none()), arg("distance_metric", "PSI"), arg("psi_method", "uniform"), arg("psi_bins", 10)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "DataDriftTest is not available in this version of lorimet."); },
              "Two-sample drift test between two splits of the data set.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "dataset1 : str, default=\"train\"\n"
    "    The first split: \"main\", \"train\" or \"test\".\n"
    "dataset2 : str, default=\"test\"\n"
    "    The second split.\n"
    "sample_idx1 : list, tuple or array of int, default=None\n"
    "    Row indices that select part of the first split.\n"
    "sample_idx2 : list, tuple or array of int, default=None\n"
    "    Row indices that select part of the second split.\n"
    "name1 : str, default=None\n"
    "    The label of the first sample.\n"
    "name2 : str, default=None\n"
    "    The label of the second sample.\n"
    "distance_metric : str, default=\"PSI\"\n"
    "    The distance of the two distributions; \"PSI\" is the population stability index.\n"
    "psi_method : str, default=\"uniform\"\n"
    "    How the buckets of the index are made.\n"
    "psi_bins : int, default=10\n"
    "    The number of buckets of the index.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
