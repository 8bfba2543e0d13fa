// ResidualAnalysis: the model's residuals on a seeded sample of one split, against one feature or the
// target, as a table and a scatter chart.
#include "lorimet/py.hpp"
#include "lorimet/testkit.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* RUN_DOC =
    "Analyze the residuals against one feature of interest.\n\n"
    "Parameters\n"
    "----------\n"
    "features : str\n"
    "    The feature (or the target) whose values form the horizontal axis.\n"
    "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data set to be tested.\n"
    "sample_size : int, default=2000\n"
    "    The largest number of samples kept; a larger split is sampled with the random seed.\n"
    "random_state : int, default=0\n"
    "    The random seed of the sample.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    The residuals (target minus prediction, the positive-class probability for classification) of the\n"
    "    sampled rows next to the chosen column's values.\n";

}  // namespace

PYBIND11_MODULE(residual, m) {
    m.doc() = "Residuals of a model against one column.";
    py::object base = tk::test_base();
    m.attr("TestBase") = base;
    ClassBuilder cb(m, "ResidualAnalysis", py::make_tuple(base), "Residual analysis against one feature of interest.");

    cb.method("__init__", {arg("dataset"), arg("model")}, [base](const Args& a) {
        base.attr("__init__")(a.self(), a["dataset"], a["model"]);
        a.self().attr("key") = "diagnose_residual";
        return py::object(py::none());
    });

    cb.method("run",
              {arg("features", T::Str), arg("dataset", "test", T::Str), arg("sample_size", 2000, T::Int), arg("random_state", 0, T::Int)},
              [](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::module_ np = tk::np();
                  py::dict inputs = tk::inputs_sorted(a);
                  py::object ds = self.attr("dataset");
                  py::object model = self.attr("model");
                  tk::XYW d = tk::xyw(ds, a["dataset"]);
                  py::ssize_t n = py::tuple(d.X.attr("shape"))[0].cast<py::ssize_t>();
                  py::object idx;
                  if (n > a.int_("sample_size")) {
                      np.attr("random").attr("seed")(a["random_state"]);
                      idx = np.attr("random").attr("choice")(np.attr("arange")(n), a["sample_size"], py::arg("replace") = false);
                  } else {
                      idx = np.attr("arange")(n);
                  }
                  py::object pred = tk::task_prediction(ds, model, d.X);
                  py::object Xs = d.X[idx];
                  py::object ys = d.y[idx];
                  py::object ps = np.attr("asarray")(pred)[idx];
                  py::object res = np.attr("ravel")(ys) - np.attr("ravel")(ps);
                  py::object feat = a["features"];
                  py::object hv;
                  if (py_eq(feat, ds.attr("target_feature_name")))
                      hv = np.attr("ravel")(ys);
                  else
                      hv = Xs[py::make_tuple(py::slice(py::none(), py::none(), py::none()), ds.attr("feature_names").attr("index")(feat))];
                  py::dict value;
                  value[feat] = hv;
                  value["Residual"] = res;
                  py::object table = tk::pd().attr("DataFrame")(value);
                  py::object fig = tk::sk().attr("scatter_chart")(py::arg("x") = hv, py::arg("y") = res, py::arg("sampling") = true);
                  fig.attr("set_xaxis")(py::arg("axis_name") = feat);
                  fig.attr("set_yaxis")(py::arg("axis_name") = "Residual");
                  fig.attr("set_title")("Residual Plot");
                  fig.attr("set_tooltip")(py::arg("precision") = 4);
                  return tk::result(self.attr("key"), ds.attr("name"), model.attr("name"), inputs, value, table, fig.attr("render")());
              },
              RUN_DOC);
    cb.finish();
}
