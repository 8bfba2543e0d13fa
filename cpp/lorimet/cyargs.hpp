// Callables whose argument errors are worded like those of compiled extension functions:
//   "__init__() takes at most 13 positional arguments (14 given)"
//   "__init__() got an unexpected keyword argument 'x'"
//   "__init__() got multiple values for keyword argument 'x'"
// The count includes the instance for methods, and the name is the bare function name.
// Binding itself (defaults, type tests) is the shared binder's; only the wording of the binding
// errors differs, so these checks run first and the binder never reaches its own messages.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "binder.hpp"
#include "classbuilder.hpp"
#include "function.hpp"

namespace lorimet::py {

[[noreturn]] inline void raise_cy_argtuple(const std::string& fname, size_t nmin, size_t nmax, size_t given) {
    const char* more_or_less = given < nmin ? "at least" : "at most";
    size_t expected = given < nmin ? nmin : nmax;
    if (nmin == nmax) more_or_less = "exactly";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", fname.c_str(), more_or_less,
                 static_cast<Py_ssize_t>(expected), expected == 1 ? "" : "s", static_cast<Py_ssize_t>(given));
    throw py::error_already_set();
}

// Raise the first binding error of (args, kwargs) against `sig`, in the order compiled functions
// report them: too many positionals, then keywords in the order given, then missing arguments.
inline void cy_check_binding(const Sig& sig, const std::string& fname, py::handle args, py::handle kwargs) {
    const size_t nargs = static_cast<size_t>(PyTuple_GET_SIZE(args.ptr()));
    size_t nmax = 0, nmin = 0;
    for (auto& p : sig.params)
        if (p.kind == Kind::PosOrKw) {
            ++nmax;
            if (!p.has_default()) ++nmin;
        }
    if (nargs > nmax && !sig.var_args()) raise_cy_argtuple(fname, nmin, nmax, nargs);

    std::vector<bool> given(sig.params.size(), false);
    {
        size_t pi = 0;
        for (size_t i = 0; i < sig.params.size() && pi < nargs; ++i)
            if (sig.params[i].kind == Kind::PosOrKw) {
                given[i] = true;
                ++pi;
            }
    }
    if (kwargs && !kwargs.is_none()) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", fname.c_str());
                throw py::error_already_set();
            }
            std::string k = py::reinterpret_borrow<py::str>(key).cast<std::string>();
            bool found = false;
            for (size_t i = 0; i < sig.params.size(); ++i) {
                const Param& p = sig.params[i];
                if (p.kind == Kind::VarArgs || p.kind == Kind::VarKw || p.name != k) continue;
                if (sig.is_method && i == 0) continue;
                if (given[i]) {
                    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", fname.c_str(), key);
                    throw py::error_already_set();
                }
                given[i] = true;
                found = true;
                break;
            }
            if (!found && !sig.var_kw()) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname.c_str(), key);
                throw py::error_already_set();
            }
        }
    }
    for (size_t i = 0; i < sig.params.size(); ++i) {
        const Param& p = sig.params[i];
        if (p.kind == Kind::PosOrKw && !p.has_default() && !given[i]) raise_cy_argtuple(fname, nmin, nmax, nargs);
    }
}

// A function object (see function.hpp) that binds with `sig` and words binding errors as above.
// The module must have registered the function type (register_function_type; ClassBuilder does).
// `fname` is the name the messages use (by default the last part of the qualified name).
inline py::object make_cy_function(const std::string& module_name, Sig sig, Body body, const char* doc = nullptr,
                                   std::string fname = {}) {
    if (fname.empty()) {
        const std::string& q = sig.qualname;
        fname = q.substr(q.rfind('.') == std::string::npos ? 0 : q.rfind('.') + 1);
    }
    auto real = std::make_shared<Sig>(std::move(sig));
    Sig outer(real->qualname, {varargs("args"), varkw("kwargs")});
    py::object f = make_function(
        module_name, std::move(outer),
        [real, fname, body](const Args& a) -> py::object {
            py::object args = a["args"], kwargs = a["kwargs"];
            cy_check_binding(*real, fname, args, kwargs);
            return body(real->bind(args, kwargs));
        },
        doc);
    f.attr("__signature__") = real->inspect_signature();
    return f;
}

// Instance method on a class being built; `params` excludes self (added here).
inline ClassBuilder& cy_method(ClassBuilder& cb, const std::string& name, std::vector<Param> params, Body body,
                               const char* doc = nullptr) {
    params.insert(params.begin(), arg("self"));
    cb.attr(name, make_cy_function(cb.module_name(), Sig(cb.name() + "." + name, std::move(params), true), std::move(body), doc));
    return cb;
}

}  // namespace lorimet::py
