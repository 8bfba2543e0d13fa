// Notebook widgets on ipyvuetify's VuetifyTemplate: traits tagged sync, the template as the default of
// the base's `template` trait, template events relayed to handlers the owner installs per instance,
// and hide/show through the " d-none" marker in `class_`.
//
// Handlers installed on an instance are functools.partial objects over one module-level native
// function: the cycle widget -> handler -> owner -> widget stays visible to the garbage collector.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "py.hpp"

namespace lorimet::widget {

namespace py = pybind11;
using namespace lorimet::py;

inline py::module_ traitlets() { return py::module_::import("traitlets"); }

// A traitlets trait of kind `kind` ("Unicode", "List", ...) built with `args` / `kwargs`, tagged sync.
inline py::object trait(const char* kind, py::tuple args = py::tuple(), py::dict kwargs = py::dict(), py::dict tags = py::dict()) {
    tags["sync"] = true;
    return traitlets().attr(kind)(*args, **kwargs).attr("tag")(**tags);
}
inline py::object text(const char* def = "") { return trait("Unicode", py::make_tuple(def)); }
inline py::object flag(bool def) { return trait("Bool", py::make_tuple(def)); }
inline py::object integer(long long def) { return trait("Int", py::make_tuple(def)); }
inline py::object real(double def) { return trait("Float", py::make_tuple(def)); }
inline py::object any(py::object def = py::none()) { return trait("Any", py::make_tuple(def)); }
inline py::object list() { return trait("List"); }
// A list trait that also takes None, starting as None.
inline py::object list_or_none() {
    py::dict kw;
    kw["default_value"] = py::none();
    kw["allow_none"] = true;
    return trait("List", py::tuple(), kw);
}
inline py::object dict() { return trait("Dict"); }

// ---- JSON-safe values -------------------------------------------------------------------------
// What the front end receives of a value JSON cannot carry as it is: a non-finite number becomes null
// (an empty cell), a numpy number its Python number, lists/tuples and dicts are walked, text that
// cannot be encoded keeps its characters escaped, anything else becomes its text.
inline py::object json_safe(py::handle v);

inline py::object json_text(py::handle s) {
    Py_ssize_t n = 0;
    if (PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return py::reinterpret_borrow<py::object>(s);
    PyErr_Clear();  // lone surrogates: keep them visible as escapes
    return py::reinterpret_borrow<py::object>(s).attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8");
}

inline py::object json_number(double d) { return std::isfinite(d) ? py::object(py::float_(d)) : py::object(py::none()); }

inline py::object json_safe_inner(py::handle v) {
    PyObject* o = v.ptr();
    if (o == Py_None || PyBool_Check(o)) return py::reinterpret_borrow<py::object>(v);
    if (PyLong_CheckExact(o)) return py::reinterpret_borrow<py::object>(v);
    if (PyUnicode_Check(o)) return json_text(v);
    if (PyFloat_Check(o)) return json_number(PyFloat_AsDouble(o));
    if (PyList_Check(o) || PyTuple_Check(o)) {
        py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(o));  // a copy: str() of an item may edit the list
        if (!items) throw py::error_already_set();
        py::list out(items.size());
        for (size_t i = 0; i < items.size(); ++i) out[i] = json_safe(items[i]);
        return out;
    }
    if (PyDict_Check(o)) {
        py::list pairs = py::reinterpret_steal<py::list>(PyDict_Items(o));
        if (!pairs) throw py::error_already_set();
        py::dict out;
        for (auto p : pairs) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(p);
            py::object k = kv[0];
            py::object key = PyUnicode_Check(k.ptr()) ? json_text(k) : json_text(py::str(k));
            out[key] = json_safe(kv[1]);
        }
        return out;
    }
    if (PyLong_Check(o)) return py::reinterpret_steal<py::object>(PyNumber_Long(o));  // an int subclass
    py::module_ numbers = py::module_::import("numbers");
    if (py::isinstance(v, numbers.attr("Integral"))) {
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o));
        if (i) return i;
        PyErr_Clear();
    } else if (py::isinstance(v, numbers.attr("Real"))) {
        double d = PyFloat_AsDouble(o);
        if (!(d == -1.0 && PyErr_Occurred())) return json_number(d);
        PyErr_Clear();
    } else {
        // numpy's bool is no number of the numbers module; numpy is only asked when it is loaded.
        py::dict modules = py::module_::import("sys").attr("modules");
        if (modules.contains("numpy") && py::isinstance(v, numpy().attr("bool_")))
            return py::bool_(PyObject_IsTrue(o) == 1);
    }
    return json_text(py::str(v));
}

