// GET routes that send the chart library files and the pop-up icon from the front end's build folder,
// and a POST route that answers whether the server is up.
#include "lorimet/async_route.hpp"
#include "lorimet/front_end.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using lorimet::front_end::Asset;

namespace {

// The route of one front-end file. Its path is fixed here, never taken from the request, and found from
// this module's own file, so the working directory does not matter.
void route_asset(Router& r, const Asset& asset) {
    py::module_ self_mod = r.m;
    r.route("get", asset.route, asset.handler, {}, signature_of({}), [self_mod, asset](const Args&) -> py::object {
        py::object os_path = py::module_::import("os").attr("path");
        py::object render = os_path.attr("dirname")(os_path.attr("dirname")(os_path.attr("dirname")(self_mod.attr("__file__"))));
        return late("fastapi.responses", "FileResponse")(os_path.attr("join")(render, "frontend", "dist", asset.folder, asset.file));
    }, (std::string("Send ") + asset.file + ".").c_str());
}

}  // namespace

PYBIND11_MODULE(asset_routes, m) {
    m.doc() = "Routes of the local chart server that send the front-end files.";
    Router r(m, "general");
    for (const Asset& asset : lorimet::front_end::LIBRARIES) route_asset(r, asset);
    route_asset(r, lorimet::front_end::POPUP_ICON);
    // Any page can reach this route without a token: it takes a loopback Host only and a small body,
    // which it never uses.
    py::object probe_route = guarded_route_class(m, "ProbeRoute", {.token = false, .max_body = 64 << 10},
                                                 "The test route: loopback Host and body size are checked before the body is read.");
    r.route("post", "/function/test", "test", {arg("data", r.body)}, signature_of({{"data", r.body, py::object()}}),
            [](const Args&) { return reply("test", py::str("success")); }, "Answer that the server is up.", probe_route);
}
