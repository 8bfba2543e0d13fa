// A callable object that binds like a Python function: it is a descriptor (methods bind to their
// instance), carries writable __doc__/__name__/__qualname__/__module__ and an inspect.Signature, so
// help(), add_docs, scikit-learn's get_params and FastAPI can all read it.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>

#include "binder.hpp"
#include "thread_env.hpp"

namespace lorimet::py {

using Body = std::function<py::object(const Args&)>;

// A body that returns nothing, as a Body that returns None.
inline Body returning_none(std::function<void(const Args&)> body) {
    return [body = std::move(body)](const Args& a) -> py::object {
        body(a);
        return py::none();
    };
}

struct Function {
    Sig sig;
    Body body;
};

// Registered once per extension module (module_local keeps each module's copy apart).
inline void register_function_type(py::module_ m) {
    static bool done = false;
    if (done) return;
    done = true;
    py::class_<Function, std::shared_ptr<Function>>(m, "_NativeFunction", py::module_local(), py::dynamic_attr())
        .def("__call__",
             [](py::object self, py::args args, py::kwargs kwargs) -> py::object {
                 Function& f = self.cast<Function&>();
                 Args bound = f.sig.bind(args, kwargs);
                 // A call that fails after sizing its threads leaves no flag behind for another call to report.
                 struct ThreadFlagClear {
                     ~ThreadFlagClear() { kernels::thread_env_ignored.store(false); }
                 };
                 try {
                     ThreadFlagClear clear_flag;
                     py::object out = f.body(bound);
                     // Threads sized under a LORIMET_NUM_THREADS the kernels ignored: said here, with the GIL.
                     if (kernels::thread_env_ignored.exchange(false)) warn_bad_thread_env();
                     return out;
                 } catch (py::cast_error& e) {
                     // A value of a type the native code cannot take: a TypeError naming the function,
                     // not the binding library's RuntimeError.
                     std::string what = e.what();
                     auto at = what.find(" (#define");
                     if (at != std::string::npos) what.resize(at);
                     PyErr_SetString(PyExc_TypeError, (f.sig.qualname + "(): a value has a type that cannot be used here: " + what).c_str());
                     throw py::error_already_set();
                 }
             })
        .def("__get__",
             [](py::object self, py::object instance, py::object /*owner*/) -> py::object {
                 if (instance.is_none()) return self;
                 return py::module_::import("types").attr("MethodType")(self, instance);
             },
             py::arg("instance"), py::arg("owner") = py::none())
        .def("__repr__", [](py::object self) {
            return "<function " + py::str(self.attr("__qualname__")).cast<std::string>() + ">";
        });
}

// Build a function object. `qualname` names it in messages and in its __qualname__.
inline py::object make_function(const std::string& module_name, Sig sig, Body body, const char* doc = nullptr) {
    auto f = std::make_shared<Function>(Function{std::move(sig), std::move(body)});
    py::object obj = py::cast(f);
    std::string q = f->sig.qualname;
    std::string name = q.substr(q.rfind('.') == std::string::npos ? 0 : q.rfind('.') + 1);
    obj.attr("__name__") = name;
    obj.attr("__qualname__") = q;
    obj.attr("__module__") = module_name;
    obj.attr("__doc__") = doc ? py::object(py::str(doc)) : py::object(py::none());
    obj.attr("__signature__") = f->sig.inspect_signature();
    return obj;
}

// Module-level function: builds it and sets it as attribute `name` of the module.
inline py::object def(py::module_& m, const std::string& name, std::vector<Param> params, Body body, const char* doc = nullptr) {
    register_function_type(m);
    std::string modname = py::str(m.attr("__name__"));
    py::object f = make_function(modname, Sig(name, std::move(params)), std::move(body), doc);
    m.attr(name.c_str()) = f;
    return f;
}

}  // namespace lorimet::py
