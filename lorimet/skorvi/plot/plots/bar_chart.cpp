// Bar chart: bars of heights y at positions x, one bar series per label, side by side, stacked or
// overlapping, with the gaps of the x-by-label grid filled with zero bars.
#include <vector>

#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Fills the gaps of the x-by-label grid first, then groups the rows again and builds one BarTrace
// per label. The order matters: the filling may turn x into text, and the bar width, the
// background and the order of the positions are all decided from x as it stands afterwards.
py::object bar_chart(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"];
    const std::string multiple = a.str("multiple");
    py::list color = a["color"], bar_name = a["bar_name"];
    const std::string orient = one_of(a, "orient", {"vertical", "horizontal"});
    array_likes(a, {"x", "y", "label"});
    const bool named = !label.is_none();
    // Without labels all rows share one made-up label, so the code below needs no separate
    // unlabelled path; `named` remembers this and keeps the made-up text out of the series name.
    if (!named) label = S("Serie 0");
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];

    // Every label gets a bar at every position: missing pairs are added as zero bars, x ascending. Pairs
    // are compared by group, so a missing label (None, NaN) is one label like any other; the order of
    // the labels added at one x is not seen by any series.
    {
        Groups lg = groups_of(label);
        py::tuple ux_inv = numpy().attr("unique")(x, py::arg("return_inverse") = true);
        py::object ux = ux_inv[0];
        // Flattened so that its size is the number of rows, whatever shape the inverse comes in.
        IArr xi = IArr::ensure(ux_inv[1].attr("ravel")());
        const long nx = static_cast<long>(py::len(ux)), k = lg.k, n = static_cast<long>(xi.size());
        // Must come before the loop below, which reads both buffers by the same row number without
        // a bounds check.
        if (lg.codes.size() != n) raise(PyExc_ValueError, "x and label must have the same length");
        // One flag per (position, label) cell, laid out position after position: with k = 3,
        // position 2 and label 1 are cell 2 * 3 + 1 = 7. Repeated rows set the same flag again.
        std::vector<char> seen(static_cast<size_t>(nx * k), 0);
        for (long r = 0; r < n; ++r) seen[static_cast<size_t>(xi.data()[r] * k + lg.codes.data()[r])] = 1;
        // A typed array takes the text form of the value (and turns into texts); an object array keeps
        // the value itself, so that the added row is in its label's group.
        auto added = [](py::object arr, py::object v) {
            return dtype_kind(arr) == 'O' ? v : py::object(py::str(numpy().attr("asarray")(v)[py::tuple()]));
        };
        py::list add_x, add_l;
        for (long i = 0; i < nx; ++i)
            for (long j = 0; j < k; ++j)
                if (!seen[static_cast<size_t>(i * k + j)]) {
                    add_x.append(added(x, ux[py::int_(i)]));
                    add_l.append(added(label, lg.value(j)));
                }
        // A full grid leaves the arrays and their types untouched, so a numeric x stays numeric.
        // One added row is enough to turn a numeric x into text.
        if (add_x.size()) {
            auto extend = [](py::object arr, py::list more) {
                // The added values are wrapped as an object array first, so that numpy does not
                // convert them to a common type before appending.
                return dtype_kind(arr) == 'O' ? numpy().attr("append")(arr, numpy().attr("array")(more, "object")) : numpy().attr("append")(arr, more);
            };
            x = extend(x, add_x);
            // Integer zeros leave integer heights integers and float heights floats.
            y = numpy().attr("append")(y, numpy().attr("zeros")(add_x.size(), "int64"));
            label = extend(label, add_l);
        }
    }
    // The added rows need codes too, so the labels are grouped again; from here on g is used and
    // lg no longer fits the arrays.
    Groups g = groups_of(label);
    const long k = g.k;
    // Horizontal bars treat the positions as categories: as text, x fails the float64 test below
    // and gets the category width and background.
    if (orient == "horizontal") x = x.attr("astype")(numpy().attr("str_"));
    // Integer positions count as numbers on an axis just as floats do, so both end up as float64
    // and pass the same test.
    if (dtype_kind(x) == 'i' || dtype_kind(x) == 'u') x = x.attr("astype")("float64");
    const bool float_x = dtype_is(x, "float64");
    // Series that share a stack name are piled on each other; a bar gap of -100% moves each series
    // back over the one before it.
    py::object stack = S(multiple == "stack" ? "total" : "");
    py::object gap = S(multiple == "layer" ? "-100%" : "0");
    py::object width = a["bar_width"];
    if (width.is_none()) width = S(float_x ? "100%" : "80%");
    if (multiple == "dodge") {
        if (k == 0) nothing_to_draw("bar_chart", "x and y are empty");
        // The labels share 90% of a position's room, rounded down: 4 labels give 22.5, so "22%".
        // This replaces the width set above, and k must not be zero here.
        width = py::str(std::to_string(static_cast<long>(90.0 / static_cast<double>(k))) + "%");
    }
    py::dict lab_opt = label_option(a["show_label"]);
    const bool support_scale = a.truth("support_color_scale");

    py::list xs = as_list(x), ys = as_list(y);
    // The first check for y: x, y and label have grown by the same number of rows, so a height
    // column of the wrong length still shows up here.
    if (static_cast<long>(xs.size()) != static_cast<long>(g.codes.size()) || ys.size() != xs.size())
        raise(PyExc_ValueError, "x, y and label must have the same length");
    const long long* code = g.codes.data();
    py::list out;
    for (long i = 0; i < k; ++i) {
        py::object L = plain_number(g.value(i));
        py::dict item_style;
        // Overlapping bars are made slightly see-through so that those behind stay visible; a
        // single series needs none of that.
        if (multiple == "layer" && k > 1) item_style["opacity"] = 0.8;
        py::list cats, heights;
        // Positions and heights are sorted separately and paired by index. This works because the
        // filling gave the label a row at each position: x = [b, a] with y = [1, 2] gives
        // categories [a, b] and heights [2, 1]. A position repeated within a label yields more
        // heights than categories and ends in the IndexError below.
        if (a.truth("sorted_x")) {
            cats = as_list(numpy().attr("unique")(x));
            py::object m = g.rows(i);
            py::object gx = x[m], gy = y[m];
            heights = as_list(gy[numpy().attr("argsort")(gx)]);
        } else if (k > 1) {
            // The rows of the first label set the order of the positions for all series, so that
            // bar j means the same position in each of them. Positions added for that label come
            // last.
            for (size_t r = 0; r < xs.size(); ++r)
                if (code[r] == 0) cats.append(xs[r]);
            // Heights are looked up by position, not by row order, since labels may list their
            // positions differently. For a repeated position the first row counts: (a, 1) then (a,
            // 5) gives 1.
            py::dict first_y;
            for (size_t r = 0; r < xs.size(); ++r)
                if (code[r] == i && !first_y.contains(xs[r])) first_y[xs[r]] = ys[r];
            for (auto cv : cats) heights.append(first_y.contains(cv) ? py::object(first_y[cv]) : py::object(py::int_(0)));
        } else {
            // With one label the rows are drawn as given, repeated positions included.
            cats = xs;
            heights = ys;
        }
        py::object palette_colour = palette_at("DEFAULT_QUALITATIVE_PALETTE", i);
        py::list data, pairs;
        for (size_t j = 0; j < heights.size(); ++j) {
            if (j >= cats.size()) raise(PyExc_IndexError, "list index out of range");
            py::object cat = cats[j], h = heights[j];
            py::dict item;
            if (orient == "vertical")
                item["value"] = py::list(py::make_tuple(cat, h));
            else
                item["value"] = py::list(py::make_tuple(h, cat));
            // Names and colours go by the bar's place in its series, so each label reuses the same
            // list. A list that is not empty needs an entry for every bar, or the lookup raises an
            // IndexError.
            if (bar_name.size()) item["name"] = bar_name[py::int_(static_cast<long>(j))];
            py::dict style;
            style["color"] = color.size() ? py::object(color[py::int_(static_cast<long>(j))]) : palette_colour;
            item["itemStyle"] = style;
            // Takes the bar out of any colour scale, so that it keeps the colour set above.
            if (!support_scale) item["visualMap"] = false;
            data.append(item);
            // Unlike the drawn value, this pair stays (position, height) in both orientations.
            pairs.append(py::list(py::make_tuple(cat, h)));
        }
        py::dict k_;
        k_["data"] = data;
        k_["data_value"] = pairs;
        k_["name_"] = named ? py::object(py::str(L)) : py::object(py::none());
        k_["stack"] = stack;
        k_["barGap"] = gap;
        k_["type_"] = "bar";
        k_["showBackground"] = py::bool_(!float_x);
        py::dict bg;
        bg["color"] = "rgba(180, 180, 180, 0.2)";
        k_["backgroundStyle"] = bg;
        k_["barWidth"] = width;
        k_["itemStyle"] = item_style;
        k_["orient"] = a["orient"];
        k_["x_value"] = cats;
        k_["label"] = lab_opt;
        out.append(call(series("BarTrace"), k_));
    }
    py::object fig = figure()(py::arg("series") = out);
    // The positions lie on the y axis when the bars are horizontal.
    readable_categories(fig, orient == "horizontal" ? "yAxis" : "xAxis");
    return fig;
}

}  // namespace

