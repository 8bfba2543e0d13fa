// Figure objects: a 2-D chart, a 3-D chart and a grid of subplots. A figure takes its axes and proposed
// components from its series when built, is finished through its setters (each one an option function
// of skorvi.plot.func, looked up at call time) and renders into one chart option dictionary of plain
// JSON data: numpy arrays and scalars, tuples and components are converted natively.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <string>
#include <vector>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* const FUNC = "lorimet.skorvi.plot.func";

// numpy.generic, looked up once and held for the life of the process.
PyObject* np_generic() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> store;
    return store.call_once_and_store_result([] { return py::object(numpy().attr("generic")); }).get_stored().ptr();
}

// Numbers taken from arguments: a value that is none names its argument instead of giving a raw cast error.
double number_in(py::handle v, const char* arg) {
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
        PyErr_Clear();
        if (overflow) raise(PyExc_ValueError, std::string(arg) + " holds a number too large for a chart");
        raise(PyExc_TypeError, std::string(arg) + " must hold numbers, not " + Py_TYPE(v.ptr())->tp_name);
    }
    return d;
}

long index_in(py::handle v, const char* arg) {
    PyObject* n = PyNumber_Index(v.ptr());
    if (!n) {
        PyErr_Clear();
        raise(PyExc_TypeError, std::string(arg) + " must be an integer, not " + Py_TYPE(v.ptr())->tp_name);
    }
    int overflow = 0;
    const long r = PyLong_AsLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    if (overflow) raise(PyExc_TypeError, std::string(arg) + " must be an integer that fits an index");
    return r;
}

// ---- plain JSON data ----------------------------------------------------------------------------

py::object plain(py::handle v);

py::object float_value(double d) { return std::isfinite(d) ? py::object(py::float_(d)) : py::object(py::none()); }

// The collector stays off while a large block of rows is built: the new lists hold numbers only and
// cannot form cycles, and a collection per few hundred new lists costs a third of the build. The
// collector's previous state is restored, also when the build fails.
struct CollectorPause {
    int was = PyGC_Disable();
    ~CollectorPause() {
        if (was) PyGC_Enable();
    }
};

// A numeric array of 1 or 2 dimensions straight into (nested) lists, without per-element Python calls.
// `make` returns a new reference or null with the error set.
template <class V, class Make>
py::object numeric_lists(py::array_t<V, py::array::c_style | py::array::forcecast> a, Make make) {
    if (!a) throw py::error_already_set();
    const V* p = a.data();
    CollectorPause pause;
    if (a.ndim() == 1) {
        const ssize_t n = a.shape(0);
        PyObject* l = PyList_New(n);
        if (!l) throw py::error_already_set();
        py::object guard = py::reinterpret_steal<py::object>(l);
        for (ssize_t i = 0; i < n; ++i) {
            PyObject* x = make(p[i]);
            if (!x) throw py::error_already_set();
            PyList_SET_ITEM(l, i, x);
        }
        PyObject_GC_UnTrack(l);  // numbers only: no cycle to look for
        return guard;
    }
    const ssize_t rows = a.shape(0), cols = a.shape(1);
    PyObject* outer = PyList_New(rows);
    if (!outer) throw py::error_already_set();
    py::object guard = py::reinterpret_steal<py::object>(outer);
    for (ssize_t i = 0; i < rows; ++i) {
        PyObject* row = PyList_New(cols);
        if (!row) throw py::error_already_set();
        PyList_SET_ITEM(outer, i, row);  // owned by outer from here, also when make fails
        for (ssize_t j = 0; j < cols; ++j) {
            PyObject* x = make(p[i * cols + j]);
            if (!x) throw py::error_already_set();
            PyList_SET_ITEM(row, j, x);
        }
        // A row of numbers cannot be part of a cycle: left untracked, the collection that follows the
        // pause (and every later one) skips it instead of walking a million rows.
        PyObject_GC_UnTrack(row);
    }
    PyObject_GC_UnTrack(outer);  // it holds only those rows
    return guard;
}

py::object plain_array(py::handle h) {
    py::array arr = py::reinterpret_borrow<py::array>(h);
    const char kind = arr.dtype().kind();
    const bool small = arr.ndim() == 1 || arr.ndim() == 2;
    if (small && kind == 'f')
        return numeric_lists<double>(py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(arr), [](double x) {
            return std::isfinite(x) ? PyFloat_FromDouble(x) : Py_NewRef(Py_None);
        });
    // Unsigned 64-bit values above the signed range stay positive.
    if (small && kind == 'u' && arr.itemsize() == 8)
        return numeric_lists<unsigned long long>(
            py::array_t<unsigned long long, py::array::c_style | py::array::forcecast>::ensure(arr),
            [](unsigned long long x) { return PyLong_FromUnsignedLongLong(x); });
    if (small && (kind == 'i' || kind == 'u'))
        return numeric_lists<long long>(py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(arr),
                                        [](long long x) { return PyLong_FromLongLong(x); });
    if (small && kind == 'b')
        return numeric_lists<bool>(py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(arr),
                                   [](bool x) { return PyBool_FromLong(x); });
    return plain(arr.attr("tolist")());
}

py::list plain_sequence(py::handle seq) {
    // An owned copy of the items: plain() may call get_params, which may resize the list walked.
    py::tuple fast = snapshot(seq);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
    PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
    PyObject* l = PyList_New(n);
    if (!l) throw py::error_already_set();
    py::list out = py::reinterpret_steal<py::list>(l);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* it = items[i];
        // Already plain scalars are shared, not rebuilt: they are immutable.
        if (PyFloat_CheckExact(it)) {
            if (std::isfinite(PyFloat_AS_DOUBLE(it))) {
                Py_INCREF(it);
                PyList_SET_ITEM(l, i, it);
            } else {
                Py_INCREF(Py_None);
                PyList_SET_ITEM(l, i, Py_None);
            }
        } else if (PyLong_CheckExact(it) || PyUnicode_CheckExact(it) || it == Py_None || PyBool_Check(it)) {
            Py_INCREF(it);
            PyList_SET_ITEM(l, i, it);
        } else {
            PyList_SET_ITEM(l, i, plain(it).release().ptr());
        }
    }
    return out;
}

// Component branches carry their keyword-to-key table; it is no chart option.
py::dict drop_bookkeeping(py::dict d) {
    if (d.contains("changed_name_key")) PyDict_DelItemString(d.ptr(), "changed_name_key");
    return d;
}

py::object plain_nested(py::handle v);

py::object plain(py::handle v) {
    PyObject* p = v.ptr();
    if (p == Py_None || PyBool_Check(p) || PyLong_CheckExact(p) || PyUnicode_CheckExact(p)) return py::reinterpret_borrow<py::object>(v);
    if (PyFloat_CheckExact(p)) return float_value(PyFloat_AS_DOUBLE(p));
    // A tree that contains itself raises RecursionError instead of overflowing the native stack.
    if (Py_EnterRecursiveCall(" while rendering the chart options")) throw py::error_already_set();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    return plain_nested(v);
}

