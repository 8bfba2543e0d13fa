// ODRandomPartition: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(random_partition, m) {
    Step step(m, "ODRandomPartition", "data_outlier_randompartition", "Detect outliers by an isolation forest.");
    step.not_available({arg("dataset", "main"), arg("threshold", 0.99), arg("n_estimators", 100)},
                       step.doc("dataset : str, default=\"main\"\n"
                               "    The split used: \"main\", \"train\" or \"test\".\n"
                               "threshold : float, default=0.99\n"
                               "    The quantile of the outlier scores, between 0 and 1, that separates outliers from the other rows.\n"
                               "n_estimators : int, default=100\n"
                               "    The number of trees of the isolation forest.\n"));
    step.finish();
}
