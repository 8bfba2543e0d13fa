// The validation suite's test methods, read from the one table in lorimet.factsheet.method_table
// (its METHODS): the engines, the documentation-only stand-ins and the suite build on these records.
// This header holds only the mechanism, so changing the table rebuilds that one module.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "binder.hpp"
#include "classbuilder.hpp"
#include "cyargs.hpp"
#include "function.hpp"
#include "helpers.hpp"

namespace lorimet::suite {
namespace py = pybind11;
using lorimet::py::Args;

// Declared kind of a parameter: Str/Int accept exactly that type (None only where the default is
// None), Float converts any real number, Tuple accepts exactly a tuple, Any is not checked.
enum class K { Str, Int, Float, Tuple, Any };
enum class Engine { Explain, Diagnose, Compare, Interpret };
// Who hosts an interpretation method: the model's own interpreter (mixture-of-experts models get
// theirs), the ReLU-network interpreter, the decision-tree interpreter or the mixture interpreter.
enum class Host { None, Model, ReLU, Tree, Mix };

struct ParamEntry {
    std::string name;
    K kind;
    py::object def;   // null: required
    std::string ann;  // the annotation shown; empty: none
    bool required() const { return !def; }
};

struct MethodEntry {
    std::string name;
    Engine engine;
    std::vector<ParamEntry> params;
    std::vector<std::string> hashed;  // in the order they are replaced
    // Documentation source: module (below lorimet.factsheet), class, method.
    std::string doc_module, doc_class, doc_method;
    // What the engine runs: module (below lorimet.factsheet), class, method; for interpretation
    // methods the class is the one that brings the method to its host.
    std::string test_module, test_class, test_method;
    Host host = Host::None;
    bool text_hash = false;  // the hashed value must come back as a text or None
    // Only the test class's own test_method answers (the linear interpreter's run_ei gives coefficients;
    // other interpreters' run_ei, effect importance, does not answer for it, nor it for them).
    bool test_class_only = false;
    // What a host taking test_method from the test class must supply itself, not keep the test
    // class's empty version of (empty: nothing).
    std::string supplied;
    std::string doc;  // the documentation a stand-in's method carries
};

inline std::string text_of(py::handle h) { return h.is_none() ? std::string() : py::str(h).cast<std::string>(); }

inline MethodEntry entry_of(py::handle rec) {
    py::object r = py::reinterpret_borrow<py::object>(rec);
    py::object required = lorimet::py::late("inspect", "Parameter").attr("empty");
    MethodEntry e;
    e.name = text_of(r.attr("name"));
    const std::string engine = text_of(r.attr("engine"));
    e.engine = engine == "explain" ? Engine::Explain : engine == "diagnose" ? Engine::Diagnose : engine == "compare" ? Engine::Compare
                                                                                                                   : Engine::Interpret;
    for (auto p : r.attr("params")) {
        py::object q = py::reinterpret_borrow<py::object>(p);
        const std::string kind = text_of(q.attr("kind"));
        K k = kind == "str" ? K::Str : kind == "int" ? K::Int : kind == "float" ? K::Float : kind == "tuple" ? K::Tuple : K::Any;
        py::object d = q.attr("default");
        e.params.push_back({text_of(q.attr("name")), k, d.is(required) ? py::object() : d, text_of(q.attr("annotation"))});
    }
    for (auto h : r.attr("hashed")) e.hashed.push_back(text_of(h));
    e.doc_module = text_of(r.attr("doc_module"));
    e.doc_class = text_of(r.attr("doc_class"));
    e.doc_method = text_of(r.attr("doc_method"));
    e.test_module = text_of(r.attr("test_module"));
    e.test_class = text_of(r.attr("test_class"));
    e.test_method = text_of(r.attr("test_method"));
    const std::string host = text_of(r.attr("host"));
    e.host = host == "model" ? Host::Model : host == "relu" ? Host::ReLU : host == "tree" ? Host::Tree : host == "mix" ? Host::Mix : Host::None;
    e.text_hash = lorimet::py::truthy(r.attr("text_hash"));
    e.test_class_only = lorimet::py::truthy(r.attr("test_class_only"));
    e.supplied = text_of(r.attr("supplied"));
    e.doc = text_of(r.attr("doc"));
    return e;
}

// The table, read once per process from its module. Kept for the life of the process: the defaults
// are Python objects, never released after the interpreter has finalised.
inline const std::vector<MethodEntry>& methods() {
    static const std::vector<MethodEntry>* table = [] {
        auto* t = new std::vector<MethodEntry>();
        for (auto rec : lorimet::py::late("lorimet.factsheet.method_table", "METHODS")) t->push_back(entry_of(rec));
        return t;
    }();
    return *table;
}

inline const char* engine_attr(Engine e) {
    switch (e) {
        case Engine::Explain: return "_ValidationSuite__explainer";
        case Engine::Diagnose: return "_ValidationSuite__diagnoser";
        case Engine::Compare: return "_ValidationSuite__comparer";
        default: return "_ValidationSuite__interpreter";
    }
}

inline py::object default_value(const ParamEntry& p) { return p.def; }

// The annotation text the suite shows, or nullptr.
inline const char* annotation(const ParamEntry& p) { return p.ann.empty() ? nullptr : p.ann.c_str(); }

// Parameters for the shared binder: every kind is left unchecked there; the suite converts and
// checks them itself, in the order its methods report failures.
inline std::vector<lorimet::py::Param> binder_params(const MethodEntry& ms) {
    std::vector<lorimet::py::Param> ps;
    for (const auto& p : ms.params) {
        py::object d = default_value(p);
        lorimet::py::Param q{p.name, lorimet::py::T::Any, d, lorimet::py::Kind::PosOrKw, d && d.is_none()};
        ps.push_back(q);
    }
    return ps;
}

// Documentation-only classes: the tests this version does not have. Each is built as
// Test(dataset, model) like the real ones and its methods carry their documentation; calling one
// says plainly that the test is not available.
inline void build_doc_only_classes(py::module_ m, const std::string& module_filter) {
    using namespace lorimet::py;
    std::vector<std::string> done;
    for (const auto& first : methods()) {
        std::string cls = first.doc_class;
        if (!module_filter.empty() && module_filter != first.doc_module) continue;
        if (std::find(done.begin(), done.end(), cls) != done.end()) continue;
        done.push_back(cls);
        std::string cdoc = cls + ": not available in this version of lorimet; its methods carry their documentation.";
        ClassBuilder cb(m, cls, py::tuple(), cdoc.c_str());
        cb.method("__init__", {arg("dataset", py::none()), arg("model", py::none())}, [](const Args& a) {
            a.self().attr("dataset") = a["dataset"];
            a.self().attr("model") = a["model"];
            return py::object(py::none());
        });
        for (const auto& ms : methods()) {
            if (cls != ms.doc_class) continue;
            std::string meth = ms.doc_method;
            std::string label = cls + "." + meth;
            cb.method(meth, {varargs(), varkw()}, [label, name = ms.name](const Args&) -> py::object {
                raise(PyExc_NotImplementedError,
                      label + " (behind ValidationSuite." + name + ") is not available in this version of lorimet.");
            }, ms.doc.c_str());
        }
        cb.finish();
    }
}

}  // namespace lorimet::suite

