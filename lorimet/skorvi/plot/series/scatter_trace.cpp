// The scatter series: one set of points, the axes its data need and the tooltip it proposes.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {

// Axis entry of one column (limits rounded to four places), with ignore_axis as "ignored".
py::dict axis_entry(py::object col, py::object ignored) {
    py::dict info = column_axis(col, round_to(4));
    info[lorimet::chart::key::ignored] = ignored;
    return info;
}

py::object axis_info(const Args& a) {
    py::object self = a.self();
    py::module_ np = numpy();
    py::object data = self.attr("data");
    bool text = truthy(self.attr("is_text"));
    // Each axis entry is made before the next column is read, so a missing y column fails only
    // after the x limits were asked for.
    py::object table;
    auto col = [&](py::ssize_t c) {
        if (!text && !table) {
            py::object native = numeric_column(data, c);
            if (native) return native;
        }
        if (!table) {
            if (text)
                table = np.attr("array")(data[py::int_(0)]["value"]).attr("reshape")(1, -1);
            else
                table = np.attr("array")(data, py::arg("dtype") = builtin("object"));
            if (py::len(table.attr("shape")) == 1) table = table.attr("reshape")(1, -1);
        }
        return retyped_column(table, c);
    };
    py::dict axis;
    axis["x"] = axis_entry(col(0), self.attr("ignore_axis"));
    axis["y"] = axis_entry(col(1), self.attr("ignore_axis"));
    return py::object(axis);
}

}  // namespace

PYBIND11_MODULE(scatter_trace, m) {
    m.doc() = "Scatter series.";
    py::object base = series_base();
    py::object none = py::none();
    py::object F = py::bool_(false);
    py::list offset = pair_list(0, 0);  // one default list, made once

    std::vector<Opt> opts = leading_options(txt("scatter"), txt("cartesian2d")) +
                            std::vector<Opt>{
                                {"geoIndex", none},          {"calendarIndex", none},   {"symbol", txt("circle")},
                                {"symbolSize", num(10)},       {"symbolRotate", none},    {"symbolKeepAspect", none},
                                {"symbolOffset", offset},    {"large", none},           {"largeThreshold", num(2000)},
                                {"progressive", num(400)},     {"progressiveThreshold", num(3000)}, common("color"),
                                {"data_dict", none},         {"is_text", F},            {"ignore_axis", F},
                            };
    std::vector<std::string> own = {
        "geoIndex", "calendarIndex", "coordinateSystem", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect",
        "symbolOffset", "large", "largeThreshold", "progressive", "progressiveThreshold", "data_dict", "is_text",
        "ignore_axis"};

    ClassBuilder cb(m, "ScatterTrace", py::make_tuple(base),
                    "Scatter series: one point per data row, column 0 the x value and column 1 the y value.\n\n"
                    "``data_dict`` names further columns for the figure; ``is_text`` marks a series that only places\n"
                    "one text label (its first data item's \"value\" is the position); ``ignore_axis`` is reported\n"
                    "as \"ignored\" in the axis information.");
    series_init(cb, base, opts, own);

    cb.method("get_axis", {}, axis_info,
        "Axis information from columns 0 and 1 of the points: a text column gives a category axis of its\n"
        "sorted distinct values, any other column a value axis with the limits of ``auto_lim``; both\n"
        "entries carry ``ignore_axis`` as \"ignored\".");

    cb.method(
        "get_property", {},
        [](const Args&) { return lorimet::chart::propose_tooltip(py::str("item"), "line"); },
        "Propose an item tooltip with a line pointer.");
    cb.finish();
}
