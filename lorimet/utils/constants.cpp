// Task and feature types, metric names and the tags that mark registry experiments.
#include "lorimet/py.hpp"

namespace py = pybind11;

PYBIND11_MODULE(constants, m) {
    m.doc() = "Constants shared across lorimet: feature and task types, metric names, registry tags.";
    m.attr("NUMERICAL") = "numerical";
    m.attr("CATEGORICAL") = "categorical";
    m.attr("REGRESSION") = "Regression";
    m.attr("CLASSIFICATION") = "Classification";
    m.attr("REGRESSION_METRICS") = py::make_tuple("MSE", "MAE", "R2");
    m.attr("CLASSIFICATION_METRICS") = py::make_tuple("ACC", "AUC", "F1", "LogLoss", "Brier");
    m.attr("REGRESSION_METRIC_DEFAULT") = "MSE";
    m.attr("CLASSIFICATION_METRIC_DEFAULT") = "AUC";
    m.attr("FAIRNESS_METRICS") = py::make_tuple("AIR", "SMD", "PR", "RR");
    // Values of the "type" tag that tell registry experiments apart in the tracking store.
    m.attr("LORIMET_DATASET_TAG") = "lorimet-dataset-registry";
    m.attr("LORIMET_MODEL_TAG") = "lorimet-model-registry";
    m.attr("LORIMET_TEST_TAG") = "lorimet-test-registry";
}
