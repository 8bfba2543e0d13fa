// FeatureSelection: each method builds its step on the data set and runs it with the caller's keywords.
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
    ClassBuilder cb(m, "FeatureSelection", py::tuple(), "Feature-selection component of a data set.\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.");
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        return py::object(py::none());
    });
    forward(cb, "feature_select_corr", "lorimet.data.feature_selection.correlation", "FeatureSelectCORR");
    forward(cb, "feature_select_boosted_shuffle", "lorimet.data.feature_selection.boosted_shuffle", "FeatureSelectBoostedShuffle");
    forward(cb, "feature_select_independence", "lorimet.data.feature_selection.independence", "FeatureSelectIndependence");
    cb.finish();
}
