// The generic wrappers of any scikit-learn compatible regressor or classifier.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

std::string wrapper_doc(const std::string& kind) {
    return "Wrap a scikit-learn compatible " + kind + " as a lorimet model.\n\n"
           "Parameters\n----------\nestimator : estimator object\n    The " + kind + ", fitted or not.\n"
           "name : str, default=None\n    The model's name; None gives the estimator's class name.\n";
}

}  // namespace

PYBIND11_MODULE(sklearn, m) {
    m.doc() = "Generic wrappers of scikit-learn compatible regressors and classifiers.";
    py::object ModelBase = late("lorimet.models.base", "ModelBase");

    auto init = [](const Args& a) {
        py::object self = a.self();
        self.attr("estimator") = a["estimator"];
        self.attr("name") = a["name"];
        return py::object(py::none());
    };

    ClassBuilder reg(m, "LoSKLearnRegressor", py::make_tuple(late("sklearn.base", "RegressorMixin"), ModelBase), wrapper_doc("regressor").c_str());
    reg.method("__init__", {arg("estimator"), arg("name", py::none(), T::Str)}, init);
    reg.finish();

    ClassBuilder clf(m, "LoSKLearnClassifier", py::make_tuple(late("sklearn.base", "ClassifierMixin"), ModelBase), wrapper_doc("classifier").c_str());
    clf.method("__init__", {arg("estimator"), arg("name", py::none(), T::Str)}, init);
    clf.method("predict_proba", {arg("X")},
               [](const Args& a) -> py::object { return a.self().attr("estimator").attr("predict_proba")(a["X"]); },
               "Class probabilities of the wrapped classifier, one column per class.");
    clf.finish();
}
