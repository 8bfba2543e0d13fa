// The bar series: one set of vertical or horizontal bars, the axes its table needs and the tooltip it
// proposes for its figure.
#include "lorimet/kernels/bar_frame.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// The framing limits computed with numpy's own operations, for columns where the arithmetic leaves the
// finite range: numpy then warns (overflow, invalid value) as its error state says.
py::object float_position_lim_numpy(py::object pos) {
    py::module_ np = numpy();
    py::object d = np.attr("diff")(np.attr("sort")(pos));
    py::object nz = d[d.attr("__ne__")(0)];
    py::object width = py::len(nz) ? py::object(nz.attr("min")()) : py::object(py::float_(1.0));
    py::object half = width / py::int_(2);
    py::object upper = pos.attr("max")() + half;
    py::object lower = pos.attr("min")() - half;
    py::object span = upper - lower;
    if (py_eq(span, py::int_(0))) span = py::float_(0.1);
    py::object margin = py::float_(0.1) * span;
    py::object f64 = np.attr("float64");
    return py::make_tuple(f64(lower - margin), f64(upper + margin));
}

// Limits that frame bars standing at float positions (kernels/bar_frame.hpp), in one native pass.
py::object float_position_lim(py::array table) {
    kernels::BarFrame f;
    {
        const auto col = strided_column<double>(table);
        py::gil_scoped_release release;
        f = kernels::bar_frame(col);
    }
    if (f.empty) return py::none();  // no bars: nothing to frame
    if (f.off_range) return float_position_lim_numpy(table);
    py::object f64 = numpy().attr("float64");
    return py::make_tuple(f64(f.lower), f64(f.upper));
}

// Limits stretched to hold 0: a bar's length is its value only when the value axis starts at zero.
py::object with_zero(py::object lim) {
    auto [lo, hi] = unpack2(lim);
    py::int_ zero(0);
    if (PyObject_RichCompareBool(lo.ptr(), zero.ptr(), Py_GT) > 0) lo = py::float_(0.0);
    if (PyErr_Occurred()) throw py::error_already_set();
    if (PyObject_RichCompareBool(hi.ptr(), zero.ptr(), Py_LT) > 0) hi = py::float_(0.0);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::make_tuple(lo, hi);
}

py::object axis_info(const Args& a) {
    namespace chart = lorimet::chart;
    py::object self = a.self();
    py::module_ np = numpy();
    py::object src = self.attr("data_value");
    py::object table = np.attr("array")(src.is_none() ? py::object(self.attr("data")) : src);
    py::object value_col = column(table, -1);
    py::object pos_col = column(table, 0);
    // stacked to "total": the value axis without limits of its own
    bool total = py_eq(self.attr("stack"), py::str("total"));
    auto value_axis = [&](py::dict lim_kw) {
        if (!total) return auto_lim_axis(value_col, lim_kw);
        py::dict d;
        d[chart::key::axis_type] = chart::value;
        return d;
    };
    if (py_eq(self.attr("orient"), py::str("horizontal"))) {
        py::dict x = value_axis(py::dict());
        if (x.contains(chart::key::lim)) x[chart::key::lim] = with_zero(x[chart::key::lim]);
        return chart::axes(x, chart::category_axis(self.attr("x_value")));
    }
    py::dict y = value_axis(py::dict(py::arg("from_zero") = true));
    py::dict x;
    if (pos_col.attr("dtype").attr("type").is(np.attr("float64"))) {
        x[chart::key::axis_type] = chart::value;
        if (!pos_col.attr("dtype").attr("isnative").cast<bool>())
            pos_col = np.attr("ascontiguousarray")(pos_col, py::arg("dtype") = "=f8");
        py::object lim = float_position_lim(py::reinterpret_borrow<py::array>(pos_col));
        if (!lim.is_none()) x[chart::key::lim] = lim;
    } else {
        x = chart::category_axis(self.attr("x_value"));
        if (truthy(self.attr("hist"))) x[chart::key::axis_tick_align] = true;
    }
    py::dict axis;  // vertical bars list their value axis first
    axis["y"] = y;
    axis["x"] = x;
    return axis;
}

}  // namespace

PYBIND11_MODULE(bar_trace, m) {
    py::object F = py::bool_(false);
    define_kind(m, "Bar series.", {
        .name = "BarTrace",
        .options = leading_options(txt("bar"), txt("cartesian2d"), {}, true) +
                   nones({"roundCap", "realtimeSort", "showBackground", "backgroundStyle", "barWidth", "barMaxWidth",
                          "barMinWidth", "barMinHeight", "barMinAngle"}) +
                   std::vector<Opt>{{"barGap", txt("30%")}, {"barCategoryGap", txt("20%")}, {"large", py::none()},
                                    {"largeThreshold", num(400)}, {"progressive", num(5000)},
                                    {"progressiveThreshold", num(3000)}, {"progressiveChunkMode", txt("mod")},
                                    {"orient", py::none()}, {"x_value", py::none()}, {"tooltip_type", txt("axis")},
                                    {"hist", F}, {"data_value", py::none()}},
        // coordinateSystem is the kind's to keep, set right after roundCap
        .own = {"roundCap", "coordinateSystem", "realtimeSort", "showBackground", "backgroundStyle", "barWidth",
                "barMaxWidth", "barMinWidth", "barMinHeight", "barMinAngle", "barGap", "barCategoryGap", "large",
                "largeThreshold", "progressive", "progressiveThreshold", "progressiveChunkMode", "orient", "x_value",
                "tooltip_type", "hist", "data_value"},
        .methods = {{"get_axis", axis_info,
                     "Axis information: the value axis with its limits, which hold 0 (none when stacked to \"total\"), and the position\n"
                     "axis: categories from ``x_value``, or, for vertical bars at float positions, limits that frame the bars."},
                    {"get_property", [](const Args&) { return lorimet::chart::propose_tooltip(py::str("item"), "cross"); },
                     "Propose an item tooltip with a cross pointer."}},
        .doc = "Bar series: one set of bars, vertical or horizontal (``orient=\"horizontal\"``).\n\n"
               "``data_value`` (or ``data``) is the table of rows read by ``get_axis``: first column the bar\n"
               "position, last column the bar value; ``x_value`` holds the category labels.",
    });
}
