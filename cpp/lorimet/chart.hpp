// What the chart functions share: the figure, series, utility and palette lookups, check_input
// unpacking, groups of a label column, array-to-list conversions and point rows. Every chart function
// is its own module under lorimet/skorvi/plot/plots/ (or combination_plots/) and includes this.
#pragma once
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "py.hpp"

namespace lorimet::chart {
namespace py = pybind11;
using namespace lorimet::py;

using FArr = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IArr = py::array_t<long long, py::array::c_style | py::array::forcecast>;

inline constexpr const char* UTILS = "lorimet.skorvi.plot.utils";
inline constexpr const char* CONFIG = "lorimet.skorvi.plot.config";
inline constexpr const char* SERIES = "lorimet.skorvi.plot.series";
inline constexpr const char* RESULT = "lorimet.skorvi.plot.result";
inline constexpr const char* CALC = "lorimet.skorvi.calculation.utils";

// Looked up at each call, so that tests can replace a series class, a utility or the figure.
inline py::object util(const char* n) { return late(UTILS, n); }
inline py::object cfg(const char* n) { return late(CONFIG, n); }
inline py::object series(const char* n) { return late(SERIES, n); }
inline py::object figure(const char* n = "Figure") { return late(RESULT, n); }

inline py::object S(const char* s) { return py::str(s); }
// v is the text s (compared as text: one that is no UTF-8 is just another text).
inline bool text_is(py::handle v, const char* s) { return PyUnicode_Check(v.ptr()) && PyUnicode_CompareWithASCIIString(v.ptr(), s) == 0; }
inline py::object call(py::object f, py::dict k) { return f(**k); }

// The results of one check_input call over several values, unpacked.
inline std::vector<py::object> checked(std::initializer_list<py::object> values) {
    py::list l;
    for (auto& v : values) l.append(v);
    py::object r = util("check_input")(l);
    std::vector<py::object> out;
    for (auto v : r) out.push_back(py::reinterpret_borrow<py::object>(v));
    if (out.size() != values.size())
        raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(values.size()) + ")");
    return out;
}

inline py::object repeat_text(py::object text, py::object like) { return numpy().attr("full")(py::len(like), text); }

inline bool is_text_array(py::handle arr) { return py::reinterpret_borrow<py::object>(arr).attr("dtype").attr("type").is(numpy().attr("str_")); }
inline bool dtype_is(py::handle arr, const char* name) { return py_eq(py::reinterpret_borrow<py::object>(arr).attr("dtype"), numpy().attr("dtype")(name)); }
inline char dtype_kind(py::handle arr) { return py::str(py::reinterpret_borrow<py::object>(arr).attr("dtype").attr("kind")).cast<std::string>()[0]; }

// A numpy scalar as the plain value it holds; anything else as it is.
inline py::object plain_number(py::handle v) {
    py::object o = py::reinterpret_borrow<py::object>(v);
    return py::hasattr(o, "item") ? o.attr("item")() : o;
}

inline py::list as_list(py::object arr) {
    py::object l = numpy().attr("asarray")(arr).attr("tolist")();
    if (PyList_Check(l.ptr())) return py::reinterpret_borrow<py::list>(l);
    py::list one;  // a 0-d array: its one value
    one.append(l);
    return one;
}

// ---- groups of a label column -------------------------------------------------------------------------

// A value that stands for "no label": None, NaN, pandas' NA or NaT.
inline bool is_missing(py::handle v) {
    py::object r = pandas().attr("isna")(py::reinterpret_borrow<py::object>(v));
    return PyBool_Check(r.ptr()) ? r.ptr() == Py_True : (py::isinstance(r, numpy().attr("bool_")) && truthy(r));
}

// The rows of a label column in group number i; groups are numbered in order of first appearance of
// their value, and every missing value (None, NaN, NA) falls in one group of its own. Hash-based, so
// a large or mixed-type column (texts beside None) is neither sorted nor compared across types.
struct Groups {
    py::object label;   // the column, flat
    IArr codes;         // group number of each row
    py::object values;  // the value at each group's first row, as an array of the column's type
    long k = 0;
    py::object rows(long i) const { return numpy().attr("equal")(codes, i); }
    py::object value(long i) const { return values[py::int_(i)]; }
    py::object first() const { return value(0); }  // no rows: numpy's index error
};

