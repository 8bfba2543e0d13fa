// CompareSlicingParity: several models' per-segment fairness along one slicing feature, on bins
// computed once for all of them.
#include "lorimet/py.hpp"
#include "lorimet/category_names.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Evaluate a model's slicing parity metric across different protected - reference groups.",
    {"group_config : dict\n"
     "    The protected and reference groups, by group name. Three forms, for example:\n"
     "\n"
     "    - a numerical feature: {\"feature\": \"Age\", \"protected\": {\"lower\": 60, \"lower_inclusive\": True},\n"
     "      \"reference\": {\"upper\": 60, \"upper_inclusive\": False}}\n"
     "    - a categorical feature: {\"feature\": \"Gender\", \"protected\": \"Female\", \"reference\": \"Male\"}\n"
     "    - with \"by_weights\" True, \"protected\" and \"reference\" name columns that hold each sample's probability\n"
     "      of belonging to the group: {\"by_weights\": True, \"protected\": \"ProbFemale\", \"reference\": \"ProbMale\"}\n",
     "features : str\n"
     "    The feature used for slicing.\n",
     "favorable_label : {0, 1}, default=1\n"
     "    For binary classification the preferred class label; for regression 1 when larger predictions are\n"
     "    preferred and 0 when smaller ones are.\n",
     tk::doc::DATASET,
     "metric : {\"AIR\", \"SMD\", \"PR\", \"RR\"}, default=None\n"
     "    The fairness metric; larger means less unfairness. None means the standardized mean difference (SMD, in\n"
     "    percent) of the predictions between the protected and the reference group for regression (multiplied by -1\n"
     "    when favorable_label is 0, so that larger stays better), and the adverse impact ratio (AIR) of the\n"
     "    predicted probability for classification; PR (precision ratio) and RR (recall ratio) are the other\n"
     "    classification metrics.\n",
     tk::doc::BINNING_METHOD,
     "bins : int or dict, default=10\n"
     "    The number of bins of numerical features (for \"quantile\" the maximum number, since tied split points\n"
     "    merge; for \"auto-xgb1\" the \"max_bin\" of the boosted-tree prebinning), or, only with \"precompute\", a\n"
     "    dictionary of monotonically increasing bin edges per slicing feature, rightmost edge included (not for\n"
     "    categorical features).\n",
     "n_estimators : int, default=1000\n"
     "    The number of boosted-tree estimators used with \"auto-xgb1\".\n",
     "threshold : float, default=None\n"
     "    The fairness threshold shown in the figure.\n"},
    "    The slicing parity comparison result.\n");

// The ticks of a categorical feature's segments: its categories by name (the records keep their codes).
py::object category_ticks(tk::Run& r, py::object X, py::object col, py::object segments) {
    // Every segment starts as its string form, and that text is what stays for segments that are
    // not numbers or when no names can be found.
    py::object ticks = segments.attr("astype")(builtin("str"));
    py::list segs = segments.attr("tolist")(), codes;
    // coded remembers where each numeric segment sits, because codes is packed: segments ["x",
    // 2.0] give codes [2.0] and coded {1}.
    std::vector<size_t> coded;
    for (size_t k = 0; k < py::len(segs); ++k)
        if (PyFloat_Check(py::object(segs[k]).ptr()) || PyLong_Check(py::object(segs[k]).ptr())) {
            codes.append(segs[k]);
            coded.push_back(k);
        }
    // With no numeric segment there is nothing to translate, so the plain strings are returned and
    // code_labels is not called.
    if (coded.empty()) return ticks;
    py::object labels = lorimet::interp::code_labels(r.ds, r["dataset"], X, col, r["features"], codes);
    // None here means no names are available for the codes, and the ticks fall back to the codes
    // as text.
    if (labels.is_none()) return ticks;
    py::list shown = ticks.attr("tolist")();
    // The i-th label answers the i-th code, so it has to go back to position coded[i] and not to
    // position i. For ["x", 2.0] label 0 replaces entry 1 and "x" keeps its place.
    for (size_t i = 0; i < coded.size(); ++i) shown[coded[i]] = py::list(labels)[i];
    return tk::np().attr("array")(shown, py::arg("dtype") = "str");
}

