// FairBinning: replace one feature at a time by the means of its bins and report every group's
// fairness and one performance score against the unbinned baseline. Bin codes and bin means are
// computed natively in one pass over the column; every row lies in exactly one bin, so the binned
// copy is predicted in one call per prediction kind.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"
#include "lorimet/kernels/digitize.hpp"

#include <cmath>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Mitigate a model's unfairness by feature value binning.",
    {"group_config : dict\n"
     "    The protected and reference groups, by group name. Three forms:\n"
     "\n"
     "    - a numerical feature, with \"protected\" and \"reference\" bounds given by \"lower\", \"upper\",\n"
     "      \"lower_inclusive\" and \"upper_inclusive\";\n"
     "    - a categorical feature, with the protected and the reference category;\n"
     "    - \"by_weights\": True, with \"protected\" and \"reference\" naming the columns of the protected and\n"
     "      reference group probabilities.\n"
     "\n"
     "    Example::\n"
     "\n"
     "        {\"Age\": {\"feature\": \"Age\", \"protected\": {\"lower\": 60, \"lower_inclusive\": True},\n"
     "                 \"reference\": {\"upper\": 60, \"upper_inclusive\": False}},\n"
     "         \"Gender\": {\"feature\": \"Gender\", \"protected\": \"Female\", \"reference\": \"Male\"},\n"
     "         \"Race\": {\"by_weights\": True, \"protected\": \"ProbBlack\", \"reference\": \"ProbWhite\"}}\n",
     "favorable_label : int, default=1\n"
     "    The preferred class of a binary classifier; for regression 1 prefers larger and 0 smaller predictions.\n",
     tk::doc::DATASET,
     "metric : str, default=None\n"
     "    The fairness metric; larger means fairer. None means the adverse impact ratio (\"AIR\") of the predicted\n"
     "    probability for classification, and the standardized mean difference (\"SMD\") for regression; \"PR\"\n"
     "    and \"RR\" are the other classification metrics.\n",
     "performance_metric : str, default=None\n"
     "    Regression: \"MSE\", \"MAE\", \"R2\"; classification: \"AUC\", \"ACC\", \"F1\", \"LogLoss\", \"Brier\".\n"
     "    None means \"MSE\" for regression and \"AUC\" for classification.\n",
     "binning_features : str or list or tuple, default=None\n"
     "    The features binned, one at a time. None bins all features.\n",
     "binning_method : {\"uniform\", \"quantile\", \"auto-xgb1\", \"precompute\"}, default=\"uniform\"\n"
     "    The binning method of numerical features.\n",
     "bins : int or dict, default=10\n"
     "    The number of bins: for \"quantile\" the maximum number of bins (tied quantile points merge), for\n"
     "    \"auto-xgb1\" the \"max_bin\" argument of XGBoost (the maximum number of pre-bins). With \"precompute\"\n"
     "    only, a dictionary of ascending bin edges per feature including the rightmost edge (not applicable to\n"
     "    categorical features).\n"},
    "    UnFairness mitigation result.\n");

// Column j of X replaced by the plain mean of its bin, bins cut by the inner edges (a value on an
// inner edge joins the bin above it; values beyond the outer edges join the first or last bin).
void bin_column(py::object binned, py::ssize_t j, const std::vector<double>& edges) {
    // Fewer than two edges bound no bin, so the column keeps its values. The check also keeps the
    // iterator range on the next line valid.
    if (edges.size() < 2) return;
    // Dropping the outer edges leaves the cuts between bins. Edges {0, 10, 20, 30} give inner {10,
    // 20}: 10 gets code 1, -5 gets code 0 and 45 gets code 2. With just two edges inner is empty
    // and all rows share one bin.
    const lorimet::kernels::Bins inner(std::vector<double>(edges.begin() + 1, edges.end() - 1));
    py::module_ np = tk::np();
    py::object colv = binned[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
    tk::DArr col = tk::DArr::ensure(np.attr("asarray")(colv, py::arg("dtype") = "float64"));
    const py::ssize_t n = col.size();
    // out is a private copy that serves first as the input and then as the result, so the work
    // below touches no Python object while the GIL is released.
    std::vector<double> out(col.data(), col.data() + n);
    {   py::gil_scoped_release nogil;
        // k edges make k - 1 bins with codes 0 to nb - 1. The loops index sum and cnt by code
        // without a check, so nb has to stay one more than the number of inner edges.
        const size_t nb = edges.size() - 1;
        std::vector<int64_t> code(static_cast<size_t>(n));
        std::vector<double> sum(nb, 0.0);
        std::vector<size_t> cnt(nb, 0);
        // numpy's digitize: NaN sorts above every edge, so it joins (and spoils) the last bin's mean
        lorimet::kernels::digitize(out.data(), n, inner, lorimet::kernels::NanBin::Numpy, code.data());
        // This pass must finish before the next one starts, because the next one overwrites the
        // values being summed here.
        for (py::ssize_t i = 0; i < n; ++i) {
            const size_t c = static_cast<size_t>(code[i]);
            sum[c] += out[i];
            ++cnt[c];
        }
        // Edges {0, 10, 20} and column {2, 4, 15} give codes 0, 0, 1, sums 6 and 15, counts 2 and
        // 1, and so the result {3, 3, 15}. An empty bin causes no division by zero, since only
        // codes that occur in the column are looked up.
        for (py::ssize_t i = 0; i < n; ++i) {
            size_t c = static_cast<size_t>(code[i]);
            out[i] = sum[c] / static_cast<double>(cnt[c]);
        }
    }
    // The means are written into the caller's array in place, which is why run passes a copy of
    // the data. The write needs the GIL and so stands outside the block that released it.
    binned[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)] = py::array_t<double>(n, out.data());
}

