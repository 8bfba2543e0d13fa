// What the dashboard panels share: ipyvuetify widgets built from keyword tables, and event handlers
// that are partials of module-level functions (a panel, its widgets and its handlers form cycles the
// garbage collector can see, which closures captured in native code would hide).
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace lorimet::panel
