// FeatureSelectIndependence: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(independence, m) {
    Step step(m, "FeatureSelectIndependence", "data_fs_independence", "Select features by randomized conditional independence tests.");
    step.not_available({arg("dataset", "train"), arg("threshold", 1e-06), arg("n_fourier", 25), arg("n_fourier2", 5), arg("n_forwards", 2), arg("random_state", 0)},
                       step.doc("dataset : str, default=\"train\"\n"
                               "    The split used: \"main\", \"train\" or \"test\".\n"
                               "threshold : float, default=1e-06\n"
                               "    The p-value bar of the independence tests.\n"
                               "n_fourier : int, default=25\n"
                               "    The number of random Fourier features for the conditioning set.\n"
                               "n_fourier2 : int, default=5\n"
                               "    The number of random Fourier features for the non-conditioning set.\n"
                               "n_forwards : int, default=2\n"
                               "    The number of forward repetitions of the search.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the step's randomness.\n"));
    step.finish();
}
