// OutlierDetection: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/step_component.hpp"

PYBIND11_MODULE(base, m) {
    lorimet::step_component::define(m, "OutlierDetection", "Outlier-detection component of a data set.", {
        {"detect_outlier_pca", "lorimet.data.outlier_detection.pca", "ODPCA"},
        {"detect_outlier_random_partition", "lorimet.data.outlier_detection.random_partition", "ODRandomPartition"},
        {"detect_outlier_cluster_factor", "lorimet.data.outlier_detection.cluster_factor", "ODClusterFactor"},
    });
}
