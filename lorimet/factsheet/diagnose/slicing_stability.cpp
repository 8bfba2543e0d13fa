// SlicingStability: the segments of one or two features where the model's performance under input
// perturbation is weakest. The robustness test perturbs the split once per repeat; every segment is
// scored on its rows of the perturbed predictions (the mean over the repeats), with no model call.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* MODNAME = "lorimet.factsheet.diagnose.slicing_stability";

const std::string RUN_DOC = tk::run_doc(
    "Get unreliable regions based on one or two slicing features.",
    {tk::doc::SLICING_FEATURES,
     tk::doc::DATASET,
     "metric : str, default=None\n"
     "    The performance metric; None means \"MSE\" for regression and \"AUC\" for classification.\n"
     "\n"
     "    - Regression: \"MSE\", \"MAE\", \"R2\"\n"
     "    - Classification: \"AUC\", \"ACC\", \"F1\", \"LogLoss\", \"Brier\"\n",
     tk::doc::BINNING_METHOD,
     "bins : int or dict, default=10\n"
     "    The number of bins of a numerical feature (for \"quantile\" the maximum number, since tied quantile\n"
     "    points merge; for \"auto-xgb1\" the boosted model's maximum number of pre-bins), or with \"precompute\"\n"
     "    a dictionary of increasing bin edges per slicing feature including the rightmost edge (not for\n"
     "    categorical features).\n",
     tk::doc::N_ESTIMATORS,
     "threshold : float, default=None\n"
     "    The metric threshold of weak segments; None flags every segment as weak.\n",
     "n_repeats : int, default=10\n"
     "    The number of perturbation repeats.\n",
     "perturb_features : str or list or tuple, default=None\n"
     "    The features perturbed; None perturbs all features.\n",
     "perturb_method : {\"normal\", \"quantile\"}, default=\"normal\"\n"
     "    The perturbation method of numerical features.\n",
     "noise_levels : float or int, default=0.1\n"
     "    The perturbation level.\n",
     "random_state : int, default=0\n"
     "    The random seed.\n"},
    "    The segment records (value), the segments worst first (table) and the chart (options).\n");

// The segment score: the mean over the repeats of the scorer on the segment's rows.
py::object generic_score_func(py::object scorer) {
    // y, prediction and sample_weight are full-length inputs that the function cuts by sample_idx
    // itself. Callers must not cut them first, or the positions would be applied twice.
    return make_function(MODNAME, Sig("SlicingStability._get_score_func.<locals>._score_func",
                                      {arg("sample_idx"), arg("y"), arg("prediction"), arg("sample_weight", py::none())}),
                         [scorer](const Args& b) -> py::object {
                             py::module_ np = tk::np();
                             py::object idx = b["sample_idx"];
                             py::object w = b["sample_weight"];
                             // Missing weights stay None and are passed to the scorer that way.
                             if (!w.is_none()) w = np.attr("asarray")(w)[idx];
                             py::object y = np.attr("asarray")(b["y"])[idx];
                             py::object P = np.attr("asarray")(b["prediction"]);
                             // A one-dimensional prediction counts as a single repeat; otherwise
                             // each column is one repeat, so an array of shape (500, 10) gives k =
                             // 10.
                             py::ssize_t k = P.attr("ndim").cast<int>() == 1 ? 1 : py::tuple(P.attr("shape"))[1].cast<py::ssize_t>();
                             double total = 0.0;
                             for (py::ssize_t i = 0; i < k; ++i) {
                                 // Takes all rows of column i; the segment's rows are picked in
                                 // the next step, with the same idx as y and the weights.
                                 py::object col = P.attr("ndim").cast<int>() == 1 ? P : P[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
                                 // Scores are averaged, not predictions. For MSE with a target of
                                 // 0 and repeats predicting 1 and -1, each repeat scores 1 and the
                                 // mean is 1, whereas scoring the averaged prediction would give 0
                                 // and hide the instability.
                                 total += py::float_(scorer(y, col[idx], py::arg("sample_weight") = w)).cast<double>();
                             }
                             return py::float_(total / static_cast<double>(k));
                         },
                         "Mean score over the perturbation repeats of one segment's rows.");
}

// The segments of the perturbed predictions, scored with no further model call.
py::object run(tk::Run& r) {
    // The level serves further down as the key into the robustness results, so it has to be a
    // single value. A list with one entry, such as [0.1], is refused as well, before any model
    // call.
    py::object nl = r["noise_levels"];
    if (PyList_Check(nl.ptr()) || PyTuple_Check(nl.ptr()))
        raise(PyExc_ValueError, "noise_levels must be one level for the slicing stability test, got " +
                                    py::repr(nl).cast<std::string>() + ".");
    py::object names = r.ds.attr("feature_names");
    tk::SlicingPlan plan = tk::slicing_plan(r["features"], names);
    py::object metric = r.metric_or("metric", "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");
    tk::XYW d = r.split();
    // The residuals come from the unperturbed prediction, so the noise does not enter the
    // residuals used for binning.
    py::object res = tk::residuals(d.y, r.predict(d.X));
    py::object bins = r.slicing_bins(d, res);
    // The robustness test does the perturbing and predicting for all repeats in this one call.
    // Segment scoring afterwards only reads the stored predictions, however many feature sets
    // there are.
    py::object rob = late("lorimet.factsheet.diagnose.robustness", "RobustnessTest")(py::arg("dataset") = r.ds, py::arg("model") = r.model)
                         .attr("run")(py::arg("dataset") = r["dataset"], py::arg("perturb_features") = r["perturb_features"],
                                      py::arg("metric") = metric, py::arg("n_repeats") = r["n_repeats"],
                                      py::arg("perturb_method") = r["perturb_method"], py::arg("noise_levels") = nl,
                                      py::arg("random_state") = r["random_state"]);
    // The names must match the columns of the robustness result: n_repeats = 3 gives "Pred 0",
    // "Pred 1" and "Pred 2".
    py::list cols;
    for (long long i = 0; i < r.a.int_("n_repeats"); ++i) cols.append(py::str("Pred %d").attr("__mod__")(i));
    // Selecting by this list keeps just the prediction columns, in repeat order, and gives a
    // matrix with one row per sample and one column per repeat. Its rows have to be in the order
    // of the split, because y and P are indexed by the same positions.
    py::object P = tk::pd().attr("DataFrame")(rob.attr("value")[nl])[cols].attr("values");
    py::tuple funcs = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(r.model, metric));
    py::object sign = funcs[0];
    // Fetched as a Python attribute of the test object, so a subclass that overrides
    // _get_score_func has its own version used here.
    py::object score_func = r.self.attr("_get_score_func")(funcs[1]);
    tk::XYW d2 = r.split();
    // prediction is the whole matrix of repeats, not a single vector, so the score function must
    // accept two dimensions. X holds the unperturbed rows, which means a sample stays in the same
    // segment in every repeat.
    auto run_one = [&](py::object feats) {
        return py::tuple(r.self.attr("_run")(py::arg("X") = d2.X, py::arg("dataset") = r["dataset"], py::arg("features") = feats,
                                           py::arg("bins_dict") = bins, py::arg("metric") = metric,
                                           py::arg("threshold") = r["threshold"], py::arg("score_sign") = sign,
                                           py::arg("score_func") = score_func, py::arg("y") = d2.y, py::arg("prediction") = P,
                                           py::arg("sample_weight") = d2.w));
    };
    // Takes its direction from the same sign that run_one passes as score_sign, so that ranking
    // and weakness agree.
    return tk::slicing_result(r, plan, metric, truthy(sign.attr("__gt__")(0)), run_one);
}

}  // namespace

