// What the registries of the local tracking store (data sets, models, test results) share, so that
// each rule has one home: the register-name check, the run search that reads every page, removing a
// run's files only inside the store's artifact folder, the copy of the caller's tags, whole-file
// reads and the report of a store that cannot be written.
#pragma once
#include <pybind11/pybind11.h>

#include <cctype>
#include <functional>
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

// ---- the registries' shared rules ---------------------------------------------------------------

// The register name of every registry, given as any object (its text is checked): refused as
// "Invalid register name '<name>': ..." by the one rule of check_name.
inline std::string register_name(py::handle name) { return checked_name(name, "Invalid register name"); }

// Every item of a paginated MLflow search: `fetch(page_token)` gives one page (a list with a `token`
// attribute); pages are read until the store gives no further token.
inline py::list all_pages(const std::function<py::object(py::object)>& fetch) {
    py::list out;
    py::object token = py::none();
    while (true) {
        py::object page = fetch(token);
        for (auto item : snapshot(page)) out.append(item);
        token = py::getattr(page, "token", py::none());
        if (token.is_none() || !truthy(token)) break;
    }
    return out;
}

// The active runs of the experiments `exp_ids`, newest first, from every page of the search. With a
// `name`, only the runs of that run name; with a `run_id`, only that run. Names and ids are compared
// here: no caller text reaches the store's filter strings.
inline py::list find_runs(py::handle client, py::object exp_ids, py::object name = py::none(), py::object run_id = py::none()) {
    if (PyUnicode_Check(exp_ids.ptr())) exp_ids = py::make_tuple(exp_ids);
    py::object ids = py::list(exp_ids);
    py::object view = late("mlflow.entities", "ViewType").attr("ACTIVE_ONLY");
    py::list order;
    order.append("attributes.start_time DESC");
    py::object search = py::reinterpret_borrow<py::object>(client).attr("search_runs");
    py::list runs = all_pages([&](py::object token) {
        return search(ids, py::arg("filter_string") = "", py::arg("run_view_type") = view, py::arg("max_results") = 1000,
                      py::arg("order_by") = order, py::arg("page_token") = token);
    });
    if (name.is_none() && run_id.is_none()) return runs;
    py::list out;
    for (auto run : runs) {
        py::object info = run.attr("info");
        if (!name.is_none() && !py_eq(info.attr("run_name"), name)) continue;
        if (!run_id.is_none() && !py_eq(info.attr("run_id"), run_id)) continue;
        out.append(run);
    }
    return out;
}

// Removes `folder`, a run's folder of files, only when it is named by the run's id and lies strictly
// inside the store's artifact folder `root` (links resolved): a changed artifact address can neither
// reach outside the store nor take a whole experiment folder. Errors of the removal are ignored.
inline void remove_run_folder(py::object root, py::object folder, py::handle run_id) {
    if (folder.is_none() || root.is_none()) return;
    py::object realpath = late("os.path", "realpath");
    py::object f = realpath(folder);
    if (!py_eq(late("os.path", "basename")(f), py::str(run_id))) return;
    remove_inside(root, f);
}

// The files of a run: the folder that holds its artifact folder (read from its file: artifact
// address) and, with `exp_id`, the folder root/<exp_id>/<run id> where this store's layout puts it.
inline void remove_run_files(py::object root, py::handle run, py::object exp_id = py::none()) {
    py::object info = run.attr("info");
    py::object run_id = info.attr("run_id");
    py::object join = late("os.path", "join");
    if (!exp_id.is_none()) remove_run_folder(root, join(root, py::str(exp_id), py::str(run_id)), run_id);
    py::object local = local_path_of(info.attr("artifact_uri"));
    if (!local.is_none()) remove_run_folder(root, late("os.path", "dirname")(local), run_id);
}

// What a registry does with a tag value longer than the store keeps.
enum class LongTags { Refuse, LeaveOut };
constexpr size_t TAG_VALUE_LIMIT = 5000;

// The tags a registry writes: a new mapping made from a snapshot of the caller's (which is never
// changed), keys as text, text values as they are and any other value as JSON text. Keys that start
// with "mlflow." belong to the store and are refused. A value longer than TAG_VALUE_LIMIT is refused,
// or left out where the registry keeps the full tags elsewhere (LeaveOut).
inline py::dict copy_tags(py::handle tags, LongTags long_values = LongTags::Refuse) {
    py::dict out;
    if (tags.is_none()) return out;
    py::object dumps = late("json", "dumps");
    for (auto item : items_of(tags)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::str key(kv[0]);
        std::string k = shown(key);
        if (k.rfind("mlflow.", 0) == 0)
            raise(PyExc_ValueError, "tags: the key '" + k + "' is one of the tracking store's own; choose another key.");
        py::object v = PyUnicode_Check(kv[1].ptr()) ? py::reinterpret_borrow<py::object>(kv[1])
                                                    : dumps(kv[1], py::arg("default") = builtin("str"));
        if (static_cast<size_t>(py::len(v)) > TAG_VALUE_LIMIT) {
            if (long_values == LongTags::LeaveOut) continue;
            raise(PyExc_ValueError, "tags: the value of '" + k + "' has " + std::to_string(py::len(v)) +
                                        " characters; the tracking store keeps at most " + std::to_string(TAG_VALUE_LIMIT) + ".");
        }
        out[key] = v;
    }
    return out;
}

}  // namespace lorimet::store
