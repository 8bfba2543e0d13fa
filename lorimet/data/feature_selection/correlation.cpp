// FeatureSelectCORR: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(correlation, m) {
    Step step(m, "FeatureSelectCORR", "data_fs_corr", "Select features by their correlation with the response.");
    step.not_available({arg("dataset", "train"), arg("threshold", 0.2), arg("random_state", 0)},
                       step.doc("dataset : str, default=\"train\"\n"
                               "    The split used: \"main\", \"train\" or \"test\".\n"
                               "threshold : float, default=0.2\n"
                               "    The bar that the absolute correlation of an important feature must pass.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the step's randomness.\n"));
    step.finish();
}
