// POST routes through which a chart page calls back into the host: one runs the host function
// registered for the chart's event and answers HTML for the linked chart, the other stores the
// page's input with the event's resource.
//
// Any web page the user visits can post to the loopback address, so both routes answer only
// requests that name a loopback host (against DNS rebinding) and carry this process's token (which
// the host writes into the chart pages it makes). Both are checked from the headers, and the body's
// size is capped, before the body is read; the body must then be a JSON object naming an event.
#include "lorimet/async_route.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* UTILS = "lorimet.skorvi.render.local_server.utils";

// A brush selection sends the indices of the selected points (under 8 bytes each): 64 MiB is a
// selection of some 8 million points, more than a chart page can draw.
constexpr long long MAX_CALLBACK_BODY = 64LL << 20;
const RouteGuard CALLBACK_GUARD{.token = true, .max_body = MAX_CALLBACK_BODY};

// The page's event: its input and the id of the resource it belongs to, from a checked request.
struct Event {
    py::object input, id;
};
Event event_of(const Args& a) {
    // The route's guard has checked the headers already; checked again here for a handler mounted
    // on a route of another class.
    check_head(a["request"].attr("scope")["headers"], CALLBACK_GUARD);
    py::object data = a["data"];
    if (!PyDict_Check(data.ptr())) raise_http(400, "The request body must be a JSON object.");
    for (const char* key : {"event_id", "js_func_input"})
        if (!contains(data, py::str(key))) raise_http(400, std::string("The request body has no \"") + key + "\" member.");
    py::object id = data["event_id"];
    // Resources are registered under text ids only; no other value can name one.
    if (!PyUnicode_Check(id.ptr())) raise_http(400, "\"event_id\" must be a text.");
    return {data["js_func_input"], id};
}

}  // namespace

PYBIND11_MODULE(callback_routes, m) {
    m.doc() = "Routes of the local chart server that carry chart events back to the host.";
    Router r(m, "callback_routes");
    for (const char* name : {"get_resource", "update_resource", "add_share_data"}) m.attr(name) = late(UTILS, name);
    py::module_ self_mod = m;
    py::object sig = signature_of({{"request", py::object(), late("starlette.requests", "Request")}, {"data", r.body, py::object()}});
    std::vector<Param> params = {arg("request"), arg("data", r.body)};
    py::object route_class = guarded_route_class(m, "CallbackRoute", CALLBACK_GUARD,
                                                 "A callback route: loopback Host, token and body size are checked before the body is read.");
    m.attr("MAX_BODY_BYTES") = MAX_CALLBACK_BODY;

    r.route("post", "/function/js_call_python_function", "js_call_python_function", params, sig, [self_mod](const Args& a) -> py::object {
        Event e = event_of(a);
        py::object resource = self_mod.attr("get_resource")(e.id);
        if (resource.is_none()) raise_http(404, "No chart event is registered under this event_id.");
        self_mod.attr("update_resource")(e.id, e.input);
        py::object link_id = resource["link_id"];
        py::object html = resource["func"](e.input, resource);
        py::dict out;
        out["link_id"] = link_id;
        out["html"] = html;
        return py::object(out);
    }, "Run the host function registered for the chart's event; answer the linked chart's id and HTML.", route_class);

    r.route("post", "/function/js_result_save", "js_result_save", params, sig, [self_mod](const Args& a) -> py::object {
        Event e = event_of(a);
        catch_ordinary([&] { self_mod.attr("update_resource")(e.id, e.input); },
                       [&](py::error_already_set&) { self_mod.attr("add_share_data")(e.id, e.input); });
        return reply("info", py::str("success"));
    }, "Store the page's input with the event's resource.", route_class);
}
