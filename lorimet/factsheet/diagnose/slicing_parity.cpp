// SlicingParity: the fairness metric of every group of a group configuration, segment by segment
// along one or two slicing features.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* MODNAME = "lorimet.factsheet.diagnose.slicing_parity";

const std::string RUN_DOC = tk::run_doc(
    "Evaluate the fairness metric across segments of one or two slicing features.",
    {tk::doc::GROUP_CONFIG,
     "features : str or list or tuple\n"
     "    The slicing feature, or a list or tuple of one or two slicing features.\n",
     tk::doc::FAVORABLE_LABEL,
     tk::doc::DATASET,
     "metric : {\"AIR\", \"SMD\", \"PR\", \"RR\"}, default=None\n"
     "    The fairness metric; larger means less unfairness. None means \"SMD\" for regression and \"AIR\" (of the\n"
     "    predicted probability) for classification; \"PR\" and \"RR\" score the predicted labels.\n",
     tk::doc::BINNING_METHOD,
     "bins : int or dict, default=10\n"
     "    The number of bins of a numerical feature, or with \"precompute\" a dictionary of increasing bin edges per\n"
     "    slicing feature including the rightmost edge.\n",
     tk::doc::N_ESTIMATORS,
     "threshold : float, default=None\n"
     "    The fairness threshold: a segment whose metric is at or below it is weak; None flags every segment.\n"},
    "    value, table and options map every group name to its segment records, its segment table (worst\n"
    "    first) and its chart.\n");

// The segments of every group, each group charted under its own name.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    py::object names = r.ds.attr("feature_names");
    tk::SlicingPlan plan = tk::slicing_plan(r["features"], names);
    // Results are keyed by group name alone, so there is one set of segments per group and no
    // place for several feature sets. The check comes before any prediction is made.
    if (!plan.single) raise(PyExc_ValueError, "The slicing parity test slices along one or two features, not a batch.");
    py::object metric = r.metric_or("metric", "FAIRNESS_METRIC_REGRESSION", "FAIRNESS_METRIC_CLASSIFICATION");
    tk::XYW d = r.split();
    py::dict groups = r.groups();
    // The task's prediction feeds the residuals for the bins in any case, and is also what "AIR"
    // and "SMD" score.
    py::object score_pred = r.predict(d.X);
    bool labels = py_eq(metric, py::str("PR")) || py_eq(metric, py::str("RR"));
    // The flat array gives one value per row when indexed by a segment's positions. Labels are
    // predicted separately only for "PR" and "RR".
    py::object pred = np.attr("ravel")(np.attr("asarray")(labels ? lorimet::model_output::predict(r.model, d.X) : score_pred));
    py::object y = np.attr("ravel")(np.attr("asarray")(d.y));
    // Computed once, ahead of the loop, so all groups are cut at the same edges and their segments
    // can be compared.
    py::object bins = r.slicing_bins(d, tk::residuals(d.y, score_pred));
    py::object calc = late("lorimet.factsheet.utils.fairness_measures", "calculate_metric");
    py::object fav = r["favorable_label"];
    // The two group arrays are arguments and not captures, so one function serves every group; y,
    // the predictions and the metric are the same for all and are captured.
    py::object score_func = make_function(
        MODNAME, Sig("SlicingParity.run.<locals>._score_func", {arg("sample_idx"), arg("protected"), arg("reference")}),
        [calc, metric, y, pred, fav](const Args& b) -> py::object {
            py::object idx = b["sample_idx"];
            // Target, prediction and both group arrays are cut by the same idx so that they stay
            // aligned. For idx = [2, 5] the metric sees two rows, each with its own protected and
            // reference entry. asarray makes the indexing go by position.
            return calc(py::arg("metric") = metric, py::arg("y") = y[idx], py::arg("prediction") = pred[idx],
                        py::arg("protected") = tk::np().attr("asarray")(b["protected"])[idx],
                        py::arg("reference") = tk::np().attr("asarray")(b["reference"])[idx], py::arg("favorable_label") = fav);
        },
        "The fairness metric of one segment's rows.");
    py::dict value, tables, options;
    // The unchanged name is kept for restoring. Each suffix is built from it and not from the
    // current attribute, so a group "A" adds " (A)" and the next group does not pile its own on
    // top. The one-element tuple makes the % operator treat the group name as a single value.
    py::object name = r.self.attr("name");
    for (auto g : groups) {
        // The chart of each group carries the group's name.
        r.self.attr("name") = name.attr("__add__")(py::str(" (%s)").attr("__mod__")(py::make_tuple(g.first)));
        // Declared outside the try block because the result is stored after the name has been
        // restored.
        py::tuple one;
        // The name sits on the test object and outlives this call, so it must be put back on
        // failure too; otherwise a later run would start from a name that already has a suffix.
        // The bare throw passes on the original exception.
        try {
            // score_sign is 1 because a larger fairness value is better, so low segments are the
            // weak ones. The segments are those of plan.features for each group; only the two
            // group arrays change between calls.
            one = py::tuple(r.self.attr("_run")(py::arg("X") = d.X, py::arg("dataset") = r["dataset"], py::arg("features") = plan.features,
                                            py::arg("bins_dict") = bins, py::arg("metric") = metric,
                                            py::arg("threshold") = r["threshold"], py::arg("score_sign") = 1,
                                            py::arg("score_func") = score_func, py::arg("protected") = g.second["protected"],
                                            py::arg("reference") = g.second["reference"]));
        } catch (...) {
            r.self.attr("name") = name;
            throw;
        }
        // The normal path restores the name as well, before the next group or the return.
        r.self.attr("name") = name;
        // The three dictionaries share the same keys, so value, table and options of a group are
        // found under one name.
        value[g.first] = one[0];
        tables[g.first] = one[1];
        options[g.first] = one[2];
    }
    return r.result(value, tables, options);
}

}  // namespace

PYBIND11_MODULE(slicing_parity, m) {
    tk::ModelTest t(m, {.module_doc = "Fairness per segment of one or two features.", .cls = "SlicingParity",
                        .doc = "The fairness metric of each group, segment by segment.", .key = "diagnose_slicing_parity",
                        .name = "Slicing Parity Test", .slicing = true});
    // These defaults go with the fairness metric names that run asks metric_or for, which differ
    // from the performance defaults of the other slicing tests.
    t.fairness_defaults();

    // train and test splits are not distinguished here: one dataset parameter supplies the bins as
    // well as the scored rows.
    t.run_as("diagnose_slicing_parity", {{"favorable_label", T::Int}, {"dataset", T::Str}, {"metric", T::Str},
             {"method", T::Str}, {"n_estimators", T::Int}},
             run, RUN_DOC);
    t.finish();
}
