// CompareFairness: the fairness test of several models side by side: the fairness metric and the
// prediction distance of every group, one grouped bar chart each.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Compare multiple model's fairness metric of different protected - reference groups.",
    {tk::doc::GROUP_CONFIG,
     "favorable_label : {0, 1}, default=1\n"
     "    For binary classification the preferred class; for regression 1 means larger predictions are preferred,\n"
     "    0 smaller.\n",
     tk::doc::DATASET,
     "metric : {\"AIR\", \"SMD\", \"PR\", \"RR\"}, default=None\n"
     "    The fairness metric; larger means less unfair. None means \"SMD\" (in percent, sign turned when\n"
     "    favorable_label is 0) for regression and \"AIR\" for classification.\n",
     "threshold : float, default=None\n"
     "    The reference level of the fairness metric drawn in the fairness chart.\n"},
    "    Fairness comparison test result.\n");

// Every model's fairness test side by side, one chart of the metrics and one of the distances.
py::object run(tk::Run& r) {
    // Runs the single-model fairness test once per model and collects two sets of bars from it:
    // the metric values from its table and the distances from its value.
    py::object models = r.model;
    py::list names = tk::models_to_compare(models);
    py::object Test = late("lorimet.factsheet.diagnose.fairness", "FairnessTest");
    py::dict scores, labels, distances, value, tables;
    py::object ticks;
    for (auto mdl : models) {
        py::object name = mdl.attr("name");
        // The name dataset is used twice with different meanings: the constructor takes the data
        // set object, while run takes the name of the split to evaluate.
        py::object one = Test(py::arg("dataset") = r.ds, py::arg("model") = mdl)
                           .attr("run")(py::arg("group_config") = r["group_config"],
                                        py::arg("favorable_label") = r["favorable_label"], py::arg("dataset") = r["dataset"],
                                        py::arg("metric") = r["metric"], py::arg("threshold") = r["threshold"]);
        // Keyed by model name, as are the other dictionaries, so a repeated name would overwrite
        // the earlier model's entries in all of them.
        value[name] = one.attr("value");
        tables[name] = one.attr("table");
        // Flattened row by row into one sequence of bar heights. The ticks come from the table's
        // columns, so heights and ticks pair up when the table has a single row with one column
        // per group.
        py::object flat = one.attr("table").attr("values").attr("ravel")();
        scores[name] = flat;
        py::list lab;
        // Here the series are the models and the ticks are the groups, so the model name is
        // repeated once per value: with three groups, model A gets "A", "A", "A".
        for (size_t i = 0; i < py::len(flat); ++i) lab.append(name);
        labels[name] = lab;
        // Overwritten on every turn, so the last model's columns label both charts. All models get
        // the same group_config, and their tables have to list the groups in the same order for
        // the bars to sit under the right tick.
        ticks = py::list(one.attr("table").attr("columns"));
        py::list dist;
        // One distance per entry of the value dictionary, in its order. The distance chart reuses
        // the ticks and labels made from the table, so the entries must match the table's columns
        // in number and order.
        for (auto g : one.attr("value").attr("values")()) dist.append(g["distance"]);
        distances[name] = dist;
    }
    py::dict options;
    options["fairness"] = r.self.attr("_visualize_metrics")(py::arg("scores") = scores, py::arg("ticks") = ticks,
                                                          py::arg("labels") = labels, py::arg("metric") = r["metric"],
                                                          py::arg("title") = "Fairness Comparison",
                                                          py::arg("threshold") = r["threshold"]);
    // No threshold is passed here: it is a reference level for the fairness metric and has no
    // meaning on the distance scale, so the default None leaves the line out.
    options["distance"] = r.self.attr("_visualize_metrics")(py::arg("scores") = distances, py::arg("ticks") = ticks,
                                                          py::arg("labels") = labels, py::arg("metric") = "KS",
                                                          py::arg("title") = "Distance Comparison");
    // Placed side by side, with the model name as the outer column level, so a group's column is
    // found under its model.
    py::object table = tk::pd().attr("concat")(py::list(tables.attr("values")()), py::arg("axis") = 1,
                                               py::arg("keys") = py::list(tables.attr("keys")()));
    return r.result_as(r.ds.attr("name"), names, value, table, options);
}

}  // namespace

PYBIND11_MODULE(fairness, m) {
    tk::ModelTest t(m, {.module_doc = "Fairness of several models side by side.", .cls = "CompareFairness",
                        .doc = "Compare the fairness of several models.", .key = "compare_fairness"});
    ClassBuilder& cb = t.builder();
    // Draws both charts; what differs between them (scores, axis name, title and threshold) comes
    // in as arguments.
    cb.staticmethod("_visualize_metrics",
                    {arg("scores"), arg("ticks"), arg("labels"), arg("metric"), arg("title"), arg("threshold", py::none())},
                    [](const Args& a) -> py::object {
                        py::object fig = tk::grouped_bars(a["scores"], a["ticks"], a["labels"]);
                        fig.attr("set_yaxis")(py::arg("axis_name") = a["metric"]);
                        fig.attr("set_title")(a["title"]);
                        fig.attr("set_legend")();
                        // Compared with None and not tested for truth, so a threshold of 0 still
                        // draws its line.
                        if (!a["threshold"].is_none())
                            fig.attr("add_hline")(a["threshold"], py::arg("line_type") = "dashed", py::arg("color") = "red");
                        return tk::rendered(fig);
                    },
     "Grouped bars of every model's value per group.");

    // group_config and threshold get no type here; the listed arguments are the plain integer and
    // string ones.
    t.run_as("compare_fairness", {{"favorable_label", T::Int}, {"dataset", T::Str}, {"metric", T::Str}},
             run, RUN_DOC);
    t.finish();
}
