// Radar chart: profiles per label over the indicators of the first label.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Takes the x values of the first label as the spokes and looks up each other label's y values
// against them, so that all profiles list their values in the same spoke order.
py::object radar_chart(const Args& a) {
    array_likes(a, {"x", "y", "label"});
    auto c = checked({a["x"], a["y"], a["label"]});
    py::object x = c[0], y = c[1], label = c[2];
    py::object color = a["color"];
    Groups labels = groups_of(label);
    // Group 0 supplies the indicators on the next line, so at least one group has to exist.
    if (labels.k == 0) nothing_to_draw("radar_chart", "x, y and label are empty");
    py::object indicators = x[labels.rows(0)];
    py::list ind_list = as_list(indicators);
    py::list items;
    for (long k = 0; k < labels.k; ++k) {
        py::object v = labels.value(k), m = labels.rows(k);
        py::list gx = as_list(x[m]), gy = as_list(y[m]);
        py::list values;
        // Searches the rows of the label for each indicator and takes y from the first match. With
        // indicators a, b and rows b = 5, a = 3, b = 9 the values are 3, 5. Rows whose x is not an
        // indicator are ignored, and an indicator without a row raises IndexError.
        for (auto iv : ind_list) {
            long hit = -1;
            for (size_t r = 0; r < gx.size(); ++r)
                if (py_eq(gx[r], iv)) {
                    hit = static_cast<long>(r);
                    break;
                }
            if (hit < 0) raise(PyExc_IndexError, "index 0 is out of bounds for axis 0 with size 0");
            values.append(gy[hit]);
        }
        py::dict item, ls;
        item["name"] = plain_number(v);
        item["value"] = values;
        // Colours are taken by label position and do not repeat, so the list needs an entry for
        // each label.
        if (!color.is_none()) ls["color"] = color[py::int_(k)];
        item["lineStyle"] = ls;
        items.append(item);
    }
    py::list s;
    s.append(series("RadarSeries")(py::arg("data") = items));
    py::object fig = figure()(py::arg("series") = s);
    // Hands the figure the same indicators, in the same order, as were used to arrange the values;
    // a different order would put the values on the wrong spokes.
    fig.attr("set_radar")(indicators);
    return fig;
}

}  // namespace

PYBIND11_MODULE(radar_chart, m) {
    m.doc() = "The radar chart: radar_chart(x, y, label, color=None) returns a Figure of one radar series.";
    def(m, "radar_chart", {arg("x"), arg("y"), arg("label"), arg_none("color", T::List)}, radar_chart,
        "Profiles per label over the indicators of the first label.\n\nReturns\n-------\nFigure");
}
