// What the outlier steps share: the preprocessed rows of a split, the scorer class that a run hands
// back (a callable from raw rows to outlier scores), and the result: the cut at a quantile of the
// scores, the two row tables and the score histogram.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "py.hpp"
#include "step.hpp"

namespace lorimet::outlier {
namespace py = pybind11;
using namespace lorimet::py;
using lorimet::step::Run;

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The raw feature rows of the run's split, and the same rows preprocessed for a model with the
// transform that preprocesses later rows: (X, Z, transform).
struct Rows {
    py::object X, Z, transform;
};
inline Rows split_rows(const Run& r) {
    py::object X = r.ds.attr("get_X_y_data")(py::arg("dataset") = r["dataset"])[py::int_(0)];
    py::tuple pre = late("lorimet.data.utils.preprocess", "preprocess_data")(X, py::arg("feature_types") = r.ds.attr("feature_types"));
    return {X, pre[0], pre[1]};
}

// A scorer class: built with the named state of one run, called with raw feature rows.
inline py::object scorer_class(py::module_ m, const char* name, const char* doc, std::vector<const char*> state, Body call,
                               const char* call_doc) {
    ClassBuilder sb(m, name, py::tuple(), doc);
    std::vector<Param> params;
    for (const char* n : state) params.push_back(arg(n));
    sb.action("__init__", params, [state](const Args& a) {
        for (const char* n : state) a.self().attr(n) = a[n];
    });
    sb.method("__call__", {arg("data")}, std::move(call), call_doc);
    sb.finish();
    return m.attr(name);
}

// The step's `_wrapper_func`: the scorer of one run, from the same named state.
inline void wrapper_func(ClassBuilder& cb, py::object scorer, std::vector<const char*> state) {
    std::vector<Param> params;
    for (const char* n : state) params.push_back(arg(n));
    cb.staticmethod("_wrapper_func", params, [scorer, state](const Args& a) {
        py::tuple values(state.size());
        for (size_t i = 0; i < state.size(); ++i) values[i] = a[state[i]];
        return scorer(*values);
    }, "The scoring function of one run.");
}

inline py::object finish_run(const Run& r, py::object X, py::object scores, py::object func) {
    py::module_ np = numpy();
    py::object cut = np.attr("quantile")(scores, r.a.flt("threshold"));
    py::object flag = scores.attr("__gt__")(cut);
    py::object pos = np.attr("arange")(py::len(scores));
    py::object names = r.ds.attr("feature_names");
    auto table = [&](py::object mask) {
        return pandas().attr("DataFrame")(X[mask], py::arg("columns") = names, py::arg("index") = pos[mask]);
    };
    py::dict tables;
    tables["outliers"] = table(flag);
    tables["non-outliers"] = table(np.attr("logical_not")(flag));
    py::object fig = late("lorimet.skorvi", "histplot")(scores);
    fig.attr("set_xaxis")(py::arg("axis_name") = "Outlier Scores");
    fig.attr("set_yaxis")(py::arg("axis_name") = "Counts");
    fig.attr("add_vline")(cut, py::arg("line_type") = "dashed", py::arg("color") = "red");
    fig.attr("set_title")("Score Distribution");
    py::dict hidden;
    hidden["show"] = false;
    fig.attr("yAxis")[py::int_(0)].attr("axisLine") = hidden;
    return r.result({{"table", tables}, {"func", func}, {"options", step::rendered(fig)}});
}
}  // namespace lorimet::outlier
