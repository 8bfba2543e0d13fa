// LocalEffectImportance: the score and value of every effect at one sample, with the prediction beside
// the sample's target.
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

py::object visualize(const Args& a) { return sample_stems(a["names"], a["values"], a["scores"], a["target"], a["prediction"]); }

// Unlike the local feature test, this one has no centering, so the calculation needs just the
// sample's own row and not the whole split.
py::object run(const Args& a) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"dataset", "sample_index"});
    auto xyw = split_data(self.attr("dataset"), a["dataset"]);
    // The index is checked before it is used to pick the row below and the target further down, so
    // keep this call ahead of both.
    check_sample_index(xyw[0], a["sample_index"], a["dataset"]);
    // Indexing with a one-element list keeps the row two-dimensional: for a split of 100 rows and
    // 5 features, index 7 gives shape (1, 5), where a plain integer would give (5,). The asarray
    // call makes the list select rows by position, even if the data came as a data frame.
    py::list pos;
    pos.append(a["sample_index"]);
    py::object row = numpy().attr("asarray")(xyw[0])[pos];
    // The row is passed by position, so an override may name its parameter freely, but it must
    // return names, values, scores and prediction in that order.
    auto res = unpack(self.attr("calculate_sample_ei")(row), 4);
    py::dict value = sample_value(res[0], res[1], res[2]);
    py::object table = pandas().attr("DataFrame")(value);
    py::object options = self.attr("_visualize_sample_ei")(py::arg("names") = res[0], py::arg("values") = res[1], py::arg("scores") = res[2],
                                                           py::arg("target") = xyw[1][a["sample_index"]], py::arg("prediction") = res[3]);
    return model_result(self, "interpret_sample_ei", inputs, value, table, options);
}

const std::string RUN_DOC =
    run_doc("Interpret local effect importance.", std::string(DATASET_DOC) + SAMPLE_DOC,
            "    key \"interpret_sample_ei\"; `value` and `table` hold the effect names, scores and values at the\n"
            "    sample, `options` a bar chart titled with the prediction and the actual target.\n");

}  // namespace

PYBIND11_MODULE(sample_ei, m) {
    m.doc() = "One-sample effect importance test.";
    ClassBuilder cb(m, "LocalEffectImportance", py::tuple(), "One-sample effect importance test of functional-ANOVA interpreters.");
    supplied_by_host(cb, "calculate_sample_ei", "Effect names, values, scores and the prediction for a one-row X; supplied by the interpreter.");
    cb.staticmethod("_visualize_sample_ei", {arg("names"), arg("values"), arg("scores"), arg("target"), arg("prediction")}, visualize,
                    "Bars of the effect scores, the largest absolute score last (no bar when there is no effect), titled\nwith prediction and target.");
    // The method takes dataset and sample_index, the two names that run reads and records as the
    // inputs of the result.
    cb.method("run_sample_ei", suite_params("interpret_sample_ei", {{"dataset", T::Str}, {"sample_index", T::Int}}), run, RUN_DOC.c_str());
    cb.finish();
}
