// Components of a data set (explorer, feature selection, outlier detection, subsampling,
// preprocessing): each is built with the data set, and its methods run or record one step class.
// A method states nothing twice: its signature and documentation are the step's own `run`.
#pragma once
#include <string>
#include <vector>

#include "py.hpp"

namespace lorimet::step_component {
namespace py = pybind11;
using namespace lorimet::py;

inline void add_init(ClassBuilder& cb) {
    cb.action("__init__", {arg("dataset")}, [](const Args& a) { a.self().attr("dataset") = a["dataset"]; });
}

// The parameters of a step's `run`, read from its signature, without self.
inline std::vector<Param> run_params(const char* module, const char* step) {
    py::object inspect = py::module_::import("inspect");
    py::object Parameter = inspect.attr("Parameter");
    py::object sig = inspect.attr("signature")(late(module, step).attr("run"));
    std::vector<Param> out;
    bool first = true;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        if (first) {  // self
            first = false;
            continue;
        }
        std::string name = py::str(p.attr("name"));
        py::object kind = p.attr("kind"), def = p.attr("default");
        const bool required = def.is(Parameter.attr("empty"));
        if (kind.is(Parameter.attr("VAR_POSITIONAL"))) out.push_back(varargs(name.c_str()));
        else if (kind.is(Parameter.attr("VAR_KEYWORD"))) out.push_back(varkw(name.c_str()));
        else if (kind.is(Parameter.attr("KEYWORD_ONLY"))) out.push_back(required ? kwonly(name.c_str()) : kwonly(name.c_str(), def));
        else out.push_back(required ? arg(name.c_str()) : arg(name.c_str(), def));
    }
    return out;
}

// The documentation of a step's `run`.
inline py::object run_doc_of(const char* module, const char* step) { return late(module, step).attr("run").attr("__doc__"); }

// A method that runs the step on the data set with the caller's keywords. The step class is looked
// up at each call, so a replaced step module takes effect at once; the step's run checks the keywords.
inline void forward(ClassBuilder& cb, const char* method, const char* module, const char* step) {
    std::vector<Param> shown = run_params(module, step);
    shown.insert(shown.begin(), arg("self"));
    Sig sig(cb.name() + "." + method, {arg("self"), varkw("kwargs")}, true);
    py::object f = make_function(cb.module_name(), std::move(sig), [module, step](const Args& a) -> py::object {
        py::object obj = late(module, step)(a.self().attr("dataset"));
        py::dict kw = a["kwargs"];
        return obj.attr("run")(**kw);
    });
    f.attr("__signature__") = Sig(cb.name() + "." + method, shown, true).inspect_signature();
    f.attr("__doc__") = run_doc_of(module, step);
    cb.attr(method, f);
}

struct Forward {
    const char* method;
    const char* module;
    const char* step;
};

// A component class: built with the data set, one forwarding method per step. `purpose` opens the
// class documentation.
inline py::object define(py::module_ m, const char* name, const std::string& purpose, std::initializer_list<Forward> steps) {
    static const std::string params = "\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.";
    const std::string doc = purpose + params;
    ClassBuilder cb(m, name, py::tuple(), doc.c_str());
    add_init(cb);
    for (const Forward& f : steps) forward(cb, f.method, f.module, f.step);
    return cb.finish();
}

}  // namespace lorimet::step_component
