// LocalEffectImportance: the score and value of every effect at one sample, with the prediction beside
// the sample's target.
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

// A one-element number written with four decimals.
std::string fixed4(py::handle v) {
    py::object x = np().attr("asarray")(v).attr("item")();
    return py::str(builtin("format")(builtin("float")(x), "0.4f"));
}

const char* RUN_DOC =
    "Interpret local effect importance.\n\n"
    "Parameters\n"
    "----------\n"
    "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data used to calculate the results.\n"
    "sample_index : int, default=0\n"
    "    The index of the sample in the selected data set to be explained.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    key \"interpret_sample_ei\"; `value` and `table` hold the effect names, scores and values at the\n"
    "    sample, `options` a bar chart titled with the prediction and the actual target.\n";

}  // namespace

PYBIND11_MODULE(sample_ei, m) {
    m.doc() = "One-sample effect importance test.";
    ClassBuilder cb(m, "LocalEffectImportance", py::tuple(), "One-sample effect importance test of functional-ANOVA interpreters.");
    cb.method("calculate_sample_ei", {arg("X")}, [](const Args&) -> py::object { return py::iter(py::tuple()); },
              "Effect names, values, scores and the prediction for a one-row X; supplied by the interpreter.");
    cb.staticmethod("_visualize_sample_ei", {arg("names"), arg("values"), arg("scores"), arg("target"), arg("prediction")},
                    [](const Args& a) -> py::object {
                        py::object scores = np().attr("asarray")(a["scores"]);
                        py::object order = np().attr("argsort")(np().attr("abs")(scores), py::arg("kind") = "stable");
                        py::object names = np().attr("asarray")(a["names"])[order];
                        py::object values = np().attr("asarray")(a["values"])[order];
                        py::object fig = late("lorimet.skorvi", "stem_bars")(py::arg("x") = names, py::arg("y") = scores[order], py::arg("value") = values);
                        fig.attr("set_tooltip")(py::arg("precision") = 4);
                        fig.attr("set_title")("Predicted: " + fixed4(a["prediction"]) + " | Actual: " + fixed4(a["target"]));
                        return fig.attr("render")();
                    },
                    "Bars of the effect scores, the largest absolute score last, titled with prediction and target.");
    cb.method("run_sample_ei", {arg("dataset", "test", T::Str), arg("sample_index", 0, T::Int)}, [](const Args& a) -> py::object {
        py::object self = a.self();
        py::dict inputs;
        inputs["dataset"] = a["dataset"];
        inputs["sample_index"] = a["sample_index"];
        py::object ds = self.attr("dataset");
        auto xyw = unpack(ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"]), 3);
        py::list pos;
        pos.append(a["sample_index"]);
        py::object row = np().attr("asarray")(xyw[0])[pos];
        auto res = unpack(self.attr("calculate_sample_ei")(row), 4);
        py::dict value;
        value["Name"] = res[0];
        value["Scores"] = res[2];
        value["Values"] = res[1];
        py::object table = late("pandas", "DataFrame")(value);
        py::object options = self.attr("_visualize_sample_ei")(py::arg("names") = res[0], py::arg("values") = res[1], py::arg("scores") = res[2],
                                                               py::arg("target") = xyw[1][a["sample_index"]], py::arg("prediction") = res[3]);
        return late("lorimet.utils.results", "ValidationResult")(
            py::arg("key") = "interpret_sample_ei", py::arg("data") = ds.attr("name"), py::arg("model") = self.attr("model").attr("name"),
            py::arg("inputs") = inputs, py::arg("value") = value, py::arg("table") = table, py::arg("options") = options);
    }, RUN_DOC);
    cb.finish();
}
