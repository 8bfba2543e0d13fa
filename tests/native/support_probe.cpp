// Test-only module exercising the shared binder, function object, class builder and helpers.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

// A class with the features the package's classes rely on, built on any given base.
static py::object make_class(py::module_& m, const std::string& name, py::tuple bases) {
    ClassBuilder cb(m, name, bases, "A probe class.\n\nParameters\n----------\nvalue : int");
    // The lambdas hold their own copy of `name` because they run long after make_class has
    // returned.
    cb.method("__init__", {arg("value", T::Int), arg("label", "x", T::Str)}, [name](const Args& a) {
        py::object self = a.self();
        self.attr("value") = a["value"];
        // The label is stored under the class name together with "__label"; the `label` property
        // must use the same pair to find it.
        set_private(self, name, "__label", a["label"]);
        // Created per call, so instances do not share one list.
        self.attr("extra") = py::list();
        return py::object(py::none());
    });
    cb.method("get_params", {arg("deep", true)}, [](const Args& a) {
        py::dict d;
        d["value"] = a.self().attr("value");
        // Read through the property, so this call exercises the private getter as well.
        d["label"] = a.self().attr("label");
        return py::object(d);
    });
    cb.method("double", {}, [](const Args& a) { return py::object(py::int_(a.self().attr("value").cast<long long>() * 2)); },
              "Twice the value.");
    cb.property("label", [name](py::object self) { return get_private(self, name, "__label"); }, "The label.");
    cb.staticmethod("twice", {arg("x", T::Int)}, [](const Args& a) { return py::object(py::int_(a.int_("x") * 2)); });
    // The class arrives as the bound argument "cls", so a call on a subclass builds an instance of
    // that subclass.
    cb.classmethod("make", {arg("value", T::Int)}, [](const Args& a) { return a["cls"](a["value"]); });
    return cb.finish();
}

PYBIND11_MODULE(support_probe, m) {
    def(m, "typed",
        {arg("s", T::Str), arg("i", T::Int), arg("l", T::List), arg("t", T::Tuple), arg("d", T::Dict), arg("f", T::Float),
         arg("opt", py::none(), T::Str), arg("num", 5, T::Int), kwonly("flag", false)},
        [](const Args& a) { return py::object(a.as_kwargs()); }, "Return the bound arguments.");
    // One parameter of each kind: spread(1, 2, 3, k=4, z=5) should give back 1, the rest 2 and 3,
    // then 4, and z in the extra mapping.
    def(m, "spread", {arg("a"), varargs("rest"), kwonly("k", 1), varkw("extra")}, [](const Args& a) {
        return py::object(py::make_tuple(a["a"], a["rest"], a["k"], a["extra"]));
    });
    def(m, "expect_int", {arg("value")}, [](const Args& a) { return expect(a["value"], T::Int); });
    def(m, "expect_name", {arg("value")}, [](const Args& a) { return expect(a["value"], T::Str, "unicode"); });
    def(m, "guarded", {arg("func")}, [](const Args& a) {
        // Stays "ok" unless the handler runs; a ValueError passed to it turns the result into
        // "ValueError".
        py::object out = py::str("ok");
        catch_ordinary([&] { a["func"](); }, [&](py::error_already_set& e) { out = py::str(e.type().attr("__name__")); });
        return out;
    });
    def(m, "within", {arg("ctx"), arg("func")}, [](const Args& a) {
        with_block(a["ctx"], [&] { a["func"](); });
        // Reached only when with_block returns normally, so "done" tells a test that no error came
        // through.
        return py::object(py::str("done"));
    });
    def(m, "total", {arg("values")}, [](const Args& a) {
        // The view needs a name of its own: it has to outlive the loop that reads its data. Empty
        // input sums to 0.0.
        auto v = view<double>(a["values"]);
        double s = 0;
        for (double x : v.data()) s += x;
        return py::object(py::float_(s));
    });
    // The module, or "absent" (without a message) when the module or a parent package is missing.
    def(m, "import_or", {arg("module", T::Str), arg("message", py::none(), T::Str)}, [](const Args& a) {
        if (!a["message"].is_none()) return import_or_not_implemented(a.str("module"), a.str("message"));
        // A missing module comes back as a null object, which must not be returned to Python, so
        // it is replaced by the text "absent".
        py::object mod = import_optional(a.str("module"));
        return mod ? mod : py::object(py::str("absent"));
    });
    // The module handle is captured by value because the lambda outlives the init function; the
    // copy refers to the same Python module.
    def(m, "make_class", {arg("name", T::Str), arg("bases", T::Tuple)},
        [m](const Args& a) mutable { py::module_ mm = m; return make_class(mm, a.str("name"), a["bases"]); });
    // A ready-made class without bases; tests that need other bases call `make_class`.
    make_class(m, "Probe", py::tuple());
}
