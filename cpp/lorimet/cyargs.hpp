// Callables whose argument errors are worded like those of compiled extension functions:
//   "__init__() takes at most 13 positional arguments (14 given)"
//   "__init__() got an unexpected keyword argument 'x'"
//   "__init__() got multiple values for keyword argument 'x'"
// The wording is a mode of the one binder (Wording::Compiled); this is the short name for it. Methods
// take it through the class builder: cb.method(name, params, body, doc, Wording::Compiled).
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "binder.hpp"
#include "function.hpp"

namespace lorimet::py {

// A function object that binds with `sig` and words binding errors as compiled functions do.
// `fname` is the name the messages use (by default the last part of the qualified name).
inline py::object make_cy_function(const std::string& module_name, Sig sig, Body body, const char* doc = nullptr,
                                   std::string fname = {}) {
    sig.wording = Wording::Compiled;
    sig.message_name = std::move(fname);
    return make_function(module_name, std::move(sig), std::move(body), doc);
}

}  // namespace lorimet::py
