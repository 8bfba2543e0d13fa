// The line series of a two-dimensional cartesian chart: its options, the axes its data need and the
// tooltip it proposes for its figure.
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// One axis entry from column c: categories in order of first appearance (sorted with sorted_axis), or
// a value axis with all the column's values and its limits (the `lim_attr` option when set).
py::dict line_axis(py::object self, DataColumns& columns, py::ssize_t c, const char* lim_attr, bool data_first) {
    namespace key = lorimet::chart::key;
    py::module_ np = numpy();
    py::object col = columns(c);
    if (is_text(col)) {
        // sorted_axis matters for text columns only; a value axis never reads it. np.unique drops
        // repeats, so labels b, a, b, c become a, b, c.
        if (truthy(self.attr("sorted_axis")))
            return lorimet::chart::category_axis(np.attr("sort")(np.attr("unique")(col)).attr("tolist")());
        // return_index gives the row where each distinct label first occurs, listed in the labels'
        // sorted order. Sorting those rows restores the order of appearance: for b, a, b, c the
        // labels a, b, c are found at rows 1, 0, 3; sorted to 0, 1, 3 they pick b, a, c.
        py::tuple u = np.attr("unique")(col, py::arg("return_index") = true);
        return lorimet::chart::category_axis(col[np.attr("sort")(u[1])].attr("tolist")());
    }
    py::object lim = self.attr(lim_attr);
    py::dict info;
    info[key::axis_type] = lorimet::chart::value;
    // Python dicts keep insertion order, so data_first decides where the data key sits: the x
    // entry lists type, limits, data and the y entry type, data, limits.
    if (data_first) info[key::data] = col.attr("tolist")();
    // auto_lim runs only when the option is None; limits that are set replace it whatever the data
    // span. Either pair is unpacked and repacked, so a list [0, 10] is reported as the tuple (0,
    // 10).
    auto [lo, hi] = unpack2(lim.is_none() ? late("lorimet.skorvi.plot.utils", "auto_lim")(col) : lim);
    info[key::lim] = py::make_tuple(lo, hi);
    if (!data_first) info[key::data] = col.attr("tolist")();
    return info;
}

py::object axis_info(const Args& a) {
    py::object self = a.self();
    DataColumns columns(self.attr("data"));
    // x is a named local because C++ leaves the evaluation order of call arguments open; this way
    // a failure in column 0 or xlim surfaces before column 1 is asked for.
    py::dict x = line_axis(self, columns, 0, "xlim", false);
    return lorimet::chart::axes(x, line_axis(self, columns, 1, "ylim", true));
}

}  // namespace

PYBIND11_MODULE(line_trace, m) {
    // The methods find their settings by attribute name, so renaming xlim, ylim, sorted_axis or
    // tooltip_trigger in these tables needs the same change in the code that reads it.
    define_kind(m, "Line series.", {
        .name = "LineTrace",
        .options = leading_options(txt("line"), txt("cartesian2d"), {{"animationEasing", txt("linear")}}) +
                   std::vector<Opt>{{"symbol", txt("emptyCircle")}, {"symbolSize", num(4)}} +
                   nones({"symbolRotate", "symbolKeepAspect"}) +
                   std::vector<Opt>{{"symbolOffset", pair_list(0, 0)}, {"showSymbol", py::bool_(true)},
                                    {"showAllSymbol", txt("auto")}} +
                   nones({"connectNulls", "triggerLineEvent", "step", "endLabel", "smooth", "smoothMonotone", "color",
                          "xlim", "ylim", "sorted_axis"}) +
                   std::vector<Opt>{{"tooltip_trigger", txt("axis")}},
        .own = {"symbol", "coordinateSystem", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset",
                "showSymbol", "showAllSymbol", "connectNulls", "triggerLineEvent", "step", "endLabel", "smooth",
                "smoothMonotone", "xlim", "ylim", "sorted_axis", "tooltip_trigger"},
        .methods = {{"get_axis", axis_info,
                     "Axis information from columns 0 and 1 of ``data``: a text column gives a category axis of its\n"
                     "distinct values; any other column a value axis with all its values and its limits (``xlim`` /\n"
                     "``ylim`` when set, else ``auto_lim``)."},
                    {"get_property",
                     [](const Args& a) { return lorimet::chart::propose_tooltip(a.self().attr("tooltip_trigger"), "line"); },
                     "Propose a tooltip with a line pointer, triggered as ``tooltip_trigger`` says."}},
        .doc = "Line series of a two-dimensional cartesian chart.\n\n"
               "``data`` is a table whose column 0 holds the x values and column 1 the y values. ``xlim`` and\n"
               "``ylim`` fix the range of a value axis; ``sorted_axis`` lists category labels sorted instead\n"
               "of in order of first appearance; ``tooltip_trigger`` is the trigger of the proposed tooltip.",
    });
}
