// The common base of every chart series: keeps the common front-end series options as attributes and
// turns the series into its entry of the option tree's "series" list.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

#include <set>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Attributes the series kinds keep for the system's own axis, tooltip and colour-scale logic. They are
// no front-end options, and some (tables, name arrays) would not even serialise, so they stay out.
const std::set<std::string>& settings() {
    static const std::set<std::string> s = {
        "x_value",   "data_value", "hist",      "tooltip_type", "xlim",     "ylim",
        "y_lim",     "sorted_axis", "tooltip_trigger", "data_dict", "is_text", "ignore_axis",
        "colsize",   "extent",     "map_range", "hierarchical_sorted_idx", "row_names", "col_names",
        "color_scale_type",
    };
    return s;
}

// Trailing underscores of reserved words are dropped in the entry.
std::string entry_key(const std::string& attr) {
    if (attr == "type_" || attr == "id_" || attr == "name_") return attr.substr(0, attr.size() - 1);
    return attr;
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Common base of the chart series.";

    // The common options in the order the base keeps them, with the table's defaults.
    std::vector<Param> params;
    const std::vector<std::string>& names = lorimet::series::base_order();
    for (auto& n : names) params.push_back(arg(n.c_str(), lorimet::series::common(n.c_str()).def));

    ClassBuilder cb(m, "SeriesBase", py::tuple(),
                    "Common base of the chart series.\n\n"
                    "Keeps the common front-end series options as attributes of the same names and yields\n"
                    "the series' entry of the chart option tree with ``get_params()``.");
    cb.action("__init__", params, [names](const Args& a) {
        py::object self = a.self();
        for (const auto& n : names) self.attr(n.c_str()) = a[n];
    });
    cb.method(
        "get_params", {},
        [](const Args& a) {
            py::dict out;
            // Over an owned copy: str() of an odd key may change the attributes being walked.
            for (auto pair : items_of(a.self().attr("__dict__"))) {
                py::object v = pair[py::int_(1)];
                if (v.is_none()) continue;
                py::str name(pair[py::int_(0)]);
                Py_ssize_t size = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
                if (!utf8) {
                    // A name that is no UTF-8 (lone surrogates) is no setting: kept as it is, unless private.
                    PyErr_Clear();
                    if (PyUnicode_GET_LENGTH(name.ptr()) > 0 && PyUnicode_READ_CHAR(name.ptr(), 0) != '_') out[name] = v;
                    continue;
                }
                std::string k(utf8, static_cast<size_t>(size));
                if (k.empty() || k[0] == '_' || settings().count(k)) continue;
                out[py::str(entry_key(k))] = v;
            }
            return py::object(out);
        },
        "Return the series entry: a new dictionary of the options that are not None, in the order they\n"
        "were first set, ``type_``, ``id_`` and ``name_`` under \"type\", \"id\" and \"name\".");
    // Chart functions rename a built series through `name`; it is the same option as `name_`.
    cb.property(
        "name", [](py::object self) { return py::object(self.attr("name_")); }, "The series name (the ``name_`` option).",
        [](py::object self, py::object v) { self.attr("name_") = v; });
    cb.finish();
}
