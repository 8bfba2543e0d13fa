// SlicingUncertainty: the segments of one or two features where the model's prediction intervals are
// widest, or where they cover the target least. The reliability test computes every evaluated
// sample's interval once; a segment's score is the mean of its samples' width or coverage.
#include "lorimet/py.hpp"
#include "lorimet/testkit.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* MODNAME = "lorimet.factsheet.diagnose.slicing_uncertainty";

const char* RUN_DOC =
    "Get unreliable regions based on one or two slicing features.\n\n"
    "Parameters\n"
    "----------\n"
    "features : str or list or tuple\n"
    "    One feature name, a list or tuple of one or two names (a two-feature slicing over their combination),\n"
    "    or a list or tuple of lists or tuples each beginning with a feature name (a batch of one-feature\n"
    "    slicings).\n"
    "train_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data set used for calibrating the prediction intervals; the bins are also computed on it.\n"
    "test_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data set used for evaluation.\n"
    "test_size : float, default=0.5\n"
    "    The share evaluated when train_dataset equals test_dataset.\n"
    "method : {\"uniform\", \"quantile\", \"auto-xgb1\", \"precompute\"}, default=\"uniform\"\n"
    "    The binning method of numerical features.\n"
    "bins : int or dict, default=10\n"
    "    The number of bins of a numerical feature, or with \"precompute\" a dictionary of increasing bin\n"
    "    edges per slicing feature including the rightmost edge (not for categorical features).\n"
    "n_estimators : int, default=1000\n"
    "    The number of estimators of the boosted model of \"auto-xgb1\".\n"
    "threshold : float, default=None\n"
    "    The threshold of weak segments; None flags every segment as weak. With \"width\" a segment is weak\n"
    "    when its mean width is at or above it, with \"coverage\" when its mean coverage is at or below it.\n"
    "metric : {\"width\", \"coverage\"}, default=\"width\"\n"
    "    The measure averaged in each segment: the interval width or the coverage.\n"
    "alpha : float, default=0.1\n"
    "    The miscoverage level of the prediction intervals (expected coverage 1 - alpha).\n"
    "max_depth : int, default=5\n"
    "    Passed to the reliability test.\n"
    "precision : int, default=None\n"
    "    Classification only: the number of decimals kept of the predicted probabilities.\n"
    "width_threshold : float, default=0.1\n"
    "    The share of the samples with the widest intervals, passed to the reliability test.\n"
    "random_state : int, default=0\n"
    "    The random seed of the reliability test.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    The segment records (value), the segments worst first (table) and the chart (options).\n";

}  // namespace

