// FeatureSelection: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/py.hpp"
#include "lorimet/step_component.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step_component;

PYBIND11_MODULE(base, m) {
    ClassBuilder cb(m, "FeatureSelection", py::tuple(), "Feature-selection component of a data set.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.");
    add_init(cb);
    forward(cb, "feature_select_corr", "lorimet.data.feature_selection.correlation", "FeatureSelectCORR");
    forward(cb, "feature_select_boosted_shuffle", "lorimet.data.feature_selection.boosted_shuffle", "FeatureSelectBoostedShuffle");
    forward(cb, "feature_select_independence", "lorimet.data.feature_selection.independence", "FeatureSelectIndependence");
    cb.finish();
}