py::object plain_nested(py::handle v) {
    PyObject* p = v.ptr();
    if (PyList_Check(p) || PyTuple_Check(p)) return plain_sequence(v);
    if (PyDict_Check(p)) {
        py::dict out;
        for (auto pair : items_of(v)) {
            py::tuple item_pair = py::reinterpret_borrow<py::tuple>(pair);
            struct { py::object first, second; } item{item_pair[0], item_pair[1]};
            // Component branches carry their keyword-to-key table; it is no chart option.
            if (PyUnicode_CheckExact(item.first.ptr()) && py::str(item.first).cast<std::string>() == "changed_name_key") continue;
            py::object k = PyUnicode_CheckExact(item.first.ptr()) ? py::reinterpret_borrow<py::object>(item.first) : py::object(py::str(plain(item.first)));
            out[k] = plain(item.second);
        }
        return out;
    }
    if (py::isinstance<py::array>(v)) return plain_array(v);
    if (PyObject_IsInstance(p, np_generic()) == 1) return plain(py::reinterpret_borrow<py::object>(v).attr("item")());
    if (PyUnicode_Check(p)) return py::reinterpret_steal<py::object>(PyUnicode_FromObject(p));
    if (PyFloat_Check(p)) return float_value(PyFloat_AsDouble(p));
    if (PyLong_Check(p)) return py::reinterpret_steal<py::object>(PyNumber_Long(p));
    py::object o = py::reinterpret_borrow<py::object>(v);
    if (py::hasattr(o, "get_params")) {
        py::object b = plain(o.attr("get_params")());
        if (PyDict_Check(b.ptr())) drop_bookkeeping(py::reinterpret_borrow<py::dict>(b));
        return b;
    }
    if (py::hasattr(o, "to_numpy")) return plain(o.attr("to_numpy")());  // pandas objects
    if (PyAnySet_Check(p)) return plain_sequence(py::list(o));
    return py::str(o);  // dates and other values: their text
}

py::object branch_or_none(py::handle component) {
    if (component.is_none()) return py::none();
    if (PyDict_Check(component.ptr()) && PyDict_Size(component.ptr()) == 0) return py::none();
    return plain(component);
}

bool absent(py::handle v) { return v.is_none() || ((PyDict_Check(v.ptr()) || PyList_Check(v.ptr())) && py::len(v) == 0); }

py::object attr_or_none(py::handle obj, const char* name) { return py::getattr(obj, name, py::none()); }

