// POST routes through which a chart page calls back into the host: one runs the host function
// registered for the chart's event and answers HTML for the linked chart, the other stores the
// page's input with the event's resource.
//
// Any web page the user visits can post to the loopback address, so both routes answer only
// requests that name a loopback host (against DNS rebinding), carry this process's token (which
// the host writes into the chart pages it makes) and send a JSON object.
#include "lorimet/async_route.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* UTILS = "lorimet.skorvi.render.local_server.utils";

std::string host_name(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        size_t end = host.find(']');
        return end == std::string::npos ? host : host.substr(1, end - 1);
    }
    size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

void check_request(py::object request, py::object data) {
    py::object headers = request.attr("headers");
    py::object host = headers.attr("get")("host", "");
    std::string name = host_name(py::str(host).cast<std::string>());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "127.0.0.1" && name != "localhost" && name != "::1") raise_http(403, "Requests must be addressed to the loopback host.");
    py::object token = headers.attr("get")("x-lorimet-token");
    py::object expected = late(UTILS, "get_token")();
    if (token.is_none() || !late("secrets", "compare_digest")(py::str(token), py::str(expected)).cast<bool>())
        raise_http(403, "Missing or wrong chart server token.");
    if (!PyDict_Check(data.ptr())) raise_http(400, "The request body must be a JSON object.");
}

// The page's event: its input and the id of the resource it belongs to, from a checked request.
struct Event {
    py::object input, id;
};
Event event_of(const Args& a) {
    py::object data = a["data"];
    check_request(a["request"], data);
    return {data["js_func_input"], data["event_id"]};
}

}  // namespace

PYBIND11_MODULE(callback_routes, m) {
    m.doc() = "Routes of the local chart server that carry chart events back to the host.";
    Router r(m, "callback_routes");
    for (const char* name : {"get_resource", "update_resource", "add_share_data"}) m.attr(name) = late(UTILS, name);
    py::module_ self_mod = m;
    py::object sig = signature_of({{"request", py::object(), late("starlette.requests", "Request")}, {"data", r.body, py::object()}});
    std::vector<Param> params = {arg("request"), arg("data", r.body)};

    r.route("post", "/function/js_call_python_function", "js_call_python_function", params, sig, [self_mod](const Args& a) -> py::object {
        Event e = event_of(a);
        py::object resource = self_mod.attr("get_resource")(e.id);
        self_mod.attr("update_resource")(e.id, e.input);
        py::object link_id = resource["link_id"];
        py::object html = resource["func"](e.input, resource);
        py::dict out;
        out["link_id"] = link_id;
        out["html"] = html;
        return py::object(out);
    }, "Run the host function registered for the chart's event; answer the linked chart's id and HTML.");

    r.route("post", "/function/js_result_save", "js_result_save", params, sig, [self_mod](const Args& a) -> py::object {
        Event e = event_of(a);
        catch_ordinary([&] { self_mod.attr("update_resource")(e.id, e.input); },
                       [&](py::error_already_set&) { self_mod.attr("add_share_data")(e.id, e.input); });
        return reply("info", py::str("success"));
    }, "Store the page's input with the event's resource.");
}
