// LocalFeatureImportance: one sample's score of every feature, gathered from its main effect and its
// share of the interactions, with the prediction beside the sample's target.
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

// Arguments go to sample_stems by position, values before scores and target before prediction, so
// a swap within either pair would mislabel the chart without any compile error.
py::object visualize(const Args& a) {
    return sample_stems(a["feature_names"], a["feature_values"], a["scores"], a["target"], a["prediction"]);
}

// Calculation and chart are both looked up on the Python object, so a subclass can replace either
// one without a change here.
py::object run(const Args& a) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"centered", "dataset", "sample_index"});
    auto [X, target] = one_sample(a);
    // The whole split is passed along with the index, not just the one row, because centering
    // needs the mean score over the split's rows. The four results are read by position: names,
    // feature values, scores, prediction.
    auto res = unpack(self.attr("calculate_local_fi")(py::arg("X") = X, py::arg("sample_index") = a["sample_index"],
                                                      py::arg("centered") = a["centered"]),
                      4);
    py::dict value = sample_value(res[0], res[1], res[2]);
    py::object table = pandas().attr("DataFrame")(value);
    // Target and prediction reach the chart but are not handed to sample_value. The keywords must
    // match the argument names registered for _visualize_local_fi below.
    py::object options = self.attr("_visualize_local_fi")(py::arg("feature_names") = res[0], py::arg("feature_values") = res[1],
                                                          py::arg("scores") = res[2], py::arg("target") = target,
                                                          py::arg("prediction") = res[3]);
    return model_result(self, "interpret_local_fi", inputs, value, table, options);
}

// By the rule in this text, a main effect of 0.5 and one interaction of -0.2 give 0.5 - 0.1 = 0.4;
// if that score averages 0.1 over the split, the centered score is 0.3. The other half of the
// interaction goes to its partner feature, which is why uncentered scores plus the intercept can
// add up to the prediction.
const std::string RUN_DOC = run_doc(
    "Interpret local feature importance.\n\n"
    "A feature's score at the sample is the value of its main effect there plus half the value of every\n"
    "pairwise interaction it takes part in (each interaction is split equally between its two features).\n"
    "With `centered`, the mean of that score over the rows of the chosen split is subtracted, so the\n"
    "score says how far the feature moves this sample's prediction from the split's average; without it\n"
    "the scores are the effects as the decomposition holds them, and they add up, with the intercept, to\n"
    "the prediction. A feature the model never splits on scores 0.",
    std::string(DATASET_DOC) + SAMPLE_DOC +
        "centered : bool, default=True\n    Whether to center the scores by subtracting their mean over the chosen data set.\n",
    "    key \"interpret_local_fi\"; `value` and `table` hold the feature names, scores and values at the\n"
    "    sample, `options` a bar chart titled with the prediction (the model's raw output) and the target.\n");

}  // namespace

PYBIND11_MODULE(local_fi, m) {
    m.doc() = "One-sample feature importance test.";
    ClassBuilder cb(m, "LocalFeatureImportance", py::tuple(), "One-sample feature importance test of functional-ANOVA interpreters.");
    // The body here returns an empty iterator, while run unpacks four results, so the interpreter
    // class has to override this method before run_local_fi can give a result.
    cb.method("calculate_local_fi", {arg("X"), arg("sample_index"), arg("centered")},
              [](const Args&) -> py::object { return py::iter(py::tuple()); },
              "Feature names, the sample's feature values, the feature scores and the prediction for row `sample_index`\n"
              "of X; supplied by the interpreter.");
    cb.staticmethod("_visualize_local_fi", {arg("feature_names"), arg("feature_values"), arg("scores"), arg("target"), arg("prediction")},
                    visualize, "Bars of the feature scores, the largest absolute score last, titled with prediction and target.");
    // The parameters built here must include dataset, sample_index and centered, since run looks
    // up all three by name.
    cb.method("run_local_fi", suite_params("interpret_local_fi", {{"dataset", T::Str}, {"sample_index", T::Int}}), run, RUN_DOC.c_str());
    cb.finish();
}