// Fairness and performance without binning and with each feature binned, and a chart per group.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    py::object bf = r["binning_features"];
    py::list features;
    if (bf.is_none()) features = py::list(r.ds.attr("feature_names"));
    else if (PyUnicode_Check(bf.ptr())) features.append(bf);
    else features = py::list(snapshot(bf));  // owned: the loop below calls out (hashing, the model)
    py::object metric = r.metric_or("metric", "FAIRNESS_METRIC_REGRESSION", "FAIRNESS_METRIC_CLASSIFICATION");
    // perf is also the key of each performance record and the row label of the performance table.
    py::object perf = r.metric_or("performance_metric", "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");
    tk::XYW d = r.split();
    // Group membership is drawn from data fetched before any binning. Binning the very feature
    // that defines a group, such as Age, therefore changes the model's input but not who belongs
    // to the group.
    py::object prot = r.protected_data();
    py::tuple funcs = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(r.model, perf));
    // The performance score uses the prediction function that belongs to its metric, which may
    // differ from the r.predict output used for fairness. That is why each variant of the data is
    // predicted twice.
    py::object scorer = funcs[1], predict_func = funcs[2];
    py::dict groups = r.groups(prot);
    // entry computes the score inside its loop over the groups, so with no group it would have no
    // score to store.
    if (py::len(groups) == 0) raise(PyExc_ValueError, "group_config holds no group.");
    py::object base_pred = r.predict(d.X);
    py::object res = tk::residuals(d.y, base_pred);
    // The result is read by feature name in the loop below, and one set of edges, made from the
    // unbinned data and the baseline residuals, serves the whole run.
    py::object edges = r.slicing_bins(d, res, "binning_method", false);
    py::object calc = late("lorimet.factsheet.utils.fairness_measures", "calculate_metric");
    py::object copy = late("copy", "deepcopy");
    py::object names = r.ds.attr("feature_names");

    // Builds one record from two predictions of the same rows: fair_pred goes to the fairness
    // metric of each group, perf_pred to the scorer. The scorer takes no group, so the passes hand
    // it the same arguments and the last result is kept.
    auto entry = [&](py::object fair_pred, py::object perf_pred) {
        py::dict fm;
        py::object score;
        for (auto g : groups) {
            fm[g.first] = calc(py::arg("metric") = metric, py::arg("y") = d.y, py::arg("prediction") = fair_pred,
                               py::arg("protected") = g.second["protected"], py::arg("reference") = g.second["reference"],
                               py::arg("favorable_label") = r["favorable_label"]);
            score = scorer(py::arg("y") = d.y, py::arg("prediction") = perf_pred, py::arg("sample_weight") = d.w);
        }
        py::dict pm, e;
        pm[perf] = score;
        e["Performance_metrics"] = pm;
        e["Fairness_metrics"] = fm;
        return e;
    };

    py::dict value;
    // The baseline goes through the same entry as the features, so its numbers are directly
    // comparable. It gets a copy of base_pred, which leaves the original array untouched.
    value["No Binning"] = entry(copy(base_pred), predict_func(d.X));
    for (auto f : features) {
        py::object e = edges[f];
        py::ssize_t j = names.attr("index")(f).cast<py::ssize_t>();
        // Each feature starts from a fresh deep copy of the data. Reusing one copy would leave the
        // earlier features binned too, and the record would no longer show the effect of a single
        // feature.
        py::object binned = copy(d.X);
        tk::DArr ev = tk::DArr::ensure(np.attr("asarray")(e, py::arg("dtype") = "float64").attr("ravel")());
        bin_column(binned, j, std::vector<double>(ev.data(), ev.data() + ev.size()));
        py::object fair_pred = r.predict(binned);
        value[f] = entry(fair_pred, predict_func(binned));
    }
    // The baseline is taken out before the tables and charts are built, because they loop over
    // everything in value and would otherwise show it as a feature.
    py::object baseline = value.attr("pop")("No Binning");

    py::dict fair_cols, perf_cols;
    for (auto item : value) {
        fair_cols[item.first] = item.second["Fairness_metrics"];
        // The score is wrapped in a list of one, since each column needs as many entries as the
        // index, which holds just the metric's name.
        py::list cell;
        cell.append(item.second["Performance_metrics"][perf]);
        perf_cols[item.first] = cell;
    }
    py::list pidx;
    pidx.append(perf);
    py::dict tables;
    tables["Fairness"] = tk::pd().attr("DataFrame")(fair_cols);
    tables["Performance"] = tk::pd().attr("DataFrame")(perf_cols, py::arg("index") = pidx);

    // The keys of value fix the order of the bars. The table columns follow the same order, so the
    // single table row, flattened below, lines up with the ticks. A feature listed twice appears
    // once, being one key.
    py::list ticks(value.attr("keys")());
    py::object ticks_arr = np.attr("array")(ticks, py::arg("dtype") = "object").attr("astype")(builtin("str"));
    py::object perf_vals = tables["Performance"].attr("values").attr("ravel")();
    py::object base_perf = baseline["Performance_metrics"][perf];
    py::dict options;
    py::object sk = tk::sk();
    for (auto g : groups) {
        py::list fv;
        // Fairness values are collected in tick order, so bar i in both panels belongs to the same
        // feature.
        for (auto t : ticks) fv.append(value[t]["Fairness_metrics"][g.first]);
        py::object pf = sk.attr("bar_chart")(ticks_arr, perf_vals, py::arg("orient") = "horizontal");
        pf.attr("set_xaxis")(py::arg("axis_name") = perf);
        pf.attr("xAxis")[py::int_(0)].attr("splitNumber") = 3;
        // The dashed line marks the score without binning, so the distance from a bar's end to it
        // is the change that binning the feature brought.
        pf.attr("add_vline")(base_perf, py::arg("line_type") = "dashed", py::arg("color") = "red");
        py::object ff = sk.attr("bar_chart")(ticks_arr, np.attr("array")(fv, py::arg("dtype") = "float64").attr("ravel")(),
                                              py::arg("orient") = "horizontal");
        ff.attr("set_xaxis")(py::arg("axis_name") = metric);
        ff.attr("xAxis")[py::int_(0)].attr("splitNumber") = 3;
        ff.attr("add_vline")(baseline["Fairness_metrics"][g.first], py::arg("line_type") = "dashed", py::arg("color") = "red");
        py::list figs;
        figs.append(pf);
        figs.append(ff);
        py::list grid;
        grid.append(10);
        grid.append(10);
        // Python evaluates this constant text into a nested list with one position entry per
        // figure, in the order in which figs holds them: performance first, then fairness.
        py::object pos = builtin("eval")("[[[1, 5], [0, 9]], [[6, 10], [0, 9]]]");
        py::object sub = sk.attr("SubPlots")(figs, py::arg("subplots_grid") = grid, py::arg("sharey") = "row",
                                             py::arg("subplots_position") = pos);
        sub.attr("set_title")(g.first);
        sub.attr("set_yaxis")(py::arg("axis_name") = "Binning Features", py::arg("nameLocation") = "end", py::arg("nameGap") = 5);
        options[g.first] = tk::rendered(sub);
    }
    // The baseline is in neither value nor tables; it reaches the result only as the dashed lines
    // in the charts.
    return r.result(value, tables, options);
}

}  // namespace

PYBIND11_MODULE(fair_binning, m) {
    tk::ModelTest t(m, {.module_doc = "Bias mitigation by binning one feature at a time.", .cls = "FairBinning",
                        .doc = "Fairness and performance after binning each feature to its bin means.", .key = "diagnose_fair_binning"});
    t.fairness_defaults();

    // group_config, binning_features and bins have no type here; binning_features, for one, may be
    // None, a single name or a sequence, which run tells apart itself.
    t.run_as("diagnose_fair_binning", {{"favorable_label", T::Int}, {"dataset", T::Str}, {"metric", T::Str},
             {"performance_metric", T::Str}, {"binning_method", T::Str}},
             run, RUN_DOC);
    t.finish();
}
