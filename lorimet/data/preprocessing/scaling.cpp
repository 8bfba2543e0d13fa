// NumericalScaling: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(scaling, m) {
    Step step(m, "NumericalScaling", "data_preprocess_scaling", "Scale numerical features.");
    step.not_available({arg("features", py::none()), arg("dataset", "main"), arg("method", "minmax"), arg("minmax_range", py::make_tuple(0, 1)), arg("n_quantiles", 1000)},
                       step.doc("features : str, tuple or list of str, default=None\n"
                               "    Features to scale; None selects every numerical feature.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose values fit the transforms (means, standard deviations, minima, maxima, quantiles).\n"
                               "method : str, default=\"minmax\"\n"
                               "    One of\n"
                               "\n"
                               "    - \"standardize\": Standardize features by removing the mean and scaling to unit variance.\n"
                               "    - \"minmax\": Transform features by scaling each feature to a given range.\n"
                               "    - \"quantile\": Transform features using quantiles information.\n"
                               "    - \"log1p\": Natural logarithm of one plus the feature.\n"
                               "    - \"square\": Square of the feature.\n"
                               "minmax_range : tuple of two numbers, default=(0, 1)\n"
                               "    Target range of \"minmax\".\n"
                               "n_quantiles : int, default=1000\n"
                               "    Number of quantiles of \"quantile\"; when the split has fewer rows, the number of rows is used instead.\n",
                               "\n\nThis step can only be called once. If it is called twice, then the first call will be overwritten."));
    step.finish();
}
