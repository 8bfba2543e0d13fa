// SlicingUncertainty: the segments of one or two features where the model's prediction intervals are
// widest, or where they cover the target least. The reliability test computes every evaluated
// sample's interval once; a segment's score is the mean of its samples' width or coverage.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* MODNAME = "lorimet.factsheet.diagnose.slicing_uncertainty";

const std::string RUN_DOC = tk::run_doc(
    "Get unreliable regions based on one or two slicing features.",
    {tk::doc::SLICING_FEATURES,
     "train_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set used for calibrating the prediction intervals; the bins are also computed on it.\n",
     "test_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set used for evaluation.\n",
     "test_size : float, default=0.5\n"
     "    The share evaluated when train_dataset equals test_dataset.\n",
     tk::doc::BINNING_METHOD,
     "bins : int or dict, default=10\n"
     "    The number of bins of a numerical feature, or with \"precompute\" a dictionary of increasing bin\n"
     "    edges per slicing feature including the rightmost edge (not for categorical features).\n",
     tk::doc::N_ESTIMATORS,
     "threshold : float, default=None\n"
     "    The threshold of weak segments; None flags every segment as weak. With \"width\" a segment is weak\n"
     "    when its mean width is at or above it, with \"coverage\" when its mean coverage is at or below it.\n",
     "metric : {\"width\", \"coverage\"}, default=\"width\"\n"
     "    The measure averaged in each segment: the interval width or the coverage.\n",
     "alpha : float, default=0.1\n"
     "    The miscoverage level of the prediction intervals (expected coverage 1 - alpha).\n",
     "max_depth : int, default=5\n"
     "    Regression only: the maximum depth of the reliability test's quantile-loss gradient-boosting models,\n"
     "    which make the interval widths follow the rows.\n",
     "precision : int, default=None\n"
     "    Classification only: the number of decimals kept of the predicted probabilities.\n",
     "width_threshold : float, default=0.1\n"
     "    The share of the samples with the widest intervals, passed to the reliability test.\n",
     "random_state : int, default=0\n"
     "    The random seed of the reliability test.\n"},
    "    The segment records (value), the segments worst first (table) and the chart (options).\n");

// The segments of the per-sample interval width or coverage.
py::object run(tk::Run& r) {
    // The comparison is exact, so "Width" is refused. It comes first, so a wrong name fails before
    // the reliability test is run.
    std::string metric_arg = r.a.str("metric");
    if (metric_arg != "width" && metric_arg != "coverage")
        raise(PyExc_ValueError, "metric must be \"width\" or \"coverage\", got " + py::repr(r["metric"]).cast<std::string>() + ".");
    // The capitalised form does two jobs: it is the key of the per-sample values in the interval
    // result and the metric name given to _run and slicing_result.
    py::str metric(metric_arg == "width" ? "Width" : "Coverage");
    // Wide intervals are weak; for coverage, low coverage is.
    int sign = metric_arg == "width" ? -1 : 1;
    py::object names = r.ds.attr("feature_names");
    tk::SlicingPlan plan = tk::slicing_plan(r["features"], names);
    // This split is used for the bins only. The rows that get scored come from the reliability
    // result further down.
    tk::XYW d = r.split("train_dataset");
    py::object res = tk::residuals(d.y, r.predict(d.X));
    py::object bins = r.slicing_bins(d, res);
    // All interval settings are forwarded unchanged. This single call computes the intervals, and
    // no later step calls the model for a segment.
    py::object rel = late("lorimet.factsheet.diagnose.reliability", "ReliabilityTest")(py::arg("dataset") = r.ds, py::arg("model") = r.model)
                         .attr("run")(py::arg("train_dataset") = r["train_dataset"], py::arg("test_dataset") = r["test_dataset"],
                                      py::arg("test_size") = r["test_size"], py::arg("alpha") = r["alpha"],
                                      py::arg("max_depth") = r["max_depth"], py::arg("precision") = r["precision"],
                                      py::arg("width_threshold") = r["width_threshold"], py::arg("random_state") = r["random_state"]);
    // X and the measure must both be read from this result so that they match row by row. When
    // calibration and evaluation use the same data set only a share of it is evaluated, so the
    // rows of r.split would not line up with the values.
    py::object interval = rel.attr("value")["interval"];
    py::object X = tk::np().attr("asarray")(interval["X"]);
    // One number per evaluated sample, in the same order as the rows of X, so a segment's
    // positions in X also select its values.
    py::object values = tk::np().attr("asarray")(interval[metric]);
    py::object score_func = r.self.attr("_get_score_func")();
    // metric_value has to keep this keyword, since it is the name of the score function's second
    // parameter. No target, prediction or weight is passed: the measure is already computed per
    // sample, and the mean is unweighted.
    auto run_one = [&](py::object feats) {
        return py::tuple(r.self.attr("_run")(py::arg("X") = X, py::arg("dataset") = r["test_dataset"], py::arg("features") = feats,
                                           py::arg("bins_dict") = bins, py::arg("metric") = metric,
                                           py::arg("threshold") = r["threshold"], py::arg("score_sign") = sign,
                                           py::arg("score_func") = score_func, py::arg("metric_value") = values));
    };
    // True for coverage, where larger is better, and false for width, matching the sign passed as
    // score_sign.
    return tk::slicing_result(r, plan, metric, sign > 0, run_one);
}

}  // namespace

