// FairnessTest: the fairness metric of each protected/reference group of a group configuration, and
// the Kolmogorov-Smirnov distance between the two sides' prediction distributions (weighted by the
// membership weights, one native pass per group over the predictions sorted once).
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

// The text is assembled once, when the module is loaded, and is handed to run_as at the bottom
// together with run. The names between the braces of the value section are keys that run writes
// into each group's record, so a renamed key has to be changed in both places.
const std::string RUN_DOC = tk::run_doc(
    "Evaluate the fairness metric between protected and reference groups.",
    {tk::doc::GROUP_CONFIG,
     tk::doc::FAVORABLE_LABEL,
     tk::doc::DATASET,
     "metric : {\"AIR\", \"SMD\", \"PR\", \"RR\"}, default=None\n"
     "    The fairness metric; larger means less unfairness. None means \"SMD\" (standardized mean difference of the\n"
     "    predictions, in percent) for regression and \"AIR\" (adverse impact ratio of the predicted probability) for\n"
     "    classification. \"PR\" (precision ratio) and \"RR\" (recall ratio) score the predicted labels.\n",
     "threshold : float, default=None\n"
     "    The fairness threshold: a group whose metric is below it is flagged, and the chart draws it.\n"},
    "    value: group name -> {metric: value, \"distance\": KS distance of the predictions, \"protected_size\",\n"
    "    \"reference_size\", \"Weakness\"}; table: one row (the metric), one column per group.\n");

