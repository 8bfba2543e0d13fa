// Mechanics shared by the series modules: constructor wiring onto the series base, unpacking
// and the native column readers of numeric tables.
#pragma once
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "py.hpp"

namespace lorimet::series {
namespace py = pybind11;
using namespace lorimet::py;

struct Opt {
    const char* name;
    py::object def;
};

// __init__: the base initialiser first, with the common options by keyword, then the own options.
inline void add_init(ClassBuilder& cb, py::object base, const std::vector<Opt>& opts, std::vector<std::string> base_order,
              std::vector<std::string> own_order) {
    std::vector<Param> params;
    for (auto& o : opts) params.push_back(arg(o.name, o.def));
    cb.method("__init__", params, [base, base_order, own_order](const Args& a) {
        py::object self = a.self();
        py::dict kw;
        for (auto& n : base_order) kw[py::str(n)] = a[n];
        base.attr("__init__")(self, **kw);
        for (auto& n : own_order) self.attr(n.c_str()) = a[n];
        return py::object(py::none());
    });
}

// `lo, hi = value`, with the interpreter's own unpacking errors: any iterable, at most three items
// drawn, and errors of the iteration itself passed on.
inline std::pair<py::object, py::object> unpack2(py::handle value) {
    py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value.ptr())->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object items[2];
    for (int i = 0; i < 2; ++i) {
        items[i] = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()));
        if (!items[i]) {
            if (PyErr_Occurred()) throw py::error_already_set();
            raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
        }
    }
    py::object extra = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()));
    if (extra) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (PyErr_Occurred()) throw py::error_already_set();
    return {items[0], items[1]};
}

inline py::object column(py::object table, py::ssize_t c) {
    return table[py::make_tuple(builtin("slice")(py::none()), c)];
}

// Column c of a numeric 2-D array, typed as the object-table route types it (floats as float64,
// integers as int64, booleans as bool), copied in one native pass instead of one Python object per
// cell. A null handle where that route could type it differently; the caller then takes the route.
template <class Out, class In>
inline py::object copy_column(const py::array& arr, py::ssize_t c) {
    const auto n = arr.shape(0);
    const auto stride = arr.strides(0);
    const char* p = static_cast<const char*>(arr.data()) + c * arr.strides(1);
    py::array_t<Out> out(n);
    Out* o = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        In v;
        std::memcpy(&v, p + i * stride, sizeof(In));
        if constexpr (std::is_same_v<In, uint64_t>) {
            if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return py::object();
        }
        o[i] = static_cast<Out>(v);
    }
    return out;
}

inline py::object numeric_column(py::handle data, py::ssize_t c) {
    if (!py::isinstance<py::array>(data)) return py::object();
    py::array arr = py::reinterpret_borrow<py::array>(data);
    if (arr.ndim() != 2 || arr.shape(0) == 0 || c < 0 || c >= arr.shape(1)) return py::object();
    py::dtype dt = arr.dtype();
    if (!dt.attr("isnative").cast<bool>()) return py::object();
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    if (kind == 'f' && size == 8) return copy_column<double, double>(arr, c);
    if (kind == 'f' && size == 4) return copy_column<double, float>(arr, c);
    if (kind == 'b' && size == 1) return copy_column<bool, bool>(arr, c);
    if (kind == 'i') {
        switch (size) {
            case 1: return copy_column<int64_t, int8_t>(arr, c);
            case 2: return copy_column<int64_t, int16_t>(arr, c);
            case 4: return copy_column<int64_t, int32_t>(arr, c);
            case 8: return copy_column<int64_t, int64_t>(arr, c);
        }
    }
    if (kind == 'u') {
        switch (size) {
            case 1: return copy_column<int64_t, uint8_t>(arr, c);
            case 2: return copy_column<int64_t, uint16_t>(arr, c);
            case 4: return copy_column<int64_t, uint32_t>(arr, c);
            case 8: return copy_column<int64_t, uint64_t>(arr, c);
        }
    }
    return py::object();
}

// The column of the object table turned into a list and back into an array: its element type is
// inferred from that column alone.
inline py::object retyped_column(py::object table, py::ssize_t c) {
    return py::module_::import("numpy").attr("array")(column(table, c).attr("tolist")());
}

inline bool is_text(py::handle col) {
    return col.attr("dtype").attr("type").is(py::module_::import("numpy").attr("str_"));
}

inline py::dict hidden_axis() {
    py::dict d;
    d["splitLine_show"] = false;
    d["show"] = false;
    return d;
}

// The common options, in the order the bar series and the box, graph and radar series take them,
// with each kind's own type and coordinate system; the kind appends its own options after them.
inline std::vector<Opt> common_options(py::object type, py::object coordinate_system) {
    py::object none = py::none();
    auto S = [](const char* s) { return py::object(py::str(s)); };
    auto I = [](long v) { return py::object(py::int_(v)); };
    py::object T = py::bool_(true);
    return {
        {"type_", type},
        {"id_", none},
        {"name_", none},
        {"color", none},
        {"colorBy", S("series")},
        {"coordinateSystem", coordinate_system},
        {"xAxisIndex", none},
        {"yAxisIndex", none},
        {"polarIndex", none},
        {"legendHoverLink", T},
        {"stack", none},
        {"stackStrategy", S("samesign")},
        {"cursor", S("pointer")},
        {"clip", T},
        {"label", none},
        {"labelLine", none},
        {"labelLayout", none},
        {"itemStyle", none},
        {"lineStyle", none},
        {"areaStyle", none},
        {"emphasis", none},
        {"blur", none},
        {"select", none},
        {"selectedMode", none},
        {"sampling", none},
        {"dimensions", none},
        {"encode", none},
        {"seriesLayoutBy", S("column")},
        {"datasetIndex", none},
        {"dataGroupId", none},
        {"data", none},
        {"markPoint", none},
        {"markLine", none},
        {"markArea", none},
        {"zlevel", none},
        {"z", I(2)},
        {"silent", none},
        {"animation", T},
        {"animationThreshold", I(2000)},
        {"animationDuration", I(1000)},
        {"animationEasing", S("cubicOut")},
        {"animationDelay", none},
        {"animationDurationUpdate", I(300)},
        {"animationEasingUpdate", S("cubicOut")},
        {"animationDelayUpdate", none},
        {"universalTransition", none},
    };
}

// The order in which those kinds hand the common options to the series base.
inline const std::vector<std::string>& common_base_order() {
    static const std::vector<std::string> order = {
        "type_", "id_", "name_", "colorBy", "xAxisIndex", "yAxisIndex", "polarIndex", "blur", "legendHoverLink", "stack",
        "stackStrategy", "cursor", "clip", "label", "labelLine", "labelLayout", "itemStyle", "lineStyle", "areaStyle",
        "emphasis", "select", "selectedMode", "sampling", "dimensions", "encode", "seriesLayoutBy", "datasetIndex",
        "dataGroupId", "data", "markPoint", "markArea", "markLine", "z", "zlevel", "silent", "animation",
        "animationThreshold", "animationDelay", "animationDuration", "animationEasing", "animationDelayUpdate",
        "animationDurationUpdate", "animationEasingUpdate", "universalTransition", "tooltip", "color"};
    return order;
}

}  // namespace lorimet::series
