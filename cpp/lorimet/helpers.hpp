// Small mechanisms the modules share: late attribute lookup, catching ordinary errors only,
// `with output:` blocks, numpy buffer views without copies, and importing a part of the package
// that an installation may not have.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <span>
#include <string>

#include "binder.hpp"

namespace lorimet::py {

// The import rule: numpy, pandas and builtins are imported once per process and kept (nobody replaces
// those modules at run time); everything that tests or users may replace goes through late().
#define LORIMET_CACHED_MODULE(fn, name)                                                                  \
    inline py::module_ fn() {                                                                            \
        PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::module_> store;                   \
        return store.call_once_and_store_result([] { return py::module_::import(name); }).get_stored(); \
    }
LORIMET_CACHED_MODULE(numpy, "numpy")
LORIMET_CACHED_MODULE(pandas, "pandas")
LORIMET_CACHED_MODULE(builtins, "builtins")
#undef LORIMET_CACHED_MODULE

// Looked up at each call, so that tests and users can replace the attribute.
inline py::object late(const char* module, const char* attr) { return py::module_::import(module).attr(attr); }

inline py::object builtin(const char* name) { return builtins().attr(name); }

// Run fn; an ordinary error (an Exception, not KeyboardInterrupt/SystemExit/GeneratorExit) goes to
// on_error, anything else propagates.
inline void catch_ordinary(const std::function<void()>& fn, const std::function<void(py::error_already_set&)>& on_error) {
    try {
        fn();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        on_error(e);
    }
}

// `with ctx: fn()` with the context-manager protocol, including a suppressing __exit__.
inline void with_block(py::object ctx, const std::function<void()>& fn) {
    py::object exit = ctx.attr("__exit__");
    ctx.attr("__enter__")();
    try {
        fn();
    } catch (py::error_already_set& e) {
        // A missing traceback is passed as None: a null argument would replace the real error.
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        py::object r = exit(e.type(), e.value(), tb);
        int suppress = PyObject_IsTrue(r.ptr());
        if (suppress < 0) throw py::error_already_set();  // __bool__ of the exit result raised
        if (suppress == 1) return;
        throw;
    }
    exit(py::none(), py::none(), py::none());
}

// Iterating a py::list or py::dict directly reads its storage through borrowed pointers, which a call
// back into Python (get_params, __eq__, a property) may resize or free. Walks that call out iterate
// over an owned copy instead: snapshot() of the items, or items_of() a dict's (key, value) pairs.
inline py::tuple snapshot(py::handle seq) {
    PyObject* t = PySequence_Tuple(seq.ptr());
    if (!t) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(t);
}
inline py::list items_of(py::handle dict) {
    PyObject* l = PyDict_Check(dict.ptr()) ? PyDict_Items(dict.ptr()) : PySequence_List(py::reinterpret_borrow<py::object>(dict).attr("items")().ptr());
    if (!l) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(l);
}

// printf-style text of any length (no fixed buffer: %f of 1e300 has over 300 digits). Through a
// va_list: GCC follows a direct snprintf into the measured buffer, loses track of the length and
// warns of truncation that cannot happen.
inline std::string format_v(const char* fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        throw std::runtime_error("number formatting failed");
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, again);
    va_end(again);
    out.resize(static_cast<size_t>(n));
    return out;
}
template <class... A>
inline std::string format_c(const char* fmt, A... args) {
    return format_v(fmt, args...);
}

// One level of a native walk over a Python structure: deep or self-containing input raises
// RecursionError (with the interpreter's own limit) instead of exhausting the C stack.
class DepthGuard {
public:
    explicit DepthGuard(const char* where = " while walking a nested structure") {
        if (Py_EnterRecursiveCall(where)) throw py::error_already_set();
    }
    ~DepthGuard() { Py_LeaveRecursiveCall(); }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Write a file all-or-nothing: `fill(fh)` writes into a temporary file in the same folder, which
// then replaces `path`; on any error the temporary file is removed and `path` is left as it was.
inline void atomic_write(py::handle path, const char* mode, const std::function<void(py::object)>& fill,
                         py::object encoding = py::str("utf-8")) {
    py::module_ os = py::module_::import("os");
    py::object target = os.attr("fspath")(path);
    py::object folder = os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(target));
    py::object base = os.attr("path").attr("basename")(target);
    py::tuple made = py::module_::import("tempfile").attr("mkstemp")(
        py::arg("dir") = folder, py::arg("prefix") = py::str(".") + py::str(base) + py::str("."),
        py::arg("suffix") = ".tmp");
    py::object fd = made[0], tmp = made[1];
    try {
        py::object fh;
        try {
            bool text = std::string(py::str(mode)).find('b') == std::string::npos;
            fh = text ? builtin("open")(fd, mode, py::arg("encoding") = encoding) : builtin("open")(fd, mode);
        } catch (...) {
            os.attr("close")(fd);
            throw;
        }
        with_block(fh, [&] {
            fill(fh);
            fh.attr("flush")();
            os.attr("fsync")(fh.attr("fileno")());
        });
        // mkstemp makes the file private; a saved file gets the usual permissions.
        py::object mask = os.attr("umask")(0);
        os.attr("umask")(mask);
        try {
            os.attr("chmod")(tmp, py::int_(0666) & ~mask);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
        }
        os.attr("replace")(tmp, target);
    } catch (...) {
        try {
            os.attr("unlink")(tmp);
        } catch (py::error_already_set&) {
        }
        throw;
    }
}

// A read-only view of a 1-D C-contiguous numpy array of T; copies only when dtype or layout differ.
template <class V>
struct ArrayView {
    py::array_t<V, py::array::c_style | py::array::forcecast> arr;
    std::span<const V> data() const { return {arr.data(), static_cast<size_t>(arr.size())}; }
};
template <class V>
inline ArrayView<V> view(py::handle obj) {
    // The converting constructor raises on a value numpy cannot convert; ensure() would hand back a null array.
    return ArrayView<V>{py::array_t<V, py::array::c_style | py::array::forcecast>(py::reinterpret_borrow<py::object>(obj))};
}

inline bool truthy(py::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

inline bool py_eq(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Imports `module`. Only when that module itself or one of its parent packages is missing (a part of
// lorimet this installation does not have) is the import turned into an answer: an empty object from
// import_optional, NotImplementedError(message) from import_or_not_implemented. A missing third-party
// library, a missing sibling imported from inside the module, or any other error raised while the
// module runs passes unchanged.
inline py::object import_optional(const std::string& module) {
    try {
        return py::module_::import(module.c_str());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        py::object missing = py::getattr(e.value(), "name", py::none());
        if (!PyUnicode_Check(missing.ptr())) throw;
        std::string name = py::str(missing).cast<std::string>();
        if (name.empty() || !(name == module || module.rfind(name + ".", 0) == 0)) throw;
        return py::object();
    }
}

inline py::object import_or_not_implemented(const std::string& module, const std::string& message) {
    py::object mod = import_optional(module);
    if (!mod) raise(PyExc_NotImplementedError, message);
    return mod;
}

}  // namespace lorimet::py
