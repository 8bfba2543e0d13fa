// Route handlers of the local chart server as native callables that FastAPI runs as async handlers:
// the handler's body runs when it is called and the call returns an awaitable already holding the
// answer, so the handler never gives way to another one on the event loop.
#pragma once
#include <pybind11/pybind11.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classbuilder.hpp"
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
    // The same, made with `route_class` (from guarded_route_class) so its checks run before the body is read.
    void route(const char* method, const std::string& path, const std::string& name, std::vector<Param> params, py::object signature,
               Body handler, const char* doc, py::object route_class) {
        py::object f = async_handler(m, name, std::move(params), std::move(signature), std::move(handler), doc);
        std::string verb = method;
        for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        py::list methods;
        methods.append(verb);
        router.attr("add_api_route")(path, f, py::arg("methods") = methods, py::arg("route_class_override") = route_class);
    }
};

// The JSON object {key: value} a handler answers.
inline py::object reply(const char* key, py::object value) {
    py::dict out;
    out[key] = std::move(value);
    return out;
}

// Raise an HTTP error answer from inside a handler.
[[noreturn]] inline void raise_http(int status, const std::string& detail) {
    py::object exc = py::module_::import("fastapi").attr("HTTPException")(py::arg("status_code") = status, py::arg("detail") = detail);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// ---- what a route checks before the framework reads the request body ---------------------------
//
// Any web page the user visits can post to the loopback address. FastAPI reads and parses a body
// parameter before any handler code or dependency runs, so the Host and token checks and the body
// cap sit in the route's ASGI app, in front of that: a refused request costs nothing but its headers.

// Raise an HTTP error answer that also closes the connection: what the client still sends of its
// body is never read.
[[noreturn]] inline void refuse_request(int status, const std::string& detail) {
    py::dict headers;
    headers["connection"] = "close";
    py::object exc = py::module_::import("fastapi").attr("HTTPException")(py::arg("status_code") = status, py::arg("detail") = detail,
                                                                          py::arg("headers") = headers);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// A Host header read as a URL authority: a loopback name ("127.0.0.1", "localhost", "[::1]", any
// case) and at most ":" with a numeric port. User information ("127.0.0.1:1@evil.example"), other
// names ("127.0.0.1.nip.io") and anything after the port are refused.
inline bool loopback_authority(std::string_view h) {
    std::string s(h);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view v(s), host, rest;
    if (!v.empty() && v[0] == '[') {
        size_t end = v.find(']');
        if (end == std::string_view::npos) return false;
        host = v.substr(0, end + 1);
        rest = v.substr(end + 1);
        if (host != "[::1]") return false;
    } else {
        size_t colon = v.find(':');
        host = v.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : v.substr(colon);
        if (host != "127.0.0.1" && host != "localhost") return false;
    }
    if (rest.empty()) return true;
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    long port = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
    }
    return port <= 65535;
}

// What a guarded route asks of a request before its body is read.
struct RouteGuard {
    bool token;              // the X-Lorimet-Token header must carry this process's chart server token
    long long max_body;      // bytes; a larger body is refused with 413
};

inline const char* const SERVER_UTILS = "lorimet.skorvi.render.local_server.utils";

// Check the raw ASGI header pairs (lower-case byte names): one loopback Host, the token when the guard
// asks for it, and a Content-Length, when given, that is a number within the cap.
inline void check_head(py::handle raw_headers, const RouteGuard& g) {
    int hosts = 0, tokens = 0, lengths = 0;
    std::string host, token, length;
    for (py::handle pair : raw_headers) {
        py::object name = py::reinterpret_borrow<py::object>(pair)[py::int_(0)];
        py::object value = py::reinterpret_borrow<py::object>(pair)[py::int_(1)];
        if (!PyBytes_Check(name.ptr()) || !PyBytes_Check(value.ptr())) refuse_request(400, "Malformed request headers.");
        std::string n = name.cast<std::string>();
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == "host") {
            ++hosts;
            host = value.cast<std::string>();
        } else if (n == "x-lorimet-token") {
            ++tokens;
            token = value.cast<std::string>();
        } else if (n == "content-length") {
            ++lengths;
            length = value.cast<std::string>();
        }
    }
    if (hosts != 1 || !loopback_authority(host)) refuse_request(403, "Requests must be addressed to the loopback host.");
    if (g.token) {
        std::string expected = py::str(late(SERVER_UTILS, "get_token")()).cast<std::string>();
        if (tokens != 1 || !late("hmac", "compare_digest")(py::bytes(token), py::bytes(expected)).cast<bool>())
            refuse_request(403, "Missing or wrong chart server token.");
    }
    if (lengths > 1) refuse_request(400, "More than one Content-Length header.");
    if (lengths == 1) {
        if (length.empty() || length.size() > 18) refuse_request(length.empty() ? 400 : 413, "Bad or too large Content-Length.");
        long long n = 0;
        for (char c : length) {
            if (c < '0' || c > '9') refuse_request(400, "Content-Length must be a number of bytes.");
            n = n * 10 + (c - '0');
        }
        if (n > g.max_body) refuse_request(413, "The request body is larger than " + std::to_string(g.max_body) + " bytes.");
    }
}

