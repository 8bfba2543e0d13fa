// The scatter series: one set of points, the axes its data need and the tooltip it proposes.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// Axis entry of one column (limits rounded to four places), with ignore_axis as "ignored".
py::dict axis_entry(py::object col, py::object ignored) {
    py::dict info = column_axis(col, round_to(4));
    // The option is attached as given, not turned into a bool. The entry still carries its type
    // and limits, so it is left to the reader of the axis information to act on the flag.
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
    // Fetches one column by the cheapest route that works. table starts as a null object and is
    // filled at most once; from then on it serves the later column too, and the numeric route is
    // not tried again.
    auto col = [&](py::ssize_t c) {
        if (!text && !table) {
            py::object native = numeric_column(data, c);
            // A null result means the column could not be taken as plain numbers; control then
            // falls through to the object table below.
            if (native) return native;
        }
        if (!table) {
            // A text label has a single position, so it becomes a table of one row: a value of [3,
            // 5] gives [[3, 5]], and columns 0 and 1 are then [3] and [5]. Items after the first
            // are not read.
            if (text)
                table = np.attr("array")(data[py::int_(0)]["value"]).attr("reshape")(1, -1);
            else
                table = np.attr("array")(data, py::arg("dtype") = builtin("object"));
            // A single point given flat, such as [1, 2] with shape (2,), is read as one row of
            // shape (1, 2) rather than as two rows.
            if (py::len(table.attr("shape")) == 1) table = table.attr("reshape")(1, -1);
        }
        return retyped_column(table, c);
    };
    py::dict x = axis_entry(col(0), self.attr("ignore_axis"));
    return lorimet::chart::axes(x, axis_entry(col(1), self.attr("ignore_axis")));
}

}  // namespace

PYBIND11_MODULE(scatter_trace, m) {
    // axis_info reads is_text, ignore_axis and data back by attribute name, so those names must
    // stay in step with it. The tooltip trigger is fixed to "item" and takes no option.
    define_kind(m, "Scatter series.", {
        .name = "ScatterTrace",
        .options = leading_options(txt("scatter"), txt("cartesian2d")) + nones({"geoIndex", "calendarIndex"}) +
                   std::vector<Opt>{{"symbol", txt("circle")}, {"symbolSize", num(10)}} +
                   nones({"symbolRotate", "symbolKeepAspect"}) +
                   std::vector<Opt>{{"symbolOffset", pair_list(0, 0)}, {"large", py::none()}, {"largeThreshold", num(2000)},
                                    {"progressive", num(400)}, {"progressiveThreshold", num(3000)}} +
                   nones({"color", "data_dict"}) +
                   std::vector<Opt>{{"is_text", py::bool_(false)}, {"ignore_axis", py::bool_(false)}},
        .own = {"geoIndex", "calendarIndex", "coordinateSystem", "symbol", "symbolSize", "symbolRotate",
                "symbolKeepAspect", "symbolOffset", "large", "largeThreshold", "progressive", "progressiveThreshold",
                "data_dict", "is_text", "ignore_axis"},
        .methods = {{"get_axis", axis_info,
                     "Axis information from columns 0 and 1 of the points: a text column gives a category axis of its\n"
                     "sorted distinct values, any other column a value axis with the limits of ``auto_lim``; both\n"
                     "entries carry ``ignore_axis`` as \"ignored\"."},
                    {"get_property", [](const Args&) { return lorimet::chart::propose_tooltip(py::str("item"), "line"); },
                     "Propose an item tooltip with a line pointer."}},
        .doc = "Scatter series: one point per data row, column 0 the x value and column 1 the y value.\n\n"
               "``data_dict`` names further columns for the figure; ``is_text`` marks a series that only places\n"
               "one text label (its first data item's \"value\" is the position); ``ignore_axis`` is reported\n"
               "as \"ignored\" in the axis information.",
    });
}