std::string fmt_pct(double v) {
    std::string s = format_c("%.2f", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + "%";
}

// ---- building from series -----------------------------------------------------------------------

const char* const AXIS_KEYWORDS[] = {"show",          "axis_type",      "axis_name",       "data",           "fontsize",
                                     "lim",           "boundaryGap",    "splitNumber",     "nameGap",        "axisLabel_overflow",
                                     "axisLabel_width", "inverse",      "axisLabel_interval", "splitArea_show", "nameLocation",
                                     "axisLabel_rotate", "splitLine_show", "axisTick_align", "dimension"};

bool is_value_type(py::handle t) { return !(PyUnicode_Check(t.ptr()) && py::str(t).cast<std::string>() == "category"); }

// Ordered union of category labels.
py::list union_labels(py::handle a, py::handle b) {
    py::list out;
    py::dict seen;
    for (py::handle src : {a, b}) {
        if (src.is_none()) continue;
        for (auto x : src) {
            py::object key = plain(x);
            if (PyList_Check(key.ptr())) key = py::tuple(key);
            if (seen.contains(key)) continue;
            seen[key] = py::none();
            out.append(x);
        }
    }
    return out;
}

// One slot's axis from every series' proposal: the first proposal sets the type; value limits enclose
// all proposals; category labels are joined in order of first appearance.
py::dict merge_proposals(const std::vector<py::dict>& props) {
    py::dict merged;
    for (auto item : props[0]) merged[item.first] = item.second;
    for (size_t i = 1; i < props.size(); ++i) {
        const py::dict& p = props[i];
        py::object t0 = merged.contains("axis_type") ? py::object(merged["axis_type"]) : py::object(py::none());
        py::object t1 = p.contains("axis_type") ? py::object(p["axis_type"]) : py::object(py::none());
        const bool same_kind = t0.is_none() || t1.is_none() || py_eq(t0, t1);
        for (auto item : p) {
            std::string k = py::str(item.first);
            if (!merged.contains(item.first)) {
                if (same_kind || (k != "lim" && k != "data")) merged[item.first] = item.second;
                continue;
            }
            if (!same_kind) continue;
            if (k == "lim" && !item.second.is_none() && merged["lim"].is_none()) {
                merged["lim"] = item.second;
            } else if (k == "lim" && !item.second.is_none()) {
                py::object a = merged["lim"], b = py::reinterpret_borrow<py::object>(item.second);
                py::object lo = a[py::int_(0)], hi = a[py::int_(1)], lo2 = b[py::int_(0)], hi2 = b[py::int_(1)];
                merged["lim"] = py::make_tuple(lo2 < lo ? lo2 : lo, hi2 > hi ? hi2 : hi);
            } else if (k == "data" && !is_value_type(t0)) {
                merged["data"] = union_labels(merged["data"], item.second);
            }
        }
    }
    return merged;
}

void apply_series(py::object self, py::list series, bool three_d, py::object limits) {
    const char* dims[] = {"x", "y", "z"};
    std::vector<py::dict> props[3], ignored[3];
    for (auto s : snapshot(series)) {
        if (!py::hasattr(s, "get_axis")) continue;
        py::object info = s.attr("get_axis")();
        if (info.is_none()) continue;
        for (int d = 0; d < 3; ++d) {
            if (!contains(info, py::str(dims[d]))) continue;
            py::object e = info[py::str(dims[d])];
            if (e.is_none() || py::len(e) == 0) continue;
            py::dict copy;
            copy = builtin("dict")(e);
            bool ign = copy.contains("ignored") && truthy(copy["ignored"]);
            (ign ? ignored[d] : props[d]).push_back(copy);
        }
    }
    py::object axis = late(FUNC, "axis");
    for (int d = 0; d < 3; ++d) {
        // A series that marks its axes as ignored shapes them only when no other series proposes any.
        std::vector<py::dict>& use = props[d].empty() ? ignored[d] : props[d];
        if (use.empty()) continue;
        py::dict merged = merge_proposals(use);
        if (!limits.is_none()) {
            std::string key = std::string("lim_") + dims[d];
            if (contains(limits, py::str(key))) merged["lim"] = limits[py::str(key)];
        }
        py::dict kw;
        for (const char* k : AXIS_KEYWORDS)
            if (merged.contains(k)) kw[k] = merged[k];
        if (three_d && !kw.contains("dimension")) kw["dimension"] = "3d";
        // A value axis with limits needs no copy of its data.
        if (kw.contains("data") && kw.contains("lim") && !kw["lim"].is_none() &&
            is_value_type(kw.contains("axis_type") ? py::object(kw["axis_type"]) : py::object(py::none())))
            PyDict_DelItemString(kw.ptr(), "data");
        axis(self, dims[d], **kw);
    }
}

// The setter that takes each proposed component, by Property attribute.
const std::pair<const char*, const char*> PROPOSAL_SETTERS[] = {
    {"title", "set_title"},       {"grid", "set_grid"},       {"legend", "set_legend"},
    {"yAxis", "set_yaxis"},       {"xAxis", "set_xaxis"},     {"color_scale", "set_color_scale"},
    {"toolbox", "set_toolbox"},   {"tooltip", "set_tooltip"}, {"brush", "set_brush"},
    {"dataZoom", "set_zoom_control"}, {"event", "set_event"}, {"graphic", nullptr},
    {"radar", nullptr},       {"animation", "set_animation"}, {"canvas_size", nullptr},
};

void apply_properties(py::object self, py::list series) {
    for (auto s : snapshot(series)) {
        if (!py::hasattr(s, "get_property")) continue;
        py::object prop = s.attr("get_property")();
        if (prop.is_none()) continue;
        for (auto& [name, setter] : PROPOSAL_SETTERS) {
            py::object v = attr_or_none(prop, name);
            if (v.is_none()) continue;
            if (setter && PyDict_Check(v.ptr()))
                self.attr(setter)(**py::reinterpret_borrow<py::dict>(v));
            else
                self.attr(name) = v;
        }
    }
}

void init_slots(py::object self, py::object series, py::object chart_id) {
    self.attr("series") = series.is_none() ? py::list() : series;
    for (const char* k : {"title", "brush", "legend", "grid", "xAxis", "yAxis", "zAxis", "toolbox", "color_scale", "tooltip", "dataZoom",
                          "animation", "event", "graphic", "radar", "parallelAxis"})
        self.attr(k) = py::none();
    // A given id lets a placeholder shown earlier be filled by the chart of that id.
    self.attr("chart_id") = chart_id.is_none() ? py::object(py::str("chart_") + late("uuid", "uuid4")().attr("hex")) : chart_id;
    self.attr("_reference_lines") = py::list();
}

py::tuple canvas_pair(py::object canvas) {
    if (canvas.is_none()) return py::make_tuple(600, 600);
    if (PyDict_Check(canvas.ptr())) return py::make_tuple(canvas["width"], canvas["height"]);
    if (py::hasattr(canvas, "get_params")) {
        py::dict d = canvas.attr("get_params")();
        return py::make_tuple(d["width"], d["height"]);
    }
    return py::make_tuple(canvas[py::int_(0)], canvas[py::int_(1)]);
}

// ---- rendering ----------------------------------------------------------------------------------

py::dict axis_branch(py::handle axis, bool y, bool three_d) {
    py::object b = plain(axis);
    if (!PyDict_Check(b.ptr())) return py::dict();
    py::dict d = py::reinterpret_borrow<py::dict>(b);
    for (const char* k : {"dimension", "ignored"})
        if (d.contains(k)) PyDict_DelItemString(d.ptr(), k);
    py::object t = d.contains("type") ? py::object(d["type"]) : py::object(py::none());
    if (d.contains("data") && !t.is_none() && is_value_type(t)) PyDict_DelItemString(d.ptr(), "data");
    // The chart page reads every axis' name gap, and the position of an "auto" one.
    if (!d.contains("nameGap")) d["nameGap"] = y && !three_d ? py::object(py::str("auto")) : py::object(py::int_(three_d ? 20 : 30));
    if (!d.contains("nameLocation")) d["nameLocation"] = three_d ? "end" : "center";
    // The page resolves an "auto" gap only for a centred name; elsewhere the front end's own gap applies.
    if (py_eq(d["nameGap"], py::str("auto")) && !py_eq(d["nameLocation"], py::str("center"))) d["nameGap"] = 15;
    return d;
}

py::object axis_list(py::handle slot, bool y, bool three_d, long grid_index = -1) {
    if (slot.is_none()) return py::none();
    py::list out;
    for (auto a : slot) {
        py::dict d = axis_branch(a, y, three_d);
        if (grid_index >= 0) d["gridIndex"] = grid_index;
        out.append(d);
    }
    return out;
}

// Reference lines (add_hline / add_vline) as one silent line series carrying a markLine.
py::object reference_series(py::list lines, py::object x_index, py::object y_index) {
    if (lines.size() == 0) return py::none();
    py::list data;
    for (auto l : snapshot(lines)) data.append(plain(l));
    py::dict mark, label, s;
    label["show"] = false;
    mark["silent"] = true;
    mark["symbol"] = "none";
    mark["label"] = label;
    mark["data"] = data;
    s["type"] = "line";
    s["data"] = py::list();
    s["silent"] = true;
    s["markLine"] = mark;
    if (!x_index.is_none()) s["xAxisIndex"] = x_index;
    if (!y_index.is_none()) s["yAxisIndex"] = y_index;
    return s;
}

// The colour every item of a series carries, when the series sets none of its own: the legend draws a
// series in its own colour, so a series coloured item by item would show a palette colour there that
// no item has. Items of several colours are left as they are.
void own_colour(py::handle branch) {
    if (!PyDict_Check(branch.ptr())) return;
    py::dict b = py::reinterpret_borrow<py::dict>(branch);
    if (b.contains("color") && !b["color"].is_none()) return;
    py::object style = b.contains("itemStyle") ? py::object(b["itemStyle"]) : py::object(py::none());
    if (!style.is_none() && !PyDict_Check(style.ptr())) return;
    if (!style.is_none() && style.contains("color") && !style["color"].is_none()) return;
    py::object data = b.contains("data") ? py::object(b["data"]) : py::object(py::none());
    if (!PyList_Check(data.ptr()) || PyList_GET_SIZE(data.ptr()) == 0) return;
    py::object colour;
    for (auto item : data) {
        if (!PyDict_Check(item.ptr())) return;
        py::dict d = py::reinterpret_borrow<py::dict>(item);
        py::object st = d.contains("itemStyle") ? py::object(d["itemStyle"]) : py::object(py::none());
        if (!PyDict_Check(st.ptr())) return;
        py::object c = py::reinterpret_borrow<py::dict>(st).contains("color") ? py::object(st["color"]) : py::object(py::none());
        if (!PyUnicode_Check(c.ptr())) return;
        if (!colour) colour = c;
        else if (!py_eq(colour, c)) return;
    }
    // The rendered branch is this render's own copy; the series keeps its settings.
    py::dict own = style.is_none() ? py::dict() : py::dict(py::reinterpret_borrow<py::dict>(style));
    own["color"] = colour;
    b["itemStyle"] = own;
}

py::object series_branch(py::handle s) {
    py::object b = plain(s);
    own_colour(b);
    return b;
}

py::list series_branches(py::object self) {
    py::list out;
    for (auto s : self.attr("series")) out.append(series_branch(s));
    py::object ref = reference_series(self.attr("_reference_lines"), py::none(), py::none());
    if (!ref.is_none()) out.append(ref);
    return out;
}

// Title and zoom branches: an empty setting is no branch.
py::object present_branch(py::handle t) {
    if (absent(t)) return py::none();
    return plain(t);
}

py::object event_branch(py::handle e) {
    py::object b = branch_or_none(e);
    if (!PyDict_Check(b.ptr())) return b;
    // An event without any setting routes nothing; the chart page reads the event kind under "type_".
    if (py::len(b) == 0) return py::none();
    if (!b.contains("type_")) b["type_"] = b.contains("type") ? py::object(b["type"]) : py::object(py::none());
    return b;
}

void put_head(py::dict out, py::object self) {
    py::tuple wh = canvas_pair(self.attr("canvas_size"));
    out["chart_id"] = self.attr("chart_id");
    py::dict size;
    size["width"] = plain(wh[0]);
    size["height"] = plain(wh[1]);
    out["canvas_size"] = size;
    out["style"] = py::dict();
    out["event"] = event_branch(self.attr("event"));
}

void put_if(py::dict out, const char* key, py::object v) {
    if (!v.is_none()) out[key] = v;
}

// A number of the option tree (not a flag): the value it holds.
bool plain_value(py::handle v, double& out) {
    if (PyBool_Check(v.ptr()) || !(PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()))) return false;
    out = PyFloat_AsDouble(v.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return std::isfinite(out);
}

// The axes of a slot as a list of axis dictionaries (one dictionary alone counts as a list of one).
py::list axes_in(py::dict out, const char* key) {
    py::list l;
    if (!out.contains(key)) return l;
    py::object v = out[key];
    if (PyDict_Check(v.ptr())) l.append(v);
    else if (PyList_Check(v.ptr())) l = py::reinterpret_borrow<py::list>(v);
    return l;
}

// Reference lines stand inside their axis: an axis whose range is fixed (min, max) and leaves out a line a
// series marks is widened to it, with a margin of 5% of the new span on the widened side. An axis the
// chart library ranges by itself is left as it is.
void lines_within_axes(py::dict out) {
    if (!out.contains("series") || !PyList_Check(out["series"].ptr())) return;
    for (auto s : py::reinterpret_borrow<py::list>(out["series"])) {
        if (!PyDict_Check(s.ptr())) continue;
        py::dict b = py::reinterpret_borrow<py::dict>(s);
        if (!b.contains("markLine") || !PyDict_Check(b["markLine"].ptr())) continue;
        py::dict mark = b["markLine"];
        if (!mark.contains("data") || !PyList_Check(mark["data"].ptr())) continue;
        py::list entries;
        for (auto d : py::reinterpret_borrow<py::list>(mark["data"])) {
            if (PyList_Check(d.ptr()))
                for (auto e : py::reinterpret_borrow<py::list>(d)) entries.append(e);
            else
                entries.append(d);
        }
        for (const char* key : {"xAxis", "yAxis"}) {
            const std::string index_key = std::string(key) + "Index";
            long at = 0;
            if (b.contains(index_key.c_str()) && PyLong_Check(b[index_key.c_str()].ptr())) at = b[index_key.c_str()].cast<long>();
            py::list axes = axes_in(out, key);
            if (at < 0 || at >= static_cast<long>(axes.size()) || !PyDict_Check(axes[static_cast<size_t>(at)].ptr())) continue;
            py::dict axis = axes[static_cast<size_t>(at)];
            // Only a value axis: a log axis cannot reach 0 or below, a category or time axis has no such range.
            if (!axis.contains("type") || !PyUnicode_Check(axis["type"].ptr()) || PyUnicode_CompareWithASCIIString(axis["type"].ptr(), "value") != 0)
                continue;
            for (auto e : entries) {
                double v, lo, hi;
                if (!PyDict_Check(e.ptr()) || !py::reinterpret_borrow<py::dict>(e).contains(key)) continue;
                if (!plain_value(py::reinterpret_borrow<py::dict>(e)[key], v)) continue;
                const bool has_lo = axis.contains("min") && plain_value(axis["min"], lo);
                const bool has_hi = axis.contains("max") && plain_value(axis["max"], hi);
                const double span = (has_hi ? std::max(hi, v) : v) - (has_lo ? std::min(lo, v) : v);
                // The new end is rounded outward to about three significant digits of the span.
                const double scale = span > 0 ? std::pow(10.0, std::clamp(3.0 - std::floor(std::log10(span)), 0.0, 12.0)) : 1.0;
                if (has_lo && v < lo) axis["min"] = std::floor((v - 0.05 * span) * scale) / scale;
                if (has_hi && v > hi) axis["max"] = std::ceil((v + 0.05 * span) * scale) / scale;
            }
        }
    }
}

// Counts, set sizes and other whole-number quantities get whole-number ticks: a value axis on which every
// value the series draw is a whole number gets a tick interval of at least 1. An axis holding a value this
// cannot place on it (a series kind of other data, an item of one value) keeps the chart library's ticks.
enum class Whole { Yes, No, Unknown };

Whole whole_item(py::handle item, size_t dim) {
    py::handle v = item;
    if (PyDict_Check(item.ptr())) {
        PyObject* value = PyDict_GetItemString(item.ptr(), "value");  // borrowed
        if (!value) return Whole::Unknown;
        v = value;
    }
    if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) return Whole::Unknown;
    py::sequence row = py::reinterpret_borrow<py::sequence>(v);
    if (row.size() <= dim) return Whole::Unknown;
    py::object x = row[dim];
    if (x.is_none()) return Whole::Yes;  // a gap draws nothing
    if (PyBool_Check(x.ptr())) return Whole::Unknown;
    if (PyLong_Check(x.ptr()) || (!PyFloat_Check(x.ptr()) && PyIndex_Check(x.ptr()))) return Whole::Yes;
    if (!PyFloat_Check(x.ptr())) return Whole::Unknown;
    const double d = PyFloat_AsDouble(x.ptr());
    if (std::isnan(d)) return Whole::Yes;
    return std::isfinite(d) && d == std::floor(d) ? Whole::Yes : Whole::No;
}

