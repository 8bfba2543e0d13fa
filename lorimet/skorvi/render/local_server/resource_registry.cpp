// The one process-wide table of resource handles, keyed by id. It is bounded: past `max_resources`
// entries the oldest handle goes, so a long session does not keep every chart's resources alive.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* REGISTRY_DOC =
    "The table of resources that the local server reaches by id; shared by every instance.\n\n"
    "Attributes\n"
    "----------\n"
    "resources : dict\n"
    "    Handles by id, oldest first.\n"
    "max_resources : int\n"
    "    How many handles are kept; adding one more drops the oldest.\n";

}  // namespace

PYBIND11_MODULE(resource_registry, m) {
    m.doc() = "The registry of resources served by the local chart server.";
    py::object Handle = late("lorimet.skorvi.render.local_server.resource_handle", "ResourceHandle");
    m.attr("ResourceHandle") = Handle;

    ClassBuilder cb(m, "ResourceRegistry", py::tuple(), REGISTRY_DOC);
    cb.attr("resources", py::dict());
    cb.attr("max_resources", py::int_(1024));
    // Filled in after the class exists: the operations reach the table through the class itself.
    auto cls = std::make_shared<py::object>();

    auto table = [cls]() -> py::dict {
        py::object r = cls->attr("resources");
        if (!PyDict_Check(r.ptr())) raise(PyExc_TypeError, "ResourceRegistry.resources must be a dict");
        return py::reinterpret_borrow<py::dict>(r);
    };

    cb.method("add_resource", {arg("resource")}, [cls, table](const Args& a) {
        py::object handle = a["resource"];
        py::object key = handle.attr("id");
        py::dict d = table();
        long long cap = cls->attr("max_resources").cast<long long>();
        // Replacing an id moves it to the newest place; evicted handles are released after the table
        // is consistent again.
        py::list dropped;
        if (PyDict_Contains(d.ptr(), key.ptr()) == 1) dropped.append(d.attr("pop")(key));
        d[key] = handle;
        while (cap >= 0 && static_cast<long long>(py::len(d)) > cap) {
            py::object old_key = py::reinterpret_borrow<py::object>(d.begin()->first);
            dropped.append(d.attr("pop")(old_key));
        }
        return py::object(py::none());
    }, "Store a handle under its id, replacing any handle of that id.\n\nParameters\n----------\nresource : ResourceHandle\n");

    cb.method("get_resource", {arg("id")}, [table](const Args& a) -> py::object {
        py::dict d = table();
        PyObject* v = PyDict_GetItemWithError(d.ptr(), a["id"].ptr());
        if (!v) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return py::none();
        }
        return py::reinterpret_borrow<py::object>(v);
    }, "The handle stored under `id`, or None.");

    cb.method("remove_resource", {arg("id")}, [table](const Args& a) -> py::object {
        return table().attr("pop")(a["id"], py::none());
    }, "Remove and return the handle stored under `id`; None when there is none.");

    *cls = cb.finish();
}
