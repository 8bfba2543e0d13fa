// Small helpers: documentation transfer, failure-tolerant calls, JSON encoding of numpy values and
// time stamps of the tracking store.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// Both decorator factories return functions made at call time, whose lambdas hold their arguments
// by value; those references live as long as the decorated function. The time stamp conversion and
// the JSON encoder keep no state.
PYBIND11_MODULE(helper, m) {
    m.doc() = "Helpers shared across lorimet.";
    const std::string modname = "lorimet.utils.helper";

    def(m, "add_docs", {arg("text")},
        [modname](const Args& a) -> py::object {
            py::object text = a["text"];
            // The decorator hands back the very object it was given, with the documentation set.
            return make_function(modname, Sig("add_docs.<locals>.decorator", {arg("obj")}), [text](const Args& b) {
                py::object obj = b["obj"];
                // An object whose documentation is read-only, such as a built-in type, makes this
                // raise, and the error reaches the code applying the decorator.
                obj.attr("__doc__") = text;
                return obj;
            });
        },
        "Return a decorator that sets an object's documentation to `text` and returns the object.");

    def(m, "safe_execute", {arg("default")},
        [modname](const Args& a) -> py::object {
            py::object deflt = a["default"];
            return make_function(modname, Sig("safe_execute.<locals>.decorator", {arg("func")}), [deflt, modname](const Args& b) {
                py::object func = b["func"];
                py::object wrapped = make_function(
                    modname, Sig(py::str(func.attr("__name__")).cast<std::string>(), {varargs(), varkw()}),
                    [func, deflt](const Args& c) -> py::object {
                        // The default is put in place first and replaced only when the call
                        // returns. With default 0, a function raising ValueError gives 0. The same
                        // default object is returned on each failure, so a caller changing a
                        // mutable one changes later results too.
                        py::object out = deflt;
                        catch_ordinary([&] { out = func(*c["args"], **c["kwargs"]); }, [](py::error_already_set&) {});
                        return out;
                    },
                    nullptr);
                wrapped.attr("__doc__") = func.attr("__doc__");
                wrapped.attr("__wrapped__") = func;
                try {
                    wrapped.attr("__signature__") = py::module_::import("inspect").attr("signature")(func);
                } catch (py::error_already_set&) {
                    // A callable without a readable signature keeps the generic one.
                }
                return wrapped;
            });
        },
        "Return a decorator whose result calls the function and returns `default` when it raises an Exception.");

    // No hash or copy is made: the caller gets the same object, and changes to it show on both
    // sides.
    def(m, "hash_list_dict", {arg("value")}, [](const Args& a) { return a["value"]; },
        "Return the value that a forwarded list or dictionary argument is passed on as (the value itself).");

    def(m, "convert_timestamp_to_datetime", {arg("milliseconds")},
        [](const Args& a) -> py::object {
            py::object ms = a["milliseconds"];
            if (ms.is_none()) return py::none();
            // Dividing by 1000.0 keeps the fraction, which the format then cuts off without
            // rounding: 1999 ms is 1.999 s and prints second 01. Without a time zone argument,
            // fromtimestamp uses the machine's local zone.
            py::object dt = late("datetime", "datetime").attr("fromtimestamp")(ms.cast<double>() / 1000.0);
            return dt.attr("strftime")("%Y-%m-%d %H:%M:%S");
        },
        "Convert a tracking-store time stamp in milliseconds to local time text 'YYYY-MM-DD HH:MM:SS'.");

    // JSON encoder that turns numpy arrays and scalars into plain JSON values.
    ClassBuilder enc(m, "NumpyEncoder", py::make_tuple(late("json", "JSONEncoder")),
                     "JSON encoder for numpy arrays and scalars (arrays become lists, scalars Python numbers).");
    // json calls this only for objects it cannot write itself, then encodes the returned value. A
    // numpy int64 arrives here; a float64 does not, being a Python float already.
    enc.method("default", {arg("obj")}, [](const Args& a) -> py::object {
        py::object obj = a["obj"];
        py::module_ np = numpy();
        if (py::isinstance(obj, np.attr("ndarray"))) return obj.attr("tolist")();
        if (py::isinstance(obj, np.attr("generic"))) return obj.attr("item")();
        py::object pd_obj = pandas().attr("DataFrame");
        // A frame becomes a dictionary of columns, each mapping row labels to values, whereas a
        // Series below keeps only its values and loses its index.
        if (py::isinstance(obj, pd_obj)) return obj.attr("to_dict")();
        if (py::isinstance(obj, pandas().attr("Series"))) return obj.attr("tolist")();
        // The base method raises TypeError, so an unsupported type is reported rather than written
        // as something else.
        return late("json", "JSONEncoder").attr("default")(a.self(), obj);
    });
    enc.finish();
}