void whole_number_ticks(py::dict out) {
    if (!out.contains("series") || !PyList_Check(out["series"].ptr())) return;
    py::list series = out["series"];
    for (const char* key : {"xAxis", "yAxis"}) {
        const std::string index_key = std::string(key) + "Index";
        const size_t dim = key[0] == 'x' ? 0 : 1;
        py::list axes = axes_in(out, key);
        for (size_t at = 0; at < axes.size(); ++at) {
            if (!PyDict_Check(axes[at].ptr())) continue;
            py::dict axis = axes[at];
            if (!axis.contains("type") || !py_eq(axis["type"], py::str("value")) || axis.contains("minInterval")) continue;
            bool any = false, whole = true;
            for (auto s : snapshot(series)) {  // reading an item may call back into Python
                if (!whole) break;
                if (!PyDict_Check(s.ptr())) continue;
                py::dict b = py::reinterpret_borrow<py::dict>(s);
                long idx = 0;
                if (b.contains(index_key.c_str()) && PyLong_Check(b[index_key.c_str()].ptr())) idx = b[index_key.c_str()].cast<long>();
                if (idx != static_cast<long>(at)) continue;
                const std::string type = b.contains("type") && PyUnicode_Check(b["type"].ptr()) ? b["type"].cast<std::string>() : "";
                if (type != "bar" && type != "line" && type != "scatter" && type != "effectScatter") {
                    whole = false;
                    break;
                }
                if (!b.contains("data") || !PyList_Check(b["data"].ptr())) continue;
                for (auto item : snapshot(b["data"])) {
                    const Whole w = whole_item(item, dim);
                    if (w != Whole::Yes) {
                        whole = false;
                        break;
                    }
                    any = true;
                }
            }
            if (any && whole) axis["minInterval"] = 1;
        }
    }
}

void put_tail(py::dict out, py::object self, py::list series) {
    put_if(out, "brush", branch_or_none(self.attr("brush")));
    py::object graphic = self.attr("graphic");
    if (!absent(graphic)) out["graphic"] = plain(graphic);
    put_if(out, "radar", branch_or_none(self.attr("radar")));
    py::object parallel = self.attr("parallelAxis");
    if (!parallel.is_none()) out["parallelAxis"] = plain(parallel);
    out["series"] = series;
    // Animation options are top-level keys of the option tree.
    py::object anim = branch_or_none(self.attr("animation"));
    if (PyDict_Check(anim.ptr()))
        for (auto item : py::reinterpret_borrow<py::dict>(anim)) out[item.first] = item.second;
    lines_within_axes(out);
    whole_number_ticks(out);
}

// ---- room beside the grid for a colour scale ----------------------------------------------------
// A vertical colour scale the page places at a side of the canvas (8 px in when its position is left
// free) is not part of the grid: the grid's margin on that side grows to the scale's width, estimated
// from its bar, handle labels and texts, so that the axis labels and names beside the grid stay clear.

bool free_position(py::dict d, const char* k) {
    if (!d.contains(k) || d[k].is_none()) return true;
    return PyUnicode_Check(d[k].ptr()) && PyUnicode_CompareWithASCIIString(d[k].ptr(), "auto") == 0;
}

double number_or(py::dict d, const char* k, double dflt) {
    double v;
    return d.contains(k) && plain_value(d[k], v) ? v : dflt;
}

// A position in pixels: a number, "N" or "Npx", or "N%" of `length` when that is known (> 0).
bool position_px(py::handle v, double length, double& out) {
    if (plain_value(v, out)) return true;
    if (!PyUnicode_Check(v.ptr())) return false;
    std::string s = py::str(v).cast<std::string>();
    if (s.empty()) return false;
    char* end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    std::string rest(end);
    if (end == s.c_str() || !std::isfinite(x)) return false;
    if (rest.empty() || rest == "px") { out = x; return true; }
    if (rest == "%" && length > 0) { out = length * x / 100.0; return true; }
    return false;
}

// Width of a text of n characters: an average sans-serif glyph, a little wide to stay on the safe side.
double text_px(size_t n, double font) { return static_cast<double>(n) * font * 0.62; }

size_t text_chars(py::handle v) {
    if (v.is_none()) return 0;
    return py::str(v).cast<std::string>().size();
}

// Characters of a value as the scale prints it: fixed to `precision` decimals.
size_t value_chars(double v, int precision) {
    // Beyond the range a label can print sensibly the chart library switches to exponents.
    if (!std::isfinite(v) || std::abs(v) >= 1e21) return 12;
    return format_c("%.*f", std::clamp(precision, 0, 20), v).size();
}

