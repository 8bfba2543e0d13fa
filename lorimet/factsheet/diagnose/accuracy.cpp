// AccuracyTable: the model's scores per metric on a training and a testing split, and their gap.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Evaluate predictive performance on the train and test data.",
    {tk::doc::TRAIN_DATASET,
     tk::doc::TEST_DATASET,
     "metric : str or list / tuple of str, default=None\n"
     "    The performance metric(s). If None, we calculate the MSE, MAE, and R2 for regression; ACC, AUC, F1,\n"
     "    LogLoss, and Brier for classification.\n"},
    "    value: metric name -> {train split: score, test split: score, \"GAP\": test - train};\n"
    "    table: one column per metric, rows for the two splits and \"GAP\"; options: one bar chart of the scores.\n");

// Tells which of the two cached predictions a metric shares: slot 1 for these three names, slot 0
// for any other name, including the empty one that run uses for a metric that is not a string.
bool proba_metric(const std::string& m) { return m == "AUC" || m == "LogLoss" || m == "Brier"; }

// The scores per metric on both splits, their gap, and one bar chart of all scores.
py::object run(tk::Run& r) {
    py::object metric = r["metric"];
    lorimet::checks::require_performance_metric(r.ds, metric, "metric");
    py::list metrics;
    if (metric.is_none()) {
        py::object task = r.task();
        if (tk::is_regression(task))
            for (const char* n : {"MSE", "MAE", "R2"}) metrics.append(n);
        else if (tk::is_classification(task))
            for (const char* n : {"ACC", "AUC", "F1", "LogLoss", "Brier"}) metrics.append(n);
        else
            raise(PyExc_ValueError, "Task type " + py::repr(task).cast<std::string>() + " has no default metrics.");
    } else if (PyUnicode_Check(metric.ptr())) {
        // A single name is wrapped whole; iterating over the string would split it into
        // characters.
        metrics.append(metric);
    } else if (PyList_Check(metric.ptr()) || PyTuple_Check(metric.ptr())) {
        // Repeats are dropped and the first place is kept, so ["ACC", "AUC", "ACC"] becomes
        // ["ACC", "AUC"]. value holds one entry per metric anyway, but a repeat would add further
        // bars to the chart.
        for (auto x : metric)
            if (!contains(metrics, x)) metrics.append(x);
    } else {
        raise(PyExc_TypeError, "metric must be a str, a list or tuple of str, or None, got " + tp_name(metric) + ".");
    }
    py::object lookup = late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs");
    // Index 0 is the training split and 1 the testing split in splits, data, cache and s alike;
    // the sign of the gap depends on that order.
    py::object splits[2] = {r["train_dataset"], r["test_dataset"]};
    tk::XYW data[2] = {r.split("train_dataset"), r.split("test_dataset")};
    // One prediction per split and kind (labels or probabilities), whatever the number of metrics.
    py::object cache[2][2];
    py::dict value;
    for (auto mt : metrics) {
        // Of the looked-up tuple, f[1] is the scorer and f[2] the function that produces the
        // prediction the scorer expects.
        py::tuple f = py::tuple(lookup(r.model, mt));
        std::string name = PyUnicode_Check(mt.ptr()) ? tk::text(mt) : std::string();
        int kind = proba_metric(name) ? 1 : 0;
        py::dict row;
        double s[2];
        for (int k = 0; k < 2; ++k) {
            // The model's labels or values are taken checked: text would score as a quiet NaN.
            if (!cache[k][kind])
                cache[k][kind] = !kind && py_eq(f[2], r.model.attr("predict")) ? lorimet::model_output::predict(r.model, data[k].X)
                                                                               : py::object(f[2](data[k].X));
            // The scorer gets the cached prediction, so ACC and F1 share one call of the model per
            // split, as do AUC, LogLoss and Brier.
            py::object sc = f[1](py::arg("y") = data[k].y, py::arg("prediction") = cache[k][kind], py::arg("sample_weight") = data[k].w);
            s[k] = py::float_(sc).cast<double>();
            row[splits[k]] = py::float_(s[k]);
        }
        // The gap is test minus train: 0.92 on train and 0.88 on test give -0.04. For a loss such
        // as MSE the reading turns round, and a positive gap means the test split did worse.
        row["GAP"] = py::float_(s[1] - s[0]);
        value[mt] = row;
    }
    // A dict of dicts makes the metrics the columns and the split names plus "GAP" the rows.
    py::object table = tk::pd().attr("DataFrame")(value);
    py::module_ np = tk::np();
    py::list xs, ys, ls;
    // The three lists run in parallel, one entry per bar, with all training bars first. Two
    // metrics give four entries; the gap is left out of the chart.
    for (int k = 0; k < 2; ++k)
        for (auto mt : metrics) {
            xs.append(mt);
            ys.append(value[mt][splits[k]]);
            ls.append(splits[k]);
        }
    py::object fig = tk::sk().attr("bar_chart")(py::arg("x") = np.attr("array")(xs), py::arg("y") = np.attr("array")(ys),
                                                py::arg("label") = np.attr("array")(ls), py::arg("orient") = "vertical");
    fig.attr("set_yaxis")(py::arg("axis_name") = "Score");
    fig.attr("set_title")("Accuracy Table");
    fig.attr("set_legend")();
    return r.result(value, table, tk::rendered(fig));
}

}  // namespace

PYBIND11_MODULE(accuracy, m) {
    tk::ModelTest t(m, {.module_doc = "Predictive performance of one model on two splits.", .cls = "AccuracyTable",
                        .doc = "Scores of a model per metric on a training and a testing split.", .key = "diagnose_accuracy_table"});
    // metric has no type in this list because run itself accepts a string, a list, a tuple or None
    // and raises TypeError for the rest.
    t.run_as("diagnose_accuracy_table", {{"train_dataset", T::Str}, {"test_dataset", T::Str}},
             run, RUN_DOC);
    t.finish();
}
