// GET routes that send the chart library files and the pop-up icon from the front end's build folder,
// and a POST route that answers whether the server is up.
#include "lorimet/async_route.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

struct Asset {
    const char* path;
    const char* handler;
    const char* folder;
    const char* file;
};

const Asset ASSETS[] = {
    {"/resources/echarts_js", "get_echarts_js", "js", "echarts.min.js"},
    {"/resources/echarts_gl_js", "get_echarts_gl_js", "js", "echarts-gl.min.js"},
    {"/resources/dat_js", "get_dat_js", "js", "dat.gui.min.js"},
    {"/resources/echarts_wc_js", "get_echarts_wc_js", "js", "echarts-wordcloud.min.js"},
    {"/resources/popup_icon", "get_popup_icon_png", "static", "popup_icon.png"},
};

}  // namespace

PYBIND11_MODULE(asset_routes, m) {
    m.doc() = "Routes of the local chart server that send the front-end files.";
    py::object fastapi = py::module_::import("fastapi");
    py::object router = fastapi.attr("APIRouter")();
    m.attr("general") = router;
    py::module_ self_mod = m;

    for (const Asset& asset : ASSETS) {
        Asset a = asset;
        py::object f = async_handler(m, a.handler, {}, signature_of({}), [self_mod, a](const Args&) -> py::object {
            // Found from this module's own file, so the working directory does not matter.
            py::object os_path = py::module_::import("os").attr("path");
            py::object here = self_mod.attr("__file__");
            py::object render = os_path.attr("dirname")(os_path.attr("dirname")(os_path.attr("dirname")(here)));
            py::object path = os_path.attr("join")(render, "frontend", "dist", a.folder, a.file);
            return late("fastapi.responses", "FileResponse")(path);
        }, (std::string("Send ") + a.file + ".").c_str());
        router.attr("get")(a.path)(f);
    }

    py::object body = fastapi.attr("Body")(py::ellipsis());
    py::object f = async_handler(m, "test", {arg("data", body)}, signature_of({{"data", body, py::object()}}), [](const Args&) {
        py::dict out;
        out["test"] = "success";
        return py::object(out);
    }, "Answer that the server is up.");
    router.attr("post")("/function/test")(f);
}
