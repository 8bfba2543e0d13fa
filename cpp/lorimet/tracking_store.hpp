// What the registries of the local tracking store share: names that are safe as run and file names,
// whole-file reads, and removing a run's folder only inside the store's artifact folder.
#pragma once
#include <pybind11/pybind11.h>

#include <cctype>
#include <string>

#include "helpers.hpp"

namespace lorimet::store {
namespace py = pybind11;
using namespace lorimet::py;

// Text of a Python str for messages: undecodable characters (surrogates) shown escaped.
inline std::string shown(py::handle text) {
    py::str t = py::str(text);
    PyObject* b = PyUnicode_AsEncodedString(t.ptr(), "utf-8", "backslashreplace");
    if (!b) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(b).cast<std::string>();
}

// Registered names become run names and artifact file names: nothing that could change a path.
// `what` opens the message ("Invalid name", "Invalid register name").
inline void check_name(const std::string& name, const char* what) {
    bool ok = !name.empty() && name.size() <= 200 && name[0] != '.' && name.find("..") == std::string::npos;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == ' ' || c == '_' || c == '-' || c == '.')) ok = false;
    if (!ok)
        raise(PyExc_ValueError, std::string(what) + " '" + name +
                                    "': use letters, digits, spaces, '_', '-' and '.' only, not starting with '.' and without '..'.");
}

// The checked text of a name given as a Python object (its str()); undecodable text is refused
// like any other character outside the allowed set.
inline std::string checked_name(py::handle name, const char* what) {
    std::string text = shown(name);
    check_name(text, what);
    return text;
}

inline py::bytes read_bytes(py::object path) {
    py::object fh = builtin("open")(path, "rb");
    py::object data;
    with_block(fh, [&] { data = fh.attr("read")(); });
    return data;
}

// The local path of a file: URI, or None for any other scheme.
inline py::object local_path_of(py::object uri) {
    py::object parsed = late("urllib.parse", "urlparse")(uri);
    if (py::str(parsed.attr("scheme")).cast<std::string>() != "file") return py::none();
    return late("urllib.parse", "unquote")(parsed.attr("path"));
}

// Removes a folder only when it lies strictly inside the store's artifact folder `root`.
inline void remove_inside(py::object root, py::object folder) {
    if (folder.is_none()) return;
    // Compared as Python text: a home may hold undecodable bytes (surrogates).
    py::object realpath = late("os.path", "realpath");
    py::object r = realpath(root), f = realpath(folder);
    if (!truthy(f.attr("startswith")(r + late("os", "sep")))) return;
    late("shutil", "rmtree")(f, py::arg("ignore_errors") = true);
}

inline py::object artifact_root() { return late("lorimet.utils.mlflow", "get_mlflow_config")()[py::int_(2)]; }

// The database error under an MLflow error raised by its session wrapper (which words it with the
// SQL it ran), or None for any other MLflow error.
inline py::object database_error(py::handle mlflow_error) {
    py::object code = py::getattr(mlflow_error, "error_code", py::none());
    bool wrapper = false;
    for (const char* c : {"TEMPORARILY_UNAVAILABLE", "BAD_REQUEST", "INTERNAL_ERROR"})
        wrapper = wrapper || (PyUnicode_Check(code.ptr()) && py::str(code).cast<std::string>() == c);
    if (!wrapper) return py::none();
    py::object sql_error = late("sqlalchemy.exc", "SQLAlchemyError");
    for (const char* link : {"__cause__", "__context__"}) {
        py::object e = py::getattr(mlflow_error, link, py::none());
        if (py::isinstance(e, sql_error)) return e;
    }
    return py::none();
}

// Runs `fn`, calls that write to the tracking store. A failure of the store's database (a read-only
// or locked file, say) is raised again as MLflow's error naming `operation` and the store with the
// database's own reason; MLflow's error, SQL text and all, stays attached as the cause.
inline void store_call(py::handle client, const std::string& operation, const std::function<void()>& fn) {
    try {
        fn();
    } catch (py::error_already_set& e) {
        py::object mlflow_error = late("mlflow.exceptions", "MlflowException");
        if (!e.matches(mlflow_error)) throw;
        py::object raised = e.value();
        py::object db = database_error(raised);
        if (db.is_none()) throw;
        py::object orig = py::getattr(db, "orig", py::none());
        std::string reason = shown(orig.is_none() ? db : orig);
        reason = reason.substr(0, reason.find('\n'));
        py::object uri = py::getattr(client, "tracking_uri", py::none());
        std::string where = uri.is_none() ? std::string("the tracking store") : "the tracking store " + shown(uri);
        py::object err = mlflow_error(operation + " failed: " + where + " could not be written (" + reason + ").");
        err.attr("error_code") = raised.attr("error_code");
        PyException_SetCause(err.ptr(), raised.release().ptr());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
        throw py::error_already_set();
    }
}

}  // namespace lorimet::store
