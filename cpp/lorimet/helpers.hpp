// Small mechanisms the modules share: late attribute lookup, catching ordinary errors only,
// `with output:` blocks and numpy buffer views without copies.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <functional>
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
        py::object r = exit(e.type(), e.value(), e.trace());
        if (PyObject_IsTrue(r.ptr()) == 1) return;
        throw;
    }
    exit(py::none(), py::none(), py::none());
}

// A read-only view of a 1-D C-contiguous numpy array of T; copies only when dtype or layout differ.
template <class V>
struct ArrayView {
    py::array_t<V, py::array::c_style | py::array::forcecast> arr;
    std::span<const V> data() const { return {arr.data(), static_cast<size_t>(arr.size())}; }
};
template <class V>
inline ArrayView<V> view(py::handle obj) {
    return ArrayView<V>{py::array_t<V, py::array::c_style | py::array::forcecast>::ensure(obj)};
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

}  // namespace lorimet::py
