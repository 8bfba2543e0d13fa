// The chart functions: each turns arrays (a matrix, a graph, a list of words) into a figure of series,
// unrendered, for the caller to finish. Group statistics and point rows are built natively; what the
// charts fix of numpy (unique values, sort orders, rounding, quantiles) is numpy's own behaviour.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

using FArr = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IArr = py::array_t<long long, py::array::c_style | py::array::forcecast>;

// Module paths that late() takes together with an attribute name. The wrappers util, cfg, series
// and figure each fix one of these paths, so a chart asks for a Python object by its bare name, as
// in series("BarTrace").
const char* const UTILS = "lorimet.skorvi.plot.utils";
const char* const CONFIG = "lorimet.skorvi.plot.config";
const char* const SERIES = "lorimet.skorvi.plot.series";
const char* const RESULT = "lorimet.skorvi.plot.result";
const char* const CALC = "lorimet.skorvi.calculation.utils";

py::object util(const char* n) { return late(UTILS, n); }
py::object cfg(const char* n) { return late(CONFIG, n); }
py::object series(const char* n) { return late(SERIES, n); }
py::object figure(const char* n = "Figure") { return late(RESULT, n); }

// Gives literal text the type py::object, which lets it share a conditional expression with
// another object, as in point_labels ? S("show_label") : show_label.
py::object S(const char* s) { return py::str(s); }
// v is the text s (compared as text: one that is no UTF-8 is just another text).
bool text_is(py::handle v, const char* s) { return PyUnicode_Check(v.ptr()) && PyUnicode_CompareWithASCIIString(v.ptr(), s) == 0; }
py::dict kw() { return py::dict(); }

// Expands the dict into keyword arguments. Charts whose options depend on conditions fill a dict
// first and pass it here, so each key has to be a parameter name that the called class accepts.
py::object call(py::object f, py::dict k) { return f(**k); }

// Three (or more) results of check_input, unpacked.
std::vector<py::object> checked(std::initializer_list<py::object> values) {
    py::list l;
    for (auto& v : values) l.append(v);
    py::object r = util("check_input")(l);
    std::vector<py::object> out;
    // Each item gets its own reference, because the handle produced by the iteration is only good
    // until the iterator moves on.
    for (auto v : r) out.push_back(py::reinterpret_borrow<py::object>(v));
    // Callers index the returned vector directly (c[0] up to c[4]), so a result with another
    // number of entries has to stop here and not turn into a read past the end.
    if (out.size() != values.size())
        raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(values.size()) + ")");
    return out;
}

// The new column has one entry for each row of like, so a label given as one text can then be
// masked and indexed like a label array. like must have a length.
py::object repeat_text(py::object text, py::object like) { return numpy().attr("full")(py::len(like), text); }

// Only numpy's fixed-width text type counts. An array of dtype object that happens to hold strings
// gives false, and the charts then take their numeric branch for it.
bool is_text_array(py::handle arr) { return py::reinterpret_borrow<py::object>(arr).attr("dtype").attr("type").is(numpy().attr("str_")); }
// Compares whole dtypes, so "float64" does not match float32 or an integer column.
bool dtype_is(py::handle arr, const char* name) { return py_eq(py::reinterpret_borrow<py::object>(arr).attr("dtype"), numpy().attr("dtype")(name)); }
char dtype_kind(py::handle arr) { return py::str(py::reinterpret_borrow<py::object>(arr).attr("dtype").attr("kind")).cast<std::string>()[0]; }

// Distinct values in order of first appearance (numpy unique with first indices, indices sorted).
py::object first_unique(py::object arr) {
    // For ["b", "a", "b"], unique gives the values ["a", "b"] with first rows [1, 0]. Sorting
    // those rows to [0, 1] and indexing the array with them gives ["b", "a"], which is the order
    // of appearance.
    py::tuple u = numpy().attr("unique")(arr, py::arg("return_index") = true);
    py::object idx = numpy().attr("sort")(u[1]);
    return arr[idx];
}

// Codes of each row in the order of first appearance of its value, and the values in that order
// (hash-based, so a large label column is not sorted).
struct Coded {
    // One code per row, from 0 to k - 1, and values[code] is that row's value. For ["b", "a", "b"]
    // the codes are [0, 1, 0], values is ["b", "a"] and k is 2.
    IArr codes;
    long k;
    py::list values;
};
Coded first_codes(py::object arr) {
    // With use_na_sentinel off, a missing value gets a code of its own instead of -1. box_chart
    // computes vector positions from these codes, so a negative one would write outside its
    // buffers.
    py::object fz = pandas().attr("factorize")(numpy().attr("asarray")(arr).attr("ravel")(), py::arg("use_na_sentinel") = false);
    Coded c;
    c.codes = IArr::ensure(fz[py::int_(0)]);
    py::object uniques = fz[py::int_(1)];
    // tolist turns numpy scalars into plain Python values, which later serve as series names. A
    // result without tolist is copied item by item.
    c.values = py::reinterpret_borrow<py::list>(py::object(py::hasattr(uniques, "tolist") ? uniques.attr("tolist")() : py::list(uniques)));
    c.k = static_cast<long>(c.values.size());
    return c;
}

// A numpy scalar as the plain value it holds; anything else as it is.
py::object plain_number(py::handle v) {
    // numpy scalars have an item() method that returns the Python value, while a Python str or
    // float has none and passes through unchanged.
    py::object o = py::reinterpret_borrow<py::object>(v);
    return py::hasattr(o, "item") ? o.attr("item")() : o;
}

// Calls __eq__ by name because the result has to stay an array with one truth value per row.
// pybind11's own comparison of two objects reduces the answer to a single bool, which numpy
// refuses for an array of several elements.
py::object mask_eq(py::object arr, py::handle v) { return arr.attr("__eq__")(v); }

py::list as_list(py::object arr) {
    // A two-dimensional array becomes a list of row lists, which heatmap, parallel and
    // surface_chart rely on. The values come out as plain Python numbers and texts, so they can be
    // hashed and compared in the lookups of the charts.
    py::object l = numpy().attr("asarray")(arr).attr("tolist")();
    if (PyList_Check(l.ptr())) return py::reinterpret_borrow<py::list>(l);
    py::list one;  // a 0-d array: its one value
    one.append(l);
    return one;
}

// Rows [c0[i], c1[i], ...] from column lists of equal length.
py::list zip_rows(const std::vector<py::list>& cols) {
    // The first column sets the row count, and with no columns at all the result is an empty list.
    const Py_ssize_t n = cols.empty() ? 0 : static_cast<Py_ssize_t>(cols[0].size());
    // The loop below reads with PyList_GET_ITEM, which checks neither type nor bounds, so unequal
    // columns must be refused before it starts.
    for (auto& c : cols)
        if (!PyList_Check(c.ptr()) || static_cast<Py_ssize_t>(c.size()) != n)
            raise(PyExc_ValueError, "all point columns must have one value per point (got " + std::to_string(c.size()) + " and " +
                                        std::to_string(n) + ")");
    PyObject* out = PyList_New(n);
    if (!out) throw py::error_already_set();
    // res owns the list from here on, so if a later row cannot be allocated, the exception
    // releases the partly filled list along with the rows already in it.
    py::list res = py::reinterpret_steal<py::list>(out);
    const Py_ssize_t k = static_cast<Py_ssize_t>(cols.size());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* row = PyList_New(k);
        if (!row) throw py::error_already_set();
        for (Py_ssize_t j = 0; j < k; ++j) {
            // GET_ITEM lends a reference and SET_ITEM takes one over, so the increment between
            // them gives the new row its own share. Without it the value would be released twice,
            // once by the column and once by the row.
            PyObject* it = PyList_GET_ITEM(cols[j].ptr(), i);
            Py_INCREF(it);
            PyList_SET_ITEM(row, j, it);
        }
        // Hands the row's only reference to the outer list, so it must not be released here.
        PyList_SET_ITEM(out, i, row);
    }
    return res;
}

py::object palette_at(const char* name, long i) {
    py::object p = cfg(name);
    // The index wraps, so groups beyond the end of a palette reuse its colours: with 10 colours,
    // group 12 gets colour 2. The empty case has to be caught first, since a remainder by zero is
    // undefined in C++.
    const long n = static_cast<long>(py::len(p));
    if (n == 0) raise(PyExc_IndexError, "list index out of range");
    return p[py::int_(i % n)];
}

// C++ would turn a division by zero into infinity, and converting that to a whole number is
// undefined. Callers therefore test their divisor and raise Python's own error here before they
// divide.
[[noreturn]] void float_division() { raise(PyExc_ZeroDivisionError, "float division"); }

py::dict label_option(py::object show_label) {
    // show_label is the position of the label and, by not being None, also the switch that turns
    // labels on. With None the dict stays empty and says nothing about labels.
    py::dict d;
    if (!show_label.is_none()) {
        d["show"] = true;
        d["color"] = "black";
        d["position"] = show_label;
    }
    return d;
}

// ---- numpy's quantile and median, natively ---------------------------------------------------------

