// Density chart: kernel density curves of one variable, one per label group, on common limits.
#include <cmath>

#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Finds limits over all values first, then draws either one curve, returning early, or one curve
// per label group. The estimate itself is left to calculate_density_curve, which yields the curve
// and its range.
py::object density_chart(const Args& a) {
    array_likes(a, {"x", "y", "label"});
    py::object x = a["x"], y = a["y"], label = a["label"];
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    // y takes part in the checks above but is not read back, as nothing below depends on it.
    x = c[0], label = c[2];
    const bool numeric = !is_text_array(x);
    py::object axis_type = S(numeric ? "value" : "category");
    py::object lower = py::none(), upper = py::none();
    if (numeric) {
        // x is sorted, and label has to follow in the same order or the values would move to other
        // groups.
        py::object order = numpy().attr("argsort")(x);
        x = x[order];
        if (!label.is_none()) label = label[order];
        py::object kde = late("scipy.stats", "gaussian_kde")(x);
        // For one variable the covariance is a 1 x 1 matrix whose root is the kernel's standard
        // deviation. Three of them are added at each end for the tails: a covariance of 0.25 gives
        // h = 1.5, so values from 2 to 10 get the limits 0.5 and 11.5.
        double h = 3.0 * std::sqrt(py::float_(kde.attr("covariance").attr("squeeze")()).cast<double>());
        lower = py::float_(py::float_(x.attr("min")()).cast<double>() - h);
        upper = py::float_(py::float_(x.attr("max")()).cast<double>() + h);
    }
    py::object curve_of = late(CALC, "calculate_density_curve");
    py::dict emph;
    emph["focus"] = "series";
    py::list out;
    if (label.is_none()) {
        py::object curve = curve_of(x, axis_type)[py::int_(0)];
        py::dict k_;
        k_["data"] = curve;
        k_["name_"] = "density";
        k_["smooth"] = true;
        k_["symbol"] = "none";
        k_["color"] = a["color"];
        // An empty dict asks for the default fill, None for no fill at all.
        k_["areaStyle"] = a.truth("fill_area") ? py::object(py::dict()) : py::object(py::none());
        k_["xlim"] = numeric ? py::object(py::make_tuple(lower, upper)) : py::object(py::none());
        k_["emphasis"] = emph;
        out.append(call(series("LineTrace"), k_));
        return figure()(py::arg("series") = out);
    }
    Groups groups = groups_of(label);
    const long k = groups.k;
    const double total = static_cast<double>(py::len(x));
    // These start at the overall limits and can only widen; each series carries them as they stand
    // after its own group.
    py::object lowest = lower, uppest = upper;
    for (long i = 0; i < k; ++i) {
        py::object gx = x[groups.rows(i)];
        py::object name = py::str(plain_number(groups.value(i)));
        // A kernel estimate needs spread, so at least two distinct values are required.
        if (py::len(numpy().attr("unique")(gx)) > 1) {
            // With common_norm the weight is the group's share of all rows: 30 of 120 give 0.25.
            // Otherwise each group weighs 1.
            double weight = a.truth("common_norm") ? static_cast<double>(py::len(gx)) / total : 1.0;
            py::object res = curve_of(gx, axis_type, py::arg("weight") = weight);
            py::object curve = res[py::int_(0)], range = res[py::int_(1)];
            if (numeric) {
                py::object lo = range[py::int_(0)], hi = range[py::int_(1)];
                if (lo < lowest) lowest = lo;
                if (hi > uppest) uppest = hi;
            }
            py::object area = py::none();
            // The fill is set from two groups upwards and is partly see-through, so that
            // overlapping curves remain visible.
            if (a.truth("fill_area") && k >= 2) {
                py::dict d;
                d["opacity"] = 0.8;
                area = d;
            }
            py::dict k_;
            k_["data"] = curve;
            k_["name_"] = name;
            k_["smooth"] = true;
            k_["symbol"] = "none";
            k_["areaStyle"] = area;
            k_["xlim"] = numeric ? py::object(py::make_tuple(lowest, uppest)) : py::object(py::none());
            k_["emphasis"] = emph;
            k_["tooltip_trigger"] = "item";
            out.append(call(series("LineTrace"), k_));
        } else {
            // One distinct value has no spread to estimate: a zero-height mark at that value.
            py::object v = plain_number(gx[py::int_(0)]);
            // The same point is given twice, so that the series still has a start and an end. It
            // passes no limits and leaves the common ones alone.
            py::list rows;
            rows.append(py::list(py::make_tuple(v, 0.0)));
            rows.append(py::list(py::make_tuple(v, 0.0)));
            out.append(series("LineTrace")(py::arg("data") = rows, py::arg("name_") = name));
        }
    }
    return figure()(py::arg("series") = out);
}

}  // namespace

PYBIND11_MODULE(density_chart, m) {
    m.doc() = "The density chart: density_chart(x, y=None, label=None, ...) returns a Figure of density curves.";
    // An argument's name here is the key density_chart looks up, so the two must agree.
    def(m, "density_chart",
        {arg("x"), arg("y", py::none()), arg("label", py::none()), arg_none("color", T::Str), arg("common_norm", true), arg("fill_area", true)},
        density_chart,
        "Kernel density curves of x, one per label group.\n\nParameters\n----------\nx : array-like\ny : array-like, optional\n    "
        "Accepted, not used.\nlabel : str or array-like, optional\ncolor : str, optional\n    Colour of an unlabelled curve.\n"
        "common_norm : bool\n    Weight each group's curve by its share of the values.\nfill_area : bool\n\nReturns\n-------\nFigure");
}
