// Explore2D: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(explore2d, m) {
    Step step(m, "Explore2D", "data_explore_2d", "Two-feature chart: scatter, box or heatmap according to the feature types.");
    step.not_available({arg("feature_x"), arg("feature_y"), arg("feature_color", py::none()), arg("dataset", "main"), arg("sample_method", "random"), arg("sample_size", py::none()), arg("smoother_order", py::none()), arg("random_state", 0)},
                       step.doc("feature_x : str\n"
                               "    The feature on the horizontal axis.\n"
                               "feature_y : str\n"
                               "    The feature on the vertical axis.\n"
                               "feature_color : str, default=None\n"
                               "    The feature that colours the points; None for none.\n"
                               "dataset : str, default=\"main\"\n"
                               "    The split whose rows are used: \"main\", \"train\" or \"test\".\n"
                               "sample_method : str, default=\"random\"\n"
                               "    How rows are drawn when `sample_size` is given.\n"
                               "sample_size : int, default=None\n"
                               "    The number of rows drawn at random to make the chart faster; None for all rows.\n"
                               "smoother_order : int, default=None\n"
                               "    The order of a polynomial smoothing curve drawn over the scatter; None draws no curve.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the draw.\n"));
    step.finish();
}
