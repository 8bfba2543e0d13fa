// Line chart: one line series per label group.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Groups the rows by label and builds one series per group. How the points of a group are ordered
// depends on x: numbers are sorted, text keeps its given order or, with `same_x`, follows the
// first group, and a lone group is taken exactly as passed in.
py::object line_chart(const Args& a) {
    array_likes(a, {"x", "y", "label"});
    py::object x = a["x"], y = a["y"], label = a["label"];
    const bool named = !label.is_none();
    if (!named) label = S("Serie 0");
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];
    // Text x values are categories with no numeric order, so this flag decides below whether a
    // group is sorted.
    const bool category = is_text_array(x);
    Groups groups = groups_of(label);
    // Must precede the next line, which reads the rows of group 0 and so needs at least one group.
    if (groups.k == 0) nothing_to_draw("line_chart", "x and y are empty");
    // The x values of the first group, in their given order, are the reference that `same_x` lines
    // the other groups up with.
    py::object ref = x[groups.rows(0)];
    const long k = groups.k;
    py::object color = a["color"];
    py::list out;
    for (long i = 0; i < k; ++i) {
        py::object gv = groups.value(i), gx, gy;
        if (k == 1) {
            gx = x, gy = y;
        } else {
            py::object m = groups.rows(i);
            gx = x[m], gy = y[m];
            if (!category) {
                // The sort order is found from x and applied to both columns, so that each y stays
                // with its x and the line runs from left to right.
                py::object order = numpy().attr("argsort")(gx);
                gx = gx[order], gy = gy[order];
            } else if (a.truth("same_x")) {
                // Maps each x value to the first row that holds it, then reads those rows in
                // reference order. For x values b, a, b the map is b to 0 and a to 1, so a
                // reference of a, b picks rows 1 and 0. Later duplicates, and values the reference
                // lacks, are not drawn.
                py::list gxs = as_list(gx);
                py::dict first_at;
                for (size_t r = 0; r < gxs.size(); ++r)
                    if (!first_at.contains(gxs[r])) first_at[gxs[r]] = py::int_(static_cast<long>(r));
                py::list pos;
                for (auto rv : as_list(ref)) {
                    // Each reference value must occur in every group. A gap raises IndexError
                    // instead of shifting the points after it.
                    if (!first_at.contains(rv)) raise(PyExc_IndexError, "index 0 is out of bounds for axis 0 with size 0");
                    pos.append(first_at[rv]);
                }
                py::object idx = numpy().attr("array")(pos, "int64");
                gx = gx[idx], gy = gy[idx];
            }
        }
        py::list rows = zip_rows({as_list(gx), as_list(gy)});
        py::dict k_;
        k_["data"] = rows;
        k_["name_"] = named ? py::object(py::str(plain_number(gv))) : py::object(py::none());
        k_["type_"] = "line";
        // An empty dict is enough to switch the filled area on with default styling; None leaves
        // it off.
        k_["areaStyle"] = a.truth("fill_area") ? py::object(py::dict()) : py::object(py::none());
        k_["symbol"] = a["symbol"];
        py::dict ls;
        ls["type"] = a["line_type"];
        k_["lineStyle"] = ls;
        k_["sorted_axis"] = a["sorted_axis"];
        k_["symbolSize"] = a["symbol_size"];
        k_["step"] = a["step"];
        // One colour for every line, or one per line from a list (repeating).
        if (PyUnicode_Check(color.ptr()))
            k_["color"] = color;
        else if ((PyList_Check(color.ptr()) || PyTuple_Check(color.ptr())) && py::len(color))
            k_["color"] = color[py::int_(i % static_cast<long>(py::len(color)))];
        out.append(call(series("LineTrace"), k_));
    }
    return figure()(py::arg("series") = out);
}

}  // namespace

PYBIND11_MODULE(line_chart, m) {
    m.doc() = "The line chart: line_chart(x, y, label=None, ...) returns a Figure of one line series per label.";
    def(m, "line_chart",
        {arg("x"), arg("y"), arg("label", py::none()), arg("color", py::none()), arg("fill_area", false), arg("symbol", "none", T::Str),
         arg("symbol_size", 4, T::Int), arg("line_type", "solid", T::Str), arg("same_x", false), arg("sorted_axis", false),
         arg_none("step", T::Str)},
        line_chart,
        "One line per label group.\n\nParameters\n----------\nx, y : array-like\nlabel : str or array-like, optional\ncolor : str or list, "
        "optional\n    One colour for every line, or one per line.\nfill_area : bool\nsymbol : str\nsymbol_size : int\nline_type : "
        "{\"solid\", \"dashed\", \"dotted\"}\nsame_x : bool\n    Put every group in the first group's order of category x values.\n"
        "sorted_axis : bool\nstep : str, optional\n\nReturns\n-------\nFigure");
}
