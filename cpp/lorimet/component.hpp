// Option components of the chart package: small plain classes whose instance attributes are the
// option keys of one front-end component. One table describes a class; this header turns it into a
// Python class with a binding constructor and get_params(), so every component shares one mechanism.
//
//   Component c(m, "Title", "doc");
//   c.opt("id_", py::none(), "id").opt("show", true) ... ;
//   c.rename({{"id_", "id"}});     // changed_name_key, assigned last, a fresh dict per instance
//   c.finish();
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "py.hpp"

namespace lorimet::py {

// get_params() of a component: the non-None attributes in their order of first assignment. With
// `nest`, a value offering get_params is replaced by its branch. The walk goes through the items
// view, so a nested get_params that resizes this instance's __dict__ fails as Python's own loop would.
inline py::dict component_params(py::handle self, bool nest) {
    py::object d = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!d) throw py::error_already_set();
    py::object items = d.attr("items")();
    py::dict out;
    py::iterator it = py::iter(items);
    for (; it != py::iterator::sentinel(); ++it) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(*it);
        py::object key = kv[0], value = kv[1];
        if (value.is_none()) continue;
        if (nest) {
            PyObject* gp = PyObject_GetAttrString(value.ptr(), "get_params");
            if (gp) {
                py::object f = py::reinterpret_steal<py::object>(gp);
                out[key] = f();
                continue;
            }
            // A failing lookup counts as "no get_params"; interrupts still propagate, and so does running
            // out of depth, so that a component nested in itself fails instead of rendering a cut-off tree.
            if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_RecursionError))
                throw py::error_already_set();
            PyErr_Clear();
        }
        out[key] = value;
    }
    return out;
}

class Component {
   public:
    struct Opt {
        std::string kw;    // constructor keyword
        py::object def;    // default, shared by every instance that takes it
        std::string attr;  // stored and emitted under this name
    };

    // Without a class docstring, get_params gets none either: some classes carry no docstrings at all.
    Component(py::module_ m, std::string name, const char* doc = nullptr)
        : cb_(m, std::move(name), py::tuple(), doc), documented_(doc != nullptr) {}

    // One constructor argument, in constructor order. `attr` empty: the keyword without a trailing underscore.
    template <class V>
    Component& opt(const std::string& kw, V&& def, std::string attr = "") {
        if (attr.empty()) attr = (!kw.empty() && kw.back() == '_') ? kw.substr(0, kw.size() - 1) : kw;
        opts_.push_back(Opt{kw, to_object(std::forward<V>(def)), attr});
        return *this;
    }
    // Several arguments sharing one default.
    template <class V>
    Component& opts(std::initializer_list<const char*> kws, V&& def) {
        py::object d = to_object(std::forward<V>(def));
        for (const char* k : kws) opt(k, d);
        return *this;
    }
    // Assignment order by attribute name, when it differs from the constructor order.
    Component& order(std::vector<std::string> attrs) {
        order_ = std::move(attrs);
        return *this;
    }
    Component& rename(std::vector<std::pair<std::string, std::string>> pairs) {
        renames_ = std::move(pairs);
        has_renames_ = true;
        return *this;
    }
    // Without nesting, values are emitted as stored (the axis style classes).
    Component& nest(bool on) {
        nest_ = on;
        return *this;
    }
    // Run after the argument attributes and before changed_name_key.
    Component& after(std::function<void(py::object, const Args&)> f) {
        after_ = std::move(f);
        return *this;
    }
    ClassBuilder& builder() { return cb_; }
    const std::vector<Opt>& options() const { return opts_; }

    py::object finish() {
        std::vector<Param> params;
        for (auto& o : opts_) params.push_back(arg(o.kw.c_str(), o.def));
        // Assignment plan: (attribute, index of its argument), in assignment order.
        std::vector<std::pair<std::string, size_t>> plan;
        if (order_.empty()) {
            for (size_t i = 0; i < opts_.size(); ++i) plan.emplace_back(opts_[i].attr, i + 1);
        } else {
            for (auto& a : order_) {
                size_t idx = 0;
                for (size_t i = 0; i < opts_.size(); ++i)
                    if (opts_[i].attr == a) idx = i + 1;
                if (idx == 0) throw std::logic_error(cb_.name() + ": no argument stored as " + a);
                plan.emplace_back(a, idx);
            }
        }
        auto renames = renames_;
        bool has_renames = has_renames_;
        auto after = after_;
        cb_.action("__init__", std::move(params), [plan, renames, has_renames, after](const Args& a) {
            py::object self = a.self();
            for (auto& [attr, idx] : plan)
                if (PyObject_SetAttrString(self.ptr(), attr.c_str(), a[idx].ptr()) < 0) throw py::error_already_set();
            if (after) after(self, a);
            if (has_renames) {
                py::dict ck;
                for (auto& [k, v] : renames) ck[py::str(k)] = py::str(v);
                self.attr("changed_name_key") = ck;
            }
        });
        bool nest = nest_;
        cb_.method("get_params", {}, [nest](const Args& a) { return py::object(component_params(a.self(), nest)); },
                   documented_ ? "Return the option branch: the attributes that are not None, in the order they were first set."
                               : nullptr);
        return cb_.finish();
    }

   private:
    ClassBuilder cb_;
    std::vector<Opt> opts_;
    std::vector<std::string> order_;
    std::vector<std::pair<std::string, std::string>> renames_;
    bool has_renames_ = false;
    bool nest_ = true;
    bool documented_;
    std::function<void(py::object, const Args&)> after_;
};

// A list built once, used as a shared default.
inline py::list str_list(std::initializer_list<const char*> items) {
    py::list l;
    for (const char* s : items) l.append(py::str(s));
    return l;
}

}  // namespace lorimet::py
