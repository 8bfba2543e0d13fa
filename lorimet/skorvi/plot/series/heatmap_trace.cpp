// The heatmap series: cells on a two-dimensional grid, its named or numbered category axes and the
// colour scale it proposes for its figure.
#include "lorimet/kernels/distinct.hpp"
#include "lorimet/series.hpp"

namespace py = pybind11;
using namespace lorimet::series;

namespace {

// Distinct values and largest value of one numeric column, natively (see kernels/distinct.hpp).
// Null `top` where the native scan does not apply; the caller then asks numpy.
std::pair<size_t, py::object> scan(py::handle table, py::ssize_t c) {
    // The cast is unchecked, so the caller must pass a real ndarray; axis_info converts its data
    // before calling.
    py::array arr = py::reinterpret_borrow<py::array>(table);
    // The column bound is tested here because strided_column is then asked for column c directly.
    // A table that is not two-dimensional, or has no rows, also takes the numpy path.
    if (arr.ndim() != 2 || arr.shape(0) == 0 || c >= arr.shape(1)) return {0, py::object()};
    const kernels::Num t = num_type_of(arr.dtype());
    using kernels::Num;
    // Other column types, such as small integers or text, return a null top and are measured by
    // numpy in axis_info.
    if (t != Num::F64 && t != Num::F32 && t != Num::I64 && t != Num::I32 && t != Num::U64) return {0, py::object()};
    return kernels::visit(t, [&](auto tag) -> std::pair<size_t, py::object> {
        using V = typename decltype(tag)::type;
        kernels::DistinctMax<V> r;
        {
            // The column view is taken while the GIL is still held; the scan after the release
            // works on that view and a plain C++ result, touching no Python object.
            const auto col = strided_column<V>(arr, c);
            py::gil_scoped_release release;
            r = kernels::distinct_max(col);
        }
        // The largest value as a scalar of the column's own type, so that "+ 1" follows numpy's arithmetic.
        py::object scalar = arr.dtype().attr("type");
        py::object top;
        // A NaN position becomes the top, as ndarray.max would give, so both paths behave alike:
        // int() in count then raises ValueError.
        if (r.nan) top = scalar(std::numeric_limits<double>::quiet_NaN());
        else if (!r.empty) top = scalar(r.top);
        return {r.distinct, top};
    }, std::pair<size_t, py::object>{0, py::object()});
}

// Without an extent the labels come straight from the name lists and the data is not read. With
// one, measure reads position columns 0 and 1, count turns the largest position into a number of
// labels, and ticks spreads that many values over the extent.
py::object axis_info(const Args& a) {
    py::object self = a.self();
    py::module_ np = numpy();
    py::dict x, y;
    x["axis_type"] = "category";
    x["splitArea_show"] = false;
    y["axis_type"] = "category";
    y["splitArea_show"] = false;
    py::object extent = self.attr("extent");
    if (extent.is_none()) {
        y["inverse"] = true;
        py::object idx = self.attr("hierarchical_sorted_idx");
        // One index reorders both axes, so it must be valid for row_names and col_names alike.
        // Names [a, b, c] with index [2, 0, 1] become [c, a, b]; tolist turns the numpy result
        // back into a plain list.
        auto labels = [&](py::object names) -> py::object {
            if (idx.is_none()) return names;
            return np.attr("array")(names).attr("__getitem__")(idx).attr("tolist")();
        };
        py::object rows = self.attr("row_names"), cols = self.attr("col_names");
        if (!rows.is_none()) x["data"] = labels(rows);
        if (!cols.is_none()) y["data"] = labels(cols);
        return lorimet::chart::axes(x, y);
    }
    py::object data = self.attr("data");
    // An exact ndarray is used as it stands; lists and ndarray subclasses go through np.array,
    // which gives scan the array it requires.
    py::object table = py::type::of(data).is(np.attr("ndarray")) ? data : py::object(np.attr("array")(data));
    // distinct positions and number of labels of one axis
    auto measure = [&](py::ssize_t c) -> std::pair<size_t, py::object> {
        auto [distinct, top] = scan(table, c);
        py::object col;
        // A null top means the native scan declined: the distinct count is taken again with
        // np.unique, and the column itself is passed on for count to take its maximum.
        if (!top) {
            col = column(table, c);
            distinct = py::len(np.attr("unique")(col));
        }
        return {distinct, top ? top : py::object(col)};
    };
    auto [x_length, x_top] = measure(0);
    auto [y_length, y_top] = measure(1);
    // Positions count from 0, so the largest plus one is the number of slots, gaps included:
    // positions 0, 3 and 9 give 10 labels although only 3 are distinct.
    auto count = [&](py::object top) {
        // top is the largest position (native scan) or the column itself
        if (py::isinstance<py::array>(top)) top = top.attr("max")();
        return builtin("int")(top + py::int_(1));
    };
    auto ticks = [&](py::object start, py::object end, py::object top) {
        // linspace includes both ends, so an extent of 0 to 1 with 5 slots gives 0, 0.25, 0.5,
        // 0.75 and 1.
        py::object values = np.attr("linspace")(start, end, count(top));
        return late("lorimet.skorvi.plot.utils", "auto_round")(values, 4).attr("tolist")();
    };
    // The interval uses the distinct count, not the label count, in integer division: 6 positions
    // give 1, 10 give 2. With five or fewer the key is left out.
    if (x_length > 5) x["axisLabel_interval"] = py::int_(x_length / 4);
    x["data"] = ticks(extent[py::int_(0)], extent[py::int_(1)], x_top);
    if (y_length > 5) y["axisLabel_interval"] = py::int_(y_length / 4);
    y["inverse"] = true;
    y["data"] = ticks(extent[py::int_(2)], extent[py::int_(3)], y_top);
    return lorimet::chart::axes(x, y);
}

// A vertical colour scale from map_range in the sequential palette.
py::object property(const Args& a) {
    py::object self = a.self();
    // The precision is derived from the whole table, position columns included, not from the cell
    // values alone.
    py::object precision = late("lorimet.skorvi.plot.utils", "auto_round_num")(numpy().attr("array")(self.attr("data")));
    // map_range defaults to None but is indexed below, so it must be set to a (min, max) pair
    // before get_property is called; None raises TypeError.
    py::object range = self.attr("map_range");
    py::dict scale;
    scale["type"] = self.attr("color_scale_type");
    scale["map_min"] = range[py::int_(0)];
    scale["map_max"] = range[py::int_(1)];
    scale["calculable"] = true;
    scale["orient"] = "vertical";
    scale["top"] = "10%";
    scale["left"] = "auto";
    scale["precision"] = precision;
    scale["color"] = late("lorimet.skorvi.plot.config", "DEFAULT_SQUENCIAL_PALETTE");
    return late("lorimet.skorvi.plot.series.property", "Property")(py::arg("color_scale") = scale);
}

}  // namespace

