// The tree-diagram series: a hierarchy drawn as a tree, with hidden cartesian axes.
#include "lorimet/py.hpp"
#include "lorimet/series.hpp"

#include <cstring>
#include <limits>

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::series;

PYBIND11_MODULE(tree_trace, m) {
    m.doc() = "Tree-diagram series.";
    py::object base = py::module_::import("lorimet.skorvi.plot.series.base").attr("SeriesBase");
    py::object none = py::none();
    auto S = [](const char* s) { return py::object(py::str(s)); };
    auto I = [](long v) { return py::object(py::int_(v)); };
    py::object T = py::bool_(true);
    py::list offset;  // one default list, made once
    offset.append(0);
    offset.append(0);
    std::vector<Opt> opts = {
        {"type_", S("tree")},        {"id_", none},
        {"name_", none},
        {"colorBy", S("series")},    {"coordinateSystem", S("cartesian2d")},
        {"xAxisIndex", none},        {"yAxisIndex", none},
        {"polarIndex", none},        {"legendHoverLink", T},
        {"stack", none},             {"stackStrategy", S("samesign")},
        {"cursor", S("pointer")},    {"clip", T},
        {"label", none},             {"labelLine", none},
        {"labelLayout", none},       {"itemStyle", none},
        {"lineStyle", none},         {"areaStyle", none},
        {"emphasis", none},          {"blur", none},
        {"select", none},            {"selectedMode", none},
        {"sampling", none},          {"dimensions", none},
        {"encode", none},            {"seriesLayoutBy", S("column")},
        {"datasetIndex", none},      {"dataGroupId", none},
        {"data", none},              {"markPoint", none},
        {"markLine", none},          {"markArea", none},
        {"zlevel", none},            {"z", I(2)},
        {"silent", none},            {"animation", T},
        {"animationThreshold", I(2000)}, {"animationDuration", I(1000)},
        {"animationEasing", S("cubicOut")}, {"animationDelay", none},
        {"animationDurationUpdate", I(300)}, {"animationEasingUpdate", S("cubicOut")},
        {"animationDelayUpdate", none}, {"universalTransition", none},
        {"tooltip", none},
        {"left", S("12%")},          {"top", S("12%")},
        {"right", S("12%")},         {"bottom", S("12%")},
        {"width", none},             {"height", none},
        {"center", none},            {"zoom", I(1)},
        {"layout", S("orthogonal")}, {"orient", S("LR")},
        {"symbol", S("emptyCircle")}, {"symbolSize", I(7)},
        {"symbolRotate", none},      {"symbolKeepAspect", none},
        {"symbolOffset", offset},    {"edgeShape", S("curve")},
        {"edgeForkPosition", S("50%")}, {"roam", none},
        {"expandAndCollapse", T},    {"initialTreeDepth", I(2)},
        {"leaves", none},
    };
    std::vector<std::string> base_order = {
        "type_", "id_", "name_", "colorBy", "xAxisIndex", "yAxisIndex", "polarIndex", "blur", "legendHoverLink", "stack",
        "stackStrategy", "cursor", "clip", "label", "labelLine", "labelLayout", "itemStyle", "lineStyle", "areaStyle",
        "emphasis", "select", "selectedMode", "sampling", "dimensions", "encode", "seriesLayoutBy", "datasetIndex",
        "dataGroupId", "data", "markPoint", "markArea", "markLine", "z", "zlevel", "silent", "animation",
        "animationThreshold", "animationDelay", "animationDuration", "animationEasing", "animationDelayUpdate",
        "animationDurationUpdate", "animationEasingUpdate", "universalTransition", "tooltip"};
    std::vector<std::string> own_order = {
        "coordinateSystem", "left", "top", "right", "bottom", "width", "height", "center", "zoom", "layout", "orient",
        "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset", "edgeShape", "edgeForkPosition",
        "roam", "expandAndCollapse", "initialTreeDepth", "leaves"};

    ClassBuilder cb(m, "TreeTrace", py::make_tuple(base),
                    "Tree-diagram series: ``data`` holds the hierarchy in the chart library's tree form.");
    add_init(cb, base, opts, base_order, own_order);
    cb.method(
        "get_axis", {},
        [](const Args&) {
            py::dict axis;
            axis["x"] = hidden_axis();
            axis["y"] = hidden_axis();
            return py::object(axis);
        },
        "Axis information: neither axis shown, neither with split lines.");
    cb.method(
        "get_property", {},
        [](const Args&) {
            py::dict grid, tooltip;
            grid["show"] = false;
            tooltip["triggerOn"] = "mousemove";
            return late("lorimet.skorvi.plot.series.property", "Property")(py::arg("grid") = grid, py::arg("tooltip") = tooltip);
        },
        "Propose a hidden grid and a tooltip that follows the mouse.");
    cb.finish();
}
