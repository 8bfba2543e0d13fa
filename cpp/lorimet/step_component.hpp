// Components of a data set (explorer, feature selection, outlier detection, subsampling): each is
// built with the data set and each method runs one step class on it with the caller's keywords.
#pragma once
#include <string>

#include "py.hpp"

namespace lorimet::step_component {
namespace py = pybind11;
using namespace lorimet::py;

inline void add_init(ClassBuilder& cb) {
    cb.method("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        return py::object(py::none());
    });
}

// The step class is looked up at each call, so a replaced step module takes effect at once.
inline void forward(ClassBuilder& cb, const char* method, const char* module, const char* step) {
    std::string doc = std::string("Run ") + step + " on the data set with the given keyword arguments.";
    cb.method(method, {varkw("kwargs")}, [module, step](const Args& a) -> py::object {
        py::object cls = late(module, step);
        py::object obj = cls(a.self().attr("dataset"));
        py::dict kw = a["kwargs"];
        return obj.attr("run")(**kw);
    }, doc.c_str());
}

}  // namespace lorimet::step_component
