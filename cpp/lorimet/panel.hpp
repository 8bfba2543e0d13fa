// What the dashboard panels share: ipyvuetify widgets built from keyword tables, and event handlers
// that are partials of module-level functions (a panel, its widgets and its handlers form cycles the
// garbage collector can see, which closures captured in native code would hide).
#pragma once
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chart.hpp"
#include "py.hpp"

namespace lorimet::panel {

namespace py = pybind11;
using namespace lorimet::py;

inline py::module_ vuetify() { return py::module_::import("ipyvuetify"); }

using Kw = std::vector<std::pair<const char*, py::object>>;

inline py::dict kwargs(const Kw& kw) {
    py::dict d;
    for (const auto& [k, v] : kw) d[k] = v;
    return d;
}

// ipyvuetify.<cls>(**kw)
inline py::object vw(const char* cls, const Kw& kw = {}) { return vuetify().attr(cls)(**kwargs(kw)); }

inline py::list list_of(std::initializer_list<py::object> items) {
    py::list l;
    for (const auto& i : items) l.append(i);
    return l;
}

// A module-level function made once per module; handlers bind their state with partial().
inline py::object module_function(py::module_ m, const char* name, std::vector<Param> params, Body body) {
    if (py::hasattr(m, name)) return m.attr(name);
    py::object f = make_function(py::str(m.attr("__name__")), Sig(name, std::move(params)), std::move(body));
    m.attr(name) = f;
    return f;
}

// A handler (widget, event, data) bound to `owner`: calls module function `name(owner, widget, event, data)`.
inline py::object handler(py::module_ m, const char* name, py::object owner, std::function<void(py::object, const Args&)> body) {
    py::object f = module_function(m, name, {arg("owner"), arg("widget"), arg("event"), arg("data")}, [body](const Args& a) {
        body(a["owner"], a);
        return py::object(py::none());
    });
    return py::module_::import("functools").attr("partial")(f, owner);
}

// Hidden / shown through the "d-none" class, which every Vuetify widget honours.
inline void set_hidden(py::handle w, bool hidden) {
    py::object c = py::reinterpret_borrow<py::object>(w).attr("class_");
    std::string cls = c.is_none() ? std::string() : py::str(c).cast<std::string>();
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t at = cls.find("d-none", pos);
        if (at == std::string::npos) {
            out += cls.substr(pos);
            break;
        }
        out += cls.substr(pos, at - pos);
        pos = at + 6;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (hidden) out += out.empty() ? "d-none" : " d-none";
    py::reinterpret_borrow<py::object>(w).attr("class_") = out;
}

// BasePanel.__init__ from a panel's own (experiment, data_select_disable, param_dict), then its two selects.
inline void init_base(py::object self, const Args& a) {
    py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("param_dict") = a["param_dict"]);
    self.attr("get_dataset_select")();
    self.attr("data_select") = self.attr("get_data_select")();
}

// One entry of a panel's switch_dict: its tab builder and runner, nothing drawn yet; `icon` only for tabbed panels.
// A tab whose builder draws everything has no runner: `update` nullptr leaves "update_func" None.
inline py::dict tab_entry(py::object self, const char* name, const char* panel, const char* update, const char* icon = nullptr) {
    py::dict e;
    e["panel_func"] = self.attr(panel);
    e["update_func"] = update ? self.attr(update) : py::object(py::none());
    if (icon) e["icon"] = py::str(icon);
    e["display_name"] = py::str(name);
    e["output_area"] = py::list();
    e["latest_result"] = py::none();
    return e;
}

// The navigator of a panel whose selects are the data set and its split.
inline py::object navigator_of(py::object self, const char* title, py::object custom, bool tab_area = false) {
    return self.attr("navigator")(py::arg("title") = title,
                                  py::arg("select_list") = list_of({self.attr("dataset_select"), self.attr("data_select")}),
                                  py::arg("tab_area") = tab_area, py::arg("custom_widgets") = list_of({custom}));
}

// The split select offers `splits` and picks the first (none when there is none).
inline void offer_splits(py::object sel, py::list splits) {
    sel.attr("items") = splits;
    sel.attr("v_model") = py::len(splits) ? py::object(splits[0]) : py::object(py::none());
}

