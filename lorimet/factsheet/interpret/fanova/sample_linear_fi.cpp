// LocalLinearFeatureImportance: one sample's feature contributions under its local linear model,
// coefficient times the (centred) feature value, with the coefficients as stems.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

py::module_ np() { return py::module_::import("numpy"); }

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

std::string fixed4(py::handle v) {
    py::object x = np().attr("asarray")(v).attr("item")();
    return py::str(builtin("format")(builtin("float")(x), "0.4f"));
}

const char* RUN_DOC =
    "Interpret local feature importance.\n\n"
    "Parameters\n"
    "----------\n"
    "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data used to calculate the results.\n"
    "sample_index : int, default=0\n"
    "    The index of the sample in the selected data set to be explained.\n"
    "centered : bool, default=True\n"
    "    Whether to center the covariates by subtracting each feature's mean.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    key \"interpret_sample_linear_fi\"; `value` and `table` hold the feature names, scores, values and\n"
    "    coefficients, `options` a bar chart with coefficient stems titled with prediction and target.\n";

}  // namespace

PYBIND11_MODULE(sample_linear_fi, m) {
    m.doc() = "One-sample linear feature importance test.";
    ClassBuilder cb(m, "LocalLinearFeatureImportance", py::tuple(), "One-sample linear feature importance test of interpreters with local linear models.");
    cb.method("calculate_sample_linear_fi", {arg("X")}, [](const Args&) -> py::object { return py::iter(py::tuple()); },
              "Feature names, scores, coefficients and the prediction for one feature row; supplied by the interpreter.");
    cb.staticmethod("_visualize_sample_linear_fi",
                    {arg("feature_names"), arg("feature_values"), arg("target"), arg("prediction"), arg("scores"), arg("coefs")},
                    [](const Args& a) -> py::object {
                        py::object scores = np().attr("asarray")(a["scores"]);
                        py::object order = np().attr("argsort")(np().attr("abs")(scores), py::arg("kind") = "stable");
                        py::object coefs = np().attr("asarray")(a["coefs"])[order];
                        py::object values = np().attr("asarray")(a["feature_values"])[order];
                        py::object shape = np().attr("shape")(coefs);
                        py::object neg = np().attr("zeros")(shape, py::arg("dtype") = "float64");
                        py::object pos = np().attr("zeros")(shape, py::arg("dtype") = "float64");
                        py::object le = coefs.attr("__le__")(0), gt = coefs.attr("__gt__")(0);
                        neg[le] = coefs[le];
                        pos[gt] = coefs[gt];
                        py::object names = np().attr("asarray")(a["feature_names"])[order];
                        py::object fig = late("lorimet.skorvi", "stem_bars")(py::arg("x") = names, py::arg("y") = scores[order], py::arg("value") = values,
                                                                             py::arg("stem_value0") = neg, py::arg("stem_value1") = pos);
                        fig.attr("set_title")("Predicted: " + fixed4(a["prediction"]) + " | Actual: " + fixed4(a["target"]));
                        fig.attr("set_tooltip")(py::arg("precision") = 4);
                        return fig.attr("render")();
                    },
                    "Bars of the feature scores, the largest absolute score last, with the coefficients as stems.");
    cb.method("run_sample_linear_fi", {arg("dataset", "test", T::Str), arg("sample_index", 0, T::Int), arg("centered", true)},
              [](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::dict inputs;
                  inputs["centered"] = a["centered"];
                  inputs["dataset"] = a["dataset"];
                  inputs["sample_index"] = a["sample_index"];
                  py::object ds = self.attr("dataset");
                  auto xyw = unpack(ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"]), 3);
                  py::object X = np().attr("asarray")(xyw[0]);
                  py::object target = xyw[1][a["sample_index"]];
                  py::object row = X[a["sample_index"]];
                  auto res = unpack(self.attr("calculate_sample_linear_fi")(py::arg("X") = row), 4);
                  py::object coefs = res[2];
                  py::object means = X.attr("mean")(py::arg("axis") = 0);
                  py::object scores = np().attr("asarray")(coefs) * (row - a["centered"] * means);
                  py::dict value;
                  value["Name"] = res[0];
                  value["Scores"] = scores;
                  value["Values"] = row;
                  value["Coefficients"] = coefs;
                  py::object table = late("pandas", "DataFrame")(value);
                  py::object options = self.attr("_visualize_sample_linear_fi")(py::arg("feature_names") = res[0], py::arg("feature_values") = row,
                                                                                py::arg("target") = target, py::arg("prediction") = res[3],
                                                                                py::arg("scores") = scores, py::arg("coefs") = coefs);
                  return late("lorimet.utils.results", "ValidationResult")(
                      py::arg("key") = "interpret_sample_linear_fi", py::arg("data") = ds.attr("name"),
                      py::arg("model") = self.attr("model").attr("name"), py::arg("inputs") = inputs, py::arg("value") = value,
                      py::arg("table") = table, py::arg("options") = options);
              },
              RUN_DOC);
    cb.finish();
}
