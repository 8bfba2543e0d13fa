// NumericalBinning: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(binning, m) {
    Step step(m, "NumericalBinning", "data_preprocess_binning", "Binning numerical features.");
    step.not_available({arg("features", py::none()), arg("dataset", "main"), arg("method", "uniform"), arg("bins", 10)},
                       step.doc("features : str, tuple or list of str, default=None\n"
                               "    Features to bin; None selects every numerical feature.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose values fit the bin edges.\n"
                               "method : str, default=\"uniform\"\n"
                               "    \"uniform\", \"quantile\" or \"precompute\".\n"
                               "bins : int or dict, default=10\n"
                               "    The largest number of bins under \"uniform\" and \"quantile\", or under \"precompute\" a dictionary from feature name to its increasing bin edges, the rightmost edge included.\n",
                               "\n\nThis step can only be called once. If it is called twice, then the first call will be overwritten."));
    step.finish();
}
