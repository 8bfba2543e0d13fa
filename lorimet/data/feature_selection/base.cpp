// FeatureSelection: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/step_component.hpp"

PYBIND11_MODULE(base, m) {
    lorimet::step_component::define(m, "FeatureSelection", "Feature-selection component of a data set.", {
        {"feature_select_corr", "lorimet.data.feature_selection.correlation", "FeatureSelectCORR"},
        {"feature_select_boosted_shuffle", "lorimet.data.feature_selection.boosted_shuffle", "FeatureSelectBoostedShuffle"},
        {"feature_select_independence", "lorimet.data.feature_selection.independence", "FeatureSelectIndependence"},
    });
}