// numpy's linear interpolation between neighbours (its _lerp, including the form used above one half).
double lerp(double a, double b, double t) {
    // Both forms hit their end exactly: t = 0 gives a and t = 1 gives b, with no rounding left
    // over. For a = 1, b = 3 and t = 0.75 the first form gives 3 - 2 * 0.25 = 2.5.
    double diff = b - a;
    return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

// Five-number summary of one group, where lower and upper are the whisker ends. The numbers are
// left unset while empty is true, so a reader has to test empty first. A group containing NaN is
// not empty, but all five of its numbers are NaN.
struct BoxStats {
    double lower, q1, med, q3, upper;
    bool empty = true;
};

// Order statistics at the given ascending positions, by successive selection (no full sort).
void select_positions(double* v, long n, std::vector<long> pos) {
    // After nth_element places position p, nothing before p is larger and nothing after it is
    // smaller, so the next search can start at p + 1. That only works in ascending order, hence
    // the sort of the private copy of pos. The values are rearranged in place, must not contain
    // NaN, and every position must be below n.
    std::sort(pos.begin(), pos.end());
    long from = 0;
    for (long p : pos) {
        // Skips a position that is already placed. For five values box_of asks for {1, 2, 3, 4,
        // 2}, and the second 2 is passed over here.
        if (p < from) continue;
        std::nth_element(v + from, v + p, v + n);
        from = p + 1;
    }
}

// Quantile positions of numpy's linear method: (lower index, upper index, fraction).
struct QPos {
    long lo, hi;
    double gamma;
};
QPos qpos(long n, double q) {
    // Mathematically this is (n - 1) * q, written out in numpy's order of operations so that the
    // last bits round the same way. For n = 4 and q = 0.25 it gives 0.75, hence lower index 0,
    // upper index 1 and fraction 0.75.
    double vi = static_cast<double>(n) * q + (1.0 + q * -1.0) - 1.0;
    double prev = std::floor(vi);
    long lo = static_cast<long>(prev), hi = lo + 1;
    if (vi < 0) lo = hi = 0;
    // Keeps both neighbours inside the data. With a single value, vi is 0 and the upper index 1 is
    // pulled back to 0. n must be at least 1, since clamp needs an upper bound that is not below
    // the lower one; box_of returns early for an empty group.
    lo = std::clamp(lo, 0L, n - 1);
    hi = std::clamp(hi, 0L, n - 1);
    return {lo, hi, vi - prev};
}

BoxStats box_of(double* v, long n) {
    BoxStats s;
    // An empty group keeps empty = true, and its numbers stay unset.
    if (n == 0) return s;
    s.empty = false;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double mn = v[0], mx = v[0];
    for (long i = 0; i < n; ++i) {
        // One NaN makes the whole summary NaN, as numpy's quantiles do. Returning here also
        // protects the selection below, because NaN has no place in an ordering and nth_element
        // would have no defined result.
        if (std::isnan(v[i])) {
            s.lower = s.q1 = s.med = s.q3 = s.upper = nan;
            return s;
        }
        mn = std::min(mn, v[i]);
        mx = std::max(mx, v[i]);
    }
    QPos a = qpos(n, 0.25), b = qpos(n, 0.75);
    std::vector<long> need = {a.lo, a.hi, b.lo, b.hi, n / 2};
    // An even count has two middle values and the median is their mean, so the lower one has to be
    // put in place as well.
    if (n % 2 == 0) need.push_back(n / 2 - 1);
    // Only the listed positions hold their sorted values after this call. The rest of v is merely
    // partitioned, so reading any other index as an order statistic would be wrong.
    select_positions(v, n, need);
    s.q1 = lerp(v[a.lo], v[a.hi], a.gamma);
    s.q3 = lerp(v[b.lo], v[b.hi], b.gamma);
    s.med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    const double iqr = s.q3 - s.q1;
    // Whiskers end at the 1.5 x IQR fence or at the extreme value, whichever is nearer to the box.
    // For 1, 2, 3, 4, 100 the quartiles are 2 and 4, so the fences are -1 and 7 and the whiskers
    // run from 1 to 7. The value 100 then lies beyond and counts as an outlier.
    s.upper = std::min(mx, s.q3 + 1.5 * iqr);
    s.lower = std::max(mn, s.q1 - 1.5 * iqr);
    return s;
}

// ---- bar chart -------------------------------------------------------------------------------------

py::object bar_chart(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"];
    const std::string orient = a.str("orient"), multiple = a.str("multiple");
    py::list color = a["color"], bar_name = a["bar_name"];
    // Remembered before label is replaced by a placeholder. The placeholder only serves the
    // grouping, and an unlabelled chart passes None as its series name.
    const bool named = !label.is_none();
    if (!named) label = S("Serie 0");
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];

    // Every label gets a bar at every position: missing pairs are added as zero bars.
    {
        // Collects the (x, label) pairs that occur, as plain values so that they hash and compare
        // by content. With x = [a, a, b] and label = [p, q, p], the pair (b, q) is absent and
        // becomes an extra row of height 0.
        py::list xs = as_list(x), ls = as_list(label);
        py::set pairs;
        for (size_t i = 0; i < xs.size(); ++i) pairs.add(py::make_tuple(xs[i], ls[i]));
        py::list ux = as_list(numpy().attr("unique")(x)), ul = as_list(numpy().attr("unique")(label));
        py::list add_x, add_l;
        for (auto xv : ux)
            for (auto lv : ul)
                if (!pairs.contains(py::make_tuple(xv, lv))) {
                    // The added positions and labels are text. Appending them to a numeric x turns
                    // the whole column into text, so from here on such an x is treated as
                    // categories and no longer as numbers.
                    add_x.append(py::str(numpy().attr("asarray")(xv)[py::tuple()]));
                    add_l.append(py::str(numpy().attr("asarray")(lv)[py::tuple()]));
                }
        if (add_x.size()) {
            x = numpy().attr("append")(x, add_x);
            y = numpy().attr("append")(y, numpy().attr("zeros")(add_x.size(), "int64"));
            label = numpy().attr("append")(label, add_l);
        }
    }
    // The added rows stand at the end and use only labels that already occur, so the order of
    // first appearance is still that of the input.
    py::object labels = first_unique(label);
    const long k = static_cast<long>(py::len(labels));
    // Horizontal bars take x as category names, so numbers become text too. This has to happen
    // before the numeric test below, which then finds no float column.
    if (orient == "horizontal") x = x.attr("astype")(numpy().attr("str_"));
    // Whole-number positions are treated like fractional ones. float_x afterwards selects the
    // default width of 100% and switches the background bars off.
    if (dtype_kind(x) == 'i' || dtype_kind(x) == 'u') x = x.attr("astype")("float64");
    const bool float_x = dtype_is(x, "float64");
    py::object stack = S(multiple == "stack" ? "total" : "");
    py::object gap = S(multiple == "layer" ? "-100%" : "0");
    py::object width = a["bar_width"];
    if (width.is_none()) width = S(float_x ? "100%" : "80%");
    // Side-by-side bars share 90% of the slot, and the result replaces any bar_width that was
    // passed. Three labels get 30% each; four would get 22.5%, cut to 22%.
    if (multiple == "dodge") {
        if (k == 0) float_division();
        width = py::str(std::to_string(static_cast<long>(90.0 / static_cast<double>(k))) + "%");
    }
    py::dict lab_opt = label_option(a["show_label"]);
    const bool support_scale = a.truth("support_color_scale");

    py::list xs = as_list(x), ys = as_list(y), ls = as_list(label), lab_list = as_list(labels);
    py::object first_label = k ? py::object(lab_list[0]) : py::object(py::none());
    py::list out;
    for (long i = 0; i < k; ++i) {
        py::object L = lab_list[i];
        py::dict item_style;
        if (multiple == "layer" && k > 1) item_style["opacity"] = 0.8;
        py::list cats, heights;
        // Positions are the sorted distinct x, and each label's heights are put in x order to
        // match them. This lines up because the padding above gave every label a row at every
        // position. A repeated (x, label) pair yields more heights than positions and ends in the
        // index error below.
        if (a.truth("sorted_x")) {
            cats = as_list(numpy().attr("unique")(x));
            py::object m = mask_eq(label, L);
            py::object gx = x[m], gy = y[m];
            heights = as_list(gy[numpy().attr("argsort")(gx)]);
        } else if (k > 1) {
            // Unsorted charts take their positions from the rows of the first label, in row order.
            // All labels are drawn against this one list, so each of them looks up its heights by
            // x.
            for (size_t r = 0; r < xs.size(); ++r)
                if (py_eq(ls[r], first_label)) cats.append(xs[r]);
            // Keeps the first height when a label repeats an x. For positions [b, a] and a group
            // with a = 5, b = 7, b = 9, the heights become [7, 5].
            py::dict first_y;
            for (size_t r = 0; r < xs.size(); ++r)
                if (py_eq(ls[r], L) && !first_y.contains(xs[r])) first_y[xs[r]] = ys[r];
            for (auto cv : cats) heights.append(first_y.contains(cv) ? py::object(first_y[cv]) : py::object(py::int_(0)));
        } else {
            // With one label the rows are drawn as they come, so a repeated x keeps a bar for each
            // of its rows.
            cats = xs;
            heights = ys;
        }
        py::object palette_colour = palette_at("DEFAULT_QUALITATIVE_PALETTE", i);
        py::list data, pairs;
        for (size_t j = 0; j < heights.size(); ++j) {
            // Guards the lookup in cats, which can be shorter than heights when sorted_x meets
            // repeated pairs.
            if (j >= cats.size()) raise(PyExc_IndexError, "list index out of range");
            py::object cat = cats[j], h = heights[j];
            py::dict item;
            if (orient == "vertical")
                item["value"] = py::list(py::make_tuple(cat, h));
            else if (orient == "horizontal")
                item["value"] = py::list(py::make_tuple(h, cat));
            else
                raise(PyExc_UnboundLocalError, "cannot access local variable 'value' where it is not associated with a value");
            // bar_name and color are both indexed by bar position and not by label, so every label
            // reuses the same entries and a list with too few of them raises an index error.
            // Without color, all bars of a label share the label's palette colour.
            if (bar_name.size()) item["name"] = bar_name[py::int_(static_cast<long>(j))];
            py::dict style;
            style["color"] = color.size() ? py::object(color[py::int_(static_cast<long>(j))]) : palette_colour;
            item["itemStyle"] = style;
            // An explicit false keeps the bar out of a colour scale, so that it retains the colour
            // set above.
            if (!support_scale) item["visualMap"] = false;
            data.append(item);
            // Kept as (position, height) for either orientation, unlike item["value"], which swaps
            // the two for horizontal bars.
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
    return figure()(py::arg("series") = out);
}

// ---- box chart -------------------------------------------------------------------------------------

py::object box_chart(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"], orient = a["orient"];
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];
    try {
        // Numeric categories are rounded to four decimals so that nearly equal positions fall
        // together: 0.12341 and 0.12344 both become 0.1234. Text that does not parse as numbers
        // makes astype raise, and x then stays as it was.
        x = numpy().attr("round")(x.attr("astype")("float64"), 4);
    } catch (py::error_already_set& e) {
        // Only ordinary errors mean that x is not numeric. A keyboard interrupt or a system exit
        // does not derive from Exception and is passed on.
        if (!e.matches(PyExc_Exception)) throw;
    }
    // With x alone, x holds the values. They move to y, and every row gets the category 0, which
    // gives one box per label.
    if (y.is_none()) {
        y = x.attr("copy")();
        x = numpy().attr("zeros")(y.attr("shape"));
    }
    const bool horizontal = text_is(orient, "horizontal");
    // Sorted categories (numpy's order) and each row's position among them, without sorting the rows.
    py::object fz = pandas().attr("factorize")(numpy().attr("asarray")(x).attr("ravel")(), py::arg("sort") = true,
                                                py::arg("use_na_sentinel") = false);
    // Because factorize sorts here, the codes index the sorted categories: x = ["b", "a", "b"]
    // gives categories ["a", "b"] and codes [1, 0, 1].
    py::object uniq = fz[py::int_(1)];
    py::list cats = py::reinterpret_borrow<py::list>(py::object(py::hasattr(uniq, "tolist") ? uniq.attr("tolist")() : py::list(uniq)));
    IArr cat_code = IArr::ensure(fz[py::int_(0)]);
    const long K = static_cast<long>(cats.size());
    const long n = static_cast<long>(cat_code.size());
    FArr yv = FArr::ensure(numpy().attr("asarray")(y).attr("astype")("float64").attr("ravel")());
    // The grouping loop reads y, the category codes and the label codes through raw pointers with
    // one shared index, so all three lengths have to agree before it runs.
    if (yv.size() != n) raise(PyExc_ValueError, "x and y must have the same length");
    const bool labelled = !label.is_none();
    py::list lab_list;
    IArr lab_code;
    // An unlabelled chart counts as one label, so the group number below is then simply the
    // category number.
    long L = 1;
    if (labelled) {
        Coded coded = first_codes(label);
        lab_code = coded.codes;
        L = coded.k;
        lab_list = coded.values;
    }
    if (labelled && lab_code.size() != n) raise(PyExc_ValueError, "x and label must have the same length");
    if (labelled && L == 0) float_division();
    if (!labelled && n == 0) raise(PyExc_ValueError, "zero-size array to reduction operation minimum which has no identity");

    // Values of every (label, category) group, in row order, laid out group after group.
    const long G = L * K;
    // offset[g] and offset[g + 1] bound group g inside flat, and row_of leads from a place in flat
    // back to the input row.
    std::vector<long> offset(static_cast<size_t>(G) + 1, 0), row_of(static_cast<size_t>(n));
    std::vector<double> flat(static_cast<size_t>(n));
    const double* yp = yv.data();
    double ymin = std::numeric_limits<double>::infinity(), ymax = -ymin;
    // std::min and std::max with the running value first ignore a NaN, so the limits alone would
    // not show that one was present. This flag records it.
    bool y_nan = false;
    std::vector<BoxStats> stats(static_cast<size_t>(G));
    {
        // The interpreter lock is released for this block, which therefore may touch only C++
        // vectors and the raw data of arrays kept alive outside it. No Python object may be
        // created, copied or dropped in here.
        py::gil_scoped_release nogil;
        std::vector<long> gid(static_cast<size_t>(n));
        for (long r = 0; r < n; ++r) {
            long g = (labelled ? lab_code.data()[r] * K : 0) + cat_code.data()[r];
            gid[r] = g;
            // Counts go one slot to the right so that the running sum below turns them into start
            // positions. Group sizes 2, 0, 3 are stored as [0, 2, 0, 3] and become [0, 2, 2, 5],
            // where group 1 is the empty range from 2 to 2.
            ++offset[g + 1];
            if (std::isnan(yp[r])) y_nan = true;
            ymin = std::min(ymin, yp[r]);
            ymax = std::max(ymax, yp[r]);
        }
        for (long g = 0; g < G; ++g) offset[g + 1] += offset[g];
        // A second copy of the starts serves as write positions, since advancing offset itself
        // would destroy the bounds. Walking the rows in order keeps the input order inside each
        // group.
        std::vector<long> fill(offset.begin(), offset.end() - 1);
        for (long r = 0; r < n; ++r) {
            long at = fill[gid[r]]++;
            flat[at] = yp[r];
            row_of[at] = r;
        }
        // box_of rearranges its input, so it works on a copy. flat has to stay in step with row_of
        // for the outlier lookup later on.
        std::vector<double> work(flat);
        for (long g = 0; g < G; ++g) stats[g] = box_of(work.data() + offset[g], offset[g + 1] - offset[g]);
    }
    // The value limits enclose the data and the whisker fences of every group.
    double lo_c = ymin, hi_c = ymax;
    for (auto& s : stats) {
        if (s.empty) continue;
        // Uses the unclipped fences, which can lie outside the data. For the values 1, 2, 3, 4,
        // 100 the lower limit becomes -1, although the whisker ends at 1.
        double iqr = s.q3 - s.q1;
        lo_c = std::min(lo_c, s.q1 - 1.5 * iqr);
        hi_c = std::max(hi_c, s.q3 + 1.5 * iqr);
    }
    // A NaN in y is carried into the limits on purpose, because the minimum and maximum above
    // skipped it.
    if (y_nan) lo_c = hi_c = std::numeric_limits<double>::quiet_NaN();
    py::object lim = util("auto_lim")(py::list(py::make_tuple(lo_c, hi_c)));
    py::object lo, hi;
    {
        py::object it = lim.attr("__iter__")();
        std::vector<py::object> parts;
        for (auto v : lim) parts.push_back(py::reinterpret_borrow<py::object>(v));
        // lo and hi are read from exactly two parts, so any other count stops here.
        if (parts.size() != 2) raise(PyExc_ValueError, "expected 2 values to unpack from auto_lim");
        lo = parts[0], hi = parts[1];
    }
    // Box records rounded for display in one call.
    std::vector<long> filled;
    py::list records_in;
    for (long g = 0; g < G; ++g)
        if (!stats[g].empty) {
            // Rounding is done for groups that have data only, and filled remembers which group
            // each rounded record belongs to.
            filled.push_back(g);
            const auto& s = stats[g];
            records_in.append(py::list(py::make_tuple(s.lower, s.q1, s.med, s.q3, s.upper)));
        }
    // Slots of empty groups stay null objects. Such a slot must not be appended to a list, so the
    // labelled branch tests empty before using it.
    std::vector<py::object> records(static_cast<size_t>(G));
    if (!filled.empty()) {
        py::list rounded;
        for (auto rec : records_in) rounded.append(util("auto_round")(rec, 4).attr("tolist")());
        for (size_t i = 0; i < filled.size(); ++i) records[filled[i]] = rounded[i];
    }
    // Outlier values are taken from y as supplied and not from the double copy, so whole numbers
    // are shown as whole numbers.
    py::object yarr = numpy().attr("asarray")(y).attr("ravel")();
    auto outliers_of = [&](long g, long k, py::list& pts) {
        const auto& s = stats[g];
        // Compares against the unrounded whisker ends, strictly, so a value lying exactly on a
        // whisker is no outlier. In a group whose summary is NaN both comparisons are false and
        // nothing is added. The point's other coordinate is the category index k, not the
        // category's name.
        for (long at = offset[g]; at < offset[g + 1]; ++at) {
            double v = flat[at];
            if (v < s.lower || v > s.upper) {
                py::object val = yarr[py::int_(row_of[at])];
                if (py::hasattr(val, "item")) val = val.attr("item")();
                pts.append(horizontal ? py::list(py::make_tuple(val, k)) : py::list(py::make_tuple(k, val)));
            }
        }
    };
    const bool draw_outliers = a.truth("outliers");
    py::list out;
    if (!labelled) {
        py::list boxes, pts;
        // Without labels, group and category numbers coincide, and each category has at least one
        // row because the categories were taken from the rows. No empty group can turn up here.
        for (long k = 0; k < K; ++k) {
            boxes.append(records[k]);
            outliers_of(k, k, pts);
        }
        py::dict st;
        st["color"] = palette_at("DEFAULT_OPACITY_PALETTE", 0);
        st["borderColor"] = palette_at("DEFAULT_QUALITATIVE_PALETTE", 0);
        out.append(series("BoxSeries")(py::arg("name_") = "box_chart", py::arg("data") = boxes, py::arg("itemStyle") = st,
                                       py::arg("x_value") = cats, py::arg("orient") = orient, py::arg("y_lim") = py::make_tuple(lo, hi)));
        if (draw_outliers && pts.size())
            out.append(series("ScatterTrace")(py::arg("name_") = "Outlier", py::arg("color") = palette_at("DEFAULT_QUALITATIVE_PALETTE", 1),
                                              py::arg("data") = pts, py::arg("symbolSize") = 8, py::arg("ignore_axis") = true));
    } else {
        // The gap is the share of one label in a category slot, written in Python's float format:
        // two labels give "50.0%".
        py::object gap = py::str(py::repr(py::float_(100.0 / static_cast<double>(L)))) + S("%");
        for (long i = 0; i < L; ++i) {
            py::list boxes, pts;
            for (long k = 0; k < K; ++k) {
                long g = i * K + k;
                if (stats[g].empty) {
                    // Boxes are matched to categories by position, so a combination without data
                    // needs a placeholder. Leaving it out would shift all later boxes of this
                    // label by one category.
                    boxes.append(py::list(py::make_tuple(0, 0, 0, 0, 0)));
                    continue;
                }
                boxes.append(records[g]);
                outliers_of(g, k, pts);
            }
            py::object colour = palette_at("DEFAULT_QUALITATIVE_PALETTE", i), faint = palette_at("DEFAULT_OPACITY_PALETTE", i);
            py::dict st;
            st["color"] = colour;
            st["borderColor"] = faint;
            out.append(series("BoxSeries")(py::arg("name_") = lab_list[i], py::arg("data") = boxes, py::arg("itemStyle") = st,
                                           py::arg("x_value") = cats, py::arg("orient") = orient, py::arg("y_lim") = py::make_tuple(lo, hi)));
            if (draw_outliers && pts.size()) {
                py::dict ps;
                ps["color"] = colour;
                // Outliers of a labelled chart use a bar-type series with a gap instead of scatter
                // points. The data pairs are the same as in the unlabelled case, and the colour is
                // that of the label's boxes.
                out.append(series("PictorialBarTrace")(py::arg("name_") = lab_list[i], py::arg("type_") = "pictorialBar", py::arg("data") = pts,
                                                       py::arg("symbolPosition") = "end", py::arg("symbolSize") = 8, py::arg("barGap") = gap,
                                                       py::arg("itemStyle") = ps));
            }
        }
    }
    return figure()(py::arg("series") = out);
}

// ---- line chart ------------------------------------------------------------------------------------

py::object line_chart(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"];
    const bool named = !label.is_none();
    if (!named) label = S("Serie 0");
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];
    // Text positions keep their row order or follow the first group, while numeric ones are sorted
    // below.
    const bool category = is_text_array(x);
    py::object groups = first_unique(label);
    py::object first = groups[py::int_(0)];  // no rows: numpy's index error
    // The first group's x values in row order, used as the pattern for the other groups when
    // same_x is set.
    py::object ref = x[mask_eq(label, first)];
    const long k = static_cast<long>(py::len(groups));
    py::object color = a["color"];
    py::list out;
    long i = 0;
    for (auto gv : groups) {
        py::object gx, gy;
        // A single group is drawn in the order of its rows, without sorting even a numeric x, so
        // the line visits the points as they were passed.
        if (k == 1) {
            gx = x, gy = y;
        } else {
            py::object m = mask_eq(label, gv);
            gx = x[m], gy = y[m];
            if (!category) {
                // Sorting by x keeps a numeric line from running back and forth, and y has to take
                // the same order to stay paired.
                py::object order = numpy().attr("argsort")(gx);
                gx = gx[order], gy = gy[order];
            } else if (a.truth("same_x")) {
                py::list gxs = as_list(gx);
                // Maps each category to its first row in this group, then reads the rows in the
                // order of ref. With ref [a, b, c] and group x [c, a, b] the positions are [1, 2,
                // 0]. A category missing from the group raises, and one that only this group has
                // is dropped.
                py::dict first_at;
                for (size_t r = 0; r < gxs.size(); ++r)
                    if (!first_at.contains(gxs[r])) first_at[gxs[r]] = py::int_(static_cast<long>(r));
                py::list pos;
                for (auto rv : as_list(ref)) {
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
        // An empty dict asks for an area with default styling, whereas None asks for no area.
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
        // If color was neither text nor a non-empty list or tuple, the key is absent here and the
        // trace applies its own default.
        out.append(call(series("LineTrace"), k_));
        ++i;
    }
    return figure()(py::arg("series") = out);
}

// ---- heatmap ---------------------------------------------------------------------------------------


py::object heatmap(const Args& a) {
    py::object data = util("check_input")(a["data"]);
    py::object map_max = a["map_max"], map_min = a["map_min"];
    // The range is read before any reordering, which moves cells around without changing their
    // values, so it holds for the clustered matrix too.
    if (map_max.is_none()) map_max = plain_number(numpy().attr("nanmax")(data));
    if (map_min.is_none()) map_min = plain_number(numpy().attr("nanmin")(data));
    py::object order = py::none();
    if (a.truth("clustermap")) {
        py::object idx = late("lorimet.skorvi.calculation.plugin", "hierarchical_heatmap")(data);
        order = py::list(idx);
        // Plain Python integers serve both as the index list and as the record of the order that
        // is handed to the trace.
        py::list ints;
        for (auto v : order) ints.append(py::int_(py::reinterpret_borrow<py::object>(v)));
        order = ints;
        // Rows and columns are reordered in two steps, because indexing with both lists at once
        // would pair them up and return single cells. The same order is applied to both axes, so
        // each index has to be valid for the columns too.
        data = data[ints];
        data = data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), ints)];
    }
    // The loops below walk rows and then the cells in a row, which requires exactly two
    // dimensions.
    if (data.attr("ndim").cast<int>() != 2) raise(PyExc_IndexError, "heatmap needs a two-dimensional matrix");
    py::list cells = as_list(data);
    py::list items;
    long i = 0;
    for (auto row : cells) {
        long j = 0;
        for (auto v : row) {
            // Each cell becomes [row, column, value], so the row index is the first coordinate.
            // [[1, 2], [3, 4]] gives [0, 0, 1], [0, 1, 2], [1, 0, 3], [1, 1, 4].
            py::list it;
            it.append(i);
            it.append(j++);
            it.append(v);
            items.append(it);
        }
        ++i;
    }
    py::dict lab;
    lab["show"] = a["show_label"];
    py::dict k_;
    k_["name_"] = "heatmap";
    k_["data"] = items;
    k_["colsize"] = 1;
    k_["label"] = lab;
    // Row and column names go through as passed and are not reordered here. The index list under
    // hierarchical_sorted_idx accompanies them, and is None when the matrix was not clustered.
    k_["row_names"] = a["row_names"];
    k_["col_names"] = a["col_names"];
    k_["color_scale_type"] = a["color_scale_type"];
    k_["extent"] = a["extent"];
    k_["map_range"] = py::make_tuple(map_min, map_max);
    k_["hierarchical_sorted_idx"] = order;
    py::list s;
    s.append(call(series("HeatmapTrace"), k_));
    return figure()(py::arg("series") = s);
}

