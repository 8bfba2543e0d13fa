// The common base of every chart series: keeps the common front-end series options as attributes and
// turns the series into its entry of the option tree's "series" list.
#include "lorimet/py.hpp"

#include <set>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

struct Common {
    const char* name;
    py::object def;
};

// The common keywords in the order the series kinds pass them, with the defaults of the 2-D kinds.
std::vector<Common> common_keywords() {
    py::object none = py::none();
    return {
        {"type_", none},
        {"id_", none},
        {"name_", none},
        {"colorBy", py::str("series")},
        {"xAxisIndex", none},
        {"yAxisIndex", none},
        {"polarIndex", none},
        {"blur", none},
        {"legendHoverLink", py::bool_(true)},
        {"stack", none},
        {"stackStrategy", py::str("samesign")},
        {"cursor", py::str("pointer")},
        {"clip", py::bool_(true)},
        {"label", none},
        {"labelLine", none},
        {"labelLayout", none},
        {"itemStyle", none},
        {"lineStyle", none},
        {"areaStyle", none},
        {"emphasis", none},
        {"select", none},
        {"selectedMode", none},
        {"sampling", none},
        {"dimensions", none},
        {"encode", none},
        {"seriesLayoutBy", py::str("column")},
        {"datasetIndex", none},
        {"dataGroupId", none},
        {"data", none},
        {"markPoint", none},
        {"markArea", none},
        {"markLine", none},
        {"z", py::int_(2)},
        {"zlevel", none},
        {"silent", none},
        {"animation", py::bool_(true)},
        {"animationThreshold", py::int_(2000)},
        {"animationDelay", none},
        {"animationDuration", py::int_(1000)},
        {"animationEasing", py::str("cubicOut")},
        {"animationDelayUpdate", none},
        {"animationDurationUpdate", py::int_(300)},
        {"animationEasingUpdate", py::str("cubicOut")},
        {"universalTransition", none},
        {"tooltip", none},
        {"color", none},
    };
}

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

    std::vector<Param> params;
    std::vector<std::string> names;
    for (auto& c : common_keywords()) {
        params.push_back(arg(c.name, c.def));
        names.emplace_back(c.name);
    }

    ClassBuilder cb(m, "SeriesBase", py::tuple(),
                    "Common base of the chart series.\n\n"
                    "Keeps the common front-end series options as attributes of the same names and yields\n"
                    "the series' entry of the chart option tree with ``get_params()``.");
    cb.method("__init__", params, [names](const Args& a) {
        py::object self = a.self();
        for (const auto& n : names) self.attr(n.c_str()) = a[n];
        return py::object(py::none());
    });
    cb.method(
        "get_params", {},
        [](const Args& a) {
            py::dict out;
            py::dict attrs = a.self().attr("__dict__");
            for (auto item : attrs) {
                if (item.second.is_none()) continue;
                std::string k = py::str(item.first);
                if (k.empty() || k[0] == '_' || settings().count(k)) continue;
                out[py::str(entry_key(k))] = item.second;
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
