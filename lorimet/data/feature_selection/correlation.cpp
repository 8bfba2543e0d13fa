// FeatureSelectCORR: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(correlation, m) {
    ClassBuilder cb(m, "FeatureSelectCORR", py::tuple(), "Select features by their correlation with the response.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_fs_corr";
        return py::object(py::none());
    });
    cb.method("run", {arg("dataset", "train"), arg("threshold", 0.2), arg("random_state", 0)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "FeatureSelectCORR is not available in this version of lorimet."); },
              "Select features by their correlation with the response.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "dataset : str, default=\"train\"\n"
    "    The split used: \"main\", \"train\" or \"test\".\n"
    "threshold : float, default=0.2\n"
    "    The bar that the absolute correlation of an important feature must pass.\n"
    "random_state : int, default=0\n"
    "    The seed of the step's randomness.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
