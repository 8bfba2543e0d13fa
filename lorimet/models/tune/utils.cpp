// What the tuning fronts share: the scorers by metric name and the parallel-coordinates chart of a
// search's candidates.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {


// A value for a numeric axis: a number with a float value (not a complex number, not an integer
// beyond the float range); other values are drawn on a category axis.
bool is_number(py::handle v) {
    // Python bools are accepted at once and end up on a numeric axis as 1.0 and 0.0.
    if (PyBool_Check(v.ptr())) return true;
    if (!py::isinstance(v, late("numbers", "Number"))) return false;
    double d = PyFloat_AsDouble(v.ptr());
    // PyFloat_AsDouble returns -1.0 both for the number -1 and for a failure, so the pending
    // exception tells them apart. A complex number gives TypeError and an integer such as 10**400
    // gives OverflowError. Both are cleared before returning, since an exception left pending
    // would surface in a later, unrelated call.
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    return true;
}

// The parallel chart function of the chart package, or a figure built the same way from the series
// when the chart functions are not installed.
py::object parallel_figure(py::list matrix, py::list axis_list, py::object canvas_size) {
    // Stays an empty handle when the import or the attribute lookup fails, which is what the test
    // further down checks. Other exceptions are passed on, so a real error inside the chart
    // package is not taken for a missing one.
    py::object chart;
    try {
        chart = py::module_::import("lorimet.skorvi").attr("parallel");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
    }
    py::object fig;
    if (chart) {
        fig = chart(matrix, axis_list);
        if (!canvas_size.is_none()) fig.attr("canvas_size") = canvas_size;
        return fig;
    }
    // The fallback gives each numeric axis its own range; category axes take theirs from their
    // list of categories.
    size_t ncol = py::len(axis_list);
    for (size_t c = 0; c < ncol; ++c) {
        py::dict axis = axis_list[c];
        if (axis.contains("type") && py_eq(axis["type"], py::str("category"))) continue;
        double lo = INFINITY, hi = -INFINITY;
        for (auto row : matrix) {
            double v = py::reinterpret_borrow<py::list>(row)[c].cast<double>();
            // Missing values are stored as NaN and must not take part in the range.
            if (std::isnan(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Still true when the column held nothing but NaN, as the limits start at opposite
        // infinities; such an axis is left without a range.
        if (lo > hi) continue;
        // Five percent of the spread is added on each side: 10 to 20 becomes 9.5 to 20.5. A column
        // with a single value has no spread, so its size is used instead, 4 giving 3.8 to 4.2, and
        // a column of zeros gets -1 to 1.
        double pad = hi > lo ? (hi - lo) * 0.05 : (lo != 0 ? std::abs(lo) * 0.05 : 1.0);
        // The axis is the same dict object that axis_list holds, so writing to it here also sets
        // the range in the figure's parallelAxis below.
        axis["min"] = lo - pad;
        axis["max"] = hi + pad;
    }
    py::list lines;
    for (auto row : matrix) {
        py::dict line;
        line["value"] = row;
        lines.append(line);
    }
    py::dict emphasis, red;
    red["color"] = "red";
    emphasis["disabled"] = false;
    emphasis["lineStyle"] = red;
    py::dict width;
    width["width"] = 2;
    py::object trace = late("lorimet.skorvi.plot.series.parallel_trace", "ParallelTrace")(
        py::arg("data") = lines, py::arg("emphasis") = emphasis, py::arg("lineStyle") = width);
    py::list series;
    series.append(trace);
    fig = late("lorimet.skorvi.plot.result", "Figure")(py::arg("series") = series, py::arg("canvas_size") = canvas_size);
    fig.attr("parallelAxis") = axis_list;
    // The lines run across the parallel axes, so the figure's ordinary x and y axes are emptied.
    fig.attr("xAxis") = py::list();
    fig.attr("yAxis") = py::list();
    return fig;
}

// A number that JSON can carry: NaN and infinities stay floats, numpy scalars become Python ones.
py::object plain_number(py::handle v) {
    // Used on columns whose values have passed is_number, None being handled by the caller, so the
    // conversion to a double has a valid number to work on.
    double d = py::reinterpret_borrow<py::object>(v).cast<double>();
    return py::float_(d);
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "Scorers by metric name and the parallel-coordinates chart of a hyper-parameter search.";

    py::module_ metrics = py::module_::import("sklearn.metrics");
    py::object make_scorer = metrics.attr("make_scorer");
    py::dict table;
    // Adds one scorer under the library's short name. Without a response method the entry keeps
    // make_scorer's default, which scores the output of predict.
    auto add = [&](const char* name, const char* func, bool greater, const char* response) {
        py::dict kw;
        // For an error measure this makes scikit-learn negate the score and keep -1 in the
        // scorer's _sign. A mean squared error of 2.5 is reported as -2.5, and the charts and
        // tables below multiply by _sign to get 2.5 back.
        kw["greater_is_better"] = greater;
        if (response) kw["response_method"] = response;
        table[name] = make_scorer(metrics.attr(func), **kw);
    };
    add("MSE", "mean_squared_error", false, nullptr);
    add("MAE", "mean_absolute_error", false, nullptr);
    add("R2", "r2_score", true, nullptr);
    add("ACC", "accuracy_score", true, nullptr);
    add("F1", "f1_score", true, nullptr);
    // This metric and the two after it judge probabilities and not predicted labels, so the model
    // must offer predict_proba.
    add("AUC", "roc_auc_score", true, "predict_proba");
    add("LogLoss", "log_loss", false, "predict_proba");
    add("Brier", "brier_score_loss", false, "predict_proba");
    m.attr("METRIC_DICT") = table;

    def(m, "visualize_parallel_chart",
        {arg("search_result"), arg("categorical_params_dict", py::none()), arg("index", false), arg("metric_list", py::none()),
         arg("canvas_size", py::none())},
        [](const Args& a) -> py::object {
            py::object result = a["search_result"];
            py::object cats = a["categorical_params_dict"];
            if (cats.is_none()) cats = py::dict();
            py::object metric_list = a["metric_list"];
            if (metric_list.is_none()) metric_list = py::list();
            py::dict scorers = late("lorimet.models.tune.utils", "METRIC_DICT");
            py::list axes;
            std::vector<std::vector<py::object>> columns;
            size_t n = 0;
            // The row count starts from the candidate list and is set again by each parameter
            // column that is drawn; without "params" it is 0 until then.
            if (result.contains("params")) n = py::len(result["params"]);
            if (a.truth("index")) {
                std::vector<py::object> col;
                for (size_t i = 0; i < n; ++i) col.push_back(py::float_(static_cast<double>(i)));
                py::dict axis;
                axis["name"] = "index";
                axes.append(axis);
                columns.push_back(std::move(col));
            }
            // Parameter columns: the search's own, then any parameter its candidates name besides (a value
            // set on the model for every candidate and merged into "params" afterwards).
            py::list columns_in;
            for (auto item : py::dict(result)) {
                std::string key = py::str(item.first);
                // The underscore in the prefix keeps the "params" entry itself from being read as
                // a column.
                if (key.rfind("param_", 0) == 0) columns_in.append(py::make_tuple(py::str(key.substr(6)), item.second));
            }
            if (result.contains("params")) {
                py::list cands = py::list(result["params"]);
                py::list extra;
                for (auto c : cands) {
                    if (!PyDict_Check(c.ptr())) continue;
                    for (auto k : py::list(py::reinterpret_borrow<py::dict>(c).attr("keys")())) {
                        py::str key(std::string("param_") + py::str(k).cast<std::string>());
                        // A name is added once, and not at all if the search already has a column
                        // for it, so no parameter gets two axes.
                        if (!result.contains(key) && !contains(extra, k)) extra.append(k);
                    }
                }
                for (auto k : extra) {
                    py::list vals;
                    // A candidate that lacks the name contributes None, which keeps the column as
                    // long as the candidate list.
                    for (auto c : cands) vals.append(PyDict_Check(c.ptr()) ? py::reinterpret_borrow<py::dict>(c).attr("get")(k) : py::none());
                    columns_in.append(py::make_tuple(py::str(k), vals));
                }
            }
            for (auto entry : columns_in) {
                py::tuple item_pair = py::reinterpret_borrow<py::tuple>(entry);
                std::string pname = py::str(item_pair[0]);
                py::object values = numpy().attr("asarray")(item_pair[1], py::arg("dtype") = "object");
                // Vectors of equal length are stacked by numpy into a second dimension and skipped
                // here; those of unequal length stay one-dimensional and are caught by the element
                // check below.
                if (py::len(values.attr("shape")) != 1) continue;
                py::list vals = values.attr("tolist")();
                n = py::len(vals);
                bool numeric = true, arrays = false;
                // None does not decide the kind of axis: a column of 1, None and 3 stays numeric,
                // while a single string makes the whole column categorical.
                for (auto v : vals) {
                    if (py::isinstance(v, numpy().attr("ndarray")) || PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) arrays = true;
                    else if (!is_number(v) && !v.is_none()) numeric = false;
                }
                if (arrays) continue;  // vector-valued parameters have no single axis
                // Listing a parameter in categorical_params_dict puts it on a category axis even
                // when its values are numbers.
                bool categorical = !numeric || cats.contains(py::str(pname));
                std::vector<py::object> col;
                py::dict axis;
                axis["name"] = pname;
                if (categorical) {
                    // Category axes take each line's category position.
                    py::list categories;
                    // The given categories come first and in their given order; values not among
                    // them are appended as they appear. Matching is by text: with "exact" and
                    // "hist" given, the values "hist" and "approx" get positions 1 and 2.
                    if (cats.contains(py::str(pname)))
                        for (auto c : cats[py::str(pname)]) categories.append(py::str(c));
                    for (auto v : vals) {
                        py::str t(v);
                        if (!contains(categories, t)) categories.append(t);
                    }
                    for (auto v : vals) col.push_back(categories.attr("index")(py::str(v)));
                    axis["type"] = "category";
                    axis["data"] = categories;
                } else {
                    // None becomes NaN, so the candidate keeps its row and has no point on this
                    // axis.
                    for (auto v : vals) col.push_back(v.is_none() ? py::object(py::float_(NAN)) : plain_number(v));
                }
                axes.append(axis);
                columns.push_back(std::move(col));
            }
            for (auto metric : metric_list) {
                py::str mname(metric);
                py::str key(std::string("mean_test_") + std::string(mname));
                // A metric the search did not compute is passed over without an error.
                if (!result.contains(key)) continue;
                double sign = 1.0;
                // A name that is not in the table, or a scorer without a sign, keeps its scores as
                // the search reported them.
                if (scorers.contains(mname)) sign = py::getattr(scorers[mname], "_sign", py::int_(1)).cast<double>();
                std::vector<py::object> col;
                for (auto v : py::list(numpy().attr("asarray")(result[key], py::arg("dtype") = "float64").attr("tolist")()))
                    col.push_back(py::float_(v.cast<double>() * sign));
                py::dict axis;
                axis["name"] = mname;
                axes.append(axis);
                columns.push_back(std::move(col));
            }
            // Numbered at the end because some columns are skipped above; dim has to equal the
            // column's position in each row of the matrix.
            for (size_t i = 0; i < py::len(axes); ++i) axes[i]["dim"] = py::int_(i);
            py::list matrix;
            // Turns the columns into one row per candidate and fills a column that is too short
            // with NaN, so all rows have one entry per axis.
            for (size_t r = 0; r < n; ++r) {
                py::list row;
                for (auto& col : columns) row.append(r < col.size() ? col[r] : py::object(py::float_(NAN)));
                matrix.append(row);
            }
            py::object fig = parallel_figure(matrix, axes, a["canvas_size"]);
            fig.attr("set_title")("HPO");
            return fig.attr("render")();
        },
        "Parallel-coordinates chart of a hyper-parameter search.\n\n"
        "Parameters\n----------\nsearch_result : dict\n    The search's ``cv_results_``.\n"
        "categorical_params_dict : dict, default=None\n    Parameter name to its categories, drawn on category axes.\n"
        "index : bool, default=False\n    Add a first axis with each candidate's position.\n"
        "metric_list : list of str, default=None\n    Metrics to draw (their mean test scores, in the metric's own direction).\n"
        "canvas_size : tuple, default=None\n    Size of the chart.\n\n"
        "Returns\n-------\ndict\n    The chart option dictionary.");

    // The table and box charts every tuning front reports, from the search's cv_results_.
    def(m, "_tune_report",
        {arg("search_result"), arg("param_names"), arg("metric_list"), arg("scoring"), arg("title"), arg("time_column")},
        [](const Args& a) -> py::object {
            py::object result = a["search_result"];
            py::list params = a["param_names"], metrics = a["metric_list"];
            py::dict scoring = a["scoring"];
            // The two lists run in step: cols holds the key in the search's results and names the
            // heading in the table. For max_depth and MSE the headings are max_depth, MSE,
            // MSE_rank and then the time column.
            py::list cols, names;
            for (auto p : params) {
                cols.append(py::str("param_") + py::str(p));
                names.append(py::str(p));
            }
            for (auto mt : metrics) {
                cols.append(py::str("mean_test_") + py::str(mt));
                names.append(py::str(mt));
            }
            for (auto mt : metrics) {
                cols.append(py::str("rank_test_") + py::str(mt));
                names.append(py::str(mt) + py::str("_rank"));
            }
            cols.append("mean_fit_time");
            names.append(a["time_column"]);
            py::dict data;
            for (size_t i = 0; i < py::len(cols); ++i) data[names[i]] = result[cols[i]];
            // Scores in each metric's own direction (the searches see errors negated).
            for (auto mt : metrics) data[py::str(mt)] = numpy().attr("asarray")(data[py::str(mt)]) * scoring[mt].attr("_sign");
            py::object table = pandas().attr("DataFrame")(data, py::arg("columns") = names);
            // The best candidate by the first metric comes first, so the metric list must not be
            // empty. The row labels still give each candidate's original position in the search.
            table = table.attr("sort_values")(py::str(metrics[0]) + py::str("_rank"), py::arg("ascending") = true);
            py::dict options;
            py::object ndarray = numpy().attr("ndarray");
            for (auto p : params) {
                py::object column = table[py::str(p)];
                // iloc is needed because the table is sorted, so label 0 need not be the first
                // row. The length check comes first, as an empty column has no first element to
                // look at.
                if (py::len(column) > 0 && py::isinstance(column.attr("iloc")[py::int_(0)], ndarray)) continue;
                for (auto mt : metrics) {
                    // Looked up inside the loop, so a report in which all the parameters are
                    // vectors never needs the chart package.
                    py::object sk = py::module_::import("lorimet.skorvi");
                    if (!py::hasattr(sk, "box_chart"))
                        raise(PyExc_NotImplementedError,
                              "The tuning charts need the box chart lorimet.skorvi.box_chart, which this installation of lorimet does "
                              "not have yet.");
                    py::object fig = sk.attr("box_chart")(py::arg("x") = column.attr("values"), py::arg("y") = table[py::str(mt)].attr("values"),
                                                          py::arg("orient") = "vertical");
                    fig.attr("set_yaxis")(py::arg("axis_name") = mt);
                    fig.attr("set_xaxis")(py::arg("axis_name") = p);
                    fig.attr("set_title")(a["title"]);
                    fig.attr("set_tooltip")(py::arg("precision") = 4);
                    // One rendered chart for each pair of parameter and metric, under a key such
                    // as "max_depth-MSE".
                    options[py::str(p) + py::str("-") + py::str(mt)] = fig.attr("render")();
                }
            }
            return py::make_tuple(table, options);
        });
}
