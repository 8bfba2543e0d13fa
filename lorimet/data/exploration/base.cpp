// DataExplorer: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/step_component.hpp"

PYBIND11_MODULE(base, m) {
    lorimet::step_component::define(m, "DataExplorer", "Explorer component of a data set: summary, one-feature charts and multi-feature exploration.", {
        {"summary", "lorimet.data.exploration.summary", "DataSummary"},
        {"eda_1d", "lorimet.data.exploration.eda1d", "EDA1D"},
        {"explore_2d", "lorimet.data.exploration.explore2d", "Explore2D"},
        {"explore_3d", "lorimet.data.exploration.explore3d", "Explore3D"},
        {"explore_correlation", "lorimet.data.exploration.explore_correlation", "ExploreCorrelation"},
        {"explore_pca", "lorimet.data.exploration.explore_pca", "ExplorePCA"},
        {"explore_umap", "lorimet.data.exploration.explore_umap", "ExploreUMAP"},
    });
}
