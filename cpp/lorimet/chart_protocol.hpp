// What a series tells its figure, written once.
//
// get_axis() -> {"x": info, "y": info[, "z": info]}, each info a dict with some of:
//   "axis_type"      "category" or "value"
//   "data"           category labels (category axis) or the axis values (value axis), a list
//   "lim"            (lower, upper) of a value axis
//   "ignored"        the series asks that the axis be left as other series set it
//   "show", "splitLine_show"   False hides the axis or its split lines
//   "axisTick_align" True puts category ticks between the labels (histogram bars)
// An empty info dict proposes nothing for that axis.
//
// get_property() -> a Property (module lorimet.skorvi.plot.series.property) whose fields are the
// chart-level components the series proposes, each a dict keyed like the figure's setter for it,
// or None for nothing (e.g. tooltip={"trigger": "item", "type": "cross"}).
#pragma once
#include "helpers.hpp"

namespace lorimet::chart {
namespace py = pybind11;

namespace key {
inline constexpr const char* axis_type = "axis_type";
inline constexpr const char* data = "data";
inline constexpr const char* lim = "lim";
inline constexpr const char* ignored = "ignored";
inline constexpr const char* show = "show";
inline constexpr const char* split_line_show = "splitLine_show";
inline constexpr const char* axis_tick_align = "axisTick_align";
}  // namespace key

// The options of one axis that the axis option function takes over into the figure's Axis, by keyword.
inline constexpr const char* axis_options[] = {"show",        "data",        "type_",        "position",  "name_",     "nameLocation",
                                    "nameTextStyle", "nameGap",   "nameRotate",   "inverse",   "boundaryGap", "scale",
                                    "splitNumber", "minInterval", "maxInterval",  "interval",  "logBase",   "silent",
                                    "triggerEvent", "zlevel",     "z",            "axisLine",  "axisTick",  "minorTick",
                                    "axisLabel",   "splitLine",   "minorSplitLine", "splitArea", "textStyle", "axisPointer",
                                    "dimension",   "ignored"};

inline constexpr const char* category = "category";
inline constexpr const char* value = "value";

// An axis hidden with its split lines (graph, radar, tree, word cloud).
inline py::dict hidden_axis() {
    py::dict d;
    d[key::split_line_show] = false;
    d[key::show] = false;
    return d;
}

// {"x": ..., "y": ...} with both axes hidden, or both proposing nothing.
inline py::dict hidden_axes() {
    py::dict axis;
    axis["x"] = hidden_axis();
    axis["y"] = hidden_axis();
    return axis;
}
inline py::dict no_axes(bool y_first = false) {
    py::dict axis;
    axis[y_first ? "y" : "x"] = py::dict();
    axis[y_first ? "x" : "y"] = py::dict();
    return axis;
}

// A value axis with its limits.
inline py::dict value_axis(py::object lo, py::object hi) {
    py::dict d;
    d[key::axis_type] = value;
    d[key::lim] = py::make_tuple(lo, hi);
    return d;
}

// A category axis with its labels.
inline py::dict category_axis(py::object labels) {
    py::dict d;
    d[key::axis_type] = category;
    d[key::data] = std::move(labels);
    return d;
}

// get_axis()'s result from its entries; z only when given.
inline py::dict axes(py::object x, py::object y, py::object z = py::object()) {
    py::dict axis;
    axis["x"] = std::move(x);
    axis["y"] = std::move(y);
    if (z) axis["z"] = std::move(z);
    return axis;
}

// The tooltip a series proposes, as a Property (looked up at each call so tests can replace it).
inline py::object propose_tooltip(py::object trigger, const char* pointer) {
    py::dict tooltip;
    tooltip["trigger"] = trigger;
    tooltip["type"] = pointer;
    return lorimet::py::late("lorimet.skorvi.plot.series.property", "Property")(py::arg("tooltip") = tooltip);
}

}  // namespace lorimet::chart
