// ODPCA: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(pca, m) {
    Step step(m, "ODPCA", "data_outlier_pca", "Detect outliers by principal component analysis.");
    step.not_available({arg("dataset", "main"), arg("threshold", 0.99), arg("cumulative_variance_threshold", 0.9), arg("method", "mahalanobis"), arg("sparse_pca", false), arg("alpha", 1.0), arg("random_state", 0)},
                       step.doc("dataset : str, default=\"main\"\n"
                               "    The split used: \"main\", \"train\" or \"test\".\n"
                               "threshold : float, default=0.99\n"
                               "    The quantile of the outlier scores, between 0 and 1, that separates outliers from the other rows.\n"
                               "cumulative_variance_threshold : float, default=0.9\n"
                               "    The share of the variance that the kept components explain.\n"
                               "method : str, default=\"mahalanobis\"\n"
                               "    The outlier score: \"mahalanobis\" distance in the component space, or \"reconstruction\" error.\n"
                               "sparse_pca : bool, default=False\n"
                               "    Use sparse principal components.\n"
                               "alpha : float, default=1.0\n"
                               "    The sparsity penalty of sparse principal components.\n"
                               "random_state : int, default=0\n"
                               "    The seed of the step's randomness.\n"));
    step.finish();
}