// An awaitable that awaits another one and hands its result through `then`: a native `await` with
// a step after it. The outer coroutine drives it (send, throw, close), and it passes each step on.
struct Then {
    py::object it;  // the inner awaitable's iterator
    std::function<py::object(py::object)> then;

    [[noreturn]] void finish(py::object result) {
        py::object out = then(std::move(result));
        // StopIteration(value) ends the await with the value, whatever its type.
        PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, out.ptr());
        if (!stop) throw py::error_already_set();
        PyErr_SetObject(PyExc_StopIteration, stop);
        Py_DECREF(stop);
        throw py::error_already_set();
    }
    py::object step(py::handle value) {
        PyObject* out = nullptr;
        PySendResult r = PyIter_Send(it.ptr(), value.ptr(), &out);
        if (r == PYGEN_ERROR) throw py::error_already_set();
        py::object o = py::reinterpret_steal<py::object>(out);
        if (r == PYGEN_NEXT) return o;
        finish(std::move(o));
    }
    py::object thrown(py::args a) {
        if (!py::hasattr(it, "throw")) {
            py::object exc = a.size() > 1 && !a[1].is_none() ? py::object(a[1]) : py::object(a[0]);
            if (PyType_Check(exc.ptr())) exc = exc();
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
            throw py::error_already_set();
        }
        try {
            return it.attr("throw")(*a);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_StopIteration)) throw;
            finish(e.value().attr("value"));
        }
    }
};

inline void register_then_type(py::module_ m) {
    static bool done = false;
    if (done) return;
    done = true;
    py::class_<Then>(m, "_Then", py::module_local())
        .def("__await__", [](py::object self) { return self; })
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](Then& t) { return t.step(py::none()); })
        .def("send", [](Then& t, py::object v) { return t.step(v); })
        .def("throw", [](Then& t, py::args a) { return t.thrown(std::move(a)); })
        .def("close", [](Then& t) {
            if (py::hasattr(t.it, "close")) t.it.attr("close")();
        });
}

// `receive` of an ASGI request whose body chunks are counted: past `max_body` bytes the request is
// refused with 413 and nothing more is read (a chunked body has no Content-Length to check ahead).
inline py::object capped_receive(const std::string& modname, py::object receive, long long max_body) {
    auto seen = std::make_shared<long long>(0);
    auto count = [seen, max_body](py::object message) -> py::object {
        if (PyDict_Check(message.ptr())) {
            PyObject* body = PyDict_GetItemString(message.ptr(), "body");
            if (body && PyBytes_Check(body)) {
                *seen += PyBytes_GET_SIZE(body);
                if (*seen > max_body) refuse_request(413, "The request body is larger than " + std::to_string(max_body) + " bytes.");
            }
        }
        return message;
    };
    return make_function(modname, Sig("receive", {}), [receive, count](const Args&) -> py::object {
        py::object awaitable = receive();
        return py::cast(Then{awaitable.attr("__await__")(), count});
    });
}

// An APIRoute subclass, made once per module, whose ASGI app applies `g` before the route's own app
// (which reads the body, binds the parameters and runs the handler). FastAPI copies a route with its
// class when a router is included in an application, so the guard goes with it.
inline py::object guarded_route_class(py::module_ m, const std::string& name, RouteGuard g, const char* doc) {
    register_then_type(m);
    std::string modname = py::str(m.attr("__name__"));
    py::object base = py::module_::import("fastapi.routing").attr("APIRoute");
    ClassBuilder cb(m, name, py::make_tuple(base), doc);
    cb.action("__init__", {varargs(), varkw()}, [base, g, modname, name](const Args& a) {
        py::object self = a.self();
        base.attr("__init__")(self, *a["args"], **a["kwargs"]);
        py::object inner = self.attr("app");
        self.attr("app") = make_function(modname, Sig(name + ".guard", {arg("scope"), arg("receive"), arg("send")}),
                                         [inner, g, modname](const Args& b) -> py::object {
            py::object scope = b["scope"];
            if (py::str(scope["type"]).cast<std::string>() != "http") return inner(scope, b["receive"], b["send"]);
            check_head(scope["headers"], g);
            return inner(scope, capped_receive(modname, b["receive"], g.max_body), b["send"]);
        });
    });
    return cb.finish();
}

}  // namespace lorimet::py