// ---- scatter chart ---------------------------------------------------------------------------------

py::object as_object_column(py::object arr) { return numpy().attr("asarray")(arr).attr("astype")("object").attr("reshape")(-1, 1); }

py::object column_of(py::object table, long j) {
    // The numpy expression table[:, j], built as a tuple of a full slice and the column number.
    return table[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

py::object scatter_chart(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"], colors = a["colors"], sampling = a["sampling"];
    py::object symbol_size = a["symbol_size"], show_label = a["show_label"];
    const bool named = !label.is_none();
    if (!named) label = S("Serie 0");
    // One text for every row: the label column is only made when something needs it.
    py::object text_label = PyUnicode_Check(label.ptr()) ? label : py::object();
    // A label given as one text is withheld from the check and None is passed in its place. The
    // full column is built afterwards from the checked x, so its length fits.
    auto c = checked({x, y, text_label ? py::object(py::none()) : label, colors});
    x = c[0], y = c[1], colors = c[3];
    label = text_label ? repeat_text(text_label, x) : c[2];
    // An int is one size for all points. Anything else is flattened to a column and must supply
    // one value per point.
    const bool int_size = PyLong_Check(symbol_size.ptr());
    py::object sizes = int_size ? py::object(py::none()) : numpy().attr("asarray")(symbol_size).attr("ravel")();
    const long threshold = a.truth("allow_large") ? 500 : 2000;
    // Only the literal False means no thinning. True is replaced by a default sampler, and any
    // other value is used directly through its sample() method.
    if (!(PyBool_Check(sampling.ptr()) && !truthy(sampling))) {
        if (PyBool_Check(sampling.ptr()))
            sampling = late("lorimet.skorvi.calculation.sampler", "Sampler")(py::arg("sample_ratio") = 0.1, py::arg("sample_max") = 500,
                                                                             py::arg("sample_min") = 100, py::arg("bins") = 50,
                                                                             py::arg("random_state") = 0, py::arg("sample_method") = "rosenblatt");
        // The columns are joined as objects, because stacking numbers with text in a common type
        // would turn the numbers into text. The order is x, y, label, then colours and sizes if
        // present, and the unpacking below depends on it.
        py::list cols;
        for (auto col : {x, y, label}) cols.append(as_object_column(col));
        if (!colors.is_none()) cols.append(as_object_column(colors));
        // Per-point sizes ride along as the last column, so that they follow the rows kept.
        if (!int_size) cols.append(as_object_column(sizes));
        py::object table = sampling.attr("sample")(numpy().attr("hstack")(cols));
        // The first three columns are fixed and the optional ones follow. Sizes are in column 4
        // when there are colours and in column 3 otherwise.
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
    // A text is appended whole, since building a list from it would split it into characters.
    py::list colour_list;
    if (PyUnicode_Check(color.ptr()))
        colour_list.append(color);
    else if (!color.is_none())
        colour_list = py::list(color);
    py::object order = a["label_order"];
    // Tested again after the block above: a sampler has replaced True by now, so everything except
    // the literal False counts as sampled.
    const bool sampled = !(PyBool_Check(sampling.ptr()) && !truthy(sampling));
    py::object groups;
    if (!order.is_none())
        groups = order;
    else if (text_label && !sampled)
        groups = py::make_tuple(text_label);
    else
        groups = first_unique(label);
    // One group found in the labels covers all rows, so masking can be skipped. A label_order with
    // one entry does not qualify, because rows with other labels may exist and have to be left
    // out.
    const bool single = order.is_none() && py::len(groups) == 1;
    const bool point_labels = text_is(show_label, "point");
    const bool serie_labels = text_is(show_label, "serie");
    py::dict emph;
    emph["focus"] = a["emphasis"];
    long i = 0;
    for (auto gv_h : groups) {
        py::object gv = py::reinterpret_borrow<py::object>(gv_h);
        py::object m = single ? py::object(py::none()) : mask_eq(label, gv);
        auto pick = [&](py::object arr) { return single ? arr : py::object(arr[m]); };
        py::object gx = pick(x), gy = pick(y);
        // Columns are collected in the fixed order x, y, colour, size, label, and data_dict
        // records at which index the size and the label ended up. With colours and sizes the size
        // is column 3, without colours it is column 2. The dict is shared by all series, which
        // works because the indices are the same for each group.
        std::vector<py::list> cols = {as_list(gx), as_list(gy)};
        long next = 2;
        if (!colors.is_none()) {
            cols.push_back(as_list(pick(colors)));
            ++next;
        }
        if (!int_size) {
            cols.push_back(as_list(pick(sizes)));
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
        k_["symbolSize"] = int_size ? symbol_size : S("array_size");
        k_["label"] = point_labels ? S("show_label") : show_label;
        k_["data_dict"] = data_dict;
        k_["emphasis"] = emph;
        k_["large"] = a["allow_large"];
        k_["largeThreshold"] = threshold;
        // Each group takes the colour at its own index. Unlike in line_chart, the index does not
        // wrap, so a colour list must be at least as long as the list of groups.
        k_["color"] = colour_list.size() ? py::object(colour_list[py::int_(i)]) : S("");
        out.append(call(series("ScatterTrace"), k_));
        if (!a.is_none("smoother_order")) {
            // Fits the points that are drawn, so after thinning the smoother follows the kept rows
            // only.
            py::object fit = late("lorimet.skorvi.calculation.plugin", "smooth_fit")(gx, gy, a["smoother_order"]);
            out.append(series("LineTrace")(py::arg("data") = fit, py::arg("name_") = name, py::arg("type_") = "line",
                                           py::arg("symbolSize") = 0, py::arg("z") = 5));
        }
        py::object text = py::str(gv);
        // Group names are drawn for all groups with "serie", or for those whose text appears in a
        // list. The list is compared with str() of the group, so a numeric label has to be listed
        // as text.
        if (serie_labels || (PyList_Check(show_label.ptr()) && contains(show_label, text))) {
            // The name is placed at the column means of the group's rows. Colour and size columns
            // are averaged along with x and y, so every column must convert to a number. The
            // symbol size of 0 leaves only the text visible.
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
            out.append(series("ScatterTrace")(py::arg("name_") = text, py::arg("type_") = "scatter", py::arg("symbolSize") = 0,
                                              py::arg("silent") = true, py::arg("is_text") = true, py::arg("data") = d));
        }
        ++i;
    }
    py::object fig = figure()(py::arg("series") = out);
    if (!colors.is_none()) {
        // The scale spans the colour values of all rows left after thinning, including rows of
        // groups that label_order leaves out.
        py::list cl = as_list(colors);
        fig.attr("set_color_scale")(py::arg("map_min") = builtin("min")(cl), py::arg("map_max") = builtin("max")(cl));
    }
    return fig;
}

// ---- density chart ---------------------------------------------------------------------------------

py::object density_chart(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"];
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    // c[1], the checked y, is deliberately left unread, as the curves depend on x alone.
    x = c[0], label = c[2];
    const bool numeric = !is_text_array(x);
    py::object axis_type = S(numeric ? "value" : "category");
    py::object lower = py::none(), upper = py::none();
    if (numeric) {
        py::object order = numpy().attr("argsort")(x);
        x = x[order];
        // The labels follow the same order as x, otherwise the masks below would pick values of
        // other groups.
        if (!label.is_none()) label = label[order];
        py::object kde = late("scipy.stats", "gaussian_kde")(x);
        // The estimator's covariance is the squared width of its kernel, so its root is one
        // standard deviation, and the margin is three of them. With a covariance of 0.25 and
        // values from 0 to 10, h is 1.5 and the limits are -1.5 and 11.5.
        double h = 3.0 * std::sqrt(py::float_(kde.attr("covariance").attr("squeeze")()).cast<double>());
        lower = py::float_(py::float_(x.attr("min")()).cast<double>() - h);
        upper = py::float_(py::float_(x.attr("max")()).cast<double>() + h);
    }
    py::object curve_of = late(CALC, "calculate_density_curve");
    py::dict emph;
    emph["focus"] = "series";
    py::list out;
    if (label.is_none()) {
        // Without labels only the curve is used; the range returned with it is ignored in favour
        // of the limits computed above.
        py::object curve = curve_of(x, axis_type)[py::int_(0)];
        py::dict k_;
        k_["data"] = curve;
        k_["name_"] = "density";
        k_["smooth"] = true;
        k_["symbol"] = "none";
        k_["color"] = a["color"];
        k_["areaStyle"] = a.truth("fill_area") ? py::object(py::dict()) : py::object(py::none());
        k_["xlim"] = numeric ? py::object(py::make_tuple(lower, upper)) : py::object(py::none());
        k_["emphasis"] = emph;
        out.append(call(series("LineTrace"), k_));
        return figure()(py::arg("series") = out);
    }
    py::object groups = first_unique(label);
    const long k = static_cast<long>(py::len(groups));
    const double total = static_cast<double>(py::len(x));
    // The limits start from the whole sample and can only widen as groups are processed. Each
    // series carries the limits reached so far, so the last curve drawn has the widest ones.
    py::object lowest = lower, uppest = upper;
    for (auto gv : groups) {
        py::object gx = x[mask_eq(label, gv)];
        py::object name = py::str(plain_number(gv));
        if (py::len(numpy().attr("unique")(gx)) > 1) {
            // With common_norm, a group of 30 out of 100 values gets the weight 0.3, so the areas
            // of the groups add up to that of one curve. Otherwise each curve keeps its full area.
            double weight = a.truth("common_norm") ? static_cast<double>(py::len(gx)) / total : 1.0;
            py::object res = curve_of(gx, axis_type, py::arg("weight") = weight);
            py::object curve = res[py::int_(0)], range = res[py::int_(1)];
            if (numeric) {
                py::object lo = range[py::int_(0)], hi = range[py::int_(1)];
                if (lo < lowest) lowest = lo;
                if (hi > uppest) uppest = hi;
            }
            py::object area = py::none();
            // The filled area needs at least two groups here. A label column with a single value
            // gives a plain line even when fill_area is set.
            if (a.truth("fill_area") && k >= 2) {
                py::dict d;
                d["opacity"] = 0.8;
                area = d;
            }
            py::dict k_;
            k_["data"] = curve;
            k_["name_"] = name;
            k_["smooth"] = true;
            k_["symbol"] = "none";
            k_["areaStyle"] = area;
            k_["xlim"] = numeric ? py::object(py::make_tuple(lowest, uppest)) : py::object(py::none());
            k_["emphasis"] = emph;
            k_["tooltip_trigger"] = "item";
            out.append(call(series("LineTrace"), k_));
        } else {
            // One distinct value has no spread to estimate: a zero-height mark at that value.
            py::object v = plain_number(gx[py::int_(0)]);
            py::list rows;
            // The point is given twice so that the line has a start and an end, both at the same
            // place.
            rows.append(py::list(py::make_tuple(v, 0.0)));
            rows.append(py::list(py::make_tuple(v, 0.0)));
            out.append(series("LineTrace")(py::arg("data") = rows, py::arg("name_") = name));
        }
    }
    return figure()(py::arg("series") = out);
}

// ---- histogram -------------------------------------------------------------------------------------

py::object histplot(const Args& a) {
    py::object x = a["x"], y = a["y"], label = a["label"];
    const std::string multiple = a.str("multiple");
    py::object stack = S(multiple == "stack" ? "total" : "");
    const bool named = !label.is_none();
    if (!named) label = S("Serie 0");
    py::object gap = S(multiple == "layer" ? "-100%" : "0");
    py::object width = S("100%");
    if (multiple == "dodge") {
        // The width is settled before label is expanded, so one text counts as one group, which
        // gives 90%. An array counts its distinct values: two labels get 45% each.
        long k = PyUnicode_Check(label.ptr()) ? 1 : static_cast<long>(py::len(numpy().attr("unique")(label)));
        if (k == 0) float_division();
        width = py::str(std::to_string(static_cast<long>(90.0 / static_cast<double>(k))) + "%");
    }
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, label});
    x = c[0], y = c[1], label = c[2];
    py::dict lab_opt = label_option(a["show_label"]);
    Coded coded = first_codes(label);
    IArr codes = coded.codes;
    const long k = coded.k;
    py::list lab_list = coded.values;
    // A y is refused whether or not a label was given, since the heights come from counting.
    if (!y.is_none()) raise(PyExc_ValueError, "Not support input y with label");
    // The limits of the whole sample go to both histogram calls. Without them each label would be
    // binned over its own extent, and the bars could neither be stacked nor compared.
    py::list range;
    range.append(x.attr("min")());
    range.append(x.attr("max")());
    py::object all = late(CALC, "cal_hist")(x, py::arg("stat") = a["stat"], py::arg("bins") = a["bins"], py::arg("range") = range);
    py::object edges = numpy().attr("asarray")(all[py::int_(1)], "float64");
    // n bins have n + 1 edges.
    const long nb = edges.attr("shape")[py::int_(0)].cast<long>() - 1;
    // Bars stand at the bin centres, the mean of each pair of neighbouring edges: edges 0, 1, 2
    // give 0.5 and 1.5.
    py::object mids_arr = (edges[py::slice(py::int_(1), py::none(), py::none())] + edges[py::slice(py::none(), py::int_(-1), py::none())]) / py::int_(2);
    py::list mids = as_list(numpy().attr("round")(mids_arr, 4));
    // The rows are passed as label codes together with the number of labels, so one call returns a
    // row of bin values per label, in the order of lab_list.
    py::object per_label = late(CALC, "cal_hist_groups")(x, codes, k, py::arg("stat") = a["stat"], py::arg("bins") = a["bins"],
                                                          py::arg("range") = range)[py::int_(0)];
    py::list table = as_list(numpy().attr("asarray")(per_label).attr("astype")("float64"));
    py::dict item_style;
    if (multiple == "layer" && k > 1) item_style["opacity"] = 0.8;
    py::list out;
    for (long i = 0; i < k; ++i) {
        // Row i of the table belongs to label i and holds one value per bin, which is why values
        // and mids are read with the same index j.
        py::list values = table[i];
        py::list bars;
        for (long j = 0; j < nb; ++j) bars.append(py::list(py::make_tuple(mids[j], values[j])));
        py::dict k_;
        k_["name_"] = named ? py::object(py::str(lab_list[i])) : py::object(py::none());
        k_["data"] = bars;
        k_["barWidth"] = width;
        k_["barMaxWidth"] = "100%";
        k_["label"] = lab_opt;
        k_["stack"] = stack;
        k_["barGap"] = gap;
        k_["itemStyle"] = item_style;
        k_["x_value"] = mids;
        k_["orient"] = "vertical";
        out.append(call(series("BarTrace"), k_));
    }
    return figure()(py::arg("series") = out);
}

// ---- stem bars -------------------------------------------------------------------------------------

double round_half_even(double v, int digits) {
    // Goes through numpy for its tie rule: a value halfway between two results goes to the even
    // one, so 2.5 with no digits becomes 2, where std::round would give 3.
    py::object r = numpy().attr("round")(py::float_(v), digits);
    return py::float_(r).cast<double>();
}

py::object stem_bars(const Args& a) {
    auto c = checked({a["x"], a["y"], a["stem_value0"], a["stem_value1"], a["value"]});
    py::object x = c[0], y = c[1], s0 = c[2], s1 = c[3], value = c[4];
    // Splits the effects by sign into two full-length copies: y = [3, -2] gives neg = [0, -2] and
    // pos = [3, 0]. Copies are needed because the masked assignments below would otherwise
    // overwrite y, which is read again for the limits.
    py::object neg = y.attr("copy")(), pos = y.attr("copy")();
    neg[neg.attr("__ge__")(0)] = 0;
    pos[pos.attr("__lt__")(0)] = 0;
    py::list names = as_list(x);
    py::list out;
    // Both series list every name and share one stack, so each item has one coloured bar and one
    // of zero length. The value comes first in each pair, which makes the bars horizontal.
    out.append(series("BarTrace")(py::arg("data") = zip_rows({as_list(neg), names}), py::arg("name_") = "effect", py::arg("stack") = "total",
                                  py::arg("color") = a["neg_color"], py::arg("x_value") = names));
    out.append(series("BarTrace")(py::arg("data") = zip_rows({as_list(pos), names}), py::arg("name_") = "effect", py::arg("stack") = "total",
                                  py::arg("color") = a["pos_color"], py::arg("x_value") = names));
    // Limits are scaled away from zero by a tenth and rounded to six decimals: an extreme of -5
    // becomes -5.5 and 4 becomes 4.4.
    auto r = [](double v) { return round_half_even(v * 1.1, 6); };
    auto fmin = [](py::object arr) { return py::float_(arr.attr("min")()).cast<double>(); };
    auto fmax = [](py::object arr) { return py::float_(arr.attr("max")()).cast<double>(); };
    double low, high;
    if (!s0.is_none()) {
        auto stems = [&](py::object vals, const char* colour) {
            // stem_value1 is mandatory once stem_value0 is given. The same function handles both
            // columns, and a None in the second one raises here.
            if (vals.is_none()) raise(PyExc_TypeError, "'NoneType' object is not iterable");
            long i = 0;
            for (auto s : as_list(vals)) {
                py::list d;
                // Each stem is a line from 0 to the value at height i, the position of the item on
                // the category axis, so stems have to be in the order of the names.
                d.append(py::list(py::make_tuple(0, i)));
                d.append(py::list(py::make_tuple(s, i)));
                out.append(series("LineTrace")(py::arg("data") = d, py::arg("name_") = "weight", py::arg("color") = colour));
                ++i;
            }
        };
        stems(s0, "#27ae60");
        stems(s1, "#e74c3c");
        // The lower limit looks at stem_value0 and the upper one at stem_value1, each together
        // with y.
        low = r(std::min(fmin(s0), fmin(y)));
        high = r(std::max(fmax(s1), fmax(y)));
    } else {
        low = r(fmin(y));
        high = r(fmax(y));
    }
    if (a.truth("symmetric")) {
        // The larger distance from zero is used on both sides, so zero sits in the middle: -5.5
        // and 4.4 become -5.5 and 5.5.
        double L = std::max(std::fabs(low), std::fabs(high));
        low = -L, high = L;
    }
    py::object fig = figure()(py::arg("series") = out);
    fig.attr("set_xaxis")(py::arg("axis_type") = "value", py::arg("lim") = py::make_tuple(low, high));
    fig.attr("set_yaxis")(py::arg("axis_type") = "category", py::arg("data") = names, py::arg("axisLabel_overflow") = "none",
                          py::arg("axisLabel_width") = 80);
    py::object deepcopy = late("copy", "deepcopy");
    // The axis with the names is copied before set_yaxis is called again for the values. The two
    // copies are then joined, names first and values second.
    py::object first = deepcopy(fig.attr("yAxis"));
    if (!value.is_none()) {
        if (dtype_is(value, "float64")) value = util("auto_round")(value, 4);
        fig.attr("set_yaxis")(py::arg("axis_type") = "category", py::arg("data") = as_list(numpy().attr("asarray")(value)),
                              py::arg("axis_name") = "", py::arg("axisLabel_width") = 120);
        py::object second = deepcopy(fig.attr("yAxis"));
        fig.attr("yAxis") = first + second;
    }
    return fig;
}

// ---- 3-D scatter -----------------------------------------------------------------------------------

py::object point_cloud(const Args& a) {
    py::object ratio = a["label_distance_ratio"];
    // The type has to be exactly float: an int such as 1 is refused, and so is a subclass of
    // float.
    if (!ratio.is_none() && !PyFloat_CheckExact(ratio.ptr())) raise_arg_type("label_distance_ratio", "float", ratio);
    py::object x = a["x"], y = a["y"], z = a["z"], label = a["label"], colors = a["colors"], sampling = a["sampling"];
    if (PyUnicode_Check(label.ptr())) label = repeat_text(label, x);
    auto c = checked({x, y, z, label, colors});
    x = c[0], y = c[1], z = c[2], label = c[3], colors = c[4];
    // The same switch as in scatter_chart: False leaves the points alone, True means a default
    // sampler and anything else is a sampler itself. The default differs in drawing at random and
    // in being told that there are three coordinates.
    if (!(PyBool_Check(sampling.ptr()) && !truthy(sampling))) {
        if (PyBool_Check(sampling.ptr()))
            sampling = late("lorimet.skorvi.calculation.sampler", "Sampler")(
                py::arg("sample_ratio") = 0.1, py::arg("sample_max") = 500, py::arg("sample_min") = 100, py::arg("bins") = 50,
                py::arg("random_state") = 0, py::arg("sample_method") = "random", py::arg("dimension") = 3);
        py::list cols;
        for (auto col : {x, y, z}) cols.append(as_object_column(col));
        if (!label.is_none()) cols.append(as_object_column(label));
        if (!colors.is_none()) cols.append(as_object_column(colors));
        py::object table = sampling.attr("sample")(numpy().attr("hstack")(cols));
        x = column_of(table, 0), y = column_of(table, 1), z = column_of(table, 2);
        if (!label.is_none()) label = column_of(table, 3);
        // Colours are stacked after the optional label column, so their position shifts by one
        // depending on whether labels are present.
        if (!colors.is_none()) colors = column_of(table, label.is_none() ? 3 : 4);
    }
    {
        py::list cols;
        for (auto col : {x, y, z}) cols.append(col);
        if (!colors.is_none()) cols.append(colors);
        numpy().attr("column_stack")(cols);  // unequal lengths: numpy's error
    }
    py::object auto_lim = util("auto_lim");
    // Limits are taken after thinning, so they fit the points that are drawn. The label placement
    // below uses them as well.
    py::object lx = auto_lim(x), ly = auto_lim(y), lz = auto_lim(z);
    py::dict limits;
    limits["lim_x"] = lx;
    limits["lim_y"] = ly;
    limits["lim_z"] = lz;
    const bool named = !label.is_none();
    // A placeholder gives all points one group, while named keeps the series name at None.
    if (!named) label = repeat_text(S("Serie 0"), x);
    py::object groups;
    if (a.is_none("label_order"))
        groups = first_unique(label);
    else
        groups = a["label_order"];
    // An owned copy of the groups: comparing labels with a group may run code that changes label_order.
    py::tuple group_list = snapshot(groups);
    const bool show = a.truth("show_label");
    FArr fx = FArr::ensure(numpy().attr("asarray")(x).attr("astype")("float64"));
    FArr fy = FArr::ensure(numpy().attr("asarray")(y).attr("astype")("float64"));
    FArr fz = FArr::ensure(numpy().attr("asarray")(z).attr("astype")("float64"));
    const long n = static_cast<long>(fx.size());
    // Mean position of the rows whose mask entry is not zero. The mask is converted to numbers so
    // it can be read through a raw pointer, and all lengths are compared first because those reads
    // are not bounds-checked.
    auto centre_of = [&](py::object m) {
        FArr mk = FArr::ensure(numpy().attr("asarray")(m).attr("astype")("float64"));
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
        // A mask of ones gives the centre of all points. D then becomes the mean distance from
        // there to the group centres and serves as the unit for placing the names.
        centre = centre_of(numpy().attr("ones")(n));
        for (auto g : group_list) {
            auto cg = centre_of(mask_eq(label, g));
            D += std::sqrt(std::pow(cg[0] - centre[0], 2) + std::pow(cg[1] - centre[1], 2) + std::pow(cg[2] - centre[2], 2));
        }
        D /= static_cast<double>(group_list.size());
    }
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
    for (auto g : group_list) {
        py::object name = named ? py::object(py::str(g)) : py::object(py::none());
        py::object m = mask_eq(label, g);
        // Each group is ordered by x, and the same order is applied to y, z and the colours so
        // that a row still describes one point.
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
            // Moves outward from the group's centre, away from the overall centre. Dividing by q =
            // dg / D cancels the group's own distance, so the shift is r * D for every group: with
            // D = 2 and r = 0.5 a name stands 1 unit from its centre.
            auto at = [&](double r) {
                std::vector<double> p(3);
                for (int d = 0; d < 3; ++d) p[d] = cg[d] + ((cg[d] - centre[d]) / q) * r;
                return p;
            };
            if (ratio.is_none()) {
                double r = 0;
                // Tries r from 0 to 1.95 in steps of 0.05 and stops where exactly one coordinate
                // has left the axis limits, so the name ends up just outside one side of the box.
                // If that does not happen, the last step, 1.95, is used.
                for (int i = 0; i < 40; ++i) {
                    r = i * 0.05;
                    auto p = at(r);
                    int outside = 0;
                    for (int d = 0; d < 3; ++d) outside += (p[d] < lim[d][0] || p[d] > lim[d][1]) ? 1 : 0;
                    if (outside == 1) break;
                }
                // Stored in the variable shared by the loop, so the search runs for the first
                // group only and later groups use the same ratio.
                ratio = py::float_(r);
            }
            auto p = at(ratio.cast<double>());
            py::list pos;
            // A series of one tiny point carries the name as its label, and the line added after
            // it connects the name with the group's centre.
            pos.append(py::list(py::make_tuple(p[0], p[1], p[2])));
            py::dict lab;
            lab["show"] = true;
            lab["formatter"] = name;
            lab["fontSize"] = 15;
            out.append(series("Scatter3DTrace")(py::arg("symbolSize") = 1, py::arg("symbol") = a["symbol"], py::arg("data") = pos,
                                                py::arg("name_") = name, py::arg("emphasis") = emph, py::arg("legendHoverLink") = false,
                                                py::arg("label") = lab));
            py::list line;
            line.append(py::list(py::make_tuple(p[0], p[1], p[2])));
            line.append(py::list(py::make_tuple(cg[0], cg[1], cg[2])));
            out.append(series("Line3DTrace")(py::arg("data") = line, py::arg("name_") = name));
        }
    }
    py::object fig = figure("Figure3D")(py::arg("series") = out, py::arg("column_schema") = limits);
    if (!colors.is_none()) {
        py::list cl = as_list(numpy().attr("asarray")(colors));
        fig.attr("set_color_scale")(py::arg("map_min") = builtin("min")(cl), py::arg("map_max") = builtin("max")(cl));
    }
    return fig;
}

// ---- parallel coordinates --------------------------------------------------------------------------

py::object parallel(const Args& a) {
    py::object res = util("check_input")(a["data"], a["labels"]);
    py::object data = res[py::int_(0)], names = res[py::int_(1)];
    py::list axes = a["axis_list"];
    const long D = data.attr("shape")[py::int_(1)].cast<long>();
    for (long col = 0; col < D; ++col) {
        // Each matrix column needs an axis entry. Surplus entries are left as they are.
        if (col >= static_cast<long>(axes.size())) raise(PyExc_IndexError, "list index out of range");
        py::object axis = axes[col];
        // Looks for the key before reading it, so an axis without a type counts as a value axis.
        // Category axes keep their own scale and get no limits.
        bool category = contains(axis, S("type")) && py_eq(axis[S("type")], S("category"));
        if (category) continue;
        py::object lim = util("auto_lim")(column_of(data, col));
        // Written into the axis dicts of axis_list themselves, replacing any min and max already
        // there.
        axis[S("min")] = lim[py::int_(0)];
        axis[S("max")] = lim[py::int_(1)];
    }
    py::list rows = as_list(data), lines;
    py::list name_list = names.is_none() ? py::list() : as_list(numpy().attr("asarray")(names));
    for (size_t i = 0; i < rows.size(); ++i) {
        py::dict line;
        if (!names.is_none()) {
            // Names may outnumber the rows, but a row without a name raises.
            if (i >= name_list.size()) raise(PyExc_IndexError, "index " + std::to_string(i) + " is out of bounds for the names");
            line["name"] = name_list[i];
        }
        line["value"] = rows[i];
        lines.append(line);
    }
    py::dict emph, ls, width;
    // The argument says whether emphasis is on and the option says whether it is off, hence the
    // negation.
    emph["disabled"] = !a.truth("emphasis");
    ls["color"] = "red";
    emph["lineStyle"] = ls;
    width["width"] = 2;
    py::list s;
    s.append(series("ParallelTrace")(py::arg("data") = lines, py::arg("emphasis") = emph, py::arg("lineStyle") = width));
    py::object fig = figure()(py::arg("series") = s);
    fig.attr("parallelAxis") = axes;
    // Emptied because the lines run across the parallel axes and need no x or y axis.
    fig.attr("xAxis") = py::list();
    fig.attr("yAxis") = py::list();
    return fig;
}

// ---- word cloud, tree, radar, network, surface -----------------------------------------------------

py::object word_chart(const Args& a) {
    py::object color = a["color"];
    py::list words;
    long i = 0;
    for (auto w : a["data"]) {
        if (!color.is_none()) {
            py::dict ts;
            ts["color"] = color[py::int_(i)];
            // The words are edited in place, so the dicts passed by the caller carry the textStyle
            // and the converted value afterwards. With colours, each word takes the one at its own
            // index and a shorter list raises.
            w[S("textStyle")] = ts;
        }
        // float() also accepts numeric text, so a value of "3" is turned into 3.0.
        w[S("value")] = builtin("float")(w[S("value")]);
        words.append(w);
        ++i;
    }
    py::dict emph, shadow;
    shadow["textShadowBlur"] = 10;
    shadow["textShadowColor"] = "#333";
    emph["focus"] = "self";
    emph["textStyle"] = shadow;
    py::list s;
    s.append(series("WordTrace")(py::arg("data") = words, py::arg("top") = a["top"], py::arg("left") = a["left"], py::arg("bottom") = a["bottom"],
                                 py::arg("right") = a["right"], py::arg("shape") = a["shape"], py::arg("sizeRange") = a["sizeRange"],
                                 py::arg("emphasis") = emph));
    return figure()(py::arg("series") = s);
}

py::object tree_chart(const Args& a) {
    py::object trees = a["tree_diagram"];
    // Anything that is not a list counts as one tree, so a single nested dict can be passed
    // directly.
    if (!PyList_Check(trees.ptr())) {
        py::list one;
        one.append(trees);
        trees = one;
    }
    const long n = static_cast<long>(py::len(trees));
    if (n == 0) float_division();
    // Bands and gaps are whole percents: 75 is divided among the trees and 10 among the spaces
    // between them, starting at 15. Three trees get bands of 25 with gaps of 5, at 15 to 40, 45 to
    // 70 and 75 to 100.
    const long gap = n > 1 ? static_cast<long>(10.0 / static_cast<double>(n - 1)) : 0;
    const long band = static_cast<long>(75.0 / static_cast<double>(n));
    // The more trees share the height, the fewer levels are open at first: two for one or two
    // trees, one for three or four, none beyond that.
    const long depth = n < 3 ? 2 : (n <= 4 ? 1 : 0);
    py::list out;
    long i = 0;
    for (auto t : trees) {
        const long top = 15 + band * i + gap * i;
        // Measured from the lower edge, so it is 100 minus the end of the band. The second of
        // three trees ends at 70 and gets 30.
        const long bottom = 85 - (band + band * i + gap * i);
        py::list data;
        data.append(t);
        py::dict label, leaves, leaf_label, emph;
        label["position"] = "left";
        label["verticalAlign"] = "middle";
        label["align"] = "right";
        label["fontSize"] = 9;
        label["color"] = "black";
        label["backgroundColor"] = "transparent";
        label["borderWidth"] = 0.3;
        label["borderColor"] = "black";
        label["padding"] = 2;
        leaf_label["position"] = "right";
        leaf_label["verticalAlign"] = "middle";
        leaf_label["align"] = "left";
        leaves["label"] = leaf_label;
        emph["focus"] = "descendant";
        py::dict k_;
        k_["data"] = data;
        k_["top"] = std::to_string(top) + "%";
        k_["left"] = "15%";
        k_["right"] = "15%";
        k_["bottom"] = std::to_string(bottom) + "%";
        k_["symbolSize"] = 7;
        k_["name_"] = "tree: " + std::to_string(i);
        k_["initialTreeDepth"] = depth;
        k_["label"] = label;
        k_["edgeShape"] = a["edge_shape"];
        k_["orient"] = a["orient"];
        k_["leaves"] = leaves;
        k_["emphasis"] = emph;
        k_["expandAndCollapse"] = true;
        k_["animationDuration"] = 550;
        k_["animationDurationUpdate"] = 750;
        out.append(call(series("TreeTrace"), k_));
        ++i;
    }
    py::object fig = figure()(py::arg("series") = out);
    if (n > 1) fig.attr("set_legend")(py::arg("orient") = "horizontal");
    return fig;
}

py::object radar_chart(const Args& a) {
    auto c = checked({a["x"], a["y"], a["label"]});
    py::object x = c[0], y = c[1], label = c[2];
    py::object color = a["color"];
    py::object labels = first_unique(label);
    // The first label's x values define the spokes and their order, and each profile is read
    // against them.
    py::object indicators = x[mask_eq(label, labels[py::int_(0)])];
    py::list ind_list = as_list(indicators);
    py::list items;
    long k = 0;
    for (auto v : labels) {
        py::object m = mask_eq(label, v);
        py::list gx = as_list(x[m]), gy = as_list(y[m]);
        py::list values;
        for (auto iv : ind_list) {
            // Looks for the first row of this label with the given indicator, so row order may
            // differ between labels and repeats after the first are ignored. A missing indicator
            // raises, since a gap would shift the later values onto the wrong spokes. Indicators
            // that the first label lacks are not drawn.
            long hit = -1;
            for (size_t r = 0; r < gx.size(); ++r)
                if (py_eq(gx[r], iv)) {
                    hit = static_cast<long>(r);
                    break;
                }
            if (hit < 0) raise(PyExc_IndexError, "index 0 is out of bounds for axis 0 with size 0");
            values.append(gy[hit]);
        }
        py::dict item, ls;
        item["name"] = plain_number(v);
        item["value"] = values;
        if (!color.is_none()) ls["color"] = color[py::int_(k)];
        item["lineStyle"] = ls;
        items.append(item);
        ++k;
    }
    py::list s;
    s.append(series("RadarSeries")(py::arg("data") = items));
    py::object fig = figure()(py::arg("series") = s);
    // Sets up the axes from the same indicators that ordered the values above, so the two match by
    // position.
    fig.attr("set_radar")(indicators);
    return fig;
}

// An edge's or node's weight, when its attributes have one, goes to rec["value"] and scales `size`
// into target[key]; without one, target[key] is `size` as given.
void weigh(py::object attrs, py::dict rec, py::dict target, const char* key, py::object size) {
    // A weight of 3 with a size of 8 gives 24. rec and target may be one and the same dict, as
    // they are for nodes, whereas an edge keeps its width in a separate style dict.
    if (contains(attrs.attr("keys")(), S("weight"))) {
        py::object w = attrs[S("weight")];
        rec["value"] = w;
        target[key] = w * size;
    } else {
        target[key] = size;
    }
}

py::object network_chart(const Args& a) {
    py::object G = a["G"], layout = a["layout"];
    py::object edge_size = a["edge_size"], node_size = a["node_size"];
    // Maps each node to its coordinates. A layout passed by the caller is read in the same way, so
    // it needs an entry with x and y for every node.
    if (layout.is_none()) layout = late("networkx", "circular_layout")(G, py::arg("scale") = 1);
    py::list links, nodes;
    py::object edges = G.attr("edges");
    for (auto e : edges) {
        py::dict rec, ls;
        rec["source"] = e[py::int_(0)];
        rec["target"] = e[py::int_(1)];
        // The edge itself is the key to its attribute dict in the edge view.
        weigh(edges[e], rec, ls, "width", edge_size);
        rec["lineStyle"] = ls;
        links.append(rec);
    }
    py::object node_view = G.attr("nodes");
    for (auto v : node_view) {
        py::dict rec, lab;
        rec["id"] = py::str(v);
        rec["name"] = py::str(v);
        lab["show"] = "true";
        rec["label"] = lab;
        py::object p = layout[v];
        rec["x"] = p[py::int_(0)];
        rec["y"] = p[py::int_(1)];
        // For a node the scaled size goes into the record itself, next to its id and position.
        weigh(node_view[v], rec, rec, "symbolSize", node_size);
        nodes.append(rec);
    }
    using namespace pybind11::literals;
    py::dict label("position"_a = "right", "formatter"_a = "{b}");
    py::dict ls("color"_a = "source", "curveness"_a = 0.001);
    py::dict emph("focus"_a = "adjacency", "lineStyle"_a = py::dict("width"_a = 10));
    py::list s;
    // The layout is "none" because the positions were already put into the nodes, so the chart
    // must not arrange them again.
    s.append(series("GraphSeries")(py::arg("name_") = "graph", py::arg("layout") = "none", py::arg("data") = nodes, py::arg("links") = links,
                                   py::arg("label") = label, py::arg("roam") = true, py::arg("lineStyle") = ls, py::arg("emphasis") = emph));
    return figure()(py::arg("series") = s);
}

py::object surface_chart(const Args& a) {
    py::object data = util("check_input")(a["data"]);
    py::list s;
    // Only a plain list conversion is done, so the rows reach the series in the order in which
    // they were passed.
    s.append(series("Surface3DTrace")(py::arg("name_") = "surface", py::arg("data") = as_list(data), py::arg("silent") = a["silent"]));
    return figure("Figure3D")(py::arg("series") = s);
}

}  // namespace

