// Constructors that only keep their arguments: each named argument becomes the instance attribute of
// the same name, in declaration order.
#pragma once
#include <vector>

#include "py.hpp"

namespace lorimet::py {

inline ClassBuilder& init_storing(ClassBuilder& cb, std::vector<Param> params) {
    return cb.action("__init__", std::move(params), [](const Args& a) {
        py::object self = a.self();
        const auto& ps = a.sig().params;
        for (size_t i = 1; i < ps.size(); ++i) self.attr(py::str(ps[i].name)) = a[i];
    });
}

}  // namespace lorimet::py