// The rows whose value is a number, in ascending order of value (stable): sorted once per run, shared
// by every group.
std::vector<size_t> value_order(const double* x, size_t n) {
    std::vector<size_t> order;
    order.reserve(n);
    // NaN predictions are left out because they compare false with everything, which breaks the
    // ordering stable_sort relies on. For x = {0.3, NaN, 0.1, 0.3} the result is 2, 0, 3.
    for (size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
    return order;
}

// Kolmogorov-Smirnov distance of two weighted samples of the same values, walked in `order`.
double weighted_ks(const double* x, const double* wp, const double* wr, const std::vector<size_t>& order) {
    double sp = 0, sr = 0;
    // The totals run over the same rows as the walk below, so a row with a NaN prediction adds
    // weight to neither side and both cumulative shares end at 1.
    for (size_t i : order) {
        sp += wp[i];
        sr += wr[i];
    }
    // The negated form also catches a NaN total. A side without positive weight has no
    // distribution, so the distance is NaN instead of a division by zero.
    if (!(sp > 0) || !(sr > 0)) return std::numeric_limits<double>::quiet_NaN();
    double cp = 0, cr = 0, best = 0;
    for (size_t k = 0; k < order.size();) {
        double v = x[order[k]];
        // Rows with equal predictions are consumed together before the shares are compared, since
        // a distribution function jumps once per value. With x = {1, 1, 2}, wp = {1, 0, 1} and wr
        // = {0, 1, 1}, both shares are 0.5 after the tie and the distance is 0; comparing inside
        // the tie would report 0.5.
        while (k < order.size() && x[order[k]] == v) {
            cp += wp[order[k]];
            cr += wr[order[k]];
            ++k;
        }
        best = std::max(best, std::abs(cp / sp - cr / sr));
    }
    return best;
}

// The fairness metric, the prediction distance and the group sizes of every group, and a bar chart.
py::object run(tk::Run& r) {
    py::object metric = r.metric_or("metric", "FAIRNESS_METRIC_REGRESSION", "FAIRNESS_METRIC_CLASSIFICATION");
    tk::XYW d = r.split();
    py::dict groups = r.groups();
    py::object score_pred = r.predict(d.X);
    // The label metrics need a second call to the model for its predicted labels. The distance
    // further down still uses score_pred, whichever metric is chosen.
    bool labels = py_eq(metric, py::str("PR")) || py_eq(metric, py::str("RR"));
    py::object fair_pred = labels ? lorimet::model_output::predict(r.model, d.X) : score_pred;
    py::object y = tk::np().attr("ravel")(d.y);
    // Every group's metric from one pass over the rows, and the predictions sorted once for the distances.
    py::list metrics;
    metrics.append(metric);
    py::dict values = late("lorimet.factsheet.utils.fairness_measures", "_group_metrics")(
        metrics, y, fair_pred, groups, r["favorable_label"]);
    tk::DArr x = tk::doubles(score_pred);
    const size_t n = static_cast<size_t>(x.size());
    std::vector<size_t> order;
    {
        py::gil_scoped_release nogil;
        // Only the raw buffer of x is read here, so other Python threads can run during the sort.
        order = value_order(x.data(), n);
    }
    py::dict value;
    py::dict row;
    py::object thr = r["threshold"];
    for (auto item : py::list(groups.attr("items")())) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object wp = kv[1]["protected"], wr = kv[1]["reference"];
        py::object v = values[kv[0]][metric];
        tk::DArr a = tk::doubles(wp), b = tk::doubles(wr);
        // The indexes in order go up to n - 1 and weighted_ks reads a and b through raw pointers,
        // so a shorter weight array would be read past its end.
        if (static_cast<size_t>(a.size()) != n || static_cast<size_t>(b.size()) != n)
            raise(PyExc_ValueError, "prediction, protected and reference must have the same length.");
        double ks;
        {
            py::gil_scoped_release nogil;
            ks = weighted_ks(x.data(), a.data(), b.data(), order);
        }
        py::dict rec;
        rec[metric] = v;
        rec["distance"] = py::float_(ks);
        // The sizes are sums of membership weights, so two rows of weight 0.5 count as 1. They
        // also include rows whose prediction is NaN, which the distance skips.
        rec["protected_size"] = tk::np().attr("sum")(wp);
        rec["reference_size"] = tk::np().attr("sum")(wr);
        // The comparison is strict: a metric equal to the threshold is not flagged. Without a
        // threshold every group gets "No".
        bool weak = !thr.is_none() && truthy(v.attr("__lt__")(thr));
        rec["Weakness"] = weak ? "Yes" : "No";
        value[kv[0]] = rec;
        // The table has a single index label, the metric, so each group's column must be a list of
        // length one.
        py::list cell;
        cell.append(v);
        row[kv[0]] = cell;
    }
    py::list idx;
    idx.append(metric);
    py::object table = tk::pd().attr("DataFrame")(row, py::arg("index") = idx);
    py::module_ np = tk::np();
    py::list names(value.attr("keys")());
    py::list vals;
    // Reading the values back through the keys of the same dict keeps each bar next to its own
    // group name.
    for (auto n : names) vals.append(value[n][metric]);
    py::object fig = tk::sk().attr("bar_chart")(py::arg("x") = np.attr("array")(names, py::arg("dtype") = "object").attr("astype")(builtin("str")),
                                                py::arg("y") = np.attr("array")(vals, py::arg("dtype") = "float64"),
                                                py::arg("orient") = "vertical");
    fig.attr("set_yaxis")(py::arg("axis_name") = metric);
    fig.attr("set_title")("Fairness Test");
    if (!thr.is_none()) fig.attr("add_hline")(thr, py::arg("line_type") = "dashed", py::arg("color") = "red");
    return r.result(value, table, tk::rendered(fig));
}

}  // namespace

PYBIND11_MODULE(fairness, m) {
    tk::ModelTest t(m, {.module_doc = "Fairness of one model between protected and reference groups.", .cls = "FairnessTest",
                        .doc = "Fairness metric and prediction distance per fairness group.", .key = "diagnose_fairness"});
    t.fairness_defaults();
    ClassBuilder& cb = t.builder();
    // This entry takes plain arrays and sorts them on each call, whereas run sorts once and reuses
    // the order for its groups.
    cb.staticmethod("_weighted_ks", {arg("prediction"), arg("protected"), arg("reference")}, [](const Args& a) -> py::object {
        tk::DArr x = tk::doubles(a["prediction"]), wp = tk::doubles(a["protected"]), wr = tk::doubles(a["reference"]);
        if (wp.size() != x.size() || wr.size() != x.size())
            raise(PyExc_ValueError, "prediction, protected and reference must have the same length.");
        double d;
        {       py::gil_scoped_release nogil;
            d = weighted_ks(x.data(), wp.data(), wr.data(), value_order(x.data(), static_cast<size_t>(x.size())));
        }
        return py::float_(d);
    }, "Kolmogorov-Smirnov distance between the protected and the reference side's weighted prediction distributions.");

    t.run_as("diagnose_fairness", {{"favorable_label", T::Int}, {"dataset", T::Str}, {"metric", T::Str}},
             run, RUN_DOC);
    t.finish();
}
