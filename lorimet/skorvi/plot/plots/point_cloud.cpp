// Three-dimensional scatter chart: points per label group in a 3-D box, thinned through the sampler,
// coloured by value, with group names floated on leader lines.
#include <cmath>
#include <string>
#include <vector>

#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Thins the rows first, so that limits, groups, centres and the colour scale all describe the
// points actually drawn. Each group then gives one point series and, with `show_label`, two more:
// an almost invisible point carrying the name and a leader line from it to the centre of the
// group.
py::object point_cloud(const Args& a) {
    py::object ratio = a["label_distance_ratio"];
    // Only an exact float passes: an int such as 1 is rejected, and so is an instance of a float
    // subclass.
    if (!ratio.is_none() && !PyFloat_CheckExact(ratio.ptr())) raise_arg_type("label_distance_ratio", "float", ratio);
    array_likes(a, {"x", "y", "z", "label", "colors", "symbol_size"});
    py::object x = a["x"], y = a["y"], z = a["z"], label = a["label"], colors = a["colors"], sampling = a["sampling"];
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, z, label, colors});
    x = c[0], y = c[1], z = c[2], label = c[3], colors = c[4];
    // Only a literal False turns thinning off. True builds the default sampler below, and any
    // other object is used as the sampler and must have a `sample` method.
    if (!(PyBool_Check(sampling.ptr()) && !truthy(sampling))) {
        if (PyBool_Check(sampling.ptr()))
            sampling = late("lorimet.skorvi.calculation.sampler", "Sampler")(
                py::arg("sample_ratio") = 0.1, py::arg("sample_max") = 500, py::arg("sample_min") = 100, py::arg("bins") = 50,
                py::arg("random_state") = 0, py::arg("sample_method") = "random", py::arg("dimension") = 3);
        // All columns go through the sampler as one table, so that a dropped row disappears from
        // each of them together. The optional columns are appended in a fixed order, label before
        // colours, and are read back by position.
        py::list cols;
        for (auto col : {x, y, z}) cols.append(as_object_column(col));
        if (!label.is_none()) cols.append(as_object_column(label));
        if (!colors.is_none()) cols.append(as_object_column(colors));
        py::object table = sampling.attr("sample")(numpy().attr("hstack")(cols));
        x = column_of(table, 0), y = column_of(table, 1), z = column_of(table, 2);
        if (!label.is_none()) label = column_of(table, 3);
        // Without labels the colours are the fourth column (index 3), with labels the fifth (index
        // 4). The label test still holds after the reassignment above, because a label that was
        // None is left as None.
        if (!colors.is_none()) colors = column_of(table, label.is_none() ? 3 : 4);
    }
    {
        py::list cols;
        for (auto col : {x, y, z}) cols.append(col);
        if (!colors.is_none()) cols.append(colors);
        // The stacked array is thrown away; the call is made for the length check alone.
        numpy().attr("column_stack")(cols);  // unequal lengths: numpy's error
    }
    py::object auto_lim = util("auto_lim");
    py::object lx = auto_lim(x), ly = auto_lim(y), lz = auto_lim(z);
    py::dict limits;
    limits["lim_x"] = lx;
    limits["lim_y"] = ly;
    limits["lim_z"] = lz;
    const bool named = !label.is_none();
    // Grouping needs a label for each row, so a placeholder is repeated to the current, possibly
    // thinned, length of x. `named` remembers that it must not appear as a series name.
    if (!named) label = repeat_text(S("Serie 0"), x);
    // The rows of each group, taken once (an owned copy of label_order: comparing labels with a group
    // may run code that changes it).
    Drawn groups = drawn_groups(label, a["label_order"]);
    const size_t k = groups.values.size();
    const bool show = a.truth("show_label");
    const long n = static_cast<long>(py::len(x));
    // Only floated names need numeric centres: a text coordinate is drawn on a category axis.
    FArr fx, fy, fz;
    if (show) {
        // Converts one coordinate to doubles. Only ValueError and TypeError, which signal values
        // that are not numbers, are reworded to name the axis and the option that needs them;
        // other exceptions pass through unchanged.
        auto numeric = [&](py::object v, const char* axis) {
            try {
                return FArr::ensure(numpy().attr("asarray")(v).attr("astype")("float64"));
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                raise(PyExc_ValueError, std::string("show_label floats group names from numeric centres: ") + axis +
                                            " holds values that are not numbers (" + py::str(e.value()).cast<std::string>() + ")");
            }
        };
        fx = numeric(x, "x"), fy = numeric(y, "y"), fz = numeric(z, "z");
    }
    auto centre_of = [&](py::object m) {
        // The row mask becomes an array of 0s and 1s, and the result is the mean x, y and z of the
        // rows where it is not 0.
        FArr mk = FArr::ensure(numpy().attr("asarray")(m).attr("astype")("float64"));
        // The loop below reads raw pointers without bounds checks, so the lengths are compared
        // with n, the length of x, beforehand.
        if (mk.size() != n || fy.size() != n || fz.size() != n) raise(PyExc_ValueError, "labels and coordinates must have one value per point");
        double s[3] = {0, 0, 0}, cnt = 0;
        for (long r = 0; r < n; ++r)
            if (mk.data()[r] != 0) {
                s[0] += fx.data()[r], s[1] += fy.data()[r], s[2] += fz.data()[r];
                cnt += 1;
            }
        return std::vector<double>{s[0] / cnt, s[1] / cnt, s[2] / cnt};
    };
    std::vector<double> centre(3, 0.0);
    double D = 0;
    if (show) {
        // A mask of ones selects every row, so this is the centre of the whole cloud.
        centre = centre_of(numpy().attr("ones")(n));
        for (auto& m : groups.rows) {
            auto cg = centre_of(m);
            D += std::sqrt(std::pow(cg[0] - centre[0], 2) + std::pow(cg[1] - centre[1], 2) + std::pow(cg[2] - centre[2], 2));
        }
        // D becomes the mean distance of the group centres from the overall centre. It is the unit
        // in which the names are moved outwards, which keeps the offset in proportion to the
        // spread of the data.
        D /= static_cast<double>(k);
    }
    // Above 5000 points the point series stop reacting to the mouse, which keeps large clouds
    // responsive.
    const bool silent = n > 5000;
    py::dict emph, hide;
    hide["show"] = false;
    emph["label"] = hide;
    py::list out;
    double lim[3][2];
    for (int d = 0; d < 3; ++d) {
        py::object l = d == 0 ? lx : d == 1 ? ly : lz;
        lim[d][0] = py::float_(l[py::int_(0)]).cast<double>();
        lim[d][1] = py::float_(l[py::int_(1)]).cast<double>();
    }
    for (size_t i = 0; i < k; ++i) {
        py::object name = named ? py::object(py::str(groups.values[i])) : py::object(py::none());
        py::object m = groups.rows[i];
        // The order is found from the x values of the group and applied to every column, so each
        // point keeps its own y, z and colour.
        py::object order = numpy().attr("argsort")(x[m]);
        std::vector<py::list> cols = {as_list(x[m][order]), as_list(y[m][order]), as_list(z[m][order])};
        if (!colors.is_none()) cols.push_back(as_list(numpy().attr("asarray")(colors)[m][order]));
        out.append(series("Scatter3DTrace")(py::arg("symbolSize") = a["symbol_size"], py::arg("symbol") = a["symbol"],
                                            py::arg("data") = zip_rows(cols), py::arg("silent") = silent, py::arg("name_") = name,
                                            py::arg("emphasis") = emph, py::arg("legendHoverLink") = false));
        if (show) {
            auto cg = centre_of(m);
            double dg = std::sqrt(std::pow(cg[0] - centre[0], 2) + std::pow(cg[1] - centre[1], 2) + std::pow(cg[2] - centre[2], 2));
            double q = dg / D;
            // Moves outwards from the group centre, away from the overall centre. Dividing by q
            // cancels the group's own distance, so each name moves by D * r. For an offset of (3,
            // 4, 0) the distance is 5; with D = 10, q is 0.5, and r = 0.1 gives a step of (0.6,
            // 0.8, 0), whose length is 1.
            auto at = [&](double r) {
                std::vector<double> p(3);
                for (int d = 0; d < 3; ++d) p[d] = cg[d] + ((cg[d] - centre[d]) / q) * r;
                return p;
            };
            if (ratio.is_none()) {
                // Tries r = 0, 0.05, 0.10 and so on, and stops at the first position where exactly
                // one coordinate lies outside its axis limits. If no step does so, r ends at 1.95.
                double r = 0;
                for (int i = 0; i < 40; ++i) {
                    r = i * 0.05;
                    auto p = at(r);
                    int outside = 0;
                    for (int d = 0; d < 3; ++d) outside += (p[d] < lim[d][0] || p[d] > lim[d][1]) ? 1 : 0;
                    if (outside == 1) break;
                }
                // The distance found for the first group is stored in `ratio`, so the search runs
                // once and the later groups reuse its result.
                ratio = py::float_(r);
            }
            auto p = at(ratio.cast<double>());
            py::list pos;
            pos.append(py::list(py::make_tuple(p[0], p[1], p[2])));
            py::dict lab;
            lab["show"] = true;
            lab["formatter"] = name;
            lab["fontSize"] = 15;
            out.append(series("Scatter3DTrace")(py::arg("symbolSize") = 1, py::arg("symbol") = a["symbol"], py::arg("data") = pos,
                                                py::arg("name_") = name, py::arg("emphasis") = emph, py::arg("legendHoverLink") = false,
                                                py::arg("label") = lab));
            // The leader line starts at the floated name and ends at the centre of the group. It
            // carries the same series name as the points.
            py::list line;
            line.append(py::list(py::make_tuple(p[0], p[1], p[2])));
            line.append(py::list(py::make_tuple(cg[0], cg[1], cg[2])));
            out.append(series("Line3DTrace")(py::arg("data") = line, py::arg("name_") = name));
        }
    }
    // The limits are passed along with the series, keyed by axis, so the box is fitted to the
    // points that were kept.
    py::object fig = figure("Figure3D")(py::arg("series") = out, py::arg("column_schema") = limits);
    if (!colors.is_none()) {
        // The scale spans the values of all rows left after thinning, not those of each group, so
        // one colour means the same value throughout the chart.
        py::list cl = as_list(numpy().attr("asarray")(colors));
        fig.attr("set_color_scale")(py::arg("map_min") = builtin("min")(cl), py::arg("map_max") = builtin("max")(cl));
    }
    return fig;
}

}  // namespace

PYBIND11_MODULE(point_cloud, m) {
    m.doc() = "The three-dimensional scatter chart: point_cloud(x, y, z, ...) returns a Figure3D of point series per label.";
    // `label_distance_ratio` is declared without a type here because the function accepts None or
    // an exact float and checks that itself.
    def(m, "point_cloud",
        {arg("x"), arg("y"), arg("z"), arg("label", py::none()), arg("label_order", py::none()), arg("symbol_size", 10),
         arg("symbol", "circle"), arg("colors", py::none()), arg("sampling", false), arg("show_label", false),
         arg("label_distance_ratio", py::none())},
        point_cloud,
        "Points in a three-dimensional box, one series per label group, with optional thinning, colour values and floating group "
        "names.\n\nReturns\n-------\nFigure3D");
}
