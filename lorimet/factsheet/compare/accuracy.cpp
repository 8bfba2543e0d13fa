// CompareAccuracyTable: the accuracy table of several models side by side, one grouped bar chart per
// metric (training and testing score of every model).
#include "lorimet/py.hpp"
#include "lorimet/testkit.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* RUN_DOC =
    "Evaluate predictive performance.\n\n"
    "Parameters\n"
    "----------\n"
    "train_dataset : {\"main\", \"train\", \"test\"}, default=\"train\"\n"
    "    The training data set.\n"
    "test_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The testing data set.\n"
    "metric : str or list / tuple of str, default=None\n"
    "    The performance metric(s). If None, we calculate the MSE, MAE, and R2 for regression; ACC, AUC, F1, LogLoss,\n"
    "    and Brier for classification.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    The accuracy comparison result.\n";

}  // namespace

PYBIND11_MODULE(accuracy, m) {
    m.doc() = "Predictive performance of several models side by side.";
    py::object base = tk::test_base();
    m.attr("TestBase") = base;
    ClassBuilder cb(m, "CompareAccuracyTable", py::make_tuple(base), "Compare the accuracy tables of several models.");

    cb.method("__init__", {arg("dataset"), arg("model")}, [base](const Args& a) {
        base.attr("__init__")(a.self(), a["dataset"], a["model"]);
        a.self().attr("key") = "compare_accuracy_table";
        return py::object(py::none());
    });

    cb.staticmethod("_visualize_metrics", {arg("scores"), arg("ticks"), arg("labels"), arg("metric")}, [](const Args& a) -> py::object {
        py::module_ np = tk::np();
        py::list xs, ys, ls;
        for (auto item : a["scores"].attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            xs.append(a["ticks"]);
            ys.append(kv[1]);
            ls.append(a["labels"][kv[0]]);
        }
        auto flat = [&](py::list l) { return np.attr("array")(l).attr("ravel")(); };
        py::object fig = tk::sk().attr("bar_chart")(py::arg("x") = flat(xs), py::arg("y") = flat(ys), py::arg("label") = flat(ls),
                                                    py::arg("orient") = "vertical");
        fig.attr("set_yaxis")(py::arg("axis_name") = a["metric"]);
        fig.attr("set_xaxis")(py::arg("axisLabel_rotate") = 45);
        fig.attr("set_title")("Accuracy Comparison");
        fig.attr("set_legend")();
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        return fig.attr("render")();
    }, "Grouped bars of the training and testing scores of every model for one metric.");

    cb.method("run", {arg("train_dataset", "train", T::Str), arg("test_dataset", "test", T::Str), arg("metric", py::none())},
              [](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::module_ np = tk::np();
                  py::dict inputs = tk::inputs_in(a, {"metric", "test_dataset", "train_dataset"});
                  py::object ds = self.attr("dataset");
                  py::object models = self.attr("model");
                  py::list names = tk::distinct_model_names(models);
                  if (py::len(names) == 0) raise(PyExc_ValueError, "There is no model to compare.");
                  py::object tr = a["train_dataset"], te = a["test_dataset"];
                  py::dict value, tables;
                  py::object last;
                  py::object Acc = late("lorimet.factsheet.diagnose.accuracy", "AccuracyTable");
                  for (auto mdl : models) {
                      py::object name = mdl.attr("name");
                      last = Acc(py::arg("dataset") = ds, py::arg("model") = mdl)
                                 .attr("run")(py::arg("train_dataset") = tr, py::arg("test_dataset") = te, py::arg("metric") = a["metric"]);
                      value[name] = last.attr("value");
                      tables[name] = last.attr("table");
                  }
                  py::dict options;
                  py::list ticks(value.attr("keys")());
                  for (auto mt : py::list(last.attr("value").attr("keys")())) {
                      py::list trs, tes;
                      for (auto item : value) {
                          trs.append(item.second[mt][tr]);
                          tes.append(item.second[mt][te]);
                      }
                      py::dict scores, labels;
                      scores[tr] = np.attr("array")(trs);
                      scores[te] = np.attr("array")(tes);
                      py::list ltr, lte;
                      for (size_t i = 0; i < py::len(trs); ++i) ltr.append(tr);
                      for (size_t i = 0; i < py::len(tes); ++i) lte.append(te);
                      labels[tr] = ltr;
                      labels[te] = lte;
                      options[mt] = self.attr("_visualize_metrics")(py::arg("scores") = scores, py::arg("ticks") = ticks,
                                                                    py::arg("labels") = labels, py::arg("metric") = mt);
                  }
                  py::object table = tk::pd().attr("concat")(py::list(tables.attr("values")()), py::arg("axis") = 1,
                                                             py::arg("keys") = py::list(tables.attr("keys")()));
                  return tk::result(self.attr("key"), ds.attr("name"), names, inputs, value, table, options);
              },
              RUN_DOC);
    cb.finish();
}
