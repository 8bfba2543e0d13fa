// Route handlers of the local chart server as native callables that FastAPI runs as async handlers:
// the handler's body runs when it is called and the call returns an awaitable already holding the
// answer, so the handler never gives way to another one on the event loop.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "function.hpp"

namespace lorimet::py {

struct ReadyValue {
    py::object value;
};

inline void register_ready_type(py::module_ m) {
    static bool done = false;
    if (done) return;
    done = true;
    py::class_<ReadyValue>(m, "_Ready", py::module_local())
        .def("__await__", [](py::object self) { return self; })
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](ReadyValue& r) -> py::object {
            // StopIteration(value) ends the await with the value, whatever its type.
            PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, r.value.ptr());
            if (!stop) throw py::error_already_set();
            PyErr_SetObject(PyExc_StopIteration, stop);
            Py_DECREF(stop);
            throw py::error_already_set();
        });
}

// A handler: `params` are bound as a Python function's would be; `signature` is what FastAPI reads
// (parameter defaults such as Body(...) and annotations such as Request).
inline py::object async_handler(py::module_& m, const std::string& name, std::vector<Param> params, py::object signature, Body body,
                                const char* doc = nullptr) {
    register_function_type(m);
    register_ready_type(m);
    std::string modname = py::str(m.attr("__name__"));
    Body wrapped = [body](const Args& a) -> py::object { return py::cast(ReadyValue{body(a)}); };
    py::object f = make_function(modname, Sig(name, std::move(params)), std::move(wrapped), doc);
    f.attr("__signature__") = signature;
    py::module_::import("inspect").attr("markcoroutinefunction")(f);
    m.attr(name.c_str()) = f;
    return f;
}

// inspect.Signature from (name, default or null, annotation or null) triples, all positional-or-keyword.
inline py::object signature_of(const std::vector<std::tuple<std::string, py::object, py::object>>& ps) {
    py::module_ inspect = py::module_::import("inspect");
    py::object Parameter = inspect.attr("Parameter");
    py::list out;
    for (auto& [name, def, ann] : ps) {
        py::dict kw;
        if (def) kw["default"] = def;
        if (ann) kw["annotation"] = ann;
        out.append(Parameter(name, Parameter.attr("POSITIONAL_OR_KEYWORD"), **kw));
    }
    return inspect.attr("Signature")(out);
}

// A module's APIRouter, kept as the module attribute `name`; handlers are made and routed in one call.
// `body` is the default of a parameter that takes the whole JSON body.
struct Router {
    py::module_ m;
    py::object router, body;
    Router(py::module_ module, const char* name) : m(std::move(module)) {
        py::object fastapi = py::module_::import("fastapi");
        router = fastapi.attr("APIRouter")();
        body = fastapi.attr("Body")(py::ellipsis());
        m.attr(name) = router;
    }
    // method: "get" or "post".
    void route(const char* method, const std::string& path, const std::string& name, std::vector<Param> params, py::object signature,
               Body handler, const char* doc) {
        py::object f = async_handler(m, name, std::move(params), std::move(signature), std::move(handler), doc);
        router.attr(method)(path)(f);
    }
};

// The JSON object {key: value} a handler answers.
inline py::object reply(const char* key, py::object value) {
    py::dict out;
    out[key] = std::move(value);
    return std::move(out);
}

// Raise an HTTP error answer from inside a handler.
[[noreturn]] inline void raise_http(int status, const std::string& detail) {
    py::object exc = py::module_::import("fastapi").attr("HTTPException")(py::arg("status_code") = status, py::arg("detail") = detail);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

}  // namespace lorimet::py