// The scale's width in pixels, or a negative number for a scale this cannot tell.
double scale_width(py::dict v) {
    double font = 12;
    if (v.contains("textStyle") && PyDict_Check(v["textStyle"].ptr()))
        font = number_or(v["textStyle"].cast<py::dict>(), "fontSize", 12);
    const double item = number_or(v, "itemWidth", 20), pad = number_or(v, "padding", 0);
    double lo = number_or(v, "min", 0), hi = number_or(v, "max", 0);
    double p;
    int precision = v.contains("precision") && plain_value(v["precision"], p) ? static_cast<int>(std::clamp(p, 0.0, 20.0)) : -1;
    double texts = 0;
    if (v.contains("text") && PyList_Check(v["text"].ptr()))
        for (auto t : v["text"]) texts = std::max(texts, text_px(text_chars(t), font));
    const bool piecewise = v.contains("type") && py_eq(v["type"], py::str("piecewise"));
    if (piecewise) {
        const double split = std::max(1.0, number_or(v, "splitNumber", 5));
        // Without a precision the chart library shows enough decimals to tell the bands apart.
        if (precision < 0) {
            const double step = std::abs(hi - lo) / split;
            precision = step > 0 ? static_cast<int>(std::clamp(std::ceil(-std::log10(step)) + 1, 0.0, 6.0)) : 0;
        }
        const double label = text_px(value_chars(lo, precision) + value_chars(hi, precision) + 3, font);
        return std::max(texts, item + number_or(v, "textGap", 10) + label) + 2 * pad;
    }
    // A continuous bar: texts centred on it; handle labels beside it when it can be dragged.
    const double half = std::max(item, texts) / 2;
    double right = 2 * half;
    if (truthy(v.contains("calculable") ? py::object(v["calculable"]) : py::object(py::bool_(false)))) {
        if (precision < 0) precision = 0;
        right = std::max(right, half + item / 2 + 16 + text_px(std::max(value_chars(lo, precision), value_chars(hi, precision)), font));
    }
    return right + 2 * pad;
}

// Pixels an axis takes outside the grid beside it: its name, and its labels when the grid does not hold them.
double axis_outside(py::dict axis, bool contain_label) {
    double room = 0;
    if (axis.contains("name") && !axis["name"].is_none() && text_chars(axis["name"]) > 0) {
        double font = 12;
        if (axis.contains("nameTextStyle") && PyDict_Check(axis["nameTextStyle"].ptr()))
            font = number_or(axis["nameTextStyle"].cast<py::dict>(), "fontSize", 12);
        const bool centred = axis.contains("nameLocation") &&
                             (py_eq(axis["nameLocation"], py::str("center")) || py_eq(axis["nameLocation"], py::str("middle")));
        // A centred name turns along the axis, a gap beyond the labels; an end name is centred on the axis line.
        room = centred ? font * 1.3 + 14 : text_px(text_chars(axis["name"]), font) / 2;
    }
    if (!contain_label) {
        size_t widest = 0;
        if (axis.contains("data") && PyList_Check(axis["data"].ptr()))
            for (auto d : axis["data"]) widest = std::max(widest, text_chars(PyDict_Check(d.ptr()) ? py::object(d.cast<py::dict>().contains("value") ? d.cast<py::dict>()["value"] : py::none()) : py::reinterpret_borrow<py::object>(d)));
        else
            widest = 8;
        room += text_px(std::min<size_t>(widest, 26), 12) + 8;
    }
    return room;
}

void room_for_colour_scale(py::dict out) {
    if (!out.contains("grid") || !PyDict_Check(out["grid"].ptr()) || !out.contains("visualMap")) return;
    py::dict grid = out["grid"];
    double canvas_w = -1;
    if (out.contains("canvas_size") && PyDict_Check(out["canvas_size"].ptr())) {
        py::dict size = out["canvas_size"];
        if (size.contains("width")) plain_value(size["width"], canvas_w);
    }
    py::list scales;
    py::object vm = out["visualMap"];
    if (PyDict_Check(vm.ptr())) scales.append(vm);
    else if (PyList_Check(vm.ptr())) scales = py::reinterpret_borrow<py::list>(vm);
    const bool contain = grid.contains("containLabel") && truthy(grid["containLabel"]);
    py::list ys = axes_in(out, "yAxis");
    for (auto s : scales) {
        if (!PyDict_Check(s.ptr())) continue;
        py::dict v = py::reinterpret_borrow<py::dict>(s);
        if (v.contains("show") && !truthy(v["show"])) continue;
        if (v.contains("orient") && py_eq(v["orient"], py::str("horizontal"))) continue;
        const bool on_right = free_position(v, "left") && !free_position(v, "right");
        const char* side = on_right ? "right" : "left";
        double offset = 8;
        if (!free_position(v, side) && !position_px(v[side], canvas_w, offset)) continue;
        const double width = scale_width(v);
        if (width <= 0) continue;
        // The y axes on that side: the first one stands left, the second right, unless placed otherwise.
        double axes_room = 0;
        for (size_t i = 0; i < ys.size(); ++i) {
            if (!PyDict_Check(ys[i].ptr())) continue;
            py::dict a = ys[i];
            if (a.contains("show") && !truthy(a["show"])) continue;
            std::string pos = i == 1 ? "right" : "left";
            if (a.contains("position") && PyUnicode_Check(a["position"].ptr())) pos = a["position"].cast<std::string>();
            if (pos == side) axes_room = std::max(axes_room, axis_outside(a, contain));
        }
        const double need = std::ceil(offset + width + 8 + axes_room);
        if (!std::isfinite(need)) continue;
        double now;
        if (grid.contains(side) && plain_value(grid[side], now) && now >= need) continue;
        grid[side] = need;
    }
}

py::dict render_single(py::object self, bool three_d) {
    py::dict out;
    put_head(out, self);
    put_if(out, "title", present_branch(self.attr("title")));
    put_if(out, "legend", branch_or_none(self.attr("legend")));
    py::object grid = branch_or_none(self.attr("grid"));
    if (three_d) {
        out["grid3D"] = grid.is_none() ? py::object(py::dict()) : grid;
        out["xAxis3D"] = axis_list(self.attr("xAxis"), false, true);
        out["yAxis3D"] = axis_list(self.attr("yAxis"), true, true);
        out["zAxis3D"] = axis_list(self.attr("zAxis"), false, true);
    } else {
        out["grid"] = grid.is_none() ? py::object(py::dict()) : grid;
        out["xAxis"] = axis_list(self.attr("xAxis"), false, false);
        out["yAxis"] = axis_list(self.attr("yAxis"), true, false);
    }
    put_if(out, "tooltip", branch_or_none(self.attr("tooltip")));
    out["toolbox"] = branch_or_none(self.attr("toolbox"));
    out["visualMap"] = branch_or_none(self.attr("color_scale"));
    put_if(out, "dataZoom", present_branch(self.attr("dataZoom")));
    put_tail(out, self, series_branches(self));
    if (!three_d) room_for_colour_scale(out);
    return out;
}

// Subplots that share an axis: all of them, those of one row (same vertical extent) or of one column
// (same horizontal extent).
std::vector<std::vector<long>> share_groups(py::object self, const char* which) {
    py::object v = attr_or_none(self, which);
    std::string mode = "none";
    if (PyBool_Check(v.ptr()))
        mode = truthy(v) ? "all" : "none";
    else if (PyUnicode_Check(v.ptr()))
        mode = py::str(v).cast<std::string>();
    std::vector<std::vector<long>> out;
    py::object ext = attr_or_none(self, "_extents");
    const long n = ext.is_none() ? 0 : static_cast<long>(py::len(ext));
    if (mode == "none" || n < 2) return out;
    if (mode == "all") {
        std::vector<long> all;
        for (long i = 0; i < n; ++i) all.push_back(i);
        out.push_back(all);
        return out;
    }
    std::vector<std::pair<std::pair<double, double>, std::vector<long>>> keyed;
    for (long i = 0; i < n; ++i) {
        py::object e = ext[py::int_(i)];
        const int a = mode == "row" ? 2 : 0;
        std::pair<double, double> key{e[py::int_(a)].cast<double>(), e[py::int_(a + 1)].cast<double>()};
        bool found = false;
        for (auto& [k, members] : keyed)
            if (k == key) {
                members.push_back(i);
                found = true;
            }
        if (!found) keyed.push_back({key, {i}});
    }
    for (auto& [k, members] : keyed)
        if (members.size() > 1) out.push_back(members);
    return out;
}

