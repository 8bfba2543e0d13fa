// ResidualAnalysis: the model's residuals on a seeded sample of one split, against one feature or the
// target, as a table and a scatter chart.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Analyze the residuals against one feature of interest.",
    {"features : str\n"
     "    The feature (or the target) whose values form the horizontal axis.\n",
     tk::doc::DATASET,
     "sample_size : int, default=2000\n"
     "    The largest number of samples kept; a larger split is sampled with the random seed.\n",
     "random_state : int, default=0\n"
     "    The random seed of the sample.\n"},
    "    The residuals (target minus prediction, the positive-class probability for classification) of the\n"
    "    sampled rows next to the chosen column's values.\n");

// The residuals of a seeded sample of the split against the chosen column, and their scatter chart.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    tk::XYW d = r.split();
    py::ssize_t n = py::tuple(d.X.attr("shape"))[0].cast<py::ssize_t>();
    py::object idx;
    if (n > r.a.int_("sample_size")) {
        // A generator of its own, seeded as numpy's global one would be: the same rows, the caller's stream untouched.
        py::object rng = np.attr("random").attr("RandomState")(r["random_state"]);
        idx = rng.attr("choice")(np.attr("arange")(n), r["sample_size"], py::arg("replace") = false);
    } else {
        idx = np.attr("arange")(n);
    }
    py::object pred = r.predict(d.X);
    py::object Xs = d.X[idx];
    py::object ys = d.y[idx];
    py::object ps = np.attr("asarray")(pred)[idx];
    py::object res = np.attr("ravel")(ys) - np.attr("ravel")(ps);
    py::object feat = r["features"];
    py::object hv;
    if (py_eq(feat, r.ds.attr("target_feature_name")))
        hv = np.attr("ravel")(ys);
    else
        hv = Xs[py::make_tuple(py::slice(py::none(), py::none(), py::none()), r.ds.attr("feature_names").attr("index")(feat))];
    py::dict value;
    value[feat] = hv;
    value["Residual"] = res;
    py::object table = tk::pd().attr("DataFrame")(value);
    py::object fig = tk::sk().attr("scatter_chart")(py::arg("x") = hv, py::arg("y") = res, py::arg("sampling") = true);
    fig.attr("set_xaxis")(py::arg("axis_name") = feat);
    fig.attr("set_yaxis")(py::arg("axis_name") = "Residual");
    fig.attr("set_title")("Residual Plot");
    return r.result(value, table, tk::rendered(fig));
}

}  // namespace

PYBIND11_MODULE(residual, m) {
    tk::ModelTest t(m, {.module_doc = "Residuals of a model against one column.", .cls = "ResidualAnalysis",
                        .doc = "Residual analysis against one feature of interest.", .key = "diagnose_residual"});
    t.run({arg("features", T::Str), arg("dataset", "test", T::Str), arg("sample_size", 2000, T::Int), arg("random_state", 0, T::Int)},
          run, RUN_DOC);
    t.finish();
}