// Handlers of the data-set and split selects: module functions "_connect_dataset" and "_connect_data".
inline void connect_selects(py::module_ m, py::object self, std::function<void(py::object, const Args&)> on_dataset,
                            std::function<void(py::object, const Args&)> on_data) {
    self.attr("dataset_select").attr("on_event")("change", handler(m, "_connect_dataset", self, std::move(on_dataset)));
    self.attr("data_select").attr("on_event")("change", handler(m, "_connect_data", self, std::move(on_data)));
}

// The label of the feature-type switch: it names the feature and says that the change is made in the
// data set, which every panel of the experiment reads.
inline std::string type_switch_label(py::handle feature) {
    const std::string named = feature.is_none() ? std::string() : " of \"" + py::str(feature).cast<std::string>() + "\"";
    return "Type" + named + " in the data set, for every panel:";
}

// ---- category windows at the panel's canvas ----------------------------------------------------------
// A bar, box or stem chart shows every category label and, beyond the categories that fit, a window of
// them with a slider (readable_categories, chart.hpp): sized for the canvas the figure had when it was
// made, 600 x 600 unless set. A panel sets its charts' canvas afterwards, on the option tree; the same rule
// then sizes the window for that canvas, so that each label has its own room.

// Tabs drawn for an earlier selection (model, split, data set) are drawn again when next shown: the
// panel keeps their keys in `stale_tabs`.
inline void mark_stale(py::object self, py::object tab, bool stale) {
    py::list kept;
    for (auto t : py::list(self.attr("stale_tabs")))
        if (!py_eq(t, tab)) kept.append(t);
    if (stale) kept.append(tab);
    self.attr("stale_tabs") = kept;
}

// After a change of selection every built tab but the shown one (which runs again) is out of date.
inline void others_stale(py::object self) {
    py::list stale;
    py::object current = self.attr("current_tab");
    for (auto item : items_of(self.attr("switch_dict"))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        if (py::len(kv[1]["output_area"]) > 0 && !py_eq(kv[0], current)) stale.append(kv[0]);
    }
    self.attr("stale_tabs") = stale;
}

namespace window_detail {

inline bool number(py::handle v, double& out) {
    if (PyBool_Check(v.ptr()) || !(PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()))) return false;
    const double d = PyFloat_AsDouble(v.ptr());
    if (PyErr_Occurred()) {  // an integer beyond a double's range
        PyErr_Clear();
        return false;
    }
    out = d;
    return true;
}

inline py::object entry(py::handle d, const char* key) {
    if (!PyDict_Check(d.ptr())) return py::none();
    PyObject* v = PyDict_GetItemString(d.ptr(), key);
    return v ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
}

// A grid margin in pixels of a side `length` long: a pixel count or "12%"; `fallback` of the side otherwise.
inline double margin(py::handle v, double length, double fallback) {
    double n;
    if (number(v, n)) return n;
    if (PyUnicode_Check(v.ptr())) {
        std::string t = py::str(v).cast<std::string>();
        try {
            if (!t.empty() && t.back() == '%') return std::stod(t.substr(0, t.size() - 1)) / 100.0 * length;
        } catch (...) {
        }
    }
    return fallback * length;
}

// The entries of an option's list (a copy, so that the walks below, which call back into Python to
// compare and print entries, never read a list that changes under them), or the one entry it holds.
inline py::list listed(py::handle v) {
    if (PyList_Check(v.ptr())) {
        PyObject* copy = PyList_GetSlice(v.ptr(), 0, PyList_GET_SIZE(v.ptr()));
        if (!copy) throw py::error_already_set();
        return py::reinterpret_steal<py::list>(copy);
    }
    py::list l;
    if (PyDict_Check(v.ptr())) l.append(v);
    return l;
}

// Pixels a category takes along its axis: a row beside a y axis; across an x axis its label's width,
// by the rule the charts size their own windows with (chart.hpp).
inline double need(py::handle axis, bool y) {
    if (y) return lorimet::chart::CATEGORY_ROW_PX;
    size_t longest = 0, n = 0;
    for (auto d : listed(entry(axis, "data"))) {
        py::object v = PyDict_Check(d.ptr()) ? entry(d, "value") : py::reinterpret_borrow<py::object>(d);
        longest = std::max(longest, py::str(v).cast<std::string>().size());
        ++n;
    }
    double turn = 0.0;
    const bool turned = number(entry(entry(axis, "axisLabel"), "rotate"), turn);
    return std::max(lorimet::chart::CATEGORY_ROW_PX, lorimet::chart::x_label_need(longest, n, turned, turn));
}