// One common range for the first axis of every subplot of a sharing group, and their axis pointers linked.
void link_axes(py::list axes, const std::vector<long>& first, const std::vector<std::vector<long>>& groups, py::list links, const char* index_key) {
    for (auto& g : groups) {
        std::vector<long> idx;
        for (long f : g)
            if (f < static_cast<long>(first.size()) && first[f] >= 0) idx.push_back(first[f]);
        if (idx.size() < 2) continue;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        auto number = [](py::dict d, const char* k, double& out) {
            if (!d.contains(k)) return false;
            py::object v = d[k];
            if (!(PyFloat_Check(v.ptr()) || (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())))) return false;
            out = v.cast<double>();
            return std::isfinite(out);
        };
        auto is_category = [](py::dict d) { return d.contains("type") && py_eq(d["type"], py::str("category")); };
        for (long i : idx) {
            py::dict d = axes[i];
            if (is_category(d)) continue;
            double v;
            if (number(d, "min", v)) lo = std::min(lo, v);
            if (number(d, "max", v)) hi = std::max(hi, v);
        }
        py::list members;
        for (long i : idx) {
            py::dict d = axes[i];
            if (!is_category(d)) {
                if (std::isfinite(lo)) d["min"] = lo;
                if (std::isfinite(hi)) d["max"] = hi;
            }
            members.append(i);
        }
        py::dict l;
        l[index_key] = members;
        links.append(l);
    }
}

py::dict render_subplots(py::object self) {
    py::dict out;
    put_head(out, self);
    put_if(out, "title", present_branch(self.attr("title")));
    put_if(out, "legend", branch_or_none(self.attr("legend")));
    out["grid"] = plain(self.attr("grid"));
    py::list xs, ys, series, scales;
    std::vector<long> first_x, first_y;
    py::object tooltip = branch_or_none(self.attr("tooltip"));
    py::object own_scale = self.attr("color_scale");
    bool own_is_shared = false;
    long i = 0;
    for (auto fig : self.attr("figures")) {
        const long x0 = static_cast<long>(xs.size()), y0 = static_cast<long>(ys.size());
        py::object fx = attr_or_none(fig, "xAxis"), fy = attr_or_none(fig, "yAxis");
        first_x.push_back(!fx.is_none() && py::len(fx) > 0 ? x0 : -1);
        first_y.push_back(!fy.is_none() && py::len(fy) > 0 ? y0 : -1);
        const bool has_axes = !fx.is_none() || !fy.is_none();
        if (!fx.is_none())
            for (auto a : axis_list(fx, false, false, i)) xs.append(a);
        if (!fy.is_none())
            for (auto a : axis_list(fy, true, false, i)) ys.append(a);
        const long s0 = static_cast<long>(series.size());
        auto place = [&](py::dict b) {
            if (!has_axes) return;
            // Each subplot's series draw on that subplot's axes.
            long xi = b.contains("xAxisIndex") && !b["xAxisIndex"].is_none() ? b["xAxisIndex"].cast<long>() : 0;
            long yi = b.contains("yAxisIndex") && !b["yAxisIndex"].is_none() ? b["yAxisIndex"].cast<long>() : 0;
            b["xAxisIndex"] = x0 + xi;
            b["yAxisIndex"] = y0 + yi;
        };
        for (auto s : attr_or_none(fig, "series").is_none() ? py::tuple() : snapshot(fig.attr("series"))) {
            py::object b = series_branch(s);
            if (PyDict_Check(b.ptr())) place(py::reinterpret_borrow<py::dict>(b));
            series.append(b);
        }
        py::object lines = attr_or_none(fig, "_reference_lines");
        if (!lines.is_none()) {
            py::object ref = reference_series(lines, py::none(), py::none());
            if (!ref.is_none()) {
                place(py::reinterpret_borrow<py::dict>(ref));
                series.append(ref);
            }
        }
        py::object fig_scale = attr_or_none(fig, "color_scale");
        if (!absent(fig_scale) && fig_scale.is(own_scale)) own_is_shared = true;
        py::object cs = branch_or_none(fig_scale);
        if (PyDict_Check(cs.ptr())) {
            // A subplot's series indexes count from its own first series.
            py::object given = cs.contains("seriesIndex") ? py::object(cs["seriesIndex"]) : py::object(py::none());
            if (given.is_none()) {
                py::list idx;
                for (long k = s0; k < static_cast<long>(series.size()); ++k) idx.append(k);
                cs["seriesIndex"] = idx;
            } else if (PyLong_Check(given.ptr())) {
                cs["seriesIndex"] = s0 + given.cast<long>();
            } else if (PyList_Check(given.ptr())) {
                py::list idx;
                for (auto k : given) idx.append(PyLong_Check(k.ptr()) ? py::object(py::int_(s0 + k.cast<long>())) : py::reinterpret_borrow<py::object>(k));
                cs["seriesIndex"] = idx;
            }
            scales.append(cs);
        }
        if (tooltip.is_none()) tooltip = branch_or_none(attr_or_none(fig, "tooltip"));
        ++i;
    }
    py::list links;
    link_axes(xs, first_x, share_groups(self, "sharex"), links, "xAxisIndex");
    link_axes(ys, first_y, share_groups(self, "sharey"), links, "yAxisIndex");
    if (links.size()) {
        py::dict pointer;
        pointer["link"] = links;
        out["axisPointer"] = pointer;
    }
    out["xAxis"] = xs.size() ? py::object(xs) : py::object(py::none());
    out["yAxis"] = ys.size() ? py::object(ys) : py::object(py::none());
    put_if(out, "tooltip", tooltip);
    out["toolbox"] = branch_or_none(self.attr("toolbox"));
    // The grid's own scale replaces the subplots' ones, unless it is one of them (taken over when built).
    py::object own = own_is_shared ? py::object(py::none()) : branch_or_none(own_scale);
    if (!own.is_none())
        out["visualMap"] = own;
    else if (scales.size() == 1)
        out["visualMap"] = scales[0];
    else if (scales.size() > 1)
        out["visualMap"] = scales;
    else
        out["visualMap"] = py::none();
    put_if(out, "dataZoom", present_branch(self.attr("dataZoom")));
    py::object ref = reference_series(self.attr("_reference_lines"), py::none(), py::none());
    if (!ref.is_none()) series.append(ref);
    put_tail(out, self, series);
    return out;
}

// ---- methods shared by the three figure classes -------------------------------------------------

void forward(const char* fn, py::object self, py::dict kw) { late(FUNC, fn)(self, **kw); }

void add_line(py::object self, const char* axis_key, const Args& a) {
    py::dict line, style;
    line[axis_key] = a["value"];
    style["type"] = a["line_type"];
    style["color"] = a["color"];
    style["width"] = a["width"];
    line["lineStyle"] = style;
    self.attr("_reference_lines").attr("append")(line);
}

// ---- method bodies ----------------------------------------------------------------------------

void set_radar(const Args& a) {
    py::list ind;
    for (auto n : a["indicator"]) {
        py::dict e;
        e["name"] = py::str(plain(n));
        ind.append(e);
    }
    py::dict radar;
    radar["indicator"] = ind;
    if (!a.is_none("shape")) radar["shape"] = a["shape"];
    a.self().attr("radar") = radar;
}

