// Explore3D: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(explore3d, m) {
    Step step(m, "Explore3D", "data_explore_3d", "Three-feature scatter chart.");
    step.not_available({arg("feature_x"), arg("feature_y"), arg("feature_z"), arg("feature_color", py::none()), arg("dataset", "main"), arg("sample_method", "random"), arg("sample_size", 1000), arg("random_state", 0)},
                       step.doc("feature_x : str\n"
                               "    The feature on the x axis.\n"
                               "feature_y : str\n"
                               "    The feature on the y axis.\n"
                               "feature_z : str\n"
                               "    The feature on the z axis.\n"
                               "feature_color : str, default=None\n"
                               "    The feature that colours the points; None for none.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
                               "sample_method : str, default=\"random\"\n"
                               "    How rows are drawn when `sample_size` is given.\n"
                               "sample_size : int, default=1000\n"
                               "    The number of rows drawn at random; None for all rows.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the draw.\n"));
    step.finish();
}