// Every model's segments on one set of bins, one chart per group with every model.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    py::object models = r.model;
    py::object names = r.ds.attr("feature_names");
    // This position has two later uses: it picks the feature's entry in feature_types, and it is
    // the column handed to category_ticks.
    py::object fpos = names.attr("index")(r["features"]);
    py::list model_names = tk::models_to_compare(models);
    // The first model is the one whose residuals feed the binning, so the list must not be empty,
    // and the order of the models can matter to a binning method that uses residuals.
    py::object first = py::list(models)[0];
    tk::XYW d = r.split();
    py::object res = tk::residuals(d.y, tk::task_prediction(r.ds, first, d.X));
    // These bins go unchanged into each model's run below. Binning per model instead could give
    // the models different segments, and their scores would no longer line up on one axis.
    py::object bins = r.slicing_bins(d, res);
    // The single-model test files each score under the metric it used: with none given, the
    // task's default.
    py::object metric = r["metric"];
    py::object Test = late("lorimet.factsheet.diagnose.slicing_parity", "SlicingParity");
    // Only the local metric is filled in, to look up the score in each record and to name it in
    // the charts. The runs below still receive the caller's own value, so a None is resolved there
    // by the test itself.
    if (metric.is_none()) {
        py::object task = r.task();
        if (tk::is_regression(task)) metric = Test.attr("FAIRNESS_METRIC_REGRESSION");
        else if (tk::is_classification(task)) metric = Test.attr("FAIRNESS_METRIC_CLASSIFICATION");
    }
    py::dict value, tables;
    py::dict scores, labels;
    // Parsed first, so a faulty configuration is refused before any model is scored.
    py::list gnames(r.groups().attr("keys")());
    for (auto g : gnames) {
        scores[g] = py::dict();
        labels[g] = py::dict();
    }
    // Each pass of the loops overwrites both arrays, and the charts of all groups use the last
    // ones. That relies on segments and sizes agreeing between the runs, which share the dataset,
    // the feature and the bins.
    py::object sizes, segments;
    for (auto mdl : models) {
        py::object name = mdl.attr("name");
        // "precompute" makes the single-model test take the edges as given. The feature is wrapped
        // in a tuple of one, so each run slices along this feature alone.
        py::object one = Test(py::arg("dataset") = r.ds, py::arg("model") = mdl)
                           .attr("run")(py::arg("features") = py::make_tuple(r["features"]), py::arg("dataset") = r["dataset"],
                                        py::arg("method") = "precompute", py::arg("bins") = bins,
                                        py::arg("group_config") = r["group_config"], py::arg("favorable_label") = r["favorable_label"],
                                        py::arg("metric") = r["metric"], py::arg("threshold") = r["threshold"]);
        // The model's name is the key in value, tables, scores and labels, so it has to be unique
        // among the compared models.
        value[name] = one.attr("value");
        tables[name] = one.attr("table");
        for (auto g : gnames) {
            py::list sc, sz, sg, lb;
            // One record is one segment. The name is appended once per record so that labels has
            // the length of scores: three segments of model "A" give ["A", "A", "A"].
            for (auto rec : one.attr("value")[g]) {
                sc.append(rec[metric]);
                sz.append(rec["Size"]);
                sg.append(rec["Segment"]);
                lb.append(name);
            }
            // The float64 type turns a score of None into NaN, so a segment without a score still
            // keeps its place in the array.
            scores[g][name] = np.attr("array")(sc, py::arg("dtype") = "float64");
            labels[g][name] = np.attr("array")(lb);
            sizes = np.attr("array")(sz);
            // The object type keeps numeric codes as numbers beside any strings. Without it numpy
            // would turn a mixed list into text, and category_ticks would no longer recognise the
            // codes.
            segments = np.attr("array")(sg, py::arg("dtype") = "object");
        }
    }
    py::dict options;
    py::object ftype = r.ds.attr("feature_types")[fpos];
    for (auto g : gnames) {
        // The group name is wrapped in a tuple so that the % operator treats it as one argument,
        // even if it is a tuple itself. Group "Gender" adds " (Gender)" to the test's name.
        py::object title = r.self.attr("name").attr("__add__")(py::str(" (%s)").attr("__mod__")(py::make_tuple(g)));
        py::dict kw;
        kw["scores"] = scores[g];
        kw["counts"] = sizes;
        kw["labels"] = labels[g];
        kw["threshold"] = r["threshold"];
        kw["feature_name"] = r["features"];
        kw["name"] = title;
        kw["metric"] = metric;
        // Only the ticks and the chart method depend on the feature type: category codes are
        // translated to names first, while numerical segments are passed on as they are.
        if (py_eq(ftype, tk::constant("CATEGORICAL"))) {
            kw["ticks"] = category_ticks(r, d.X, fpos, segments);
            options[g] = r.self.attr("_visualize_1D_categorical_multi")(**kw);
        } else if (py_eq(ftype, tk::constant("NUMERICAL"))) {
            kw["ticks"] = segments;
            options[g] = r.self.attr("_visualize_1D_numerical_multi")(**kw);
        } else {
            raise(PyExc_ValueError, "Feature " + py::repr(r["features"]).cast<std::string>() + " is neither numerical nor categorical.");
        }
    }
    // value and tables are keyed by model name, but options is keyed by group name, since each
    // chart holds all the models.
    return r.result_as(r.ds.attr("name"), model_names, value, tables, options);
}

}  // namespace

PYBIND11_MODULE(slicing_parity, m) {
    tk::ModelTest t(m, {.module_doc = "Per-segment fairness of several models side by side.", .cls = "CompareSlicingParity",
                        .doc = "Compare the per-segment fairness of several models.", .key = "compare_slicing_parity",
                        .name = "Slicing Parity Comparison", .slicing = true});
    t.run_as("compare_slicing_parity", {{"features", T::Str}, {"favorable_label", T::Int}, {"dataset", T::Str},
             {"metric", T::Str}, {"method", T::Str}, {"n_estimators", T::Int}},
             run, RUN_DOC);
    t.finish();
}
