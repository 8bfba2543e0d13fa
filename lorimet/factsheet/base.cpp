// TestBase: what every test stands on. A test is built as Test(dataset, model) (a list of models for
// comparisons), sets its own `key` (and for some a display `name`) and offers `run(...)`.
#include "lorimet/attribute_init.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* CLASS_DOC =
    "Base of every test.\n\n"
    "Parameters\n"
    "----------\n"
    "dataset : TabularDataSet\n"
    "    The data set under test.\n"
    "model : ModelBase or list of ModelBase\n"
    "    The model under test, or the models of a comparison.\n\n"
    "Attributes\n"
    "----------\n"
    "REGRESSION_METRIC_DEFAULT : str\n"
    "    The metric a test uses on a regression data set when none is given (\"MSE\").\n"
    "CLASSIFICATION_METRIC_DEFAULT : str\n"
    "    The metric a test uses on a classification data set when none is given (\"AUC\").\n";

py::object run(const Args& a) {
    std::string cls = py::str(py::type::of(a.self()).attr("__name__"));
    raise(PyExc_NotImplementedError, cls + " has no run method.");
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "The base class of lorimet's tests.";

    ClassBuilder cb(m, "TestBase", py::tuple(), CLASS_DOC);
    cb.attr("REGRESSION_METRIC_DEFAULT", py::str("MSE"));
    cb.attr("CLASSIFICATION_METRIC_DEFAULT", py::str("AUC"));
    init_storing(cb, {arg("dataset"), arg("model")});
    cb.method("run", {varargs(), varkw()}, run, "Run the test; every test defines its own.");
    cb.finish();
}
