// ExploreCorrelation: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

PYBIND11_MODULE(explore_correlation, m) {
    ClassBuilder cb(m, "ExploreCorrelation", py::tuple(), "Heatmap of the pairwise correlations of features.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr("key") = "data_explore_correlation";
        return py::object(py::none());
    });
    cb.method("run", {arg("features", py::none()), arg("dataset", "main"), arg("sample_size", py::none()), arg("random_state", 0)},
              [](const Args&) -> py::object { raise(PyExc_NotImplementedError, "ExploreCorrelation is not available in this version of lorimet."); },
              "Heatmap of the pairwise correlations of features.\n"
    "\n"
    "The correlation of a pair is Pearson's for two numerical features, the symmetric Theil's U for two\n"
    "categorical features and the correlation ratio for a numerical and a categorical feature.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "features : tuple or list of str, default=None\n"
    "    The names of the features to use; None for all features.\n"
    "dataset : str, default=\"main\"\n"
    "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
    "sample_size : int, default=None\n"
    "    The number of rows drawn at random; None for all rows.\n"
    "random_state : int, default=0\n"
    "    The seed of the draw.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "");
    cb.finish();
}
