// Scatter chart: points per label group, with per-point sizes, labels and colour values, thinning
// through the sampler and polynomial smoother lines.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Optional thinning comes first, then grouping, and then each group becomes a point series,
// followed by a smoother line and a floating name when asked for. Sizes, labels and colour values
// travel inside the data rows as extra columns, and `data_dict` tells the series at which index to
// find sizes and labels.
py::object scatter_chart(const Args& a) {
    array_likes(a, {"x", "y", "label", "colors", "symbol_size"});
    py::object x = a["x"], y = a["y"], label = a["label"], colors = a["colors"], sampling = a["sampling"];
    py::object symbol_size = a["symbol_size"], show_label = a["show_label"];
    const bool named = !label.is_none();
    if (!named) label = S("Serie 0");
    // One text for every row: the label column is only made when something needs it.
    py::object text_label = PyUnicode_Check(label.ptr()) ? label : py::object();
    // A single text is withheld from the check, since it is not a column, and is expanded on the
    // line after next against the checked x.
    auto c = checked({x, y, text_label ? py::object(py::none()) : label, colors});
    x = c[0], y = c[1], colors = c[3];
    label = text_label ? repeat_text(text_label, x) : c[2];
    // An int is one size for all points. Anything else is flattened to one size per point and
    // becomes a data column of its own.
    const bool int_size = PyLong_Check(symbol_size.ptr());
    py::object sizes = int_size ? py::object(py::none()) : numpy().attr("asarray")(symbol_size).attr("ravel")();
    // The point count from which the chart's large-data drawing mode applies.
    const long threshold = a.truth("allow_large") ? 500 : 2000;
    // Thinning is skipped only for a literal False. True gets the default sampler, and any other
    // object must provide `sample` itself.
    if (!(PyBool_Check(sampling.ptr()) && !truthy(sampling))) {
        if (PyBool_Check(sampling.ptr()))
            sampling = late("lorimet.skorvi.calculation.sampler", "Sampler")(py::arg("sample_ratio") = 0.1, py::arg("sample_max") = 500,
                                                                             py::arg("sample_min") = 100, py::arg("bins") = 50,
                                                                             py::arg("random_state") = 0, py::arg("sample_method") = "rosenblatt");
        py::list cols;
        for (auto col : {x, y, label}) cols.append(as_object_column(col));
        if (!colors.is_none()) cols.append(as_object_column(colors));
        // Per-point sizes ride along as the last column, so that they follow the rows kept.
        if (!int_size) cols.append(as_object_column(sizes));
        py::object table = sampling.attr("sample")(numpy().attr("hstack")(cols));
        // Columns 0 to 2 are x, y and label, so the optional ones start at 3. With colours present
        // they take 3 and the sizes 4; without them the sizes move up to 3. The order must match
        // the one in which the columns were appended.
        long j = 3;
        if (!colors.is_none()) colors = column_of(table, j++);
        if (!int_size) sizes = column_of(table, j);
        label = column_of(table, 2);
        x = column_of(table, 0);
        y = column_of(table, 1);
    }
    py::list out;
    py::dict data_dict;
    py::object color = a["color"];
    py::list colour_list;
    // A single colour becomes a list of one, so that the loop can treat both forms alike.
    if (PyUnicode_Check(color.ptr()))
        colour_list.append(color);
    else if (!color.is_none())
        colour_list = py::list(color);
    py::object order = a["label_order"];
    // `sampling` may have been replaced by a sampler object above, but that is still not a literal
    // False, so the test gives the same answer as before.
    const bool sampled = !(PyBool_Check(sampling.ptr()) && !truthy(sampling));
    Drawn groups;
    // One text, no requested order and no thinning mean a single group of all rows, so the
    // grouping is skipped and `groups.rows` stays empty. That works because `single` is then true
    // and the rows are never indexed.
    if (order.is_none() && text_label && !sampled)
        groups.values.push_back(text_label);  // every row
    else
        groups = drawn_groups(label, order);
    const long k = static_cast<long>(groups.values.size());
    // A lone group is taken whole only when no order was given. With `label_order`, one group may
    // cover just part of the rows, so its mask still has to be applied.
    const bool single = order.is_none() && k == 1;
    const bool point_labels = text_is(show_label, "point");
    const bool serie_labels = text_is(show_label, "serie");
    py::dict emph;
    emph["focus"] = a["emphasis"];
    for (long i = 0; i < k; ++i) {
        py::object gv = groups.values[i];
        py::object m = single ? py::object(py::none()) : groups.rows[i];
        auto pick = [&](py::object arr) { return single ? arr : py::object(arr[m]); };
        py::object gx = pick(x), gy = pick(y);
        std::vector<py::list> cols = {as_list(gx), as_list(gy)};
        // Index of the next optional column within a data row. With colours, sizes and point
        // labels the indices are 2, 3 and 4; without colours the sizes are at 2 and the labels at
        // 3.
        long next = 2;
        if (!colors.is_none()) {
            cols.push_back(as_list(pick(colors)));
            ++next;
        }
        if (!int_size) {
            cols.push_back(as_list(pick(sizes)));
            // The dict is shared by all groups. This works because the optional columns are the
            // same for each group, so the same indices are written every time.
            data_dict["size"] = next++;
        }
        if (point_labels) {
            cols.push_back(as_list(pick(label)));
            data_dict["label"] = next++;
        }
        py::list rows = zip_rows(cols);
        py::object name = named ? py::object(py::str(gv)) : py::object(py::none());
        py::dict k_;
        k_["data"] = rows;
        k_["name_"] = name;
        k_["type_"] = "scatter";
        // "array_size" stands in for a number when the sizes are read from the data rows.
        k_["symbolSize"] = int_size ? symbol_size : S("array_size");
        k_["label"] = point_labels ? S("show_label") : show_label;
        k_["data_dict"] = data_dict;
        k_["emphasis"] = emph;
        k_["large"] = a["allow_large"];
        k_["largeThreshold"] = threshold;
        // Colours go by group position and do not repeat, so a list that is not empty needs an
        // entry for every group drawn.
        k_["color"] = colour_list.size() ? py::object(colour_list[py::int_(i)]) : S("");
        out.append(call(series("ScatterTrace"), k_));
        if (!a.is_none("smoother_order")) {
            // The curve is fitted to the points of this group that remain after thinning. Symbol
            // size 0 hides its markers, and the raised z draws it over the points.
            py::object fit = late("lorimet.skorvi.calculation.plugin", "smooth_fit")(gx, gy, a["smoother_order"]);
            out.append(series("LineTrace")(py::arg("data") = fit, py::arg("name_") = name, py::arg("type_") = "line",
                                           py::arg("symbolSize") = 0, py::arg("z") = 5));
        }
        py::object text = py::str(gv);
        // "serie" names every group, while a list names only the groups whose text it contains.
        if (serie_labels || (PyList_Check(show_label.ptr()) && contains(show_label, text))) {
            // The name is placed at the mean of the group: rows (0, 2) and (4, 6) put it at (2,
            // 4). The mean runs over every column of the rows, so all of them must convert to
            // numbers.
            py::object means = numpy().attr("array")(rows).attr("astype")("float64").attr("mean")(py::arg("axis") = 0).attr("tolist")();
            py::dict lab, item;
            lab["show"] = true;
            lab["formatter"] = text;
            lab["color"] = "#000000";
            lab["fontSize"] = 14;
            item["value"] = means;
            item["label"] = lab;
            py::list d;
            d.append(item);
            // The point has size 0 and ignores the mouse, so only its text is seen and it does not
            // get in the way of the real points.
            out.append(series("ScatterTrace")(py::arg("name_") = text, py::arg("type_") = "scatter", py::arg("symbolSize") = 0,
                                              py::arg("silent") = true, py::arg("is_text") = true, py::arg("data") = d));
        }
    }
    py::object fig = figure()(py::arg("series") = out);
    if (!colors.is_none()) {
        // Takes the colour range over all rows left after thinning, including those of groups that
        // `label_order` leaves out.
        py::list cl = as_list(colors);
        fig.attr("set_color_scale")(py::arg("map_min") = builtin("min")(cl), py::arg("map_max") = builtin("max")(cl));
    }
    return fig;
}

}  // namespace

