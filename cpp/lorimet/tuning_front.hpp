// Tuning fronts: classes made as Front(dataset, model) whose `run` tunes the model with one
// scikit-learn style search on a split of the data set and reports it as a ValidationResult: the
// search's cv_results_ as value, the candidates ranked by the first metric as table, a box chart per
// parameter and metric and a parallel-coordinates chart as options. A front only says how its search
// is made and which parameters its table shows.
#pragma once
#include <pybind11/pybind11.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "binder.hpp"
#include "classbuilder.hpp"
#include "helpers.hpp"

namespace lorimet::tuning {
namespace py = pybind11;
using namespace lorimet::py;

// The search object of one run, from the run's arguments, the model and the scorers by metric name.
using MakeSearch = std::function<py::object(const Args& a, py::object model, py::dict scoring)>;
// The parameter names the table and box charts show, from the run's arguments and cv_results_.
using ParamNames = std::function<py::list(const Args& a, py::object record)>;

struct Front {
    const char* cls;          // class name
    const char* key;          // result key
    const char* doc;          // class documentation
    const char* title;        // title of the box charts
    const char* time_column;  // name of the fit-time column of the table
    std::vector<Param> params;  // run parameters
    std::string run_doc;
    MakeSearch make_search;
    ParamNames param_names;
};

// Documentation paragraphs the fronts' run methods share.
namespace doc {
inline const char* const parameters = "\n\nParameters\n----------\n";
inline const char* const dataset = R"(dataset : str, default="train"
    The split to search on: "main", "train" or "test".
)";
inline const char* const metric = R"(metric : str or list of str, default=None
    The metric names to score with (keys of METRIC_DICT); the first one ranks the candidates. None means
    "MSE" for regression and "AUC" for classification.
)";
inline const char* const n_jobs = R"(n_jobs : int, default=None
    Number of parallel jobs of the search (-1: all processors).
)";
inline const char* const cv = R"(cv : int, cross-validation generator or iterable, default=None
    The cross-validation splitting; None means five folds.
)";
inline const char* const returns = R"(
Returns
-------
ValidationResult
    The search's cv_results_ as value, the candidates ranked by the first metric as table, one box chart per
    parameter and metric and a parallel-coordinates chart as options.)";
}  // namespace doc

// The metric names of a run: None gives the task type's default metric.
inline py::list run_metrics(py::object dataset, py::object metric) {
    py::list metrics;
    if (metric.is_none()) {
        py::object task = dataset.attr("task_type");
        auto constant = [](const char* name) { return late("lorimet.utils.constants", name); };
        if (py_eq(task, constant("REGRESSION"))) metrics.append(constant("REGRESSION_METRIC_DEFAULT"));
        else if (py_eq(task, constant("CLASSIFICATION"))) metrics.append(constant("CLASSIFICATION_METRIC_DEFAULT"));
        else raise(PyExc_TypeError, "metric is None and the data set's task type is neither regression nor classification; give the metric names.");
    } else if (PyUnicode_Check(metric.ptr())) {
        metrics.append(metric);
    } else if (PyList_Check(metric.ptr()) || PyTuple_Check(metric.ptr())) {
        metrics = py::list(metric);
        if (py::len(metrics) == 0) raise(PyExc_ValueError, "metric is an empty list; give at least one metric name, or None for the default.");
    } else {
        raise(PyExc_TypeError, "metric must be a metric name, a list or tuple of names, or None; got " +
                                   py::str(py::type::of(metric).attr("__name__")).cast<std::string>() + ".");
    }
    return metrics;
}

// The scorer of every metric name, in order; a name the table lacks is a KeyError that names it and
// the names there are.
inline py::dict metric_scorers(const py::list& metrics) {
    py::dict table = late("lorimet.models.tune.utils", "METRIC_DICT");
    py::dict scoring;
    for (auto name : metrics) {
        if (!PyUnicode_Check(name.ptr()) || !table.contains(name))
            raise(PyExc_KeyError, "metric " + py::repr(name).cast<std::string>() + " is not a known metric; choose from " +
                                      py::repr(py::list(table.attr("keys")())).cast<std::string>() + ".");
        scoring[name] = table[name];
    }
    return scoring;
}

// The keys of a parameter mapping, in its order.
inline py::list keys_of(py::handle mapping) { return py::list(py::reinterpret_borrow<py::object>(mapping).attr("keys")()); }

inline py::object run_front(const Front& f, const Args& a) {
    py::object self = a.self();
    py::dict inputs;
    std::vector<std::string> names;
    for (const auto& p : f.params) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    for (const auto& k : names) inputs[py::str(k)] = a[k.c_str()];
    py::object ds = self.attr("dataset");
    py::list metrics = run_metrics(ds, a["metric"]);
    py::dict scoring = metric_scorers(metrics);
    py::tuple xyw = ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"]);
    py::object search = f.make_search(a, self.attr("model"), scoring);
    search.attr("fit")(py::arg("X") = xyw[0], py::arg("y") = numpy().attr("ravel")(xyw[1]), py::arg("sample_weight") = xyw[2]);
    py::object record = search.attr("cv_results_");
    py::list params = f.param_names(a, record);
    py::tuple report = late("lorimet.models.tune.utils", "_tune_report")(record, params, metrics, scoring, f.title, f.time_column);
    py::dict options = report[1];
    options["parallel"] = late("lorimet.models.tune.utils", "visualize_parallel_chart")(
        py::arg("search_result") = record, py::arg("categorical_params_dict") = py::dict(), py::arg("metric_list") = py::list(metrics));
    return late("lorimet.utils.results", "ValidationResult")(py::arg("key") = self.attr("key"), py::arg("value") = record,
                                                             py::arg("table") = report[0], py::arg("options") = options,
                                                             py::arg("inputs") = inputs);
}

// Adds the front class `f` to module `m`.
inline py::object add_front(py::module_ m, Front f) {
    auto front = std::make_shared<const Front>(std::move(f));
    ClassBuilder cb(m, front->cls, py::tuple(), front->doc);
    const char* key = front->key;
    cb.action("__init__", {arg("dataset"), arg("model")}, [key](const Args& a) {
        py::object self = a.self();
        self.attr("dataset") = a["dataset"];
        self.attr("model") = a["model"];
        self.attr("key") = key;
    });
    cb.method("run", front->params, [front](const Args& a) { return run_front(*front, a); }, front->run_doc.c_str());
    return cb.finish();
}

}  // namespace lorimet::tuning