void add_annotation(const Args& a) {
    py::object self = a.self();
    py::object g = self.attr("graphic");
    if (!PyList_Check(g.ptr())) {
        py::list fresh;
        if (!absent(g)) fresh.append(g);
        self.attr("graphic") = fresh;
        g = fresh;
    }
    long i = 0;
    for (auto t : a["text_list"]) {
        py::dict e, style;
        e["type"] = "text";
        for (const char* side : {"left", "top", "bottom", "right"}) {
            py::object l = a[(std::string(side) + "_list").c_str()];
            // An empty list gives no position of that kind; "auto" is no position either.
            if (l.is_none() || static_cast<long>(py::len(l)) <= i) continue;
            py::object v = l[py::int_(i)];
            if (v.is_none() || py_eq(v, py::str("auto"))) continue;
            e[side] = v;
        }
        style["text"] = t;
        style["fontSize"] = a["fontsize"];
        e["style"] = style;
        g.attr("append")(e);
        ++i;
    }
}

py::object init_figure(const Args& a) {
    py::object self = a.self();
    init_slots(self, a["series"], a["chart_id"]);
    self.attr("canvas_size") = a["canvas_size"];
    late(FUNC, "grid")(self, py::arg("left") = "10%", py::arg("top") = "15%", py::arg("right") = "10%", py::arg("bottom") = "12%");
    py::list series = py::list(self.attr("series"));
    apply_series(self, series, false, py::none());
    apply_properties(self, series);
    return py::object(py::none());
}

void add_figure(const Args& a) {
    py::object self = a.self(), other = a["other"];
    py::object copy = py::module_::import("copy");
    // Where the other figure's first x and y axis end up; the series are pointed there.
    long placed[3] = {0, 0, 0};
    int dim = 0;
    for (auto [slot, idx_obj] : {std::pair<const char*, py::object>{"xAxis", a["xaxis_idx"]}, {"yAxis", a["yaxis_idx"]}, {"zAxis", py::int_(0)}}) {
        long& at = placed[dim++];
        const long idx = idx_obj.is_none() ? 0 : index_in(idx_obj, dim == 1 ? "xaxis_idx" : dim == 2 ? "yaxis_idx" : "zaxis");
        at = idx;
        py::object theirs = attr_or_none(other, slot);
        if (absent(theirs)) continue;
        py::object mine = attr_or_none(self, slot);
        if (absent(mine)) {
            py::list l;
            for (auto ax : theirs) l.append(copy.attr("deepcopy")(ax));
            self.attr(slot) = l;
            at = 0;
        } else if (idx >= 1) {
            py::object ax = copy.attr("deepcopy")(theirs[py::int_(0)]);
            const long n = static_cast<long>(py::len(mine));
            if (idx < n) {
                mine[py::int_(idx)] = ax;
            } else {
                mine.attr("append")(ax);
                at = n;
            }
        }
    }
    // The other figure's series, on the chosen axes; the other figure keeps its own objects.
    py::object mine_series = self.attr("series");
    // Snapshots: the other figure may be this one, whose lists grow below.
    for (auto s : attr_or_none(other, "series").is_none() ? py::tuple() : snapshot(other.attr("series"))) {
        py::object c = copy.attr("copy")(s);
        if (placed[0] != 0) c.attr("xAxisIndex") = placed[0];
        if (placed[1] != 0) c.attr("yAxisIndex") = placed[1];
        mine_series.attr("append")(c);
    }
    for (const char* k : {"title", "legend", "tooltip", "toolbox", "color_scale", "brush", "event", "animation", "dataZoom", "radar"}) {
        py::object theirs = attr_or_none(other, k);
        if (absent(attr_or_none(self, k)) && !absent(theirs)) self.attr(k) = theirs;
    }
    py::object g = attr_or_none(other, "graphic");
    if (PyList_Check(g.ptr()) && py::len(g) > 0) {
        py::object mine_g = self.attr("graphic");
        py::list merged;
        if (PyList_Check(mine_g.ptr()))
            for (auto e : mine_g) merged.append(e);
        for (auto e : g) merged.append(e);
        self.attr("graphic") = merged;
    }
    py::object lines = attr_or_none(other, "_reference_lines");
    if (!lines.is_none())
        for (auto l : snapshot(lines)) self.attr("_reference_lines").attr("append")(l);
}

py::object init_figure3d(const Args& a) {
    py::object self = a.self();
    init_slots(self, a["series"], a["chart_id"]);
    self.attr("column_schema") = a["column_schema"];
    self.attr("canvas_size") = a["canvas_size"];
    // The box is drawn in the middle of the canvas's width: the axis names beside it need the room on
    // both sides, and nothing is drawn outside this area.
    late(FUNC, "grid")(self, py::arg("left") = "0%", py::arg("top") = "10%", py::arg("right") = "0%",
                       py::arg("bottom") = "5%");
    py::list series = py::list(self.attr("series"));
    apply_series(self, series, true, a["column_schema"]);
    apply_properties(self, series);
    return py::object(py::none());
}

py::object init_subplots(const Args& a) {
    py::object self = a.self();
    py::list figures = py::list(snapshot(a["figures"]));
    py::list all_series;
    for (auto f : figures) {
        py::object s = attr_or_none(f, "series");
        if (!s.is_none())
            for (auto x : s) all_series.append(x);
    }
    init_slots(self, all_series, a["chart_id"]);
    self.attr("figures") = figures;
    const long n = static_cast<long>(figures.size());
    py::object grid_dims = a["subplots_grid"];
    if (grid_dims.is_none()) grid_dims = py::make_tuple(n > 0 ? n : 1, 1);
    // [horizontal units, vertical units]
    const double cols = number_in(grid_dims[py::int_(0)], "subplots_grid"), rows = number_in(grid_dims[py::int_(1)], "subplots_grid");
    if (!(rows > 0) || !(cols > 0)) raise(PyExc_ValueError, "subplots_grid must hold a positive number of horizontal and vertical units");
    for (const char* which : {"sharex", "sharey"}) {
        py::object v = a[which];
        bool ok = v.is_none() || PyBool_Check(v.ptr());
        for (const char* word : {"all", "row", "col", "none"})
            if (PyUnicode_Check(v.ptr()) && py::str(v).cast<std::string>() == word) ok = true;
        if (!ok) raise(PyExc_ValueError, std::string(which) + " must be True, False, None, \"all\", \"row\", \"col\" or \"none\"");
    }
    py::object positions = a["subplots_position"];
    if (!positions.is_none() && static_cast<long>(py::len(positions)) != n)
        raise(PyExc_ValueError, "subplots_position must hold one position per figure");
    self.attr("subplots_grid") = grid_dims;
    self.attr("subplots_position") = positions;
    self.attr("sharex") = a["sharex"];
    self.attr("sharey") = a["sharey"];
    self.attr("canvas_size") = a["canvas_size"];
    // The block of subplots inside fixed outer margins, in per cent of the canvas.
    const double ml = 8, mr = 5, mt = 12, mb = 10, w = 100 - ml - mr, h = 100 - mt - mb;
    py::list grids, extents;
    for (long i = 0; i < n; ++i) {
        double r0, r1, c0, c1;
        if (positions.is_none()) {
            r0 = 0, r1 = rows, c0 = static_cast<double>(i) * cols / n, c1 = static_cast<double>(i + 1) * cols / n;
        } else {
            // [[left, right], [top, bottom]]
            py::object p = positions[py::int_(i)];
            const char* what = "subplots_position";
            c0 = number_in(p[py::int_(0)][py::int_(0)], what), c1 = number_in(p[py::int_(0)][py::int_(1)], what);
            r0 = number_in(p[py::int_(1)][py::int_(0)], what), r1 = number_in(p[py::int_(1)][py::int_(1)], what);
        }
        extents.append(py::make_tuple(c0, c1, r0, r1));
        py::dict g;
        g["left"] = fmt_pct(ml + c0 / cols * w);
        g["right"] = fmt_pct(mr + (cols - c1) / cols * w);
        g["top"] = fmt_pct(mt + r0 / rows * h);
        g["bottom"] = fmt_pct(mb + (rows - r1) / rows * h);
        g["containLabel"] = true;
        grids.append(g);
    }
    self.attr("grid") = grids;
    self.attr("_extents") = extents;
    // The first subplot's colour scale is the grid's, so that set_color_scale here refines it.
    for (auto f : figures) {
        py::object cs = attr_or_none(f, "color_scale");
        if (!absent(cs)) {
            self.attr("color_scale") = cs;
            break;
        }
    }
    // The subplots' own axis objects, so that a setter here reaches the first subplot's axis.
    for (const char* slot : {"xAxis", "yAxis"}) {
        py::list l;
        for (auto f : figures) {
            py::object s = attr_or_none(f, slot);
            if (!s.is_none())
                for (auto ax : s) l.append(ax);
        }
        if (l.size()) self.attr(slot) = l;
    }
    return py::object(py::none());
}

