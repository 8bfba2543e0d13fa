// ExplorePCA: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(explore_pca, m) {
    Step step(m, "ExplorePCA", "data_explore_pca", "Principal components of the chosen features.");
    step.not_available({arg("features", py::none()), arg("n_components", py::none()), arg("dataset", "main"), arg("sample_size", py::none()), arg("categorical_encoding", "ordinal"), arg("random_state", 0)},
                       step.doc("features : tuple or list of str, default=None\n"
                               "    The names of the features to use; None for all features.\n"
                               "n_components : int, default=None\n"
                               "    The number of principal components.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
                               "sample_size : int, default=None\n"
                               "    The number of rows drawn at random; None for all rows.\n"
                               "categorical_encoding : str, default=\"ordinal\"\n"
                               "    How categorical features enter: \"ordinal\" (integer codes) or \"onehot\" (one-hot columns).\n"
                               "random_state : int, default=0\n"
                               "    The seed of the draw.\n"));
    step.finish();
}
