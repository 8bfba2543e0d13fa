// CompareReliability: the reliability test of every model on the same splits, their average interval
// width and coverage side by side.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Compare the conformal prediction intervals of several models.\n\n"
    "Every model runs the reliability test (ReliabilityTest) with the same arguments; the comparison shows\n"
    "each model's average interval width and average coverage.",
    {"train_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set used for calibrating the intervals.\n",
     "test_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set evaluated.\n",
     "test_size : float, default=0.5\n"
     "    Used only when train_dataset equals test_dataset: the share of that split evaluated; the rest\n"
     "    calibrates the intervals.\n",
     "alpha : float, default=0.1\n"
     "    The miscoverage level: the intervals aim to cover the target with probability 1 - alpha.\n",
     "max_depth : int, default=5\n"
     "    Regression only: the maximum depth of the quantile models of the residuals.\n",
     "precision : int, default=None\n"
     "    Classification only: the number of decimals kept of the predicted probabilities.\n",
     "width_threshold : float, default=0.1\n"
     "    The share of the evaluated samples with the widest intervals reported as unreliable.\n",
     "random_state : int, default=0\n"
     "    The random seed of the splits and of the quantile models.\n"},
    "    value and table by model name: each model's reliability value; the table holds one row per model\n"
    "    (\"Avg.Width\", \"Avg.Coverage\", \"Expected Coverage\"); options \"width\" and \"coverage\", bar charts\n"
    "    of the two averages by model (the expected coverage drawn as a line).\n");

// Draws one bar per model, with names and values matched by position. line is a level on the value
// axis, or None for a chart without a reference line.
py::object bars(py::list names, py::list values, const char* axis, const char* title, py::object line) {
    py::object fig = tk::sk().attr("bar_chart")(py::arg("x") = names, py::arg("y") = values, py::arg("orient") = "vertical");
    fig.attr("set_xaxis")(py::arg("axis_name") = "Model");
    fig.attr("set_yaxis")(py::arg("axis_name") = axis);
    fig.attr("set_title")(title);
    fig.attr("set_legend")(py::arg("show") = false);  // one unnamed series: kept for whoever shows it, hidden
    if (!line.is_none()) fig.attr("add_hline")(line, py::arg("line_type") = "dashed", py::arg("color") = "red");
    return tk::rendered(fig);
}

// Runs the single-model reliability test once per model and reads the two averages back from its
// table, so the charts show the same numbers as the joined table.
py::object run(tk::Run& r) {
    py::object models = r.model;
    py::list names = tk::models_to_compare(models);
    py::object Test = late("lorimet.factsheet.diagnose.reliability", "ReliabilityTest");
    py::dict value;
    py::list rows, widths, coverages;
    // Stays None until a model has been run; bars then draws no line.
    py::object expected = py::none();
    for (auto mdl : models) {
        // Every model gets the same split names, test_size and random_state, so differences in
        // width and coverage come from the models and not from different calibration samples.
        py::object one = Test(py::arg("dataset") = r.ds, py::arg("model") = mdl)
                             .attr("run")(py::arg("train_dataset") = r["train_dataset"], py::arg("test_dataset") = r["test_dataset"],
                                          py::arg("test_size") = r["test_size"], py::arg("alpha") = r["alpha"],
                                          py::arg("max_depth") = r["max_depth"], py::arg("precision") = r["precision"],
                                          py::arg("width_threshold") = r["width_threshold"], py::arg("random_state") = r["random_state"]);
        // value is keyed by model name, while rows, widths and coverages are plain lists in model
        // order. The lists must grow together, one entry per turn, to stay in line with names.
        value[mdl.attr("name")] = one.attr("value");
        py::object t = one.attr("table");
        rows.append(t);
        // The averages are read from the table's first row by position, whatever its index label
        // is. The built-in float turns the numpy scalar into a plain Python number for the chart.
        widths.append(builtin("float")(t.attr("__getitem__")("Avg.Width").attr("iloc")[py::int_(0)]));
        coverages.append(builtin("float")(t.attr("__getitem__")("Avg.Coverage").attr("iloc")[py::int_(0)]));
        // Overwritten by each model and read once after the loop. As every model is run with the
        // same alpha, one line can stand for all of them in the coverage chart.
        expected = builtin("float")(t.attr("__getitem__")("Expected Coverage").attr("iloc")[py::int_(0)]);
    }
    // The old row labels are dropped, as the per-model tables would otherwise repeat them. With
    // one row per model the rows are then numbered 0, 1, 2 in model order.
    py::object table = tk::pd().attr("concat")(rows, py::arg("ignore_index") = true);
    // Names are assigned by position, so there must be exactly one row per model, in the order of
    // names; pandas raises an error if the lengths differ.
    table.attr("index") = tk::pd().attr("Index")(names, py::arg("name") = "Model");
    py::dict options;
    // Width has no target level, so None is passed and the chart has no line; the coverage chart
    // below gets the expected coverage.
    options["width"] = bars(names, widths, "Avg.Width", "Average Interval Width", py::none());
    options["coverage"] = bars(names, coverages, "Avg.Coverage", "Average Coverage", expected);
    return r.result_as(r.ds.attr("name"), names, value, table, options);
}

}  // namespace

PYBIND11_MODULE(reliability, m) {
    tk::ModelTest t(m, {.module_doc = "Conformal prediction intervals of several models side by side.", .cls = "CompareReliability",
                        .doc = "Compare the reliability (interval width and coverage) of several models.", .key = "compare_reliability"});
    // All eight arguments of run are given a type here, and the loop in run hands every one of
    // them to the single-model test. A new argument needs an entry here, a line in RUN_DOC and a
    // place in that call.
    t.run_as("compare_reliability",
             {{"train_dataset", T::Str}, {"test_dataset", T::Str}, {"test_size", T::Float}, {"alpha", T::Float}, {"max_depth", T::Int},
              {"precision", T::Int}, {"width_threshold", T::Float}, {"random_state", T::Int}},
             run, RUN_DOC);
    t.finish();
}
