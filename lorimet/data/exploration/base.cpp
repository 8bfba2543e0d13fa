// DataExplorer: each method builds its step on the data set and runs it with the caller's keywords.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The step class is looked up at each call, so a replaced step module takes effect at once.
void forward(ClassBuilder& cb, const char* method, const char* module, const char* step) {
    std::string doc = std::string("Run ") + step + " on the data set with the given keyword arguments.";
    cb.method(method, {varkw("kwargs")}, [module, step](const Args& a) -> py::object {
        py::object cls = late(module, step);
        py::object obj = cls(a.self().attr("dataset"));
        py::dict kw = a["kwargs"];
        return obj.attr("run")(**kw);
    }, doc.c_str());
}

}  // namespace

PYBIND11_MODULE(base, m) {
    ClassBuilder cb(m, "DataExplorer", py::tuple(), "Explorer component of a data set: summary, one-feature charts and multi-feature exploration.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        return py::object(py::none());
    });
    forward(cb, "summary", "lorimet.data.exploration.summary", "DataSummary");
    forward(cb, "eda_1d", "lorimet.data.exploration.eda1d", "EDA1D");
    forward(cb, "explore_2d", "lorimet.data.exploration.explore2d", "Explore2D");
    forward(cb, "explore_3d", "lorimet.data.exploration.explore3d", "Explore3D");
    forward(cb, "explore_correlation", "lorimet.data.exploration.explore_correlation", "ExploreCorrelation");
    forward(cb, "explore_pca", "lorimet.data.exploration.explore_pca", "ExplorePCA");
    forward(cb, "explore_umap", "lorimet.data.exploration.explore_umap", "ExploreUMAP");
    cb.finish();
}