PYBIND11_MODULE(bar_chart, m) {
    // Shared defaults, made once; the function only reads them.
    py::list no_colours, no_names;
    m.doc() = "The bar chart: bar_chart(x, y, label=None, ...) returns a Figure of one bar series per label.";
    // The argument names are the keys bar_chart reads from Args, so a rename has to be made in
    // both places.
    def(m, "bar_chart",
        {arg("x"), arg("y"), arg("label", py::none()), arg("orient", "vertical", T::Str), arg("multiple", "dodge", T::Str),
         arg("color", no_colours, T::List), arg("bar_name", no_names, T::List), arg("sorted_x", false), arg_none("bar_width", T::Str),
         arg("support_color_scale", false), arg_none("show_label", T::Str)},
        bar_chart,
        "Bars of heights y at positions x, one bar series per label.\n\nParameters\n----------\nx, y : array-like\n    Positions "
        "(categories or numbers) and heights, one per row.\nlabel : str or array-like, optional\n    Group of each row.\norient : "
        "{\"vertical\", \"horizontal\"}\nmultiple : {\"dodge\", \"stack\", \"layer\"}\n    Bars of the labels side by side, stacked or "
        "overlapping.\ncolor, bar_name : list\n    Colour and name of the bar at each position.\nsorted_x : bool\n    Order the bars by x.\n"
        "bar_width : str, optional\nsupport_color_scale : bool\n    Let a colour scale recolour the bars.\nshow_label : str, optional\n"
        "    Position of the value label on each bar.\n\nReturns\n-------\nFigure");
}