PYBIND11_MODULE(slicing_stability, m) {
    tk::ModelTest t(m, {.module_doc = "Weak segments under input perturbation.", .cls = "SlicingStability",
                        .doc = "Segments where the model is least stable under perturbation.", .key = "diagnose_slicing_stability",
                        .name = "Slicing Stability Test", .slicing = true});
    ClassBuilder& cb = t.builder();
    // Chooses between two score functions: the slicing engine's own for a recognised scorer, or
    // the Python-level loop over repeats for anything else.
    cb.staticmethod("_get_score_func", {arg("score_func")}, [](const Args& a) -> py::object {
        py::object scorer = a["score_func"];
        // The toolkit's own scorers are evaluated for all segments natively by the slicing engine.
        static const char* names[][2] = {{"MSE", "safe_mean_squared_error"}, {"MAE", "safe_mean_absolute_error"}, {"R2", "safe_r2_score"},
                                         {"ACC", "safe_accuracy_score"},     {"AUC", "safe_roc_auc_score"},       {"F1", "safe_f1_score"},
                                         {"LogLoss", "safe_log_loss"},       {"Brier", "safe_brier_score_loss"}};
        py::module_ lookup = py::module_::import("lorimet.factsheet.utils.metric_lookup");
        // Recognition is by object identity, not by name or behaviour: safe_mean_absolute_error
        // itself maps to "MAE", but a wrapper around it does not match and takes the generic path.
        // The hasattr test skips a name the lookup module lacks instead of raising.
        for (auto& n : names)
            if (py::hasattr(lookup, n[1]) && py::object(lookup.attr(n[1])).is(scorer))
                return late("lorimet.factsheet.utils.slicing_core", "_metric_score_func")(n[0]);
        // The fallback calls the scorer once per repeat and segment, with y and prediction by
        // position and sample_weight by keyword, so a custom scorer has to accept that form.
        return generic_score_func(scorer);
    }, "The segment score function of a metric scorer: the mean of the scorer over the perturbation repeats.");

    // The full signature is spelled out here with its defaults, including the perturbation
    // parameters. These defaults are also stated in RUN_DOC, and the two must be changed together.
    // noise_levels has no type tag; run checks for lists and tuples itself.
    t.run({arg("features"), arg("dataset", "test", T::Str), arg("metric", py::none(), T::Str), arg("method", "uniform", T::Str),
          arg("bins", 10), arg("n_estimators", 1000, T::Int), arg("threshold", py::none()), arg("n_repeats", 10, T::Int),
          arg("perturb_features", py::none()), arg("perturb_method", "normal", T::Str), arg("noise_levels", 0.1),
          arg("random_state", 0, T::Int)},
          run, RUN_DOC);
    t.finish();
}
