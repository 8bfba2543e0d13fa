// FeatureSelectIndependence: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(independence, m) {
    ClassBuilder cb(m, "FeatureSelectIndependence", py::tuple(), "Select features by randomized conditional independence tests.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_fs_independence";
        return py::object(py::none());
    });
    cb.method("run", {arg("dataset", "train"), arg("threshold", 1e-06), arg("n_fourier", 25), arg("n_fourier2", 5), arg("n_forwards", 2), arg("random_state", 0)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "FeatureSelectIndependence is not available in this version of lorimet."); },
              "Select features by randomized conditional independence tests.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "dataset : str, default=\"train\"\n"
    "    The split used: \"main\", \"train\" or \"test\".\n"
    "threshold : float, default=1e-06\n"
    "    The p-value bar of the independence tests.\n"
    "n_fourier : int, default=25\n"
    "    The number of random Fourier features for the conditioning set.\n"
    "n_fourier2 : int, default=5\n"
    "    The number of random Fourier features for the non-conditioning set.\n"
    "n_forwards : int, default=2\n"
    "    The number of forward repetitions of the search.\n"
    "random_state : int, default=0\n"
    "    The seed of the step's randomness.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