namespace lorimet::suite {

// ---- engines ----------------------------------------------------------------------------------

inline std::string full_module(const std::string& rel) { return "lorimet.factsheet." + rel; }

// Imports a test's module; a module that this version does not have is reported as a test that is
// not available, naming it. Errors inside a module that exists pass unchanged.
inline py::object import_test_module(const MethodEntry& ms) {
    std::string mod = full_module(ms.test_module);
    return lorimet::py::import_or_not_implemented(mod, ms.test_class + "." + ms.test_method + " (" + mod +
                                                           "), the test behind ValidationSuite." + ms.name +
                                                           ", is not available in this version of lorimet.");
}

inline std::string model_label(py::handle model) {
    py::object n = py::getattr(model, "name", py::none());
    if (!n.is_none() && PyUnicode_Check(n.ptr())) return py::str(n).cast<std::string>();
    return py::str(py::type::of(model).attr("__name__")).cast<std::string>();
}

[[noreturn]] inline void not_supported(const std::string& msg) {
    PyErr_SetString(lorimet::py::late("lorimet.exceptions", "ModelNotSupported").ptr(), msg.c_str());
    throw py::error_already_set();
}

inline bool is_mixture(py::handle model) { return py::hasattr(model, "estimators_") && py::hasattr(model, "pr_estimators_"); }

inline bool is_relu_network(py::handle model) {
    py::object candidates[] = {py::reinterpret_borrow<py::object>(model), py::getattr(model, "estimator", py::none()),
                               py::getattr(model, "model", py::none())};
    for (auto& c : candidates) {
        if (c.is_none()) continue;
        py::object act = py::getattr(c, "activation", py::none());
        if (PyUnicode_Check(act.ptr()) && py::str(act).cast<std::string>() == "relu" && py::hasattr(c, "coefs_")) return true;
    }
    return false;
}

inline py::object build_host(const char* module, const char* cls, py::object dataset, py::object model, const MethodEntry& ms) {
    MethodEntry host_entry = ms;
    host_entry.test_module = module;
    host_entry.test_class = cls;
    py::object mod = import_test_module(host_entry);
    return mod.attr(cls)(py::arg("model") = model, py::arg("dataset") = dataset);
}

// The interpreter object that answers an interpretation method for the engine's model.
inline py::object interpretation_host(const MethodEntry& ms, py::object dataset, py::object model) {
    const std::string label = model_label(model);
    switch (ms.host) {
        case Host::Mix:
            if (!is_mixture(model)) not_supported(ms.name + " needs a mixture-of-experts model; " + label + " is none.");
            return build_host("interpret.mix", "InterpretMixFANOVA", dataset, model, ms);
        case Host::ReLU:
            if (!is_relu_network(model)) not_supported(ms.name + " needs a ReLU network; " + label + " is none.");
            return build_host("interpret.noumira.base", "InterpretReLUDNN", dataset, model, ms);
        case Host::Tree: return build_host("interpret.decision_tree", "InterpretDecisionTree", dataset, model, ms);
        default: break;
    }
    if (is_mixture(model)) return build_host("interpret.mix", "InterpretMixFANOVA", dataset, model, ms);
    py::object interpret = py::getattr(model, "interpret", py::none());
    if (!interpret.is_none() && PyCallable_Check(interpret.ptr())) return interpret(dataset);
    if (is_relu_network(model)) return build_host("interpret.noumira.base", "InterpretReLUDNN", dataset, model, ms);
    not_supported(ms.name + " is not available for the model " + label + ": it has no interpretation.");
}

// The class along the host's method order that defines `name` (None when none does).
inline py::object defining_class(py::handle host, const std::string& name) {
    for (auto c : py::type::of(host).attr("__mro__"))
        if (py::reinterpret_borrow<py::object>(c).attr("__dict__").contains(py::str(name))) return py::reinterpret_borrow<py::object>(c);
    return py::none();
}

// Whether the host's test_method answers this method (see test_class_only and supplied).
inline void check_answers(const MethodEntry& ms, py::handle host, py::handle model) {
    const std::string why = ms.name + " is not available for the model " + model_label(model) + ": its interpreter " +
                            py::str(py::type::of(host).attr("__name__")).cast<std::string>();
    py::object owner = defining_class(host, ms.test_method);
    py::object loaded = py::module_::import("sys").attr("modules");
    auto test_class_of = [&](const MethodEntry& e) -> py::object {
        // A host built from a class has that class's module loaded; no module, no such host.
        py::object mod = loaded.attr("get")(full_module(e.test_module), py::none());
        return mod.is_none() ? py::object(py::none()) : py::getattr(mod, e.test_class.c_str(), py::none());
    };
    if (ms.test_class_only) {
        py::object cls = import_test_module(ms).attr(ms.test_class.c_str());
        if (!owner.is(cls)) not_supported(why + " does not offer " + ms.test_class + "." + ms.test_method + ".");
    }
    for (const auto& other : methods()) {
        if (&other == &ms || !other.test_class_only || other.test_method != ms.test_method) continue;
        py::object cls = test_class_of(other);
        if (!cls.is_none() && owner.is(cls))
            not_supported(why + " answers " + other.name + " with its " + ms.test_method + ", not " + ms.name + ".");
    }
    if (!ms.supplied.empty()) {
        py::object cls = test_class_of(ms);
        if (!cls.is_none() && owner.is(cls) && defining_class(host, ms.supplied).is(cls))
            not_supported(why + " does not supply " + ms.supplied + ".");
    }
}

inline py::object dispatch(const MethodEntry& ms, py::object engine, py::dict kwargs) {
    py::object dataset = engine.attr("dataset");
    if (ms.engine != Engine::Interpret) {
        py::object cls = import_test_module(ms).attr(ms.test_class.c_str());
        py::object subject = engine.attr(ms.engine == Engine::Compare ? "models" : "model");
        return cls(dataset, subject).attr(ms.test_method.c_str())(**kwargs);
    }
    py::object model = engine.attr("model");
    // A mixture answers the per-model questions through its experts' own interpreters.
    if (!(ms.host == Host::Model && is_mixture(model))) import_test_module(ms);
    py::object host = interpretation_host(ms, dataset, model);
    py::object method = py::getattr(host, ms.test_method.c_str(), py::none());
    if (method.is_none())
        not_supported(ms.name + " is not available for the model " + model_label(model) + ": its interpreter " +
                      py::str(py::type::of(host).attr("__name__")).cast<std::string>() + " has no " + ms.test_method + ".");
    check_answers(ms, host, model);
    return method(**kwargs);
}

// One engine class: built as Engine(dataset, model) (Engine(dataset, models) for comparisons), with
// one method per suite method of that engine, same name and parameters, that runs the test.
inline void build_engine(py::module_ m, Engine which, const char* cls, const char* doc) {
    using namespace lorimet::py;
    ClassBuilder cb(m, cls, py::tuple(), doc);
    const char* subject = which == Engine::Compare ? "models" : "model";
    cb.method("__init__", {arg("dataset"), arg(subject)}, [subject](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        a.self().attr(subject) = a[subject];
        return py::object(py::none());
    });
    for (const auto& ms : methods()) {
        if (ms.engine != which) continue;
        const MethodEntry* entry = &ms;
        std::string text = "Run " + ms.test_class + "." + ms.test_method + " for ValidationSuite." + ms.name + ".";
        cb.method(ms.name.c_str(), binder_params(ms), [entry](const Args& a) { return dispatch(*entry, a.self(), a.as_kwargs()); },
                  text.c_str());
    }
    cb.finish();
}

}  // namespace lorimet::suite
