// The bar series: one set of vertical or horizontal bars, the axes its table needs and the tooltip it
// proposes for its figure.
#include "lorimet/py.hpp"
#include "lorimet/kernels/bar_frame.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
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

py::object axis_info(const Args& a) {
    py::object self = a.self();
    py::module_ np = numpy();
    py::object auto_lim = late("lorimet.skorvi.plot.utils", "auto_lim");
    py::object src = self.attr("data_value");
    py::object table = np.attr("array")(src.is_none() ? py::object(self.attr("data")) : src);
    py::object value_col = column(table, -1);
    py::object pos_col = column(table, 0);
    bool total = py_eq(self.attr("stack"), py::str("total"));
    py::dict axis;
    if (py_eq(self.attr("orient"), py::str("horizontal"))) {
        py::dict x;
        x["axis_type"] = "value";
        if (!total) {
            auto [lo, hi] = unpack2(auto_lim(value_col));
            x["lim"] = py::make_tuple(lo, hi);
        }
        axis["x"] = x;
        py::dict y;
        y["axis_type"] = "category";
        y["data"] = self.attr("x_value");
        axis["y"] = y;
        return py::object(axis);
    }
    py::dict y;
    y["axis_type"] = "value";
    if (!total) {
        auto [lo, hi] = unpack2(auto_lim(value_col, py::arg("from_zero") = true));
        y["lim"] = py::make_tuple(lo, hi);
    }
    axis["y"] = y;
    py::dict x;
    if (pos_col.attr("dtype").attr("type").is(np.attr("float64"))) {
        x["axis_type"] = "value";
        if (!pos_col.attr("dtype").attr("isnative").cast<bool>())
            pos_col = np.attr("ascontiguousarray")(pos_col, py::arg("dtype") = "=f8");
        py::object lim = float_position_lim(py::reinterpret_borrow<py::array>(pos_col));
        if (!lim.is_none()) x["lim"] = lim;
    } else {
        x["axis_type"] = "category";
        x["data"] = self.attr("x_value");
        if (truthy(self.attr("hist"))) x["axisTick_align"] = true;
    }
    axis["x"] = x;
    return py::object(axis);
}

}  // namespace

PYBIND11_MODULE(bar_trace, m) {
    m.doc() = "Bar series.";
    py::object base = series_base();
    py::object none = py::none();
    py::object T = py::bool_(true), F = py::bool_(false);

    std::vector<Opt> opts = leading_options(txt("bar"), txt("cartesian2d"), {}, true) + std::vector<Opt>{
        {"roundCap", none},
        {"realtimeSort", none},
        {"showBackground", none},
        {"backgroundStyle", none},
        {"barWidth", none},
        {"barMaxWidth", none},
        {"barMinWidth", none},
        {"barMinHeight", none},
        {"barMinAngle", none},
        {"barGap", txt("30%")},
        {"barCategoryGap", txt("20%")},
        {"large", none},
        {"largeThreshold", num(400)},
        {"progressive", num(5000)},
        {"progressiveThreshold", num(3000)},
        {"progressiveChunkMode", txt("mod")},
        {"orient", none},
        {"x_value", none},
        {"tooltip_type", txt("axis")},
        {"hist", F},
        {"data_value", none},
    };
    std::vector<std::string> own = {
        "roundCap",     "coordinateSystem", "realtimeSort", "showBackground", "backgroundStyle", "barWidth",
        "barMaxWidth",  "barMinWidth",      "barMinHeight", "barMinAngle",    "barGap",          "barCategoryGap",
        "large",        "largeThreshold",   "progressive",  "progressiveThreshold", "progressiveChunkMode", "orient",
        "x_value",      "tooltip_type",     "hist",         "data_value"};

    ClassBuilder cb(m, "BarTrace", py::make_tuple(base),
                    "Bar series: one set of bars, vertical or horizontal (``orient=\"horizontal\"``).\n\n"
                    "``data_value`` (or ``data``) is the table of rows read by ``get_axis``: first column the bar\n"
                    "position, last column the bar value; ``x_value`` holds the category labels.");
    series_init(cb, base, opts, own);

    cb.method("get_axis", {}, axis_info,
        "Axis information: the value axis with its limits (none when stacked to \"total\") and the position\n"
        "axis: categories from ``x_value``, or, for vertical bars at float positions, limits that frame the bars.");

    cb.method(
        "get_property", {},
        [](const Args&) {
            py::dict tooltip;
            tooltip["trigger"] = "item";
            tooltip["type"] = "cross";
            return late("lorimet.skorvi.plot.series.property", "Property")(py::arg("tooltip") = tooltip);
        },
        "Propose an item tooltip with a cross pointer.");
    cb.finish();
}