inline py::object json_safe(py::handle v) {
    if (Py_EnterRecursiveCall(" while preparing widget values for the front end")) throw py::error_already_set();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    return json_safe_inner(v);
}

// The widget toolkit's `to_json` serializer (value, widget) -> JSON-safe value, one per module.
inline py::object json_serializer(py::module_ m) {
    if (py::hasattr(m, "_to_json")) return m.attr("_to_json");
    py::object f = make_function(py::str(m.attr("__name__")), Sig("_to_json", {arg("value"), arg("widget")}),
                                 [](const Args& a) { return json_safe(a["value"]); },
                                 "The value as the front end receives it: JSON numbers, text, lists and dicts.");
    m.attr("_to_json") = f;
    return f;
}

// A trait whose value goes to the front end through json_serializer (rows, captions, records).
inline py::object json_data(py::module_ m, py::object synced_trait) {
    py::dict tags;
    tags["to_json"] = json_serializer(m);
    return synced_trait.attr("tag")(**tags);
}

// ---- handlers --------------------------------------------------------------------------------
// Module-level functions the per-instance handlers are partials of; made once per module.
inline py::object module_function(py::module_ m, const char* name, std::vector<Param> params, Body body) {
    if (py::hasattr(m, name)) return m.attr(name);
    py::object f = make_function(py::str(m.attr("__name__")), Sig(name, std::move(params)), std::move(body));
    m.attr(name) = f;
    return f;
}
inline py::object partial(py::object f, py::tuple bound) {
    return py::module_::import("functools").attr("partial")(f, *bound);
}

// `func(data)` with the result dropped.
inline py::object click_relay(py::module_ m) {
    return module_function(m, "_click_relay", {arg("func"), arg("data")}, [](const Args& a) {
        a["func"](a["data"]);
        return py::object(py::none());
    });
}
// `func(widget, event, data)` with the result dropped.
inline py::object change_relay(py::module_ m) {
    return module_function(m, "_change_relay", {arg("func"), arg("widget"), arg("event"), arg("data")}, [](const Args& a) {
        a["func"](a["widget"], a["event"], a["data"]);
        return py::object(py::none());
    });
}
// Takes the event's data and does nothing.
inline py::object silent(py::module_ m) {
    return module_function(m, "_silent", {arg("data")}, [](const Args&) { return py::object(py::none()); });
}

// ---- the class -------------------------------------------------------------------------------
inline constexpr const char* kHidden = " d-none";

class Widget {
   public:
    Widget(py::module_ m, const std::string& name, const char* doc)
        : m_(m), cb_(m, name, py::make_tuple(py::module_::import("ipyvuetify").attr("VuetifyTemplate")), doc) {}

    // Traits in declaration order.
    Widget& trait(const char* name, py::object t) {
        cb_.attr(name, std::move(t));
        return *this;
    }
    // A trait whose value reaches the front end as JSON-safe values.
    Widget& data(const char* name, py::object t) { return trait(name, json_data(m_, std::move(t))); }
    // A plain class attribute (not a trait), e.g. an owner's handler that starts as None.
    Widget& attr(const char* name, py::object v) {
        cb_.attr(name, std::move(v));
        return *this;
    }