PYBIND11_MODULE(scatter_chart, m) {
    m.doc() = "The scatter chart: scatter_chart(x, y, label=None, ...) returns a Figure of scatter series per label.";
    // `sampling`, `symbol_size` and `show_label` carry no declared type because each accepts
    // several forms, which the function tells apart itself.
    def(m, "scatter_chart",
        {arg("x"), arg("y"), arg("label", py::none()), arg("label_order", py::none()), arg("color", py::none()), arg("colors", py::none()),
         arg("sampling", false), arg("symbol_size", 10), arg("show_label", py::none()), arg("emphasis", "none", T::Str),
         arg("allow_large", true), arg_none("smoother_order", T::Int)},
        scatter_chart,
        "Points per label group, with optional per-point sizes, labels, colour values, thinning and smoother lines.\n\nParameters\n"
        "----------\nx, y : array-like\nlabel : str or array-like, optional\nlabel_order : sequence, optional\n    Groups drawn, in order.\n"
        "color : str or list, optional\n    Colour of each group.\ncolors : array-like, optional\n    Per-point colour values shown "
        "through a colour scale.\nsampling : bool or sampler\n    Thin the points before drawing.\nsymbol_size : int or array-like\n"
        "show_label : {None, \"point\", \"serie\"} or list\nemphasis : str\nallow_large : bool\nsmoother_order : int, optional\n    Degree "
        "of a polynomial smoother line per group.\n\nReturns\n-------\nFigure");
}
