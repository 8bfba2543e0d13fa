// SlicingOverfit: the segments of one or two features where the model does much better on the
// training split than on the testing split. Both splits are cut by the same bins (found on the
// training split); a segment's score is its performance gap, oriented so that a larger gap is worse
// whatever the metric's direction.
#include "lorimet/py.hpp"
#include "lorimet/model_output.hpp"
#include "lorimet/model_test.hpp"

#include <cmath>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* MODNAME = "lorimet.factsheet.diagnose.slicing_overfit";

const std::string RUN_DOC = tk::run_doc(
    "Get overfit regions (train-test performance gap) based on one or two slicing features.",
    {tk::doc::SLICING_FEATURES,
     tk::doc::TRAIN_DATASET,
     tk::doc::TEST_DATASET,
     "metric : str, default=None\n"
     "    The performance metric; None means \"MSE\" for regression and \"AUC\" for classification.\n"
     "\n"
     "    - Regression: \"MSE\", \"MAE\", \"R2\"\n"
     "    - Classification: \"AUC\", \"ACC\", \"F1\", \"LogLoss\", \"Brier\"\n",
     tk::doc::BINNING_METHOD,
     "bins : int or dict, default=10\n"
     "    The number of bins of a numerical feature, found on the training split, or with \"precompute\" a\n"
     "    dictionary of increasing bin edges per slicing feature including the rightmost edge.\n",
     tk::doc::N_ESTIMATORS,
     "threshold : float, default=None\n"
     "    The gap threshold: a segment whose gap is at or above it is weak; None flags every segment.\n"},
    "    The segment records (value), the segments worst first (table) and the chart (options). A segment's score,\n"
    "    under \"<metric> Gap\", is how much better the model scores on its training rows than on its testing rows\n"
    "    (train - test for a score, test - train for a loss; NaN when either split has no row in it). \"Size\"\n"
    "    counts the segment's rows of both splits; \"Sample_ID\" holds its row positions in the testing split.\n");

// The match is exact and case-sensitive. In a classification task any name outside these three
// makes run score predicted labels.
bool scores_probability(const std::string& metric) { return metric == "AUC" || metric == "LogLoss" || metric == "Brier"; }

// The rows of both splits stacked, training rows first.
struct Stacked {
    // The four members are aligned by row. Row i belongs to the training split when i < n_train,
    // and otherwise is row i - n_train of the testing split. w is None when neither split has
    // weights.
    py::object X, y, pred, w;
    long long n_train = 0;
};

// Joins along the first axis, so arrays of 3 and 2 rows give 5 rows with those of a in front.
// Two-dimensional inputs need the same number of columns.
py::object stack(py::object a, py::object b) {
    py::module_ np = tk::np();
    return np.attr("concatenate")(py::make_tuple(np.attr("asarray")(a), np.attr("asarray")(b)));
}

// Unit weights stand in for a split without weights when the other split has them, so that the
// stacked weights have one entry per stacked row.
py::object weights_or_ones(py::object w, long long n) {
    if (!w.is_none()) return tk::np().attr("ravel")(tk::np().attr("asarray")(w, py::arg("dtype") = "float64"));
    return tk::np().attr("ones")(n);
}

// Score of one segment: the scorer on its training rows and on its testing rows, their gap.
py::object gap_score_func(const Stacked& s, py::object scorer, int sign) {
    // Local handles let the lambda capture by value: the returned function holds its own
    // references and does not depend on s, while the arrays themselves are not copied.
    py::object y = s.y, pred = s.pred, w = s.w;
    long long n_train = s.n_train;
    return make_function(MODNAME, Sig("SlicingOverfit.run.<locals>._score_func", {arg("sample_idx")}),
                         [y, pred, w, n_train, scorer, sign](const Args& b) -> py::object {
                             py::module_ np = tk::np();
                             // searchsorted needs ascending input, hence the sort. The int64 dtype
                             // also keeps an empty list usable as an index, since numpy would
                             // otherwise make it a float array.
                             py::object idx = np.attr("sort")(np.attr("asarray")(b["sample_idx"], py::arg("dtype") = "int64"));
                             // The cut is the position of the first index that is at least
                             // n_train. With n_train = 100 and idx = [3, 40, 100, 120] it is 2, so
                             // [3, 40] are training rows and [100, 120] testing rows; row 100, the
                             // first testing row, falls on the right side.
                             py::object cut = np.attr("searchsorted")(idx, n_train);
                             py::object head = py::slice(py::none(), cut, py::none()), tail = py::slice(cut, py::none(), py::none());
                             py::object tr = idx[head], te = idx[tail];
                             // A gap needs both sides. Returning NaN here also keeps the scorer
                             // from being called on zero rows.
                             if (py::len(tr) == 0 || py::len(te) == 0) return py::float_(NAN);
                             auto score = [&](py::object rows) {
                                 // Weights are cut by the same rows as y and pred. Both branches
                                 // are wrapped in py::object because the conditional needs one
                                 // common type.
                                 py::object sw = w.is_none() ? py::object(py::none()) : py::object(w[rows]);
                                 return py::float_(scorer(py::arg("y") = y[rows], py::arg("prediction") = pred[rows],
                                                          py::arg("sample_weight") = sw)).cast<double>();
                             };
                             // The sign turns losses round so that a positive result means a
                             // better fit on training rows. MSE of 1.0 in training and 4.0 in
                             // testing with sign -1 gives 3.0; AUC of 0.9 and 0.8 with sign 1
                             // gives 0.1.
                             return py::float_(sign * (score(tr) - score(te)));
                         },
                         "Gap between the segment's training and testing scores.");
}