inline Groups groups_of(py::object label) {
    Groups g;
    g.label = numpy().attr("asarray")(label).attr("ravel")();
    py::object fz = pandas().attr("factorize")(g.label, py::arg("use_na_sentinel") = false);
    IArr raw = IArr::ensure(fz[py::int_(0)]);
    const long k = static_cast<long>(py::len(fz[py::int_(1)]));
    const long n = static_cast<long>(raw.size());
    // Renumbered by first row, wherever the factorizer put the missing group.
    std::vector<long long> first(static_cast<size_t>(k), -1);
    const long long* rc = raw.data();
    for (long r = 0; r < n; ++r) {
        const long long c = rc[r];
        if (c < 0 || c >= k) raise(PyExc_ValueError, "label groups could not be formed");
        if (first[c] < 0) first[c] = r;
    }
    std::vector<long long> order;  // group numbers by first row
    for (long r = 0; r < n; ++r)
        if (first[rc[r]] == r) order.push_back(rc[r]);
    std::vector<long long> renum(static_cast<size_t>(k), 0);
    IArr firsts(static_cast<py::ssize_t>(order.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        renum[order[i]] = static_cast<long long>(i);
        firsts.mutable_data()[i] = first[order[i]];
    }
    g.codes = IArr(static_cast<py::ssize_t>(n));
    long long* out = g.codes.mutable_data();
    for (long r = 0; r < n; ++r) out[r] = renum[rc[r]];
    g.k = static_cast<long>(order.size());
    g.values = g.label[firsts];
    return g;
}

// Rows whose label is v: equality, or every missing label when v itself is missing.
inline py::object rows_with(py::object label, py::handle v) {
    if (is_missing(v)) return pandas().attr("isna")(label);
    return label.attr("__eq__")(v);
}

// The groups a chart draws: the values of `label_order`, in its order (rows whose label is not listed
// are not drawn, a listed value that no row carries has no rows), or every group of the column in
// order of first appearance.
struct Drawn {
    std::vector<py::object> values;
    std::vector<py::object> rows;  // a boolean mask per group
};
inline Drawn drawn_groups(py::object label, py::object label_order) {
    Drawn d;
    if (label_order.is_none()) {
        Groups g = groups_of(label);
        for (long i = 0; i < g.k; ++i) {
            d.values.push_back(g.value(i));
            d.rows.push_back(g.rows(i));
        }
    } else {
        for (auto v : snapshot(label_order)) {
            d.values.push_back(py::reinterpret_borrow<py::object>(v));
            d.rows.push_back(rows_with(label, v));
        }
    }
    return d;
}

// ---- arguments a chart refuses by name ------------------------------------------------------------

// A chart reads its arrays more than once (length, values, groups): a one-shot iterator (a generator,
// map, zip) would be drained by the first read and drawn as nothing, so it is refused by name.
inline void array_likes(const Args& a, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        py::object v = a[n];
        PyObject* p = v.ptr();
        const bool text = PyUnicode_Check(p) || PyBytes_Check(p);
        const bool one_shot = PyIter_Check(p) || (!text && py::hasattr(v, "__iter__") && !py::hasattr(v, "__len__"));
        if (one_shot)
            raise(PyExc_TypeError, std::string("Argument '") + n + "' must be an array-like with a length (list, tuple, numpy array " +
                                       "or pandas Series), got " + tp_name(v) + "; pass list(" + n + ") to draw its values");
    }
}

// A text argument that takes one of a few values; anything else is refused with the values it takes.
inline std::string one_of(const Args& a, const char* name, std::initializer_list<const char*> options) {
    const std::string v = a.str(name);
    std::string listed;
    for (const char* o : options) {
        if (v == o) return v;
        listed += (listed.empty() ? "'" : ", '") + std::string(o) + "'";
    }
    raise(PyExc_ValueError, std::string("Argument '") + name + "' must be one of " + listed + ", got " +
                                py::repr(a[name]).cast<std::string>());
}

// A chart with nothing to draw, refused with what came empty ("x and y are empty").
[[noreturn]] inline void nothing_to_draw(const std::string& chart, const std::string& what) {
    raise(PyExc_ValueError, chart + " has nothing to draw: " + what);
}
inline long size_of(py::handle arr) { return py::reinterpret_borrow<py::object>(arr).attr("size").cast<long>(); }

