// DataDriftTest: the class, its documented run signature and documentation. The computation itself arrives
// with a later change; until then run says so instead of returning a made-up result.
#include "lorimet/step.hpp"

using namespace lorimet::step;

PYBIND11_MODULE(data_drift, m) {
    Step step(m, "DataDriftTest", "data_drift_test", "Two-sample drift test between two splits of the data set.");
    step.not_available({arg("dataset1", "train"), arg("dataset2", "test"), arg("sample_idx1", py::none()), arg("sample_idx2", py::none()), arg("name1", py::none()), arg("name2", py::none()), arg("distance_metric", "PSI"), arg("psi_method", "uniform"), arg("psi_bins", 10)},
                       step.doc("dataset1 : str, default=\"train\"\n"
                               "    The first split: \"main\", \"train\" or \"test\".\n"
                               "dataset2 : str, default=\"test\"\n"
                               "    The second split.\n"
                               "sample_idx1 : list, tuple or array of int, default=None\n"
                               "    Row indices that select part of the first split.\n"
                               "sample_idx2 : list, tuple or array of int, default=None\n"
                               "    Row indices that select part of the second split.\n"
                               "name1 : str, default=None\n"
                               "    The label of the first sample.\n"
                               "name2 : str, default=None\n"
                               "    The label of the second sample.\n"
                               "distance_metric : str, default=\"PSI\"\n"
                               "    The distance of the two distributions; \"PSI\" is the population stability index.\n"
                               "psi_method : str, default=\"uniform\"\n"
                               "    How the buckets of the index are made.\n"
                               "psi_bins : int, default=10\n"
                               "    The number of buckets of the index.\n"));
    step.finish();
}
