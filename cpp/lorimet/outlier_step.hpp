// What the outlier steps share: the cut at a quantile of the scores, the two row tables and the score
// histogram, put together into the step's result.
#pragma once
#include "py.hpp"
#include "step.hpp"

namespace lorimet::outlier {
namespace py = pybind11;
using namespace lorimet::py;

inline py::object finish_run(py::object self, py::dict inputs, py::object X, py::object scores, double threshold, py::object func) {
    py::module_ np = numpy();
    py::object ds = self.attr("dataset");
    py::object cut = np.attr("quantile")(scores, threshold);
    py::object flag = scores.attr("__gt__")(cut);
    py::object pos = np.attr("arange")(py::len(scores));
    py::object names = ds.attr("feature_names");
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
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    py::dict hidden;
    hidden["show"] = false;
    fig.attr("yAxis")[py::int_(0)].attr("axisLine") = hidden;
    py::dict parts;
    parts["table"] = tables;
    parts["func"] = func;
    parts["options"] = fig.attr("render")();
    return lorimet::step::result(self, inputs, parts);
}

}  // namespace lorimet::outlier