inline bool category_axis(py::handle axis) {
    py::object t = entry(axis, "type");
    return PyUnicode_Check(t.ptr()) && py::str(t).cast<std::string>() == "category";
}

inline bool named(py::handle axis) {
    py::object n = entry(axis, "name");
    return !n.is_none() && !py::str(n).cast<std::string>().empty();
}

}  // namespace window_detail

// Sizes the category windows of the option tree `options` for its "canvas_size": as many categories as
// have room (none when all fit: the window goes), the top ones of a y axis, the first ones of an x axis;
// an axis that shows every label without a window gets one when its labels do not fit. An x-axis slider
// at the bottom stands below the axis name: the grid's bottom grows by the slider's room. Zooms of other
// kinds are left as they are; in charts of several grids each axis is sized for its own grid.
inline void fit_category_window(py::dict options) {
    namespace wd = window_detail;
    double W = 0, H = 0;
    py::object size = wd::entry(options, "canvas_size");
    if (!wd::number(wd::entry(size, "width"), W) || !wd::number(wd::entry(size, "height"), H) || W <= 0 || H <= 0) return;
    py::object grid = wd::entry(options, "grid");
    py::list grids = wd::listed(grid);
    if (PyList_Check(grid.ptr()) && py::len(grid) == 1) grid = py::list(grid)[0];
    // The plot's length along x (0) or y (1) in the grid an axis stands in (its gridIndex).
    auto room_of = [&](int which, py::handle axis) {
        // Only a whole-number index picks a grid: any other value (NaN, 1e300, text) stands for the first.
        py::object at = wd::entry(axis, "gridIndex");
        long i = 0;
        if (PyLong_Check(at.ptr()) && !PyBool_Check(at.ptr())) {
            int overflow = 0;
            i = PyLong_AsLongAndOverflow(at.ptr(), &overflow);
            if (overflow) i = -1;
        }
        py::object g = i >= 0 && i < static_cast<long>(py::len(grids)) ? py::object(grids[i]) : py::object(py::none());
        if (which == 0)
            return W * std::max(0.2, 1.0 - (wd::margin(wd::entry(g, "left"), W, 0.10) + wd::margin(wd::entry(g, "right"), W, 0.10)) / W);
        return H * std::max(0.2, 1.0 - (wd::margin(wd::entry(g, "top"), H, 0.15) + wd::margin(wd::entry(g, "bottom"), H, 0.12)) / H);
    };
    const char* keys[2] = {"xAxis", "yAxis"};
    py::object given = wd::entry(options, "dataZoom");
    py::list zooms = wd::listed(given);
    // The axes a category window covers: (0 for x, 1 for y, the axes); none for any other zoom.
    auto window_of = [&](py::handle z, int& which, py::list& axes) {
        double lo, hi;
        py::object lock = wd::entry(z, "zoomLock");
        if (!PyBool_Check(lock.ptr()) || lock.ptr() != Py_True || !wd::number(wd::entry(z, "startValue"), lo) ||
            !wd::number(wd::entry(z, "endValue"), hi))
            return false;
        which = !wd::entry(z, "yAxisIndex").is_none() ? 1 : !wd::entry(z, "xAxisIndex").is_none() ? 0 : -1;
        if (which < 0) return false;
        py::list all = wd::listed(wd::entry(options, keys[which]));
        py::object index = wd::entry(z, which ? "yAxisIndex" : "xAxisIndex");
        py::list idx = PyList_Check(index.ptr()) ? py::reinterpret_borrow<py::list>(index) : py::list();
        if (!PyList_Check(index.ptr())) idx.append(index);
        if (py::len(idx) == 0) return false;
        for (auto i : idx) {
            if (!PyLong_Check(i.ptr())) return false;
            long k = i.cast<long>();
            if (k < 0 || k >= static_cast<long>(py::len(all)) || !wd::category_axis(all[k])) return false;
            axes.append(all[k]);
        }
        return true;
    };
    // The window [first, last] over `axes` along x (0) or y (1), or false when every category fits.
    auto span = [&](int which, const py::list& axes, long& first, long& last) {
        long n = 0;
        double need = 0, room = -1;
        for (auto a : axes) {
            n = std::max(n, static_cast<long>(py::len(wd::listed(wd::entry(a, "data")))));
            need = std::max(need, wd::need(a, which == 1));
            room = room < 0 ? room_of(which, a) : std::min(room, room_of(which, a));
        }
        const long fits = std::max(1L, static_cast<long>(room / need));
        if (n <= fits) return false;
        first = which ? n - fits : 0;
        last = which ? n - 1 : fits - 1;
        return true;
    };
    py::list kept;
    py::object below = py::none();
    for (auto z : zooms) {
        int which = -1;
        py::list axes;
        if (!window_of(z, which, axes)) return;  // a zoom of the caller's own: the chart is left as it is
    }
    for (auto z : zooms) {
        int which = -1;
        py::list axes;
        long first = 0, last = 0;
        window_of(z, which, axes);
        if (!span(which, axes, first, last)) continue;
        z[py::str("startValue")] = first;
        z[py::str("endValue")] = last;
        kept.append(z);
        double bottom;
        bool any_named = false;
        for (auto a : axes) any_named = any_named || wd::named(a);
        if (which == 0 && py::str(wd::entry(z, "type")).cast<std::string>() == "slider" && wd::number(wd::entry(z, "bottom"), bottom) && any_named)
            below = py::reinterpret_borrow<py::object>(z);
    }
    // Every label shown without a window (they fitted the figure's own canvas): a window where they do not fit here.
    bool bars = false;
    for (auto s : wd::listed(wd::entry(options, "series"))) {
        py::object t = wd::entry(s, "type");
        std::string kind = PyUnicode_Check(t.ptr()) ? py::str(t).cast<std::string>() : "";
        bars = bars || kind == "bar" || kind == "boxplot" || kind == "pictorialBar";
    }
    if (bars && py::len(zooms) == 0) {
        for (int which : {1, 0}) {
            py::list all = wd::listed(wd::entry(options, keys[which]));
            std::vector<bool> taken(py::len(all), false);
            for (size_t i = 0; i < py::len(all); ++i) {
                py::object a = all[i];
                double every = -1;
                long first = 0, last = 0;
                if (taken[i] || !wd::category_axis(a) || !wd::number(wd::entry(wd::entry(a, "axisLabel"), "interval"), every) || every != 0)
                    continue;
                // Axes of side-by-side plots that share these categories share one window: one slider moves them all.
                py::list same, index;
                for (size_t j = i; j < py::len(all); ++j) {
                    py::object b = all[j];
                    if (taken[j] || !wd::category_axis(b) || !py_eq(wd::entry(b, "data"), wd::entry(a, "data"))) continue;
                    taken[j] = true;
                    same.append(b);
                    index.append(py::int_(j));
                }
                if (!span(which, same, first, last)) continue;
                py::dict slider, inside;
                for (py::dict* d : {&slider, &inside}) {
                    (*d)["type"] = d == &slider ? "slider" : "inside";
                    (*d)[which ? "yAxisIndex" : "xAxisIndex"] = index;
                    (*d)["filterMode"] = "filter";
                    (*d)["startValue"] = first;
                    (*d)["endValue"] = last;
                    (*d)["zoomLock"] = true;
                }
                slider["showDetail"] = false;
                if (which) {
                    slider["orient"] = "vertical";
                    slider["right"] = 4;
                    slider["width"] = 16;
                } else {
                    slider["bottom"] = 4;
                    slider["height"] = 16;
                }
                inside["zoomOnMouseWheel"] = false;
                inside["moveOnMouseWheel"] = false;
                kept.append(slider);
                kept.append(inside);
                if (!which && wd::named(a)) below = slider;
            }
        }
    }
    if (py::len(kept)) options["dataZoom"] = kept;
    else if (!given.is_none()) PyDict_DelItemString(options.ptr(), "dataZoom");
    if (!below.is_none() && PyDict_Check(grid.ptr())) {
        double height = 16, bottom = 4;
        wd::number(wd::entry(below, "height"), height);
        wd::number(wd::entry(below, "bottom"), bottom);
        grid[py::str("bottom")] = py::int_(static_cast<long>(std::ceil(wd::margin(wd::entry(grid, "bottom"), H, 0.12) + height + bottom + 4)));
    }
}

}  // namespace lorimet::panel
