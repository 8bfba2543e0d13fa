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

// The wrapped estimator must be an estimator object that predicts: None, a class instead of an
// instance, or an object without `predict` would only fail later, in fit or in a test, with an
// AttributeError about NoneType.
void check_estimator(py::handle est, const std::string& cls) {
    std::string problem;
    if (est.is_none())
        problem = "got None";
    else if (PyType_Check(est.ptr()))
        problem = "got the class " + py::str(est.attr("__name__")).cast<std::string>() + "; pass an instance, such as " +
                  py::str(est.attr("__name__")).cast<std::string>() + "()";
    else if (!py::hasattr(est, "predict"))
        problem = "got a " + py::str(py::type::of(est).attr("__name__")).cast<std::string>() + ", which has no predict method";
    if (!problem.empty())
        raise(PyExc_TypeError, cls + ": estimator must be a scikit-learn compatible estimator object with fit and predict; " + problem + ".");
}

}  // namespace

PYBIND11_MODULE(sklearn, m) {
    m.doc() = "Generic wrappers of scikit-learn compatible regressors and classifiers.";
    py::object ModelBase = late("lorimet.models.base", "ModelBase");

    auto init = [](const Args& a) {
        py::object self = a.self();
        check_estimator(a["estimator"], py::str(py::type::of(self).attr("__name__")));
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
