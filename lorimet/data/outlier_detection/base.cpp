// OutlierDetection: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/py.hpp"
#include "lorimet/step_component.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step_component;

PYBIND11_MODULE(base, m) {
    ClassBuilder cb(m, "OutlierDetection", py::tuple(), "Outlier-detection component of a data set.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.");
    add_init(cb);
    forward(cb, "detect_outlier_pca", "lorimet.data.outlier_detection.pca", "ODPCA");
    forward(cb, "detect_outlier_random_partition", "lorimet.data.outlier_detection.random_partition", "ODRandomPartition");
    forward(cb, "detect_outlier_cluster_factor", "lorimet.data.outlier_detection.cluster_factor", "ODClusterFactor");
    cb.finish();
}
