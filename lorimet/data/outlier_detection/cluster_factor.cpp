// ODClusterFactor: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(cluster_factor, m) {
    Step step(m, "ODClusterFactor", "data_outlier_cluster_factor", "Detect outliers by the cluster-based local outlier factor.");
    step.not_available({arg("dataset", "main"), arg("threshold", 0.99), arg("method", "kmeans"), arg("n_clusters", 10), arg("cluster_threshold", 0.1), arg("use_weights", false), arg("random_state", 0)},
                       step.doc("dataset : str, default=\"main\"\n"
                               "    The split used: \"main\", \"train\" or \"test\".\n"
                               "threshold : float, default=0.99\n"
                               "    The quantile of the outlier scores, between 0 and 1, that separates outliers from the other rows.\n"
                               "method : str, default=\"kmeans\"\n"
                               "    The clustering: \"kmeans\" or \"gmm\".\n"
                               "n_clusters : int, default=10\n"
                               "    The number of clusters.\n"
                               "cluster_threshold : float, default=0.1\n"
                               "    The bar between small and large clusters.\n"
                               "use_weights : bool, default=False\n"
                               "    Whether cluster sizes weight the score.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the step's randomness.\n"));
    step.finish();
}