// The values of an array as float64, every missing value (None, NaN, pandas' NA) as NaN; texts fail
// with numpy's conversion error.
inline py::object float_values(py::object arr) {
    py::object v = numpy().attr("asarray")(arr);
    if (dtype_kind(v) == 'O') {
        v = v.attr("copy")();
        py::object missing = pandas().attr("isna")(v);
        if (truthy(missing.attr("any")())) v[missing] = numpy().attr("nan");
    }
    return v.attr("astype")("float64");
}

// ---- rows, palettes, options --------------------------------------------------------------------------

// Rows [c0[i], c1[i], ...] from column lists of equal length.
inline py::list zip_rows(const std::vector<py::list>& cols) {
    const Py_ssize_t n = cols.empty() ? 0 : static_cast<Py_ssize_t>(cols[0].size());
    for (auto& c : cols)
        if (!PyList_Check(c.ptr()) || static_cast<Py_ssize_t>(c.size()) != n)
            raise(PyExc_ValueError, "all point columns must have one value per point (got " + std::to_string(c.size()) + " and " +
                                        std::to_string(n) + ")");
    PyObject* out = PyList_New(n);
    if (!out) throw py::error_already_set();
    py::list res = py::reinterpret_steal<py::list>(out);
    const Py_ssize_t k = static_cast<Py_ssize_t>(cols.size());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* row = PyList_New(k);
        if (!row) throw py::error_already_set();
        for (Py_ssize_t j = 0; j < k; ++j) {
            PyObject* it = PyList_GET_ITEM(cols[j].ptr(), i);
            Py_INCREF(it);
            PyList_SET_ITEM(row, j, it);
        }
        PyList_SET_ITEM(out, i, row);
    }
    return res;
}

inline py::object as_object_column(py::object arr) { return numpy().attr("asarray")(arr).attr("astype")("object").attr("reshape")(-1, 1); }
inline py::object column_of(py::object table, long j) { return table[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]; }

// Entry i of a shared palette, repeating from its start (the palette itself is only read).
inline py::object palette_at(const char* name, long i) {
    py::object p = cfg(name);
    const long n = static_cast<long>(py::len(p));
    if (n == 0) raise(PyExc_IndexError, "list index out of range");
    return p[py::int_(i % n)];
}

// The value label on every bar: shown at `show_label`, or nothing.
inline py::dict label_option(py::object show_label) {
    py::dict d;
    if (!show_label.is_none()) {
        d["show"] = true;
        d["color"] = "black";
        d["position"] = show_label;
    }
    return d;
}



// ---- long category axes ----------------------------------------------------------------------------

// Room one category needs along a y axis so that its label (12 px text) stands beside its own bar only.
inline constexpr double CATEGORY_ROW_PX = 20.0;

// Pixels a category label takes across an x axis: about 7 px a character and a gap, less when the label is
// turned by `turn` degrees. Labels with no turn set are turned by the chart page, 30 degrees, when there are
// more than 6 longer than 6 characters.
inline double x_label_need(size_t longest, size_t count, bool turn_set, double turn) {
    double width = 7.0 * static_cast<double>(longest) + 8.0;
    if (!turn_set && count > 6 && longest > 6) turn = 30.0;
    const double sine = std::fabs(std::sin(turn * 3.141592653589793 / 180.0));
    if (sine > 0.05) width = std::min(width, 16.0 / sine);
    return width;
}

// A grid margin as a fraction of the canvas side: "15%" or a pixel count; other values give `fallback`.
inline double margin_fraction(py::handle v, double side, double fallback) {
    if (PyUnicode_Check(v.ptr())) {
        std::string t = py::str(v).cast<std::string>();
        if (!t.empty() && t.back() == '%') {
            try {
                return std::stod(t.substr(0, t.size() - 1)) / 100.0;
            } catch (...) {
                return fallback;
            }
        }
        return fallback;
    }
    if ((PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) || PyFloat_Check(v.ptr())) return PyFloat_AsDouble(v.ptr()) / side;
    return fallback;
}

