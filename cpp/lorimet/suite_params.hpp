// A test's run parameters read from the validation suite's method table (lorimet.factsheet.method_table):
// where a suite method and the run that carries it take the same parameters, the table is their one home.
#pragma once
#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "py.hpp"

namespace lorimet::testkit {
namespace py = pybind11;
using lorimet::py::arg;
using lorimet::py::late;
using lorimet::py::Param;

// A binder type for each run parameter the test checks itself; the others are left unchecked.
using Checked = std::initializer_list<std::pair<const char*, lorimet::py::T>>;

// The parameters of the suite method `suite_method` (names, order, defaults) as the suite's method
// table (lorimet.factsheet.method_table) holds them, with the binder types of `checked`. A type given
// for a parameter the method does not have stops the module from loading.
inline std::vector<Param> suite_params(const std::string& suite_method, Checked checked) {
    py::object required = late("inspect", "Parameter").attr("empty");
    for (auto rec : late("lorimet.factsheet.method_table", "METHODS")) {
        if (py::str(rec.attr("name")).cast<std::string>() != suite_method) continue;
        std::vector<Param> out;
        size_t typed = 0;
        for (auto p : rec.attr("params")) {
            std::string name = py::str(p.attr("name"));
            lorimet::py::T t = lorimet::py::T::Any;
            for (const auto& [n, type] : checked)
                if (name == n) t = type, ++typed;
            py::object d = p.attr("default");
            out.push_back(d.is(required) ? arg(name.c_str(), t) : arg(name.c_str(), d, t));
        }
        if (typed != checked.size())
            lorimet::py::raise(PyExc_RuntimeError, "A type is given for a parameter that " + suite_method + " does not have.");
        return out;
    }
    lorimet::py::raise(PyExc_RuntimeError, "The suite's method table has no method " + suite_method + ".");
}

// What the values of a test's parameters name, by parameter: (name, role) pairs, roles as the method
// table declares them ("feature", "feature_or_target", "features", "split", "metric", "noise_levels").
using Roles = std::vector<std::pair<std::string, std::string>>;

// The roles of the parameters of `test_class.test_method` (module lorimet.factsheet.<test_module>), read
// from the table's rows that run it. A test no row runs stops its module from loading: the suite could
// not reach it, and its arguments would go unchecked.
inline Roles param_roles(const std::string& test_module, const std::string& test_class, const std::string& test_method) {
    Roles out;
    bool found = false;
    for (auto rec : late("lorimet.factsheet.method_table", "METHODS")) {
        if (py::str(rec.attr("test_module")).cast<std::string>() != test_module ||
            py::str(rec.attr("test_class")).cast<std::string>() != test_class ||
            py::str(rec.attr("test_method")).cast<std::string>() != test_method)
            continue;
        found = true;
        for (auto p : rec.attr("params")) {
            py::object role = p.attr("role");
            if (role.is_none()) continue;
            std::pair<std::string, std::string> r{py::str(p.attr("name")), py::str(role)};
            if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
        }
    }
    if (!found)
        lorimet::py::raise(PyExc_RuntimeError, "The suite's method table has no row that runs " + test_class + "." + test_method +
                                                   " (lorimet.factsheet." + test_module + "); add the test's row to it.");
    return out;
}

// The suite method whose row runs `test_class.test_method` (module lorimet.factsheet.<test_module>): the
// name users call the test by. Empty when no row runs it.
inline std::string suite_method_of(const std::string& test_module, const std::string& test_class, const std::string& test_method) {
    for (auto rec : late("lorimet.factsheet.method_table", "METHODS"))
        if (py::str(rec.attr("test_module")).cast<std::string>() == test_module &&
            py::str(rec.attr("test_class")).cast<std::string>() == test_class &&
            py::str(rec.attr("test_method")).cast<std::string>() == test_method)
            return py::str(rec.attr("name"));
    return "";
}

}  // namespace lorimet::testkit
