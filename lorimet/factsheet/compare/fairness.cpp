// CompareFairness: the fairness test of several models side by side: the fairness metric and the
// prediction distance of every group, one grouped bar chart each.
#include "lorimet/py.hpp"
#include "lorimet/testkit.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* RUN_DOC =
    "Compare multiple model's fairness metric of different protected - reference groups.\n\n"
    "Parameters\n"
    "----------\n"
    "group_config : dict\n"
    "    The protected and reference groups, by group name. Three forms:\n\n"
    "    - a numerical feature: {\"feature\": \"Age\", \"protected\": {\"lower\": 60, \"lower_inclusive\": True},\n"
    "      \"reference\": {\"upper\": 60, \"upper_inclusive\": False}}\n"
    "    - a categorical feature: {\"feature\": \"Gender\", \"protected\": \"Female\", \"reference\": \"Male\"}\n"
    "    - membership weights: {\"by_weights\": True, \"protected\": \"ProbFemale\", \"reference\": \"ProbMale\"}\n"
    "favorable_label : {0, 1}, default=1\n"
    "    For binary classification the preferred class; for regression 1 means larger predictions are preferred,\n"
    "    0 smaller.\n"
    "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data set to be tested.\n"
    "metric : {\"AIR\", \"SMD\", \"PR\", \"RR\"}, default=None\n"
    "    The fairness metric; larger means less unfair. None means \"SMD\" (in percent, sign turned when\n"
    "    favorable_label is 0) for regression and \"AIR\" for classification.\n"
    "threshold : float, default=None\n"
    "    The reference level of the fairness metric drawn in the fairness chart.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    Fairness comparison test result.\n";

}  // namespace

PYBIND11_MODULE(fairness, m) {
    m.doc() = "Fairness of several models side by side.";
    py::object base = tk::test_base();
    m.attr("TestBase") = base;
    ClassBuilder cb(m, "CompareFairness", py::make_tuple(base), "Compare the fairness of several models.");

    cb.method("__init__", {arg("dataset"), arg("model")}, [base](const Args& a) {
        base.attr("__init__")(a.self(), a["dataset"], a["model"]);
        a.self().attr("key") = "compare_fairness";
        return py::object(py::none());
    });

    cb.staticmethod("_visualize_metrics",
                    {arg("scores"), arg("ticks"), arg("labels"), arg("metric"), arg("title"), arg("threshold", py::none())},
                    [](const Args& a) -> py::object {
                        py::module_ np = tk::np();
                        py::list xs, ys, ls;
                        for (auto item : a["scores"].attr("items")()) {
                            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                            xs.append(a["ticks"]);
                            ys.append(kv[1]);
                            ls.append(a["labels"][kv[0]]);
                        }
                        auto flat = [&](py::list l) { return np.attr("array")(l).attr("ravel")(); };
                        py::object fig = tk::sk().attr("bar_chart")(py::arg("x") = flat(xs), py::arg("y") = flat(ys),
                                                                    py::arg("label") = flat(ls), py::arg("orient") = "vertical");
                        fig.attr("set_yaxis")(py::arg("axis_name") = a["metric"]);
                        fig.attr("set_title")(a["title"]);
                        fig.attr("set_legend")();
                        if (!a["threshold"].is_none())
                            fig.attr("add_hline")(a["threshold"], py::arg("line_type") = "dashed", py::arg("color") = "red");
                        fig.attr("set_tooltip")(py::arg("precision") = 4);
                        return fig.attr("render")();
                    },
                    "Grouped bars of every model's value per group.");

    cb.method("run",
              {arg("group_config"), arg("favorable_label", 1, T::Int), arg("dataset", "test", T::Str), arg("metric", py::none(), T::Str),
               arg("threshold", py::none())},
              [](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::dict inputs = tk::inputs_sorted(a);
                  py::object ds = self.attr("dataset");
                  py::object models = self.attr("model");
                  py::list names = tk::distinct_model_names(models);
                  if (py::len(names) == 0) raise(PyExc_ValueError, "There is no model to compare.");
                  py::object Test = late("lorimet.factsheet.diagnose.fairness", "FairnessTest");
                  py::dict scores, labels, distances, value, tables;
                  py::object ticks;
                  for (auto mdl : models) {
                      py::object name = mdl.attr("name");
                      py::object r = Test(py::arg("dataset") = ds, py::arg("model") = mdl)
                                         .attr("run")(py::arg("group_config") = a["group_config"],
                                                      py::arg("favorable_label") = a["favorable_label"], py::arg("dataset") = a["dataset"],
                                                      py::arg("metric") = a["metric"], py::arg("threshold") = a["threshold"]);
                      value[name] = r.attr("value");
                      tables[name] = r.attr("table");
                      py::object flat = r.attr("table").attr("values").attr("ravel")();
                      scores[name] = flat;
                      py::list lab;
                      for (size_t i = 0; i < py::len(flat); ++i) lab.append(name);
                      labels[name] = lab;
                      ticks = py::list(r.attr("table").attr("columns"));
                      py::list dist;
                      for (auto g : r.attr("value").attr("values")()) dist.append(g["distance"]);
                      distances[name] = dist;
                  }
                  py::dict options;
                  options["fairness"] = self.attr("_visualize_metrics")(py::arg("scores") = scores, py::arg("ticks") = ticks,
                                                                        py::arg("labels") = labels, py::arg("metric") = a["metric"],
                                                                        py::arg("title") = "Fairness Comparison",
                                                                        py::arg("threshold") = a["threshold"]);
                  options["distance"] = self.attr("_visualize_metrics")(py::arg("scores") = distances, py::arg("ticks") = ticks,
                                                                        py::arg("labels") = labels, py::arg("metric") = "KS",
                                                                        py::arg("title") = "Distance Comparison");
                  py::object table = tk::pd().attr("concat")(py::list(tables.attr("values")()), py::arg("axis") = 1,
                                                             py::arg("keys") = py::list(tables.attr("keys")()));
                  return tk::result(self.attr("key"), ds.attr("name"), names, inputs, value, table, options);
              },
              RUN_DOC);
    cb.finish();
}