PYBIND11_MODULE(plots, m) {
    m.doc() = "Chart functions: arrays in, an unrendered figure of series out.";
    // Shared defaults, made once; the functions only read them.
    py::list no_colours, no_names, size_range;
    // The two entries are the default sizeRange of word_chart, from 20 to 80.
    size_range.append(20);
    size_range.append(80);

    // The names in each argument list are the keys under which the chart function reads its
    // values, as in a["bar_width"]. Renaming an argument therefore means changing the function as
    // well.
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

    def(m, "box_chart",
        {arg("x"), arg("y", py::none()), arg("label", py::none()), arg("orient", "horizontal", T::Str), arg("outliers", true)}, box_chart,
        "Boxes with 1.5 x IQR whiskers of y per category of x (per label), and the points beyond them.\n\nParameters\n----------\n"
        "x : array-like\n    Category of each row, or the values themselves when y is None.\ny : array-like, optional\nlabel : str or "
        "array-like, optional\norient : str\n    \"horizontal\" lays the boxes along the y axis.\noutliers : bool\n\nReturns\n-------\nFigure");

    def(m, "line_chart",
        {arg("x"), arg("y"), arg("label", py::none()), arg("color", py::none()), arg("fill_area", false), arg("symbol", "none", T::Str),
         arg("symbol_size", 4, T::Int), arg("line_type", "solid", T::Str), arg("same_x", false), arg("sorted_axis", false),
         arg_none("step", T::Str)},
        line_chart,
        "One line per label group.\n\nParameters\n----------\nx, y : array-like\nlabel : str or array-like, optional\ncolor : str or list, "
        "optional\n    One colour for every line, or one per line.\nfill_area : bool\nsymbol : str\nsymbol_size : int\nline_type : "
        "{\"solid\", \"dashed\", \"dotted\"}\nsame_x : bool\n    Put every group in the first group's order of category x values.\n"
        "sorted_axis : bool\nstep : str, optional\n\nReturns\n-------\nFigure");

    def(m, "heatmap",
        {arg("data"), arg("map_min", py::none()), arg("map_max", py::none()), arg_none("extent", T::List), arg("show_label", false),
         arg("clustermap", false), arg_none("row_names", T::List), arg_none("col_names", T::List), arg("color_scale_type", "continuous")},
        heatmap,
        "A matrix as coloured cells (rows along x, columns along y) with a colour scale.\n\nParameters\n----------\ndata : matrix\n"
        "map_min, map_max : float, optional\n    Ends of the colour range (default: the matrix's extremes, NaN ignored).\nextent : list, "
        "optional\n    [x start, x end, y start, y end] coordinates of the grid.\nshow_label : bool\nclustermap : bool\n    Put rows and "
        "columns in hierarchical-clustering order.\nrow_names, col_names : list, optional\ncolor_scale_type : {\"continuous\", "
        "\"piecewise\"}\n\nReturns\n-------\nFigure");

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

    def(m, "density_chart",
        {arg("x"), arg("y", py::none()), arg("label", py::none()), arg_none("color", T::Str), arg("common_norm", true), arg("fill_area", true)},
        density_chart,
        "Kernel density curves of x, one per label group.\n\nParameters\n----------\nx : array-like\ny : array-like, optional\n    "
        "Accepted, not used.\nlabel : str or array-like, optional\ncolor : str, optional\n    Colour of an unlabelled curve.\n"
        "common_norm : bool\n    Weight each group's curve by its share of the values.\nfill_area : bool\n\nReturns\n-------\nFigure");

    def(m, "histplot",
        {arg("x"), arg("y", py::none()), arg("label", py::none()), arg("bins", 10, T::Int), arg("stat", "count", T::Str),
         arg("multiple", "layer", T::Str), arg_none("show_label", T::Str)},
        histplot,
        "Histogram of x per label over shared bins.\n\nParameters\n----------\nx : array-like\ny : None\nlabel : str or array-like, "
        "optional\nbins : int\nstat : {\"count\", \"percent\", \"density\"}\nmultiple : {\"layer\", \"stack\", \"dodge\"}\nshow_label : "
        "str, optional\n\nReturns\n-------\nFigure");

    def(m, "stem_bars",
        {arg("x"), arg("y"), arg("stem_value0", py::none()), arg("stem_value1", py::none()), arg("value", py::none()),
         arg("pos_color", "#ff7f0e"), arg("neg_color", "#1f77b4"), arg("symmetric", true)},
        stem_bars,
        "Signed effects of named items as horizontal bars coloured by sign, with optional reference stems and a second axis of "
        "values.\n\nReturns\n-------\nFigure");

    def(m, "point_cloud",
        {arg("x"), arg("y"), arg("z"), arg("label", py::none()), arg("label_order", py::none()), arg("symbol_size", 10),
         arg("symbol", "circle"), arg("colors", py::none()), arg("sampling", false), arg("show_label", false),
         arg("label_distance_ratio", py::none())},
        point_cloud,
        "Points in a three-dimensional box, one series per label group, with optional thinning, colour values and floating group "
        "names.\n\nReturns\n-------\nFigure3D");

    def(m, "parallel", {arg("data"), arg("axis_list", T::List), arg("labels", py::none()), arg("emphasis", true)}, parallel,
        "Every row of a matrix as one line across parallel axes; value axes get limits from their column.\n\nReturns\n-------\nFigure");

    def(m, "word_chart",
        {arg("data"), arg_none("color", T::List), arg("shape", "circle", T::Str), arg("sizeRange", size_range, T::List), arg("left", "5%"),
         arg("top", "5%"), arg("right", "5%"), arg("bottom", "5%")},
        word_chart, "A word cloud of weighted words {\"name\", \"value\"}, optionally one colour per word.\n\nReturns\n-------\nFigure");

    def(m, "tree_chart", {arg("tree_diagram"), arg("orient", "horizontal", T::Str), arg("edge_shape", "curve", T::Str)}, tree_chart,
        "One or several tree diagrams, each in its own horizontal band.\n\nReturns\n-------\nFigure");

    def(m, "radar_chart", {arg("x"), arg("y"), arg("label"), arg_none("color", T::List)}, radar_chart,
        "Profiles per label over the indicators of the first label.\n\nReturns\n-------\nFigure");

    def(m, "network_chart", {arg("G"), arg("layout", py::none()), arg("edge_size", 8, T::Int), arg("node_size", 50, T::Int)}, network_chart,
        "A networkx graph as a network chart (circular layout unless positions are given); weights scale nodes and edges.\n\n"
        "Returns\n-------\nFigure");

    def(m, "surface_chart", {arg("data"), arg("silent", false)}, surface_chart,
        "Three-dimensional points [x, y, z] drawn as a surface.\n\nReturns\n-------\nFigure3D");

    // The names of the charts' home modules reach the same functions.
    m.attr("heatmap_chart") = m.attr("heatmap");
    // Aliases refer to the function object already bound above, so these lines have to come after
    // the matching definitions.
    m.attr("histogram_chart") = m.attr("histplot");
    m.attr("parallel_chart") = m.attr("parallel");
}
