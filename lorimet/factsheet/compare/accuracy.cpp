// CompareAccuracyTable: the accuracy table of several models side by side, one grouped bar chart per
// metric (training and testing score of every model).
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Evaluate predictive performance.",
    {tk::doc::TRAIN_DATASET,
     tk::doc::TEST_DATASET,
     "metric : str or list / tuple of str, default=None\n"
     "    The performance metric(s). If None, we calculate the MSE, MAE, and R2 for regression; ACC, AUC, F1, LogLoss,\n"
     "    and Brier for classification.\n"},
    "    The accuracy comparison result.\n");

// Every model's accuracy table side by side, one chart per metric.
py::object run(tk::Run& r) {
    // Runs the single-model accuracy test once per model, then regroups the scores by metric for
    // the charts and joins the tables for the result.
    py::module_ np = tk::np();
    py::object models = r.model;
    py::list names = tk::models_to_compare(models);
    py::object tr = r["train_dataset"], te = r["test_dataset"];
    py::dict value, tables;
    // Holds the most recent model's result. After the loop its metric names decide which charts
    // are drawn, which works because every model is run with the same metric argument.
    py::object last;
    py::object Acc = late("lorimet.factsheet.diagnose.accuracy", "AccuracyTable");
    for (auto mdl : models) {
        py::object name = mdl.attr("name");
        last = Acc(py::arg("dataset") = r.ds, py::arg("model") = mdl)
                   .attr("run")(py::arg("train_dataset") = tr, py::arg("test_dataset") = te, py::arg("metric") = r["metric"]);
        // Results are keyed by model name, so names have to be distinct: a second model with the
        // same name would replace the first one's entry.
        value[name] = last.attr("value");
        tables[name] = last.attr("table");
    }
    py::dict options;
    // Dictionaries keep insertion order, so the ticks follow the model order, and so do the scores
    // gathered from value below.
    py::list ticks(value.attr("keys")());
    // Turns the nesting model, metric, split into one pair of lists per metric. For models A and
    // B, trs holds A's and B's training scores and tes their testing scores.
    for (auto mt : py::list(last.attr("value").attr("keys")())) {
        py::list trs, tes;
        for (auto item : value) {
            trs.append(item.second[mt][tr]);
            tes.append(item.second[mt][te]);
        }
        // Both dictionaries are keyed by split name. If the two splits are the same, the second
        // assignment replaces the first and one series remains.
        py::dict scores, labels;
        scores[tr] = np.attr("array")(trs);
        scores[te] = np.attr("array")(tes);
        py::list ltr, lte;
        // The series are the splits and the ticks are the models, so the split name is repeated
        // once per model: two models give "train", "train" for the training bars.
        for (size_t i = 0; i < py::len(trs); ++i) ltr.append(tr);
        for (size_t i = 0; i < py::len(tes); ++i) lte.append(te);
        labels[tr] = ltr;
        labels[te] = lte;
        options[mt] = r.self.attr("_visualize_metrics")(py::arg("scores") = scores, py::arg("ticks") = ticks,
                                                      py::arg("labels") = labels, py::arg("metric") = mt);
    }
    // Joined along the columns, with the model name as the outer column level above each table's
    // own columns.
    py::object table = tk::pd().attr("concat")(py::list(tables.attr("values")()), py::arg("axis") = 1,
                                               py::arg("keys") = py::list(tables.attr("keys")()));
    return r.result_as(r.ds.attr("name"), names, value, table, options);
}

}  // namespace

PYBIND11_MODULE(accuracy, m) {
    tk::ModelTest t(m, {.module_doc = "Predictive performance of several models side by side.", .cls = "CompareAccuracyTable",
                        .doc = "Compare the accuracy tables of several models.", .key = "compare_accuracy_table"});
    ClassBuilder& cb = t.builder();
    // Reached through r.self in run, so a Python subclass that defines its own version has that
    // one used.
    cb.staticmethod("_visualize_metrics", {arg("scores"), arg("ticks"), arg("labels"), arg("metric")}, [](const Args& a) -> py::object {
        py::object fig = tk::grouped_bars(a["scores"], a["ticks"], a["labels"]);
        fig.attr("set_yaxis")(py::arg("axis_name") = a["metric"]);
        fig.attr("set_xaxis")(py::arg("axisLabel_rotate") = 45);
        fig.attr("set_title")("Accuracy Comparison");
        fig.attr("set_legend")();
        return tk::rendered(fig);
    }, "Grouped bars of the training and testing scores of every model for one metric.");

    // Only the two split names are given a type here; metric is left out, as it may be a string or
    // a list of strings.
    t.run_as("compare_accuracy_table", {{"train_dataset", T::Str}, {"test_dataset", T::Str}},
             run, RUN_DOC);
    t.finish();
}
