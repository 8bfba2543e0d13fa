// The one process-wide table of resource handles, keyed by id. It is bounded: past `max_resources`
// entries the oldest handle goes, so a long session does not keep every chart's resources alive.
#include <climits>
#include <memory>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The class, set once it is built: every instance reaches the one table through it.
using ClassRef = std::shared_ptr<py::object>;

py::dict table(const ClassRef& cls) {
    py::object r = cls->attr("resources");
    if (!PyDict_Check(r.ptr())) raise(PyExc_TypeError, "ResourceRegistry.resources must be a dict");
    return py::reinterpret_borrow<py::dict>(r);
}

long long capacity(const ClassRef& cls) {
    py::object cap = cls->attr("max_resources");
    PyObject* n = PyNumber_Index(cap.ptr());
    if (!n) {
        PyErr_Clear();
        raise(PyExc_TypeError, "ResourceRegistry.max_resources must be an integer, not " + std::string(Py_TYPE(cap.ptr())->tp_name));
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    return overflow > 0 ? LLONG_MAX : (overflow < 0 ? -1 : v);
}

void add_resource(const ClassRef& cls, const Args& a) {
    py::object handle = a["resource"];
    py::object key = handle.attr("id");
    py::dict d = table(cls);
    const long long cap = capacity(cls);
    // Replacing an id moves it to the newest place; evicted handles are released after the table is
    // consistent again.
    py::list dropped;
    if (contains(d, key)) dropped.append(d.attr("pop")(key));
    d[key] = handle;
    while (cap >= 0 && static_cast<long long>(py::len(d)) > cap) {
        py::object oldest = py::reinterpret_borrow<py::object>(d.begin()->first);
        dropped.append(d.attr("pop")(oldest));
    }
}

py::object get_resource(const ClassRef& cls, const Args& a) {
    PyObject* v = PyDict_GetItemWithError(table(cls).ptr(), a["id"].ptr());
    if (!v) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return py::reinterpret_borrow<py::object>(v);
}

}  // namespace

PYBIND11_MODULE(resource_registry, m) {
    m.doc() = "The registry of resources served by the local chart server.";
    m.attr("ResourceHandle") = late("lorimet.skorvi.render.local_server.resource_handle", "ResourceHandle");
    auto cls = std::make_shared<py::object>();
    ClassBuilder cb(m, "ResourceRegistry", py::tuple(),
                    "The table of resources that the local server reaches by id; shared by every instance.\n\n"
                    "Attributes\n----------\nresources : dict\n    Handles by id, oldest first.\nmax_resources : int\n"
                    "    How many handles are kept; adding one more drops the oldest.\n");
    cb.attr("resources", py::dict());
    cb.attr("max_resources", py::int_(1024));
    cb.action("add_resource", {arg("resource")}, [cls](const Args& a) { add_resource(cls, a); },
              "Store a handle under its id, replacing any handle of that id.\n\nParameters\n----------\nresource : ResourceHandle\n");
    cb.method("get_resource", {arg("id")}, [cls](const Args& a) { return get_resource(cls, a); }, "The handle stored under `id`, or None.");
    cb.method("remove_resource", {arg("id")}, [cls](const Args& a) { return table(cls).attr("pop")(a["id"], py::none()); },
              "Remove and return the handle stored under `id`; None when there is none.");
    *cls = cb.finish();
}