PYBIND11_MODULE(slicing_uncertainty, m) {
    m.doc() = "Weak segments of the prediction intervals.";
    py::object base = late("lorimet.factsheet.utils.slicing_core", "SlicingTestBase");
    m.attr("SlicingTestBase") = base;
    ClassBuilder cb(m, "SlicingUncertainty", py::make_tuple(base), "Segments where the prediction intervals are least reliable.");

    cb.method("__init__", {arg("dataset"), arg("model")}, [base](const Args& a) {
        base.attr("__init__")(a.self(), a["dataset"], a["model"]);
        a.self().attr("key") = "diagnose_slicing_uncertainty";
        a.self().attr("name") = "Slicing Uncertainty Test";
        return py::object(py::none());
    });

    cb.staticmethod("_get_score_func", {}, [](const Args&) -> py::object {
        return make_function(MODNAME, Sig("SlicingUncertainty._get_score_func.<locals>._score_func", {arg("sample_idx"), arg("metric_value")}),
                             [](const Args& b) -> py::object {
                                 tk::DArr v = tk::doubles(b["metric_value"]);
                                 py::array_t<int64_t, py::array::c_style | py::array::forcecast> idx =
                                     py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(b["sample_idx"]);
                                 if (!idx) throw py::error_already_set();
                                 const py::ssize_t n = v.size(), k = idx.size();
                                 double s = 0.0;
                                 for (py::ssize_t i = 0; i < k; ++i) {
                                     int64_t j = idx.data()[i];
                                     if (j < 0) j += n;
                                     if (j < 0 || j >= n) raise(PyExc_IndexError, "sample index out of range");
                                     s += v.data()[j];
                                 }
                                 return py::float_(k ? s / static_cast<double>(k) : NAN);
                             },
                             "Mean of the per-sample measure over one segment's samples.");
    }, "The segment score function: the mean of the per-sample width or coverage.");

    cb.method("run",
              {arg("features"), arg("train_dataset", "test", T::Str), arg("test_dataset", "test", T::Str), arg("test_size", 0.5, T::Float),
               arg("method", "uniform", T::Str), arg("bins", 10), arg("n_estimators", 1000, T::Int), arg("threshold", py::none()),
               arg("metric", "width", T::Str), arg("alpha", 0.1, T::Float), arg("max_depth", 5, T::Int),
               arg("precision", py::none(), T::Int), arg("width_threshold", 0.1, T::Float), arg("random_state", 0, T::Int)},
              [](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::dict inputs = tk::inputs_sorted(a);
                  py::object ds = self.attr("dataset");
                  py::object model = self.attr("model");
                  std::string metric_arg = a.str("metric");
                  if (metric_arg != "width" && metric_arg != "coverage")
                      raise(PyExc_ValueError, "metric must be \"width\" or \"coverage\", got " + py::repr(a["metric"]).cast<std::string>() + ".");
                  py::str metric(metric_arg == "width" ? "Width" : "Coverage");
                  // Wide intervals are weak; for coverage, low coverage is.
                  int sign = metric_arg == "width" ? -1 : 1;
                  py::object names = ds.attr("feature_names");
                  tk::SlicingPlan plan = tk::slicing_plan(a["features"], names);
                  tk::XYW d = tk::xyw(ds, a["train_dataset"]);
                  py::object res = tk::residuals(d.y, tk::task_prediction(ds, model, d.X));
                  py::object bins = late("lorimet.factsheet.utils.slicing_utils", "get_slicing_bins")(
                      py::arg("X") = d.X, py::arg("residuals") = res, py::arg("sample_weight") = d.w, py::arg("feature_names") = names,
                      py::arg("feature_types") = ds.attr("feature_types"), py::arg("method") = a["method"], py::arg("bins") = a["bins"],
                      py::arg("n_estimators") = a["n_estimators"])[py::int_(0)];
                  py::object rel = late("lorimet.factsheet.diagnose.reliability", "ReliabilityTest")(py::arg("dataset") = ds, py::arg("model") = model)
                                       .attr("run")(py::arg("train_dataset") = a["train_dataset"], py::arg("test_dataset") = a["test_dataset"],
                                                    py::arg("test_size") = a["test_size"], py::arg("alpha") = a["alpha"],
                                                    py::arg("max_depth") = a["max_depth"], py::arg("precision") = a["precision"],
                                                    py::arg("width_threshold") = a["width_threshold"], py::arg("random_state") = a["random_state"]);
                  py::object interval = rel.attr("value")["interval"];
                  py::object X = tk::np().attr("asarray")(interval["X"]);
                  py::object values = tk::np().attr("asarray")(interval[metric]);
                  py::object score_func = self.attr("_get_score_func")();
                  auto run_one = [&](py::object feats) {
                      return py::tuple(self.attr("_run")(py::arg("X") = X, py::arg("dataset") = a["test_dataset"], py::arg("features") = feats,
                                                         py::arg("bins_dict") = bins, py::arg("metric") = metric,
                                                         py::arg("threshold") = a["threshold"], py::arg("score_sign") = sign,
                                                         py::arg("score_func") = score_func, py::arg("metric_value") = values));
                  };
                  if (plan.single) {
                      py::tuple r = run_one(plan.features);
                      return tk::result(self.attr("key"), py::none(), py::none(), inputs, r[0], r[1], r[2]);
                  }
                  tk::BatchResult b = tk::slicing_batch(plan.features, metric, sign > 0, run_one);
                  return tk::result(self.attr("key"), ds.attr("name"), model.attr("name"), inputs, b.records, b.table, b.options);
              },
              RUN_DOC);
    cb.finish();
}
