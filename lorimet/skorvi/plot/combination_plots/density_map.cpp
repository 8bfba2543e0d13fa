// Two-dimensional density map: a kernel density of (x, y) drawn by the heatmap chart, the samples
// drawn on top by the scatter chart (both sibling modules).
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// A band edge with `digits` significant digits; tiny and huge ones in exponent form ("3.02e-8").
std::string edge_text(double v, int digits) {
    const int mag = v == 0 || !std::isfinite(v) ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(v))));
    // Whole numbers up to a million read better without an exponent.
    if (mag >= 0 && mag < 6) {
        std::string f = lorimet::py::format_c("%.*f", std::max(0, digits - 1 - mag), v);
        if (f.find('.') != std::string::npos) {
            f.erase(f.find_last_not_of('0') + 1);
            if (f.back() == '.') f.pop_back();
        }
        return f;
    }
    std::string s = lorimet::py::format_c("%.*g", digits, v);
    const auto e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e), sign = s[e + 1] == '-' ? "-" : "", exp = s.substr(e + 2);
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    return mant + "e" + sign + exp;
}

// The bands the scale would cut from the density range, given as pieces whose labels carry a few
// significant digits: printed at a fixed number of decimals a density of 3e-8 reads
// "0.0000000302", and decimals that few round the band width away.
py::object labelled_bands(py::object range, py::object levels) {
    if (!PyLong_Check(levels.ptr()) || PyBool_Check(levels.ptr())) return py::none();
    const long long n = PyLong_AsLongLong(levels.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return py::none();
    }
    if (n < 1 || n > 1000) return py::none();
    const double lo = py::float_(range[py::int_(0)]), hi = py::float_(range[py::int_(1)]);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return py::none();
    std::vector<double> edges;
    const double step = (hi - lo) / static_cast<double>(n);
    for (long long i = 0; i < n; ++i) edges.push_back(lo + static_cast<double>(i) * step);
    edges.push_back(hi);
    // Enough digits that neighbouring edges that differ read differently.
    int digits = 3;
    for (; digits < 17; ++digits) {
        bool apart = true;
        for (size_t i = 1; i < edges.size() && apart; ++i)
            apart = edges[i] == edges[i - 1] || edge_text(edges[i], digits) != edge_text(edges[i - 1], digits);
        if (apart) break;
    }
    py::list pieces;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        py::dict p;
        p["min"] = edges[i];
        p["max"] = edges[i + 1];
        p["label"] = edge_text(edges[i], digits) + " - " + edge_text(edges[i + 1], digits);
        pieces.append(p);
    }
    return pieces;
}

py::object density_map(const Args& a) {
    array_likes(a, {"x", "y"});
    py::object x = a["x"], y = a["y"], levels = a["levels"];
    py::object xmin = numpy().attr("min")(x), ymin = numpy().attr("min")(y), xmax = numpy().attr("max")(x), ymax = numpy().attr("max")(y);
    py::object complex200 = builtin("complex")(0, 200);
    py::object mgrid = numpy().attr("mgrid")[py::make_tuple(py::slice(xmin, xmax, complex200), py::slice(ymin, ymax, complex200))];
    py::object X = mgrid[py::int_(0)], Y = mgrid[py::int_(1)];
    py::object positions = numpy().attr("vstack")(py::make_tuple(X.attr("ravel")(), Y.attr("ravel")()));
    py::object values = numpy().attr("vstack")(py::make_tuple(x, y));
    py::object density = late("lorimet.skorvi.calculation.utils", "kde_evaluate")(values, positions);
    py::object Z = numpy().attr("reshape")(density, X.attr("shape"));
    py::object blues = late("lorimet.skorvi.plot.config", "blues_colormap");
    py::object colours = contains(blues, levels) ? py::object(blues[levels]) : py::object(blues[py::int_(30)]);
    // The matrix's columns run from ymax down to ymin and the heatmap draws column 0 on top, so the
    // y labels run from ymax down as well.
    py::list extent;
    for (auto v : {xmin, xmax, ymax, ymin}) extent.append(v);
    py::object reversed = Z[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::slice(py::none(), py::none(), py::int_(-1)))];
    py::object fig = late("lorimet.skorvi.plot.plots.heatmap_chart", "heatmap")(reversed, py::arg("extent") = extent, py::arg("color_scale_type") = "piecewise");
    py::object heat = fig.attr("series")[py::int_(0)];
    heat.attr("silent") = true;
    heat.attr("animation") = false;
    if (a.truth("show_samples")) {
        py::object overlay = late("lorimet.skorvi.plot.plots.scatter_chart", "scatter_chart")(py::arg("x") = x, py::arg("y") = y, py::arg("color") = "black");
        py::dict hidden;
        hidden["show"] = false;
        for (auto [slot, lo, hi] : {std::tuple<const char*, py::object, py::object>{"yAxis", ymin, ymax}, {"xAxis", xmin, xmax}}) {
            py::object axis = overlay.attr(slot)[py::int_(0)];
            axis.attr("axisTick") = py::dict(hidden);
            axis.attr("axisLabel") = py::dict(hidden);
            axis.attr("min") = lo;
            axis.attr("max") = hi;
        }
        fig.attr("add")(overlay, py::arg("yaxis_idx") = 1, py::arg("xaxis_idx") = 1);
    }
    fig.attr("set_color_scale")(py::arg("type") = "piecewise", py::arg("color") = colours, py::arg("splitNumber") = levels);
    fig.attr("color_scale").attr("seriesIndex") = 0;
    py::object pieces = labelled_bands(heat.attr("map_range"), levels);
    if (!pieces.is_none()) fig.attr("color_scale").attr("pieces") = pieces;
    return fig;
}

}  // namespace

PYBIND11_MODULE(density_map, m) {
    m.doc() = "The two-dimensional density map: density_map(x, y, levels=8, show_samples=True) returns a Figure.";
    def(m, "density_map", {arg("x"), arg("y"), arg("levels", 8), arg("show_samples", true)}, density_map,
        "Gaussian kernel density of (x, y) on a 200 x 200 grid over the data's bounding box, as a heatmap with a piecewise blue\n"
        "colour scale of `levels` levels, the samples drawn on top as black points.\n\nReturns\n-------\nFigure");
}
