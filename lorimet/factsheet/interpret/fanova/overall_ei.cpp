// GlobalEffectImportance: the importance of every main effect and interaction of a model on one split,
// as a table and a horizontal bar chart.
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

py::object visualize(const Args& a) {
    py::object imp = numpy().attr("asarray")(a["feature_importance"], py::arg("dtype") = "float64");
    py::object order = abs_order(imp);
    py::object names = numpy().attr("asarray")(a["feature_names"])[order];
    // A model without effects (trees that never split) has no bar to draw: the chart stays empty.
    py::object fig = py::len(imp) == 0 ? late("lorimet.skorvi", "Figure")()
                                       : late("lorimet.skorvi", "bar_chart")(py::arg("x") = names, py::arg("y") = imp[order],
                                                                             py::arg("orient") = "horizontal");
    fig.attr("set_title")("Effect Importance");
    fig.attr("set_xaxis")(py::arg("axis_name") = "Importance");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

py::object run(const Args& a) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"dataset"});
    auto xyw = split_data(self.attr("dataset"), a["dataset"]);
    auto res = unpack(self.attr("calculate_ei")(xyw[0]), 2);
    py::dict value;
    value["feature_names"] = res[0];
    value["importance"] = res[1];
    py::object table = pandas().attr("DataFrame")(value);
    return model_result(self, "interpret_ei", inputs, value, table, self.attr("_visualize_ei")(res[0], res[1]));
}

const std::string RUN_DOC = run_doc("Interpret effect importance.", DATASET_DOC,
                                    "    key \"interpret_ei\"; `value` and `table` hold the effect names and their importances, `options`\n"
                                    "    a horizontal bar chart ordered by absolute importance.\n");

}  // namespace

PYBIND11_MODULE(overall_ei, m) {
    m.doc() = "Global effect importance test.";
    ClassBuilder cb(m, "GlobalEffectImportance", py::tuple(), "Global effect importance test of functional-ANOVA interpreters.");
    supplied_by_host(cb, "calculate_ei", "Effect names and importances on the rows X; supplied by the interpreter.");
    cb.staticmethod("_visualize_ei", {arg("feature_names"), arg("feature_importance")}, visualize,
                    "Horizontal bars of the importances, the largest absolute importance last (no bar when there is no effect).");
    cb.method("run_ei", suite_params("interpret_ei", {{"dataset", T::Str}}), run, RUN_DOC.c_str());
    cb.finish();
}
