// FeatureSelectBoostedShuffle: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(boosted_shuffle, m) {
    ClassBuilder cb(m, "FeatureSelectBoostedShuffle", py::tuple(), "Select features by the permutation importance of a boosted-tree model.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_fs_boosted_shuffle";
        return py::object(py::none());
    });
    cb.method("run", {arg("dataset", "train"), arg("n_repeats", 10), arg("threshold", 0.1), arg("random_state", 0)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "FeatureSelectBoostedShuffle is not available in this version of lorimet."); },
              "Select features by the permutation importance of a boosted-tree model.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "dataset : str, default=\"train\"\n"
    "    The split used: \"main\", \"train\" or \"test\".\n"
    "n_repeats : int, default=10\n"
    "    Repetitions of the permutation importance.\n"
    "threshold : float, default=0.1\n"
    "    The bar on importances normalised to sum 1 that an important feature must pass.\n"
    "random_state : int, default=0\n"
    "    The seed of the step's randomness.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
