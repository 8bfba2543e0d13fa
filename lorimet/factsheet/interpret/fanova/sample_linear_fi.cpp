// LocalLinearFeatureImportance: one sample's feature contributions under its local linear model,
// coefficient times the (centred) feature value, with the coefficients as stems.
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

// Draws bars for the scores and stems for the coefficients, with every per-feature array put in
// the same order first so that each bar keeps its own name, value and stem.
py::object visualize(const Args& a) {
    py::module_ np = numpy();
    py::object scores = np.attr("asarray")(a["scores"]);
    // The order comes from the absolute scores, not the coefficients, so a large coefficient on a
    // feature value near its mean can still rank low when scores are centered.
    py::object order = abs_order(scores);
    py::object coefs = np.attr("asarray")(a["coefs"])[order];
    py::object values = np.attr("asarray")(a["feature_values"])[order];
    py::object shape = np.attr("shape")(coefs);
    // Coefficients are split by sign into two full-length arrays, with 0 where the other array
    // holds the value: [-2, 0, 3] gives neg [-2, 0, 0] and pos [0, 0, 3]. The float64 type keeps
    // fractions whatever the coefficients' own type.
    py::object neg = np.attr("zeros")(shape, py::arg("dtype") = "float64");
    py::object pos = np.attr("zeros")(shape, py::arg("dtype") = "float64");
    // The Python methods are called by name because pybind11's own comparison operators reduce the
    // result to a single C++ bool, while an elementwise mask is needed here. A NaN coefficient
    // fails both tests and leaves 0 in both arrays.
    py::object le = coefs.attr("__le__")(0), gt = coefs.attr("__gt__")(0);
    neg[le] = coefs[le];
    pos[gt] = coefs[gt];
    py::object names = np.attr("asarray")(a["feature_names"])[order];
    py::object fig = late("lorimet.skorvi", "stem_bars")(py::arg("x") = names, py::arg("y") = scores[order], py::arg("value") = values,
                                                         py::arg("stem_value0") = neg, py::arg("stem_value1") = pos);
    fig.attr("set_title")("Predicted: " + fixed4(a["prediction"]) + " | Actual: " + fixed4(a["target"]));
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// Asks the interpreter for the coefficients of the sample's local linear model, then works out the
// scores here from those coefficients and the row.
py::object run(const Args& a) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"centered", "dataset", "sample_index"});
    auto [X, target] = one_sample(a);
    // An integer index gives a one-dimensional row, which lines up element by element with the
    // coefficients and the column means below.
    py::object row = X[a["sample_index"]];
    auto res = unpack(self.attr("calculate_sample_linear_fi")(py::arg("X") = row), 4);
    py::object coefs = res[2];
    py::object means = X.attr("mean")(py::arg("axis") = 0);
    // The flag acts as a factor of 1 or 0 on the means. With coefficient 2, value 5 and mean 3,
    // the score is 2 * (5 - 3) = 4 when centered and 2 * 5 = 10 when not.
    py::object scores = numpy().attr("asarray")(coefs) * (row - a["centered"] * means);
    py::dict value;
    value["Name"] = res[0];
    value["Scores"] = scores;
    // The values stay as they are in the data even when the scores are centered, so Scores equals
    // Coefficients times Values just in the uncentered case.
    value["Values"] = row;
    value["Coefficients"] = coefs;
    py::object table = pandas().attr("DataFrame")(value);
    py::object options = self.attr("_visualize_sample_linear_fi")(py::arg("feature_names") = res[0], py::arg("feature_values") = row,
                                                                  py::arg("target") = target, py::arg("prediction") = res[3],
                                                                  py::arg("scores") = scores, py::arg("coefs") = coefs);
    return model_result(self, "interpret_sample_linear_fi", inputs, value, table, options);
}

// The std::string wrapper turns each + into string concatenation, since two plain character
// literals cannot be added.
const std::string RUN_DOC =
    run_doc("Interpret local feature importance.",
            std::string(DATASET_DOC) + SAMPLE_DOC + "centered : bool, default=True\n    Whether to center the covariates by subtracting each feature's mean.\n",
            "    key \"interpret_sample_linear_fi\"; `value` and `table` hold the feature names, scores, values and\n"
            "    coefficients, `options` a bar chart with coefficient stems titled with prediction and target.\n");

}  // namespace

PYBIND11_MODULE(sample_linear_fi, m) {
    m.doc() = "One-sample linear feature importance test.";
    ClassBuilder cb(m, "LocalLinearFeatureImportance", py::tuple(), "One-sample linear feature importance test of interpreters with local linear models.");
    supplied_by_host(cb, "calculate_sample_linear_fi", "Feature names, scores, coefficients and the prediction for one feature row; supplied by the interpreter.");
    cb.staticmethod("_visualize_sample_linear_fi",
                    {arg("feature_names"), arg("feature_values"), arg("target"), arg("prediction"), arg("scores"), arg("coefs")}, visualize,
                    "Bars of the feature scores, the largest absolute score last, with the coefficients as stems.");
    cb.method("run_sample_linear_fi", suite_params("interpret_sample_linear_fi", {{"dataset", T::Str}, {"sample_index", T::Int}}), run,
              RUN_DOC.c_str());
    cb.finish();
}
