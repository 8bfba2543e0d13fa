// ExploreCorrelation: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(explore_correlation, m) {
    Step step(m, "ExploreCorrelation", "data_explore_correlation", "Heatmap of the pairwise correlations of features.");
    step.not_available({arg("features", py::none()), arg("dataset", "main"), arg("sample_size", py::none()), arg("random_state", 0)},
                       step.doc("features : tuple or list of str, default=None\n"
                               "    The names of the features to use; None for all features.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
                               "sample_size : int, default=None\n"
                               "    The number of rows drawn at random; None for all rows.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the draw.\n",
                               "\n\nThe correlation of a pair is Pearson's for two numerical features, the symmetric Theil's U for two\ncategorical features and the correlation ratio for a numerical and a categorical feature."));
    step.finish();
}
