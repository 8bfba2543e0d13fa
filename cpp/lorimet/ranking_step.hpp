// What the ranking feature-selection steps share: the selection above a threshold, the ranking table
// and the horizontal bar chart of the importances with the threshold line.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "py.hpp"
#include "step.hpp"

namespace lorimet::ranking {
namespace py = pybind11;
using namespace lorimet::py;

// `importance` has one value per feature of the data set; the run's `threshold` selects.
inline py::object finish_run(const lorimet::step::Run& r, const std::vector<double>& importance, const std::string& title) {
    const double threshold = r.a.flt("threshold");
    py::list names = r.ds.attr("feature_names");
    if (py::len(names) != importance.size()) raise(PyExc_ValueError, "One importance per feature name is needed.");
    py::list selected, flags, imp;
    for (size_t i = 0; i < importance.size(); ++i) {
        const bool keep = importance[i] > threshold;  // NaN is never selected
        if (keep) selected.append(names[i]);
        flags.append(keep);
        imp.append(importance[i]);
    }
    py::dict value;
    value["selected"] = selected;
    py::dict cols;
    cols["Name"] = names;
    cols["Importance"] = imp;
    cols["Selected"] = flags;
    py::object table = pandas().attr("DataFrame")(cols).attr("sort_values")(
        "Importance", py::arg("ascending") = false, py::arg("na_position") = "last", py::arg("kind") = "stable");
    py::object rev = builtin("slice")(py::none(), py::none(), -1);
    py::object fig = late("lorimet.skorvi", "bar_chart")(py::arg("x") = table["Name"].attr("to_numpy")()[rev],
                                                         py::arg("y") = table["Importance"].attr("to_numpy")()[rev],
                                                         py::arg("orient") = "horizontal");
    fig.attr("add_vline")(threshold, py::arg("line_type") = "dashed", py::arg("color") = "red");
    fig.attr("set_title")(title);
    return r.result({{"table", table}, {"value", value}, {"options", lorimet::step::rendered(fig)}});
}
}  // namespace lorimet::ranking
