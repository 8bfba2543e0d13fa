// EDA1D: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(eda1d, m) {
    Step step(m, "EDA1D", "data_eda_1d", "One-feature chart of a split: density, histogram or bar chart.");
    step.not_available({arg("feature"), arg("dataset", "main"), arg("plot_type", "density"), arg("bins", 10), arg("sample_size", py::none()), arg("random_state", 0)},
                       step.doc("feature : str\n"
                               "    The name of the feature to chart.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
                               "plot_type : str, default=\"density\"\n"
                               "    \"density\" or \"histogram\" for a numerical feature; a categorical feature is drawn as a bar chart.\n"
                               "bins : int, default=10\n"
                               "    The number of bins of the histogram.\n"
                               "sample_size : int, default=None\n"
                               "    The number of rows drawn at random to make the chart faster; None for all rows.\n"
                               "random_state : int, default=0\n"
                               "    The seed of that draw.\n"));
    step.finish();
}
