// The box series: one box with whiskers per category, drawn from five-number records.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// Both axes are built the same way for either layout; orient only decides which of them is handed
// over as x.
py::object axis_info(const Args& a) {
    namespace chart = lorimet::chart;
    py::object self = a.self();
    py::dict value;
    value[chart::key::axis_type] = chart::value;
    py::object lim = self.attr("y_lim");
    // The limits follow the values, not the y axis: in horizontal boxes a y_lim of (0, 10) ends up
    // on x. With None the key is left out, so the axis carries no limits from here.
    if (!lim.is_none()) value[chart::key::lim] = py::tuple(lim);
    py::dict category = chart::category_axis(self.attr("x_value"));
    // The x axis goes first. BoxSeries defaults orient to "horizontal", so values lie on x unless
    // the caller passes something else; None or another text gives upright boxes.
    if (py_eq(self.attr("orient"), py::str("horizontal"))) return chart::axes(value, category);
    return chart::axes(category, value);
}

}  // namespace

PYBIND11_MODULE(box_trace, m) {
    define_kind(m, "Box series.", {
        .name = "BoxSeries",
        .options = leading_options(txt("boxplot"), txt("cartesian2d"), {}, true) +
                   std::vector<Opt>{{"boxWidth", py::none()}, {"x_value", py::none()}, {"orient", txt("horizontal")},
                                    {"y_lim", py::none()}},
        .methods = {{"get_axis", axis_info,
                     "Axis information: a category axis of ``x_value`` and a value axis limited to ``y_lim``."}},
        .doc = "Box series: ``data`` holds one record [lower whisker end, first quartile, median, third\n"
               "quartile, upper whisker end] per category of ``x_value``; ``itemStyle`` gives the fill\n"
               "(\"color\") and the outline (\"borderColor\"). ``orient=\"horizontal\"`` lays the boxes along\n"
               "the y axis with the values on x; ``y_lim`` is the pair of value limits.",
    });
}
