// NumericalBinning: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(binning, m) {
    ClassBuilder cb(m, "NumericalBinning", py::tuple(), "Binning numerical features.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_preprocess_binning";
        return py::object(py::none());
    });
    cb.method("run", {arg("features", py::none()), arg("dataset", "main"), arg("method", "uniform"), arg("bins", 10)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "NumericalBinning is not available in this version of lorimet."); },
              "Binning numerical features.\n"
    "\n"
    "This step can only be called once. If it is called twice, then the first call will be overwritten.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "features : str, tuple or list of str, default=None\n"
    "    Features to bin; None selects every numerical feature.\n"
    "dataset : str, default=\"main\"\n"
    "    The split whose values fit the bin edges.\n"
    "method : str, default=\"uniform\"\n"
    "    \"uniform\", \"quantile\" or \"precompute\".\n"
    "bins : int or dict, default=10\n"
    "    The largest number of bins under \"uniform\" and \"quantile\", or under \"precompute\" a dictionary from feature name to its increasing bin edges, the rightmost edge included.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
