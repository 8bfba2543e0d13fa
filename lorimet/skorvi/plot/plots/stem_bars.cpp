// Stem bars: signed effects of named items as horizontal bars coloured by sign, with reference
// stems and a second axis of values.
#include <algorithm>
#include <cmath>

#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Rounds through numpy, so a tie goes to the even neighbour, where std::round would move it away
// from zero. The numpy result is turned back into a plain double for the axis limits.
double round_half_even(double v, int digits) {
    py::object r = numpy().attr("round")(py::float_(v), digits);
    return py::float_(r).cast<double>();
}

// Builds the series first, then the value range from the same arrays, then the figure and its
// axes. Each item gets one bar in a negative and one in a positive series, so that the two signs
// can have a colour each.
py::object stem_bars(const Args& a) {
    array_likes(a, {"x", "y", "stem_value0", "stem_value1", "value"});
    auto c = checked({a["x"], a["y"], a["stem_value0"], a["stem_value1"], a["value"]});
    py::object x = c[0], y = c[1], s0 = c[2], s1 = c[3], value = c[4];
    if (size_of(y) == 0) nothing_to_draw("stem_bars", "x and y are empty");
    py::object neg = y.attr("copy")(), pos = y.attr("copy")();
    // Each copy keeps one sign and holds 0 elsewhere, and the caller's y is not written to. For y
    // = [2, -3], neg becomes [0, -3] and pos [2, 0].
    neg[neg.attr("__ge__")(0)] = 0;
    pos[pos.attr("__lt__")(0)] = 0;
    py::list names = as_list(x);
    py::list out;
    // Both series use the same stack, so an item's two bars share one row; one of them is 0 and
    // adds no length.
    out.append(series("BarTrace")(py::arg("data") = zip_rows({as_list(neg), names}), py::arg("name_") = "effect", py::arg("stack") = "total",
                                  py::arg("color") = a["neg_color"], py::arg("x_value") = names));
    out.append(series("BarTrace")(py::arg("data") = zip_rows({as_list(pos), names}), py::arg("name_") = "effect", py::arg("stack") = "total",
                                  py::arg("color") = a["pos_color"], py::arg("x_value") = names));
    // Widens an end by 10% and rounds off binary noise: 3 * 1.1 gives 3.3000000000000003, which
    // becomes 3.3. A positive low end moves towards the data (2 becomes 2.2), but the steps below
    // replace it with -L or 0.
    auto r = [](double v) { return round_half_even(v * 1.1, 6); };
    auto fmin = [](py::object arr) { return py::float_(arr.attr("min")()).cast<double>(); };
    auto fmax = [](py::object arr) { return py::float_(arr.attr("max")()).cast<double>(); };
    double low, high;
    if (!s0.is_none()) {
        auto stems = [&](py::object vals, const char* colour) {
            // Once stem_value0 is given, stem_value1 is required too: a None here ends the call
            // with a TypeError.
            if (vals.is_none()) raise(PyExc_TypeError, "'NoneType' object is not iterable");
            long i = 0;
            for (auto s : as_list(vals)) {
                py::list d;
                // A stem is a line of two points, from 0 to its value, at row i. The row is a
                // position on the category axis, so stems must come in the order of x.
                d.append(py::list(py::make_tuple(0, i)));
                d.append(py::list(py::make_tuple(s, i)));
                out.append(series("LineTrace")(py::arg("data") = d, py::arg("name_") = "weight", py::arg("color") = colour));
                ++i;
            }
        };
        stems(s0, "#27ae60");
        stems(s1, "#e74c3c");
        // With y = [2, -3], a smallest stem_value0 of -4 and a largest stem_value1 of 5, the range
        // is -4.4 to 5.5.
        low = r(std::min(fmin(s0), fmin(y)));
        high = r(std::max(fmax(s1), fmax(y)));
    } else {
        low = r(fmin(y));
        high = r(fmax(y));
    }
    if (a.truth("symmetric")) {
        // The larger magnitude serves both sides, which puts 0 in the middle: -4.4 and 5.5 become
        // -5.5 and 5.5.
        double L = std::max(std::fabs(low), std::fabs(high));
        low = -L, high = L;
    } else {
        // The bars grow from 0: effects of one sign still need it on the axis.
        low = std::min(low, 0.0), high = std::max(high, 0.0);
    }
    py::object fig = figure()(py::arg("series") = out);
    fig.attr("set_xaxis")(py::arg("axis_type") = "value", py::arg("lim") = py::make_tuple(low, high));
    fig.attr("set_yaxis")(py::arg("axis_type") = "category", py::arg("data") = names, py::arg("axisLabel_overflow") = "none",
                          py::arg("axisLabel_width") = 80);
    py::object deepcopy = late("copy", "deepcopy");
    // The names axis is copied before set_yaxis runs again below, because that call works on the
    // first y axis and would overwrite the names with the value labels.
    py::object first = deepcopy(fig.attr("yAxis"));
    if (!value.is_none()) {
        // Only float64 values are rounded; integers, text and other types keep their form.
        if (dtype_is(value, "float64")) value = util("auto_round")(value, 4);
        // An item without a value (an interaction has no single one) keeps its slot with no text, rather
        // than the chart library's "null".
        py::list labels;
        for (auto v : as_list(numpy().attr("asarray")(value))) labels.append(is_missing(v) ? py::object(S("")) : py::reinterpret_borrow<py::object>(v));
        fig.attr("set_yaxis")(py::arg("axis_type") = "category", py::arg("data") = labels,
                              py::arg("axis_name") = "", py::arg("axisLabel_width") = 120);
        py::object second = deepcopy(fig.attr("yAxis"));
        // The names axis must stay first: series without an axis index draw on axis 0, and the
        // value labels form the second axis.
        fig.attr("yAxis") = first + second;
    }
    readable_categories(fig, "yAxis");
    return fig;
}

}  // namespace

PYBIND11_MODULE(stem_bars, m) {
    m.doc() = "Stem bars: stem_bars(x, y, ...) returns a Figure of signed horizontal bars with optional stems.";
    def(m, "stem_bars",
        {arg("x"), arg("y"), arg("stem_value0", py::none()), arg("stem_value1", py::none()), arg("value", py::none()),
         arg("pos_color", "#ff7f0e"), arg("neg_color", "#1f77b4"), arg("symmetric", true)},
        stem_bars,
        "Signed effects of named items as horizontal bars coloured by sign, with optional reference stems and a second axis of "
        "values.\n\nReturns\n-------\nFigure");
}
