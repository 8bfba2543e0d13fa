// A resource handed to the local server under a text id, and its address there.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* HANDLE_DOC =
    "ResourceHandle to be added to the local server. A simple pointer to local resource.\n\n"
    "Parameters\n"
    "----------\n"
    "resource : Any\n"
    "    The resource, held by reference.\n"
    "id : str, optional\n"
    "    The key under which the registry keeps the handle; a new unique id when not given.\n";

const char* UNWRAP_DOC =
    "Retrieve resource from container\n\n"
    "Returns\n"
    "-------\n"
    "Any\n"
    "    Local resource\n";

}  // namespace

PYBIND11_MODULE(resource_handle, m) {
    m.doc() = "A resource registered with the local chart server.";
    m.attr("HOST") = "http://127.0.0.1";

    // Marks "no id given": every such handle gets an id of its own, so handles made without one never
    // overwrite each other in the registry.
    ClassBuilder marker(m, "_NewId", py::tuple(), "Default of ResourceHandle's id: a new unique id.");
    marker.method("__repr__", {}, [](const Args&) { return py::object(py::str("<new unique id>")); });
    py::object new_id = marker.finish()();
    m.attr("NEW_ID") = new_id;

    ClassBuilder cb(m, "ResourceHandle", py::tuple(), HANDLE_DOC);
    cb.method("__init__", {arg("resource"), arg("id", new_id)}, [new_id](const Args& a) {
        py::object self = a.self();
        py::object id = a["id"];
        if (id.is(new_id)) {
            id = py::str("res_") + py::str(late("uuid", "uuid4")().attr("hex"));
        } else if (!PyUnicode_CheckExact(id.ptr())) {
            raise_arg_type("id", "str", id);
        }
        self.attr("id") = id;
        self.attr("resource") = a["resource"];
        self.attr("server_port") = py::none();
        return py::object(py::none());
    });
    cb.method("unwrap", {}, [](const Args& a) { return a.self().attr("resource"); }, UNWRAP_DOC);
    // Formed from the current port and id, so it is right once the server's port is known.
    cb.property(
        "url_prefix",
        [m](py::object self) -> py::object {
            py::object port = self.attr("server_port");
            if (port.is_none()) return py::none();
            // The id is one path segment: "/", "?", "#" and "%" in it are quoted.
            py::object id = late("urllib.parse", "quote")(self.attr("id"), py::arg("safe") = "");
            return py::str(m.attr("HOST")) + py::str(":") + py::str(port) + py::str("/resources/") + py::str(id);
        },
        "The resource's address on the local server; None until the server's port is set.");
    cb.finish();
}
