// The box series: one box with whiskers per category, drawn from five-number records.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {

py::object axis_info(const Args& a) {
    py::object self = a.self();
    py::dict value, category;
    value["axis_type"] = "value";
    py::object lim = self.attr("y_lim");
    if (!lim.is_none()) value["lim"] = py::tuple(lim);
    category["axis_type"] = "category";
    category["data"] = self.attr("x_value");
    bool horizontal = py_eq(self.attr("orient"), py::str("horizontal"));
    py::dict axis;
    axis["x"] = horizontal ? value : category;
    axis["y"] = horizontal ? category : value;
    return py::object(axis);
}

}  // namespace

PYBIND11_MODULE(box_trace, m) {
    m.doc() = "Box series.";
    py::object base = series_base();
    py::object none = py::none();
    std::vector<Opt> opts = leading_options(txt("boxplot"), txt("cartesian2d"), {}, true) + std::vector<Opt>{
        {"boxWidth", none},
        {"x_value", none},
        {"orient", txt("horizontal")},
        {"y_lim", none},
    };

    ClassBuilder cb(m, "BoxSeries", py::make_tuple(base),
                    "Box series: ``data`` holds one record [lower whisker end, first quartile, median, third\n"
                    "quartile, upper whisker end] per category of ``x_value``; ``itemStyle`` gives the fill\n"
                    "(\"color\") and the outline (\"borderColor\"). ``orient=\"horizontal\"`` lays the boxes along\n"
                    "the y axis with the values on x; ``y_lim`` is the pair of value limits.");
    series_init(cb, base, opts);
    cb.method("get_axis", {}, axis_info,
        "Axis information: a category axis of ``x_value`` and a value axis limited to ``y_lim``.");
    cb.finish();
}