// The plot's length along the x or y direction in pixels: the canvas (600 x 600 unless set) less the grid margins.
inline double plot_length(py::object fig, bool y) {
    double w = 600, h = 600;
    py::object c = py::getattr(fig, "canvas_size", py::none());
    auto num = [](py::handle v, double d) {
        return ((PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) || PyFloat_Check(v.ptr())) ? PyFloat_AsDouble(v.ptr()) : d;
    };
    if ((PyTuple_Check(c.ptr()) || PyList_Check(c.ptr())) && py::len(c) == 2) {
        w = num(c[py::int_(0)], w), h = num(c[py::int_(1)], h);
    } else if (PyDict_Check(c.ptr())) {
        py::dict d = py::reinterpret_borrow<py::dict>(c);
        if (d.contains("width")) w = num(d["width"], w);
        if (d.contains("height")) h = num(d["height"], h);
    } else if (!c.is_none()) {
        w = num(py::getattr(c, "width", py::none()), w), h = num(py::getattr(c, "height", py::none()), h);
    }
    py::object g = py::getattr(fig, "grid", py::none());
    auto side = [&](const char* k, double s, double d) {
        return g.is_none() ? d : margin_fraction(py::getattr(g, k, py::none()), s, d);
    };
    if (y) return h * std::max(0.2, 1.0 - side("top", h, 0.15) - side("bottom", h, 0.12));
    return w * std::max(0.2, 1.0 - side("left", w, 0.10) - side("right", w, 0.10));
}

// Every label of the figure's category axes in `slot` ("xAxis" or "yAxis") is shown, none skipped, so a
// shown label always names the bar beside it. When the categories (the axis data) need more room than the plot has,
// a zoom window shows as many as fit, those a reader meets first (the top of a y axis, where the last
// categories stand; the left of an x axis), with a slider to move through the rest. A zoom the figure
// already has is left alone.
inline void readable_categories(py::object fig, const char* slot) {
    py::object axes = py::getattr(fig, slot, py::none());
    if (!PyList_Check(axes.ptr())) return;
    const bool y = slot[0] == 'y';
    py::list indexes;
    double need = CATEGORY_ROW_PX;
    long i = 0, n = 0;
    for (auto ax : py::list(axes)) {
        const long at = i++;
        if (!text_is(py::getattr(ax, "type_", py::none()), "category")) continue;
        py::object lab = py::getattr(ax, "axisLabel", py::none());
        if (lab.is_none()) continue;
        lab.attr("interval") = 0;
        indexes.append(at);
        py::object data = py::getattr(ax, "data", py::none());
        if (PyList_Check(data.ptr())) n = std::max(n, static_cast<long>(PyList_GET_SIZE(data.ptr())));
        if (!y) {
            // Across an x axis a label takes its width (about 7 px a character) unless it is turned.
            size_t longest = 0, count = 0;
            if (PyList_Check(data.ptr()))
                for (auto v : snapshot(data)) longest = std::max(longest, py::str(v).cast<std::string>().size()), ++count;
            py::object rot = py::getattr(lab, "rotate", py::none());
            double turn = (PyLong_Check(rot.ptr()) || PyFloat_Check(rot.ptr())) ? PyFloat_AsDouble(rot.ptr()) : 0.0;
            need = std::max(need, x_label_need(longest, count, !rot.is_none(), turn));
        }
    }
    if (indexes.size() == 0) return;
    const long fits = std::max(1L, static_cast<long>(plot_length(fig, y) / need));
    py::object zoom = py::getattr(fig, "dataZoom", py::none());
    if (n <= fits || truthy(zoom)) return;
    const long first = y ? n - fits : 0, last = y ? n - 1 : fits - 1;
    py::object Slider = late("lorimet.skorvi.plot.component", "ZoomControlSlider");
    py::object Inside = late("lorimet.skorvi.plot.component", "ZoomControlInside");
    py::dict k;
    k[y ? "yAxisIndex" : "xAxisIndex"] = indexes;
    k["startValue"] = first;
    k["endValue"] = last;
    k["end"] = py::none();
    // No zoom: the window keeps its number of categories, one slot per label.
    k["zoomLock"] = true;
    py::dict ks = k.attr("copy")();
    if (y) {
        ks["orient"] = "vertical";
        ks["right"] = 4;
        ks["width"] = 16;
    } else {
        ks["bottom"] = 4;
        ks["height"] = 16;
    }
    ks["showDetail"] = false;
    py::dict ki = k.attr("copy")();
    ki["zoomOnMouseWheel"] = false;
    ki["moveOnMouseWheel"] = false;
    py::list zooms;
    zooms.append(Slider(**ks));
    zooms.append(Inside(**ki));
    fig.attr("dataZoom") = zooms;
}

}  // namespace lorimet::chart
