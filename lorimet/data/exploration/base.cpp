// DataExplorer: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/py.hpp"
#include "lorimet/step_component.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step_component;

PYBIND11_MODULE(base, m) {
    ClassBuilder cb(m, "DataExplorer", py::tuple(), "Explorer component of a data set: summary, one-feature charts and multi-feature exploration.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.");
    add_init(cb);
    forward(cb, "summary", "lorimet.data.exploration.summary", "DataSummary");
    forward(cb, "eda_1d", "lorimet.data.exploration.eda1d", "EDA1D");
    forward(cb, "explore_2d", "lorimet.data.exploration.explore2d", "Explore2D");
    forward(cb, "explore_3d", "lorimet.data.exploration.explore3d", "Explore3D");
    forward(cb, "explore_correlation", "lorimet.data.exploration.explore_correlation", "ExploreCorrelation");
    forward(cb, "explore_pca", "lorimet.data.exploration.explore_pca", "ExplorePCA");
    forward(cb, "explore_umap", "lorimet.data.exploration.explore_umap", "ExploreUMAP");
    cb.finish();
}