PYBIND11_MODULE(heatmap_trace, m) {
    define_kind(m, "Heatmap series.", {
        .name = "HeatmapTrace",
        .options = leading_options(txt("heatmap"), txt("cartesian2d")) + nones({"geoIndex", "calendarIndex"}) +
                   std::vector<Opt>{{"pointSize", num(20)}, {"blurSize", num(10)}, {"minOpacity", py::none()},
                                    {"maxOpacity", num(1)}, {"progressive", num(400)}, {"progressiveThreshold", num(3000)}} +
                   nones({"colsize", "extent", "map_range", "hierarchical_sorted_idx", "row_names", "col_names"}) +
                   std::vector<Opt>{{"color_scale_type", txt("continuous")}},
        .own = {"geoIndex", "coordinateSystem", "calendarIndex", "pointSize", "blurSize", "minOpacity", "maxOpacity",
                "progressive", "progressiveThreshold", "colsize", "extent", "color_scale_type", "map_range",
                "hierarchical_sorted_idx", "row_names", "col_names"},
        .methods = {{"get_axis", axis_info,
                     "Axis information of the two category axes: named by ``row_names`` / ``col_names`` without\n"
                     "``extent``, else evenly spaced numbers from the extent, one per position up to the largest, with a\n"
                     "label interval when an axis has more than five distinct positions. The y axis runs reversed."},
                    {"get_property", property, "Propose a vertical colour scale from ``map_range`` in the sequential palette."}},
        .doc = "Heatmap series: ``data`` holds one cell [x position, y position, value] per row.\n\n"
               "Without ``extent`` the axes are labelled by ``row_names`` (x) and ``col_names`` (y), both\n"
               "reordered by ``hierarchical_sorted_idx`` when given; with ``extent`` (x start, x end, y start,\n"
               "y end) they carry evenly spaced numbers. ``map_range`` and ``color_scale_type`` shape the\n"
               "proposed colour scale.",
    });
}
