// The line series of a two-dimensional cartesian chart: its options, the axes its data need and the
// tooltip it proposes for its figure.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

namespace {

py::object axis_info(const Args& a) {
    py::object self = a.self();
    py::module_ np = numpy();
    DataColumns columns(self.attr("data"));
    auto axis_info = [&](py::ssize_t c, const char* lim_attr, bool data_first) {
        py::object col = columns(c);
        py::dict info;
        if (is_text(col)) {
            info["axis_type"] = "category";
            if (truthy(self.attr("sorted_axis"))) {
                info["data"] = np.attr("sort")(np.attr("unique")(col)).attr("tolist")();
            } else {
                py::tuple u = np.attr("unique")(col, py::arg("return_index") = true);
                info["data"] = col[np.attr("sort")(u[1])].attr("tolist")();
            }
            return info;
        }
        py::object lim = self.attr(lim_attr);
        info["axis_type"] = "value";
        if (data_first) info["data"] = col.attr("tolist")();
        auto [lo, hi] = unpack2(lim.is_none() ? late("lorimet.skorvi.plot.utils", "auto_lim")(col) : lim);
        info["lim"] = py::make_tuple(lo, hi);
        if (!data_first) info["data"] = col.attr("tolist")();
        return info;
    };
    py::dict axis;
    axis["x"] = axis_info(0, "xlim", false);
    axis["y"] = axis_info(1, "ylim", true);
    return py::object(axis);
}

}  // namespace

PYBIND11_MODULE(line_trace, m) {
    m.doc() = "Line series.";
    py::object base = series_base();
    py::object none = py::none();
    py::list offset = pair_list(0, 0);  // one default list, made once

    std::vector<Opt> opts = leading_options(txt("line"), txt("cartesian2d"), {{"animationEasing", txt("linear")}}) +
                            std::vector<Opt>{
                                {"symbol", txt("emptyCircle")}, {"symbolSize", num(4)},  {"symbolRotate", none},
                                {"symbolKeepAspect", none},   {"symbolOffset", offset}, {"showSymbol", py::bool_(true)},
                                {"showAllSymbol", txt("auto")}, {"connectNulls", none}, {"triggerLineEvent", none},
                                {"step", none},               {"endLabel", none},   {"smooth", none},
                                {"smoothMonotone", none},     common("color"),      {"xlim", none},
                                {"ylim", none},               {"sorted_axis", none}, {"tooltip_trigger", txt("axis")},
                            };
    std::vector<std::string> own = {
        "symbol", "coordinateSystem", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset",
        "showSymbol", "showAllSymbol", "connectNulls", "triggerLineEvent", "step", "endLabel", "smooth",
        "smoothMonotone", "xlim", "ylim", "sorted_axis", "tooltip_trigger"};

    ClassBuilder cb(m, "LineTrace", py::make_tuple(base),
                    "Line series of a two-dimensional cartesian chart.\n\n"
                    "``data`` is a table whose column 0 holds the x values and column 1 the y values. ``xlim`` and\n"
                    "``ylim`` fix the range of a value axis; ``sorted_axis`` lists category labels sorted instead\n"
                    "of in order of first appearance; ``tooltip_trigger`` is the trigger of the proposed tooltip.");
    series_init(cb, base, opts, own);

    cb.method("get_axis", {}, axis_info,
        "Axis information from columns 0 and 1 of ``data``: a text column gives a category axis of its\n"
        "distinct values; any other column a value axis with all its values and its limits (``xlim`` /\n"
        "``ylim`` when set, else ``auto_lim``).");

    cb.method(
        "get_property", {},
        [](const Args& a) { return lorimet::chart::propose_tooltip(a.self().attr("tooltip_trigger"), "line"); },
        "Propose a tooltip with a line pointer, triggered as ``tooltip_trigger`` says.");
    cb.finish();
}
