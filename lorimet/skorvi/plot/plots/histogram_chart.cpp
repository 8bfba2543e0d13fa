// Histogram chart: histograms of x per label over the bins of all values. Missing values of x are
// left out (with their labels), and a warning says how many.
#include "lorimet/chart.hpp"
#include "lorimet/memory_budget.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// What the bars of `bins` bins for k labels keep at the least: the edges and midpoints, and per label
// the per-bin values and one [midpoint, value] pair each.
void check_bins(const Args& a, long k) {
    // The estimate is computed in double, so a huge bin count cannot overflow an integer before it
    // is refused. With 10 bins and 2 labels it is 10 * (16 + 2 * 80) = 1760 bytes.
    const double bins = static_cast<double>(a.int_("bins"));
    const double bytes = bins * (8.0 + 8.0 + static_cast<double>(k) * (8.0 + 72.0));
    lorimet::budget::require("bins", py::repr(a["bins"]).cast<std::string>(), bytes, "the bars of every label");
}

// Cleans x and label together, turns labels into integer codes, then bins twice with the same
// `stat`, `bins` and `range`: once over all values to get the edges, and once per code to get the
// bar heights. Because both calls share those arguments, height j of every label belongs to
// midpoint j.
py::object histplot(const Args& a) {
    array_likes(a, {"x", "y", "label"});
    py::object x = a["x"], y = a["y"], label = a["label"];
    const std::string multiple = a.str("multiple");
    py::object stack = S(multiple == "stack" ? "total" : "");
    const bool named = !label.is_none();
    if (!named) label = S("Serie 0");
    // In "layer" mode a gap of -100% draws the series on top of each other in the same slot. The
    // other modes keep a gap of 0, so dodged bars touch.
    py::object gap = S(multiple == "layer" ? "-100%" : "0");
    const bool one_text = PyUnicode_Check(label.ptr());
    // A single text becomes one label per row here, so that the length check and the missing-value
    // mask below treat it like a real label column.
    if (one_text) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];
    py::dict lab_opt = label_option(a["show_label"]);
    if (!y.is_none()) raise(PyExc_ValueError, "Not support input y with label");
    // Missing values have no bin: they are left out with their labels, and counted.
    py::object missing = pandas().attr("isna")(x);
    const long n_missing = py::int_(missing.attr("sum")()).cast<long>();
    if (n_missing) {
        // One mask filters both arrays. Filtering only x would shift every later label onto the
        // wrong value.
        py::object keep = numpy().attr("logical_not")(missing);
        x = x[keep];
        label = label[keep];
        const std::string msg = "histplot left out " + std::to_string(n_missing) + " missing value" + (n_missing == 1 ? "" : "s") + " of x";
        // PyErr_WarnEx returns a negative number when the warning filters turn the warning into an
        // error. The Python exception is then already set and has to be passed on as a C++
        // exception.
        if (PyErr_WarnEx(PyExc_UserWarning, msg.c_str(), 1) < 0) throw py::error_already_set();
    }
    // This has to come before the range is taken, since min and max have no result for an empty
    // array. The message tells an x that was empty from the start apart from one emptied by the
    // mask.
    if (size_of(x) == 0) nothing_to_draw("histplot", n_missing ? "every value of x is missing" : "x is empty");
    // An object array, such as one mixing ints and floats, is turned into floats so that min, max
    // and the binning work on plain numbers.
    if (dtype_kind(x) == 'O') x = float_values(x);
    // One text for every row is one group: no need to hash each row's copy of it.
    Groups groups;
    if (one_text) {
        groups.label = numpy().attr("asarray")(label).attr("ravel")();
        // Code 0 for every row puts all of them in the one group, and the one-element slice of the
        // labels is that group's value, the same form that the loop reads through groups.value(i).
        groups.codes = IArr(numpy().attr("zeros")(py::len(groups.label), "int64"));
        groups.values = groups.label[py::slice(py::none(), py::int_(1), py::none())];
        groups.k = 1;
    } else {
        groups = groups_of(label);
    }
    IArr codes = groups.codes;
    const long k = groups.k;
    py::object width = S("100%");
    // Dodged bars share 90% of the slot, cut down to a whole percent: 3 labels get 30% each and 4
    // labels get 22%.
    if (multiple == "dodge") width = py::str(std::to_string(static_cast<long>(90.0 / static_cast<double>(k))) + "%");
    // Needs k, so it follows the grouping, and runs ahead of the binning so that an oversized
    // `bins` is refused before the arrays for it are made.
    check_bins(a, k);
    // The range comes from all labels together. Were it taken per label, each would get its own
    // edges and the bars could not share an axis.
    py::list range;
    range.append(x.attr("min")());
    range.append(x.attr("max")());
    py::object all = late(CALC, "cal_hist")(x, py::arg("stat") = a["stat"], py::arg("bins") = a["bins"], py::arg("range") = range);
    py::object edges = numpy().attr("asarray")(all[py::int_(1)], "float64");
    // n + 1 edges enclose n bins, hence the minus one.
    const long nb = edges.attr("shape")[py::int_(0)].cast<long>() - 1;
    // Adds the edges without the first to the edges without the last and halves the sums: edges 0,
    // 2, 4 give midpoints 1 and 3.
    py::object mids_arr = (edges[py::slice(py::int_(1), py::none(), py::none())] + edges[py::slice(py::none(), py::int_(-1), py::none())]) / py::int_(2);
    py::list mids = as_list(numpy().attr("round")(mids_arr, 4));
    py::object per_label = late(CALC, "cal_hist_groups")(x, codes, k, py::arg("stat") = a["stat"], py::arg("bins") = a["bins"],
                                                          py::arg("range") = range)[py::int_(0)];
    py::list table = as_list(numpy().attr("asarray")(per_label).attr("astype")("float64"));
    py::dict item_style;
    // Only overlapping layers are made translucent, so that bars behind stay visible; a single
    // label stays opaque.
    if (multiple == "layer" && k > 1) item_style["opacity"] = 0.8;
    py::list out;
    for (long i = 0; i < k; ++i) {
        py::list values = table[i];
        py::list bars;
        for (long j = 0; j < nb; ++j) bars.append(py::list(py::make_tuple(mids[j], values[j])));
        py::dict k_;
        // Without a label argument the placeholder text is used for grouping only, and the series
        // itself stays unnamed.
        k_["name_"] = named ? py::object(py::str(plain_number(groups.value(i)))) : py::object(py::none());
        k_["data"] = bars;
        k_["barWidth"] = width;
        k_["barMaxWidth"] = "100%";
        k_["label"] = lab_opt;
        k_["stack"] = stack;
        k_["barGap"] = gap;
        k_["itemStyle"] = item_style;
        k_["x_value"] = mids;
        k_["orient"] = "vertical";
        out.append(call(series("BarTrace"), k_));
    }
    return figure()(py::arg("series") = out);
}

}  // namespace

PYBIND11_MODULE(histogram_chart, m) {
    m.doc() = "The histogram chart: histplot(x, y=None, label=None, ...) returns a Figure of bar series over shared bins.";
    def(m, "histplot",
        {arg("x"), arg("y", py::none()), arg("label", py::none()), arg("bins", 10, T::Int), arg("stat", "count", T::Str),
         arg("multiple", "layer", T::Str), arg_none("show_label", T::Str)},
        histplot,
        "Histogram of x per label over shared bins.\n\nParameters\n----------\nx : array-like\n    Missing values are left out, "
        "with a warning saying how many.\ny : None\nlabel : str or array-like, optional\nbins : int\n    A count whose bars cannot "
        "fit in memory is refused.\nstat : {\"count\", \"percent\", \"density\"}\nmultiple : {\"layer\", \"stack\", \"dodge\"}\n"
        "show_label : str, optional\n\nReturns\n-------\nFigure");
}