    // `_template` returning the constant template text, registered as the default of `template`.
    Widget& template_text(std::string t) {
        py::object f = make_function(cb_.module_name(), Sig(cb_.name() + "._template", {arg("self")}, true),
                                     [t](const Args&) { return py::object(py::str(t)); }, "The widget's Vue template.");
        cb_.attr("_template", traitlets().attr("default")("template")(f));
        return *this;
    }

    // `vue_<event>(self, data)` that does nothing: the template event exists from the start and is
    // dropped until the owner installs a handler.
    Widget& event(const std::string& ev) {
        cb_.action("vue_" + ev, {arg("data")}, [](const Args&) {}, "Receives the template event; does nothing until a handler is installed.");
        return *this;
    }

    // `on_click(func)`: stores on the instance, under `vue_<ev>`, a handler calling func(data).
    Widget& on_click(const std::string& ev) {
        event(ev);
        py::object relay = click_relay(m_);
        std::string slot = "vue_" + ev;
        cb_.action("on_click", {arg("func")}, [relay, slot](const Args& a) {
            a.self().attr(py::str(slot)) = partial(relay, py::make_tuple(a["func"]));
        }, "Install the click handler: each click calls func with the event's data; a later call replaces it.");
        return *this;
    }

    // `vue_change_func`, `on_event("change", func)` and `clean_event()`.
    Widget& change_events() {
        event("change_func");
        py::object relay = change_relay(m_), quiet = silent(m_);
        cb_.action("on_event", {arg("event"), arg("func")}, [relay](const Args& a) {
            py::object ev = a["event"];
            if (!py_eq(ev, py::str("change")))
                raise(PyExc_ValueError, "on_event: argument 'event' must be 'change', the only event these widgets report; got " +
                                            py::repr(ev).cast<std::string>());
            py::object self = a.self();
            self.attr("vue_change_func") = partial(relay, py::make_tuple(a["func"], self, ev));
        }, "Install the change handler: each change calls func(widget, event, value); a later call replaces it.");
        cb_.action("clean_event", {}, [quiet](const Args& a) { a.self().attr("vue_change_func") = quiet; },
                   "Silence the widget: change events are dropped until the next on_event.");
        return *this;
    }

    // `vue_<ev>(self, <param>=None)` calling `self.<handler>(value)`; an event that arrives while the
    // handler attribute is still None is dropped, like a click before on_click. With `required`, the
    // event's value has no default.
    Widget& relay_to(const std::string& ev, const char* param, const char* handler, bool required = false) {
        std::string h = handler, p = param;
        cb_.action("vue_" + ev, {required ? arg(param) : arg(param, py::none())}, [h, p](const Args& a) {
            py::object f = a.self().attr(py::str(h));
            if (!f.is_none()) f(a[p]);
        }, "Receives the template event and hands its value to the owner's handler, if one is set.");
        return *this;
    }

    // `hide()` / `show()` through the " d-none" marker of `class_`.
    Widget& visibility() {
        cb_.action("hide", {}, [](const Args& a) {
            py::object self = a.self();
            py::str cls = self.attr("class_");
            py::str mark(kHidden);
            int has = PySequence_Contains(cls.ptr(), mark.ptr());
            if (has < 0) throw py::error_already_set();
            if (!has) self.attr("class_") = cls + mark;
        }, "Hide the widget: append \" d-none\" to class_ unless it already holds it.");
        cb_.action("show", {}, [](const Args& a) {
            py::object self = a.self();
            py::object cls = self.attr("class_");
            self.attr("class_") = cls.attr("replace")(kHidden, "");
        }, "Show the widget: remove every \" d-none\" from class_.");
        return *this;
    }

    py::object finish() { return cb_.finish(); }

   private:
    py::module_ m_;
    ClassBuilder cb_;
};

}  // namespace lorimet::widget
