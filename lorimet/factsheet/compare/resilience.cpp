// CompareResilience: the resilience test of every model, each model's metric on its worst samples at
// every worst ratio side by side.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Compare the resilience of several models: their performance on their worst samples.\n\n"
    "Every model runs the resilience test (ResilienceTest) with the same arguments, each on its own worst\n"
    "part of the split; the comparison shows each model's metric at every worst ratio (0.1 to 0.9).",
    {tk::doc::DATASET,
     "method : {\"worst-sample\", \"worst-cluster\", \"outer-sample\", \"hard-sample\"}, default=\"worst-sample\"\n"
     "    How the worst part of the data is chosen (see ResilienceTest).\n",
     "metric : str, default=None\n"
     "    The performance metric; None means MSE for regression and AUC for classification.\n",
     "n_clusters : int, default=10\n"
     "    The number of k-means clusters of \"worst-cluster\".\n"},
    "    value by model name: each model's resilience value; the table holds each model's metric (a column\n"
    "    per model) by worst ratio (the rows); options is a line chart of those scores.\n");

// Runs the single-model resilience test once per model, then uses its tables twice: as columns of
// one wide table and as one long list of points for the line chart.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    py::object models = r.model;
    py::list names = tk::models_to_compare(models);
    // The resolved metric name is needed here to find the score column and to label the axis. The
    // single-model test still gets the raw argument and applies its own default, so both defaults
    // have to lead to the same name or the column lookup fails.
    py::object metric = r.metric_or("metric", "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");
    py::object Test = late("lorimet.factsheet.diagnose.resilience", "ResilienceTest");
    py::dict value, scores;
    py::list xs, ys, labels;
    py::object ratios;
    for (auto mdl : models) {
        py::object name = mdl.attr("name");
        py::object one = Test(py::arg("dataset") = r.ds, py::arg("model") = mdl)
                             .attr("run")(py::arg("dataset") = r["dataset"], py::arg("method") = r["method"],
                                          py::arg("metric") = r["metric"], py::arg("n_clusters") = r["n_clusters"]);
        value[name] = one.attr("value");
        py::object t = one.attr("table");
        // Overwritten on every turn; the last model's ratios become the index of the joined table.
        // This relies on every model reporting the same ratios in the same order.
        ratios = t.attr("__getitem__")("Worst Ratio").attr("to_numpy")(py::arg("dtype") = "float64");
        py::object s = t.attr("__getitem__")(metric).attr("to_numpy")(py::arg("dtype") = "float64");
        // A bare array without an index, so the joined table lines the scores up by position and
        // not by ratio.
        scores[name] = s;
        xs.append(ratios);
        ys.append(s);
        // One label per point, so the labels are as long as the ratios. With nine ratios and two
        // models the chart receives 18 points, the first nine labelled with the first model's
        // name.
        labels.append(np.attr("repeat")(py::str(name), py::len(ratios)));
    }
    // Every column must be as long as the index, or pandas refuses to build the table.
    py::object table = tk::pd().attr("DataFrame")(scores, py::arg("index") = tk::pd().attr("Index")(ratios, py::arg("name") = "Worst Ratio"));
    // The three concatenations follow the same model order, which keeps each x, y and label
    // together; the label splits the points into one line per model.
    py::object fig = tk::sk().attr("line_chart")(np.attr("concatenate")(xs), np.attr("concatenate")(ys),
                                                 py::arg("label") = np.attr("concatenate")(labels), py::arg("symbol") = "circle");
    fig.attr("set_xaxis")(py::arg("axis_name") = "Worst Ratio");
    fig.attr("set_yaxis")(py::arg("axis_name") = metric);
    // The title names the method that chose the worst samples, since the scores of different
    // methods are not comparable.
    fig.attr("set_title")(py::str("Performance on the Worst Samples (") + r["method"] + py::str(")"));
    fig.attr("set_legend")();
    return r.result_as(r.ds.attr("name"), names, value, table, tk::rendered(fig));
}

}  // namespace

PYBIND11_MODULE(resilience, m) {
    tk::ModelTest t(m, {.module_doc = "Resilience of several models side by side.", .cls = "CompareResilience",
                        .doc = "Compare the resilience of several models: their performance on their worst samples.",
                        .key = "compare_resilience"});
    t.run_as("compare_resilience", {{"dataset", T::Str}, {"method", T::Str}, {"metric", T::Str}, {"n_clusters", T::Int}}, run, RUN_DOC);
    t.finish();
}