void add_shared_methods(ClassBuilder& cb) {
    cb.action("set_title", {arg("text", py::none()), varkw()}, [](const Args& a) {
        py::dict kw = a["kwargs"];
        kw["text"] = a["text"];
        forward("title", a.self(), kw);
    }, "Set the chart title (a list of texts gives several titles).");
    cb.action("set_legend", {varkw()}, [](const Args& a) { forward("legend", a.self(), a["kwargs"]); },
              "Show the legend; takes the keywords of the legend option function.");
    cb.action("set_grid", {varkw()}, [](const Args& a) { forward("grid", a.self(), a["kwargs"]); },
              "Place the plot area; takes the keywords of the grid option function.");
    for (const char* dim : {"x", "y", "z"}) {
        std::string d = dim;
        cb.action(std::string("set_") + dim + "axis", {arg("axis_name", py::none()), varkw()}, [d](const Args& a) {
            py::dict kw = a["kwargs"];
            kw["axis_name"] = a["axis_name"];
            late(FUNC, "axis")(a.self(), d, **kw);
        }, "Set the first axis of this direction; settings not given carry over from the axis already there.");
    }
    cb.action("set_toolbox", {varkw()}, [](const Args& a) { forward("toolbox", a.self(), a["kwargs"]); },
              "Show the toolbox; takes the keywords of the toolbox option function.");
    cb.action("set_tooltip", {varkw()}, [](const Args& a) { forward("tooltip", a.self(), a["kwargs"]); },
              "Set the tooltip; takes the keywords of the tooltip option function.");
    cb.action("set_color_scale",
              {arg("map_min", py::none()), arg("map_max", py::none()), arg("map_range", py::none()), varkw()},
              [](const Args& a) {
                  py::dict kw = a["kwargs"];
                  if (!a.is_none("map_min")) kw["min_"] = a["map_min"];
                  if (!a.is_none("map_max")) kw["max_"] = a["map_max"];
                  if (!a.is_none("map_range")) kw["range_"] = a["map_range"];
                  forward("color_scale", a.self(), kw);
              },
              "Set the colour scale: map_min, map_max and map_range are its value range; other keywords as the "
              "colour-scale option function takes them.");
    cb.action("set_brush", {varkw()}, [](const Args& a) { forward("brush", a.self(), a["kwargs"]); },
              "Set the brush selection.");
    cb.action("set_zoom_control", {varkw()}, [](const Args& a) { forward("zoom_control", a.self(), a["kwargs"]); },
              "Replace the zoom controls.");
    cb.action("set_animation", {varkw()}, [](const Args& a) { forward("animation", a.self(), a["kwargs"]); },
              "Set the chart-wide animation switch.");
    cb.action("set_event", {varkw()}, [](const Args& a) { forward("event", a.self(), a["kwargs"]); },
              "Set the chart event routed back to the host.");
    cb.action("set_radar", {arg("indicator"), arg("shape", py::none())}, set_radar,
              "Set the radar coordinate system from the indicator names.");
    cb.action("add_hline", {arg("value"), arg("line_type", "solid"), arg("color", "black"), arg("width", 1)}, [](const Args& a) {
        add_line(a.self(), "yAxis", a);
    }, "Draw a horizontal reference line at the given y value.");
    cb.action("add_vline", {arg("value"), arg("line_type", "solid"), arg("color", "black"), arg("width", 1)}, [](const Args& a) {
        add_line(a.self(), "xAxis", a);
    }, "Draw a vertical reference line at the given x value.");
    cb.action("add_annotation",
              {arg("text_list"), arg("left_list", py::none()), arg("top_list", py::none()), arg("bottom_list", py::none()),
               arg("right_list", py::none()), arg("fontsize", 12)},
              add_annotation,
              "Add one text annotation per entry of text_list, placed by the same entry of each position list.");
    cb.action("show", {}, [](const Args& a) {
        py::object options = a.self().attr("render")();
        // The chart package's renderer, looked up at each call as results' plot() does.
        late("lorimet.skorvi", "skorvi_plot")(options);
    }, "Render the figure and show it in the notebook.");
}

}  // namespace

PYBIND11_MODULE(result, m) {
    m.doc() = "Figure objects: 2-D and 3-D charts and grids of subplots, rendered into chart option dictionaries.";

    {
        ClassBuilder cb(m, "Figure", py::tuple(),
                        "A two-dimensional chart of series.\n\nParameters\n----------\nseries : list\n    The series, drawn in list "
                        "order.\ncanvas_size : tuple, optional\n    (width, height) of the chart in pixels.\nchart_id : str, optional\n    The chart's id; a new one by default.");
        cb.method("__init__", {arg("series", py::none()), arg("canvas_size", py::none()), arg("chart_id", py::none())}, init_figure);
        add_shared_methods(cb);
        cb.action("add", {arg("other"), arg("yaxis_idx", 0), arg("xaxis_idx", 0)}, add_figure,
                  "Draw the other figure's series into this one, on axis position yaxis_idx / xaxis_idx.");
        cb.method("render", {}, [](const Args& a) { return py::object(render_single(a.self(), false)); },
                  "Return the chart option dictionary of this figure.");
        cb.finish();
    }
    {
        ClassBuilder cb(m, "Figure3D", py::tuple(),
                        "A three-dimensional chart of series.\n\nParameters\n----------\nseries : list\n    The series.\n"
                        "column_schema : dict, optional\n    Axis limits {\"lim_x\": (lo, hi), \"lim_y\": ..., \"lim_z\": ...}.\n"
                        "canvas_size : tuple, optional\n    (width, height) of the chart in pixels.");
        cb.method("__init__",
                  {arg("series", py::none()), arg("column_schema", py::none()), arg("canvas_size", py::none()), arg("chart_id", py::none())},
                  init_figure3d);
        add_shared_methods(cb);
        cb.method("render", {}, [](const Args& a) { return py::object(render_single(a.self(), true)); },
                  "Return the chart option dictionary of this figure.");
        cb.finish();
    }
    {
        ClassBuilder cb(m, "SubPlots", py::tuple(),
                        "Several figures on one grid.\n\nParameters\n----------\nfigures : list\n    The figures.\n"
                        "subplots_grid : list\n    [horizontal units, vertical units] of the grid.\nsubplots_position : list\n    Per figure "
                        "[[left, right], [top, bottom]] in grid units counted from the left and the top edge (fractions allowed).\n"
                        "sharex, sharey : bool or {\"all\", \"row\", \"col\"}, optional\n    Give the first x (y) axes of all subplots, of "
                        "the subplots of one row (same vertical extent) or of one column (same horizontal extent) one common range "
                        "and a linked axis pointer.\n"
                        "canvas_size : tuple, optional\n    (width, height) of the chart in pixels.");
        cb.method("__init__",
                  {arg("figures"), arg("subplots_grid", py::none()), arg("subplots_position", py::none()), arg("sharex", py::none()),
                   arg("sharey", py::none()), arg("canvas_size", py::none()), arg("chart_id", py::none())},
                  init_subplots);
        add_shared_methods(cb);
        cb.method("render", {}, [](const Args& a) { return py::object(render_subplots(a.self())); },
                  "Return the chart option dictionary of all subplots together.");
        cb.finish();
    }
}
