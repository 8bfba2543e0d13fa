// GlobalEffectImportance: the importance of every main effect and interaction of a model on one split,
// as a table and a horizontal bar chart.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

py::module_ np() { return py::module_::import("numpy"); }

// Python's unpacking of `obj` into exactly n items, with its messages.
std::vector<py::object> unpack(py::object obj, size_t n) {
    std::vector<py::object> out;
    py::iterator it = py::iter(obj);
    for (; it != py::iterator::sentinel(); ++it) {
        if (out.size() == n) raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
        out.push_back(py::reinterpret_borrow<py::object>(*it));
    }
    if (out.size() < n)
        raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " + std::to_string(out.size()) + ")");
    return out;
}

const char* RUN_DOC =
    "Interpret effect importance.\n\n"
    "Parameters\n"
    "----------\n"
    "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data used to calculate the results.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    key \"interpret_ei\"; `value` and `table` hold the effect names and their importances, `options`\n"
    "    a horizontal bar chart ordered by absolute importance.\n";

}  // namespace

PYBIND11_MODULE(overall_ei, m) {
    m.doc() = "Global effect importance test.";
    ClassBuilder cb(m, "GlobalEffectImportance", py::tuple(), "Global effect importance test of functional-ANOVA interpreters.");
    cb.method("calculate_ei", {arg("X")}, [](const Args&) -> py::object { return py::iter(py::tuple()); },
              "Effect names and importances on the rows X; supplied by the interpreter.");
    cb.staticmethod("_visualize_ei", {arg("feature_names"), arg("feature_importance")}, [](const Args& a) -> py::object {
        py::object imp = np().attr("asarray")(a["feature_importance"], py::arg("dtype") = "float64");
        py::object order = np().attr("argsort")(np().attr("abs")(imp), py::arg("kind") = "stable");
        py::object names = np().attr("asarray")(a["feature_names"])[order];
        py::object fig = late("lorimet.skorvi", "bar_chart")(py::arg("x") = names, py::arg("y") = imp[order], py::arg("orient") = "horizontal");
        fig.attr("set_title")("Effect Importance");
        fig.attr("set_xaxis")(py::arg("axis_name") = "Importance");
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        return fig.attr("render")();
    }, "Horizontal bars of the importances, the largest absolute importance last.");
    cb.method("run_ei", {arg("dataset", "test", T::Str)}, [](const Args& a) -> py::object {
        py::object self = a.self();
        py::dict inputs;
        inputs["dataset"] = a["dataset"];
        py::object ds = self.attr("dataset");
        auto xyw = unpack(ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"]), 3);
        auto res = unpack(self.attr("calculate_ei")(xyw[0]), 2);
        py::dict value;
        value["feature_names"] = res[0];
        value["importance"] = res[1];
        py::object table = late("pandas", "DataFrame")(value);
        py::object options = self.attr("_visualize_ei")(res[0], res[1]);
        return late("lorimet.utils.results", "ValidationResult")(
            py::arg("key") = "interpret_ei", py::arg("data") = ds.attr("name"), py::arg("model") = self.attr("model").attr("name"),
            py::arg("inputs") = inputs, py::arg("value") = value, py::arg("table") = table, py::arg("options") = options);
    }, RUN_DOC);
    cb.finish();
}