// The records speak of the testing split: its row positions, its name.
void to_test_rows(py::object records, long long n_train, py::object test_name) {
    py::module_ np = tk::np();
    for (auto rec : records) {
        py::object ids = np.attr("asarray")(rec["Sample_ID"], py::arg("dtype") = "int64");
        // Training rows are dropped and the rest shifted back to positions in the testing split:
        // with n_train = 100, [3, 40, 100, 120] becomes [0, 20]. The records are changed in place,
        // and their other entries, such as the row count over both splits, stay as they are.
        py::object te = ids[ids.attr("__ge__")(n_train)];
        rec["Sample_ID"] = te.attr("__sub__")(n_train);
        rec["Sample_Dataset"] = test_name;
    }
}

// Bins come from the training split alone, then both splits are stacked into one table so that a
// single _run call per feature set cuts them alike. The score function separates the two again by
// row position.
py::object run(tk::Run& r) {
    py::object names = r.ds.attr("feature_names");
    tk::SlicingPlan plan = tk::slicing_plan(r["features"], names);
    py::object metric = r.metric_or("metric", "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");
    std::string metric_text = tk::text(metric);
    py::tuple funcs = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(r.model, metric));
    // Reduced to exactly 1 or -1, because it multiplies the gap and must not scale it.
    int sign = truthy(funcs[0].attr("__gt__")(0)) ? 1 : -1;
    tk::XYW tr = r.split("train_dataset"), te = r.split("test_dataset");
    bool labels = tk::is_classification(r.task()) && !scores_probability(metric_text);
    auto prediction = [&](py::object X) { return labels ? lorimet::model_output::predict(r.model, X) : r.predict(X); };
    // Kept for two uses: the residuals behind the bins, and the training part of s.pred when the
    // metric does not score labels, which saves a second prediction of the training split.
    py::object task_tr = r.predict(tr.X);
    py::object bins = r.slicing_bins(tr, tk::residuals(tr.y, task_tr));
    Stacked s;
    // Has to be set before the weights are stacked and before gap_score_func copies it; it is both
    // the length of the unit weights and the border between the splits.
    s.n_train = static_cast<long long>(py::len(tr.y));
    s.X = stack(tr.X, te.X);
    py::module_ np = tk::np();
    // Flattening turns a target of shape (n, 1) into (n), so that the scorer gets y and
    // predictions of the same shape.
    s.y = stack(np.attr("ravel")(np.attr("asarray")(tr.y)), np.attr("ravel")(np.attr("asarray")(te.y)));
    s.pred = stack(np.attr("ravel")(np.attr("asarray")(labels ? prediction(tr.X) : task_tr)),
                   np.attr("ravel")(np.attr("asarray")(prediction(te.X))));
    // None is kept only when both splits lack weights. If one has them, the other gets ones, so
    // the scorer sees weights on both sides of the gap.
    s.w = (tr.w.is_none() && te.w.is_none()) ? py::object(py::none())
                                              : stack(weights_or_ones(tr.w, s.n_train), weights_or_ones(te.w, static_cast<long long>(py::len(te.y))));
    // Called only once s is complete, since the function copies the handles it finds there at this
    // moment.
    py::object score_func = gap_score_func(s, funcs[1], sign);
    py::str key(metric_text + " Gap");
    auto run_one = [&](py::object feats) {
        // score_sign is fixed at -1 because the score function has already applied the metric's
        // direction; passing the metric's own sign would turn losses and scores apart again. y and
        // the predictions are not passed, as the score function carries them.
        py::tuple one = py::tuple(r.self.attr("_run")(py::arg("X") = s.X, py::arg("dataset") = r["test_dataset"], py::arg("features") = feats,
                                                      py::arg("bins_dict") = bins, py::arg("metric") = key,
                                                      py::arg("threshold") = r["threshold"], py::arg("score_sign") = -1,
                                                      py::arg("score_func") = score_func));
        // Done before returning, so slicing_result receives records whose positions refer to the
        // testing split instead of the stacked table.
        to_test_rows(one[0], s.n_train, r["test_dataset"]);
        return one;
    };
    // The flag is false because a larger gap is worse for every metric, in line with the
    // score_sign of -1 above.
    return tk::slicing_result(r, plan, key, false, run_one);
}

}  // namespace

PYBIND11_MODULE(slicing_overfit, m) {
    tk::ModelTest t(m, {.module_doc = "Weak segments of the train-test performance gap.", .cls = "SlicingOverfit",
                        .doc = "Segments where the model overfits most: the largest gap between its training and testing performance.",
                        .key = "diagnose_slicing_overfit", .name = "Slicing Overfit Test", .slicing = true});
    // Both split names are typed parameters here, and run reads them under these same names
    // through r.split and r[...]; renaming one means changing both places and RUN_DOC.
    t.run_as("diagnose_slicing_overfit", {{"train_dataset", T::Str}, {"test_dataset", T::Str}, {"metric", T::Str}, {"method", T::Str},
             {"n_estimators", T::Int}},
             run, RUN_DOC);
    t.finish();
}