PYBIND11_MODULE(slicing_uncertainty, m) {
    tk::ModelTest t(m, {.module_doc = "Weak segments of the prediction intervals.", .cls = "SlicingUncertainty",
                        .doc = "Segments where the prediction intervals are least reliable.", .key = "diagnose_slicing_uncertainty",
                        .name = "Slicing Uncertainty Test", .slicing = true});
    ClassBuilder& cb = t.builder();
    // Takes no scorer, because width and coverage are averaged in the same way; which of the two
    // is meant is decided by the values passed as metric_value.
    cb.staticmethod("_get_score_func", {}, [](const Args&) -> py::object {
        return make_function(MODNAME, Sig("SlicingUncertainty._get_score_func.<locals>._score_func", {arg("sample_idx"), arg("metric_value")}),
                             [](const Args& b) -> py::object {
                                 tk::DArr v = tk::doubles(b["metric_value"]);
                                 // Converts the positions to a packed int64 array, so that the
                                 // loop can walk the raw pointer even if the caller passed a
                                 // strided view or another integer type.
                                 py::array_t<int64_t, py::array::c_style | py::array::forcecast> idx =
                                     py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(b["sample_idx"]);
                                 if (!idx) throw py::error_already_set();
                                 const py::ssize_t n = v.size(), k = idx.size();
                                 double s = 0.0;
                                 // Works on plain C++ memory, without a Python call per sample.
                                 for (py::ssize_t i = 0; i < k; ++i) {
                                     int64_t j = idx.data()[i];
                                     // Negative positions count from the end, as in numpy: with n
                                     // = 5, -1 becomes 4.
                                     if (j < 0) j += n;
                                     // Tested after the shift, so with n = 5 both 5 and -6 (which
                                     // becomes -1) raise. The check is needed because data() does
                                     // no bounds checking and would read outside the array.
                                     if (j < 0 || j >= n) raise(PyExc_IndexError, "sample index out of range");
                                     s += v.data()[j];
                                 }
                                 // An empty segment gives NaN and not 0, which would look like a
                                 // perfect width or a complete lack of coverage. Two samples of
                                 // width 0.2 and 0.4 give 0.3.
                                 return py::float_(k ? s / static_cast<double>(k) : NAN);
                             },
                             "Mean of the per-sample measure over one segment's samples.");
    }, "The segment score function: the mean of the per-sample width or coverage.");

    // Lists the typed parameters, among them those that run merely forwards to the reliability
    // test: test_size, alpha, max_depth, precision, width_threshold and random_state. A new
    // forwarded setting has to be added here, in the call inside run and in RUN_DOC.
    t.run_as("diagnose_slicing_uncertainty", {{"train_dataset", T::Str}, {"test_dataset", T::Str}, {"test_size", T::Float},
             {"method", T::Str}, {"n_estimators", T::Int}, {"metric", T::Str}, {"alpha", T::Float}, {"max_depth", T::Int},
             {"precision", T::Int}, {"width_threshold", T::Float}, {"random_state", T::Int}},
             run, RUN_DOC);
    t.finish();
}
