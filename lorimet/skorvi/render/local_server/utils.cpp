// The local chart server: the resources it reaches by id, and the application that serves the asset
// and callback routes on the loopback address, in a background thread started on first need.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* REGISTRY = "lorimet.skorvi.render.local_server.resource_registry";
const char* HANDLE = "lorimet.skorvi.render.local_server.resource_handle";
constexpr int DEFAULT_PORT = 5001;

py::object registry() { return late(REGISTRY, "ResourceRegistry")(); }

std::string port_taken_message(long port) {
    return "Port " + std::to_string(port) +
           " on 127.0.0.1 is taken by another program, so lorimet's chart server cannot start there; chart pop-ups and "
           "linked charts need it. Start it on a free port before showing charts: "
           "lorimet.skorvi.render.local_server.utils.start_server(port=<free port>).";
}

std::string default_taken_message(long port) {
    return "Port " + std::to_string(DEFAULT_PORT) + " on 127.0.0.1 is taken (another kernel's chart server, perhaps), so lorimet's "
           "chart server runs on port " + std::to_string(port) + " instead.";
}

// A socket listening on 127.0.0.1:port, or None when the port is taken. It listens at once, so that
// two kernels starting together cannot both bind the same port and find out only in the server thread.
py::object listening_socket(long port) {
    py::object socket = py::module_::import("socket");
    py::object sock = socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
    try {
        sock.attr("setsockopt")(socket.attr("SOL_SOCKET"), socket.attr("SO_REUSEADDR"), 1);
        sock.attr("bind")(py::make_tuple("127.0.0.1", port));
        sock.attr("listen")(128);
    } catch (py::error_already_set& e) {
        sock.attr("close")();
        if (!e.matches(PyExc_OSError)) throw;
        return py::none();
    }
    return sock;
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "The local chart server: resources by id, and the server that routes chart events to the host.";
    // One secret per process: written into the pages this process makes, required by the callback routes.
    py::object token = late("secrets", "token_urlsafe")(32);
    py::dict state;  // "app", "server", "thread", "port"
    m.attr("_state") = state;
    m.attr("DEFAULT_PORT") = DEFAULT_PORT;

    def(m, "get_token", {}, [token](const Args&) { return token; }, "The chart server's token of this process.");

    def(m, "get_resource", {arg("event_id")}, [](const Args& a) -> py::object {
        py::object handle = registry().attr("get_resource")(a["event_id"]);
        if (handle.is_none()) return py::none();
        return handle.attr("unwrap")();
    }, "The resource registered under `event_id`, or None.");

    def(m, "update_resource", {arg("event_id"), arg("js_input")}, [](const Args& a) -> py::object {
        py::object handle = registry().attr("get_resource")(a["event_id"]);
        if (handle.is_none()) {
            PyErr_SetObject(PyExc_KeyError, a["event_id"].ptr());
            throw py::error_already_set();
        }
        // The page's input is kept as the resource's "selected" member, where the panels read it.
        handle.attr("unwrap")()[py::str("selected")] = a["js_input"];
        return py::none();
    }, "Store the page's input as the \"selected\" member of the resource registered under `event_id`.");

    py::module_ self_mod = m;
    def(m, "add_share_data", {arg("event_id"), arg("js_input")}, [self_mod](const Args& a) -> py::object {
        py::object id = a["event_id"];
        if (!PyUnicode_Check(id.ptr())) raise_arg_type("event_id", "str", id);
        py::dict resource;
        resource["selected"] = a["js_input"];
        py::object handle = late(HANDLE, "ResourceHandle")(resource, py::str(id));
        py::object st = self_mod.attr("_state");
        if (st.contains("port")) handle.attr("server_port") = st["port"];
        registry().attr("add_resource")(handle);
        return py::none();
    }, "Register the page's input as a new resource {\"selected\": js_input} under `event_id`.");

    def(m, "remove_resource", {arg("event_id")}, [](const Args& a) -> py::object {
        return registry().attr("remove_resource")(a["event_id"]);
    }, "Remove the resource registered under `event_id`; returns its handle, or None.");

    def(m, "get_app", {}, [state](const Args&) -> py::object {
        if (state.contains("app")) return state["app"];
        py::object fastapi = py::module_::import("fastapi");
        py::object app = fastapi.attr("FastAPI")(py::arg("docs_url") = py::none(), py::arg("redoc_url") = py::none(),
                                                 py::arg("openapi_url") = py::none());
        app.attr("include_router")(late("lorimet.skorvi.render.local_server.local_endpoints.asset_routes", "general"));
        app.attr("include_router")(late("lorimet.skorvi.render.local_server.local_endpoints.callback_routes", "callback_routes"));
        // Chart pages live in the notebook's origin; the callback routes check the token themselves.
        py::list any_origin, methods, headers;
        any_origin.append("*");
        methods.append("GET");
        methods.append("POST");
        headers.append("content-type");
        headers.append("x-lorimet-token");
        app.attr("add_middleware")(late("fastapi.middleware.cors", "CORSMiddleware"), py::arg("allow_origins") = any_origin,
                                   py::arg("allow_methods") = methods, py::arg("allow_headers") = headers);
        state["app"] = app;
        return app;
    }, "The server application: the asset and callback routes at the root path.");

    def(m, "server_port", {}, [state](const Args&) -> py::object {
        if (!state.contains("thread")) return py::none();
        if (!state["thread"].attr("is_alive")().cast<bool>()) return py::none();
        return state["port"];
    }, "The port of the running chart server, or None.");

    def(m, "start_server", {arg("port", py::none(), T::Int)}, [state, self_mod](const Args& a) -> py::object {
        py::object running = self_mod.attr("server_port")();
        long want = DEFAULT_PORT;
        if (!a["port"].is_none()) {
            int overflow = 0;
            want = PyLong_AsLongAndOverflow(a["port"].ptr(), &overflow);
            if (want == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow) want = -1;  // out of range, refused below
        } else if (!running.is_none()) {
            want = running.cast<long>();
        }
        if (want < 0 || want > 65535) raise(PyExc_ValueError, "port must lie between 0 and 65535");
        if (!running.is_none()) {
            if (running.cast<long>() == want) return running;
            raise(PyExc_ValueError, "The chart server already runs on port " + std::to_string(running.cast<long>()) +
                                        "; call stop_server() before starting it on port " + std::to_string(want) + ".");
        }
        // Without a port asked for, a kernel whose default port is taken (by another kernel on the
        // machine, say) takes a free one and says which; a port asked for is that port or an error.
        const bool chosen = !a["port"].is_none();
        py::object sock = listening_socket(want);
        if (sock.is_none() && !chosen && want == DEFAULT_PORT) {
            sock = listening_socket(0);
            if (!sock.is_none())
                late("warnings", "warn")(py::str(default_taken_message(sock.attr("getsockname")()[py::int_(1)].cast<long>())),
                                         builtin("RuntimeWarning"), py::arg("stacklevel") = 2);
        }
        if (sock.is_none()) {
            py::object err = builtin("OSError")(late("errno", "EADDRINUSE"), port_taken_message(want));
            PyErr_SetObject(PyExc_OSError, err.ptr());
            throw py::error_already_set();
        }
        const long port = sock.attr("getsockname")()[py::int_(1)].cast<long>();
        py::object uvicorn = py::module_::import("uvicorn");
        // asyncio loop (no process-wide loop policy change) and no logging set-up in the user's process.
        py::object config = uvicorn.attr("Config")(self_mod.attr("get_app")(), py::arg("host") = "127.0.0.1", py::arg("port") = port,
                                                   py::arg("loop") = "asyncio", py::arg("http") = "h11", py::arg("ws") = "none",
                                                   py::arg("lifespan") = "off", py::arg("log_config") = py::none(),
                                                   py::arg("log_level") = "warning", py::arg("access_log") = false);
        py::object server = uvicorn.attr("Server")(config);
        py::list socks;
        socks.append(sock);
        py::dict kw;
        kw["sockets"] = socks;
        py::object thread = late("threading", "Thread")(py::arg("target") = server.attr("run"), py::arg("kwargs") = kw,
                                                        py::arg("daemon") = true, py::arg("name") = "lorimet-chart-server");
        thread.attr("start")();
        py::object sleep = late("time", "sleep");
        py::object clock = late("time", "monotonic");
        const double until = clock().cast<double>() + 15.0;
        while (!server.attr("started").cast<bool>()) {
            if (!thread.attr("is_alive")().cast<bool>() || clock().cast<double>() > until) {
                server.attr("should_exit") = true;
                raise(PyExc_RuntimeError, "lorimet's chart server did not start on 127.0.0.1:" + std::to_string(port) + ".");
            }
            sleep(0.01);
        }
        state["server"] = server;
        state["thread"] = thread;
        state["port"] = py::int_(port);
        return py::int_(port);
    }, "Start the chart server on 127.0.0.1 in a background thread; returns its port.\n\n"
       "Without `port`, the server takes port 5001, or a free port (with a warning naming it) when 5001 is taken. "
       "A server already running on that port is kept. Raises OSError with an explanation when a port asked for is taken.");

    def(m, "stop_server", {}, [state](const Args&) -> py::object {
        if (!state.contains("server")) return py::none();
        py::object server = state["server"], thread = state["thread"];
        server.attr("should_exit") = true;
        thread.attr("join")(5.0);
        state.attr("pop")("server");
        state.attr("pop")("thread");
        state.attr("pop")("port");
        return py::none();
    }, "Stop the chart server, if it runs.");

    // The server thread is a daemon: it ends with the kernel; this lets it close its socket first.
    late("atexit", "register")(m.attr("stop_server"));
}
