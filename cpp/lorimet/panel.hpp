// What the dashboard panels share: ipyvuetify widgets built from keyword tables, and event handlers
// that are partials of module-level functions (a panel, its widgets and its handlers form cycles the
// garbage collector can see, which closures captured in native code would hide).
#pragma once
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

}  // namespace lorimet::panel
