// FeatureSelectBoostedShuffle: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(boosted_shuffle, m) {
    Step step(m, "FeatureSelectBoostedShuffle", "data_fs_boosted_shuffle", "Select features by the permutation importance of a boosted-tree model.");
    step.not_available({arg("dataset", "train"), arg("n_repeats", 10), arg("threshold", 0.1), arg("random_state", 0)},
                       step.doc("dataset : str, default=\"train\"\n"
                               "    The split used: \"main\", \"train\" or \"test\".\n"
                               "n_repeats : int, default=10\n"
                               "    Repetitions of the permutation importance.\n"
                               "threshold : float, default=0.1\n"
                               "    The bar on importances normalised to sum 1 that an important feature must pass.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the step's randomness.\n"));
    step.finish();
}
