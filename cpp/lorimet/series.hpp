// Mechanics shared by the series modules: the common option table, the one constructor path onto
// the series base, unpacking and the native column readers of numeric tables.
#pragma once
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <limits>
#include <string>
#include <vector>

#include "arrays.hpp"
#include "chart_protocol.hpp"
#include "py.hpp"

namespace lorimet::series {
namespace py = pybind11;
using namespace lorimet::py;

struct Opt {
    const char* name;
    py::object def;
};

// Options appended to a constructor list.
inline std::vector<Opt> operator+(std::vector<Opt> a, const std::vector<Opt>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Options that default to None, in the order given.
inline std::vector<Opt> nones(std::initializer_list<const char*> names) {
    std::vector<Opt> out;
    for (const char* n : names) out.push_back({n, py::none()});
    return out;
}

// ---- the common option table ---------------------------------------------------------------------
// Every series option that SeriesBase keeps, with the default most kinds take (None unless given), in
// the order most kinds' constructors list them (coordinateSystem, which every kind keeps itself, among them).
inline std::vector<Opt> option_table() {
    auto S = [](const char* s) { return py::object(py::str(s)); };
    auto I = [](long v) { return py::object(py::int_(v)); };
    py::object T = py::bool_(true);
    return nones({"type_", "id_", "name_"}) +
           std::vector<Opt>{{"colorBy", S("series")}, {"coordinateSystem", S("cartesian2d")}} +
           nones({"xAxisIndex", "yAxisIndex", "polarIndex"}) +
           std::vector<Opt>{{"legendHoverLink", T}, {"stack", py::none()}, {"stackStrategy", S("samesign")},
                            {"cursor", S("pointer")}, {"clip", T}} +
           nones({"label", "labelLine", "labelLayout", "itemStyle", "lineStyle", "areaStyle", "emphasis", "blur",
                  "select", "selectedMode", "sampling", "dimensions", "encode"}) +
           std::vector<Opt>{{"seriesLayoutBy", S("column")}} +
           nones({"datasetIndex", "dataGroupId", "data", "markPoint", "markLine", "markArea", "zlevel"}) +
           std::vector<Opt>{{"z", I(2)}, {"silent", py::none()}, {"animation", T}, {"animationThreshold", I(2000)},
                            {"animationDuration", I(1000)}, {"animationEasing", S("cubicOut")},
                            {"animationDelay", py::none()}, {"animationDurationUpdate", I(300)},
                            {"animationEasingUpdate", S("cubicOut")}} +
           nones({"animationDelayUpdate", "universalTransition", "tooltip", "color"});
}

// The order in which SeriesBase takes and keeps the common options (coordinateSystem is no base option).
inline const std::vector<std::string>& base_order() {
    static const std::vector<std::string> order = {
        "type_", "id_", "name_", "colorBy", "xAxisIndex", "yAxisIndex", "polarIndex", "blur", "legendHoverLink", "stack",
        "stackStrategy", "cursor", "clip", "label", "labelLine", "labelLayout", "itemStyle", "lineStyle", "areaStyle",
        "emphasis", "select", "selectedMode", "sampling", "dimensions", "encode", "seriesLayoutBy", "datasetIndex",
        "dataGroupId", "data", "markPoint", "markArea", "markLine", "z", "zlevel", "silent", "animation",
        "animationThreshold", "animationDelay", "animationDuration", "animationEasing", "animationDelayUpdate",
        "animationDurationUpdate", "animationEasingUpdate", "universalTransition", "tooltip", "color"};
    return order;
}

// One common option with the table's default, or with a kind's own default.
inline Opt common(const char* name) {
    for (auto& o : option_table())
        if (std::strcmp(o.name, name) == 0) return {name, o.def};
    throw std::logic_error(std::string("no common series option ") + name);
}
inline Opt common(const char* name, py::object def) {
    common(name);  // the name must be a common one
    return {name, std::move(def)};
}

// Several common options with the table's defaults, in the order given.
inline std::vector<Opt> commons(std::initializer_list<const char*> names) {
    std::vector<Opt> out;
    for (const char* n : names) out.push_back(common(n));
    return out;
}

// The block most kinds open their constructor with: the table from type_ to tooltip, with the kind's
// type, coordinate system and other overrides; `color_after_name` puts color right after name_ (bar,
// box, graph and radar), otherwise the kind places color (or leaves it out) itself.
inline std::vector<Opt> leading_options(py::object type, py::object coordinate_system, std::vector<Opt> overrides = {},
                                        bool color_after_name = false) {
    overrides.push_back({"type_", std::move(type)});
    overrides.push_back({"coordinateSystem", std::move(coordinate_system)});
    std::vector<Opt> out;
    for (auto& o : option_table()) {
        const std::string n = o.name;
        if (n == "color") continue;
        py::object def = o.def;
        for (auto& ov : overrides)
            if (n == ov.name) def = ov.def;
        out.push_back({o.name, def});
        if (color_after_name && n == "name_") out.push_back(common("color"));
    }
    return out;
}

inline bool is_one_of(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// ---- the one constructor path ----------------------------------------------------------------------
// __init__: SeriesBase.__init__ first, with `to_base` by keyword in the base's order, then the kind's
// own options set in `own` order. A default listed in `fresh` is copied per call (a list one series
// may change must not change the next series' default).
inline void init_series(ClassBuilder& cb, py::object base, const std::vector<Opt>& opts, std::vector<std::string> to_base,
                        std::vector<std::string> own, Wording wording, std::vector<std::string> fresh) {
    std::vector<Param> params;
    std::vector<std::pair<std::string, py::object>> fresh_defaults;
    for (auto& o : opts) {
        params.push_back(arg(o.name, o.def));
        if (std::find(fresh.begin(), fresh.end(), o.name) != fresh.end()) fresh_defaults.emplace_back(o.name, o.def);
    }
    cb.action(
        "__init__", std::move(params),
        [base, to_base, own, fresh_defaults](const Args& a) {
            py::object self = a.self();
            py::dict kw;
            for (auto& n : to_base) kw[py::str(n)] = a[n];
            base.attr("__init__")(self, **kw);
            for (auto& n : own) {
                py::object v = a[n];
                for (auto& [fn, def] : fresh_defaults)
                    if (fn == n && v.is(def)) {
                        PyObject* copy = PySequence_List(v.ptr());
                        if (!copy) throw py::error_already_set();
                        v = py::reinterpret_steal<py::object>(copy);
                    }
                self.attr(n.c_str()) = v;
            }
        },
        nullptr, wording);
}

// A series kind's constructor from its option list: the common options go to SeriesBase, the rest
// (or, when given, `own` in that order) are set on the instance after it. A common option listed in
// `own` is the kind's to keep and does not go to the base.
inline void series_init(ClassBuilder& cb, py::object base, const std::vector<Opt>& opts, std::vector<std::string> own = {},
                        Wording wording = Wording::Python, std::vector<std::string> fresh = {}) {
    auto listed = [](const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) != v.end(); };
    std::vector<std::string> names;
    for (auto& o : opts) names.emplace_back(o.name);
    std::vector<std::string> to_base;
    for (auto& n : base_order())
        if (listed(names, n) && !listed(own, n)) to_base.push_back(n);
    if (own.empty())
        for (auto& n : names)
            if (!listed(to_base, n)) own.push_back(n);
    init_series(cb, std::move(base), opts, std::move(to_base), std::move(own), wording, std::move(fresh));
}

// SeriesBase, imported once by the kind's module.
inline py::object series_base() { return py::module_::import("lorimet.skorvi.plot.series.base").attr("SeriesBase"); }

// ---- a series kind in one registration ----------------------------------------------------------------
// A method of a kind without parameters of its own (get_axis, get_property, get_params).
struct Method {
    const char* name;
    Body body;
    const char* doc = nullptr;
};

// What a series kind module says about its kind; the class, its constructor and its methods are
// made from it in one way for every kind.
struct Kind {
    const char* name;                      // class name
    std::vector<Opt> options;              // constructor parameters in order (common and own, see series_init)
    std::vector<std::string> own = {};     // the kind's own options in the order they are set, when not the list's
    std::vector<Method> methods = {};
    Wording wording = Wording::Python;     // Wording::Compiled: argument errors worded as compiled functions do
    std::vector<std::string> fresh = {};   // list defaults copied per call
    const char* doc = nullptr;             // class documentation
};

// The module's one class: a subclass of SeriesBase built from `kind`.
inline void define_kind(py::module_& m, const char* module_doc, Kind kind) {
    m.doc() = module_doc;
    py::object base = series_base();
    ClassBuilder cb(m, kind.name, py::make_tuple(base), kind.doc);
    series_init(cb, base, kind.options, std::move(kind.own), kind.wording, std::move(kind.fresh));
    for (auto& meth : kind.methods) cb.method(meth.name, {}, std::move(meth.body), meth.doc, kind.wording);
    cb.finish();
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
inline py::object numeric_column(py::handle data, py::ssize_t c) {
    if (!py::isinstance<py::array>(data)) return py::object();
    py::array arr = py::reinterpret_borrow<py::array>(data);
    if (arr.ndim() != 2 || arr.shape(0) == 0 || c < 0 || c >= arr.shape(1)) return py::object();
    const kernels::Num t = num_type_of(arr.dtype());
    return kernels::visit(t, [&](auto tag) -> py::object {
        using In = typename decltype(tag)::type;
        using Out = std::conditional_t<std::is_floating_point_v<In>, double,
                                       std::conditional_t<std::is_same_v<In, bool>, bool, int64_t>>;
        const auto col = strided_column<In>(arr, c);
        py::array_t<Out> out(col.size());
        Out* o = out.mutable_data();
        for (py::ssize_t i = 0; i < col.size(); ++i) {
            const In v = col[i];
            if constexpr (std::is_same_v<In, uint64_t>) {
                // Beyond int64 the object route keeps Python ints: leave it to that route.
                if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return py::object();
            }
            o[i] = static_cast<Out>(v);
        }
        return out;
    }, py::object());
}

// The column of the object table turned into a list and back into an array: its element type is
// inferred from that column alone.
inline py::object retyped_column(py::object table, py::ssize_t c) {
    return numpy().attr("array")(column(table, c).attr("tolist")());
}

inline bool is_text(py::handle col) {
    return col.attr("dtype").attr("type").is(numpy().attr("str_"));
}

// The columns of a series' data: numeric 2-D arrays are read natively, anything else through the
// object table, made once and only when needed (each column re-typed from its own values).
class DataColumns {
   public:
    explicit DataColumns(py::object data) : data_(std::move(data)) {}
    py::object operator()(py::ssize_t c) {
        if (py::object native = numeric_column(data_, c)) return native;
        return retyped_column(table(), c);
    }
    py::object table() {
        if (!table_) table_ = numpy().attr("array")(data_, py::arg("dtype") = builtin("object"));
        return table_;
    }
    // Columns per row: a 2-D array says so itself; other data as its object table.
    py::ssize_t count() {
        if (py::isinstance<py::array>(data_) && py::reinterpret_borrow<py::array>(data_).ndim() == 2)
            return py::reinterpret_borrow<py::array>(data_).shape(1);
        return table().attr("shape")[py::int_(1)].cast<py::ssize_t>();
    }

   private:
    py::object data_, table_;
};

// A value axis with the limits auto_lim (looked up at each call) gives for `col`, given `lim_kw`.
inline py::dict auto_lim_axis(py::object col, py::dict lim_kw = py::dict()) {
    auto [lo, hi] = unpack2(late("lorimet.skorvi.plot.utils", "auto_lim")(col, **lim_kw));
    return lorimet::chart::value_axis(lo, hi);
}

// Axis entry of one column: a text column gives a category axis of its sorted distinct values, any
// other column a value axis with the limits of auto_lim, given `lim_kw`.
inline py::dict column_axis(py::object col, py::dict lim_kw = py::dict()) {
    if (is_text(col)) return lorimet::chart::category_axis(numpy().attr("unique")(col).attr("tolist")());
    return auto_lim_axis(col, lim_kw);
}

// get_axis of points in columns: x, y and, when the rows have more than two columns, z, each entry
// made from its own column before the next is read.
inline py::object column_axes(py::object data, py::dict lim_kw = py::dict()) {
    DataColumns col(std::move(data));
    py::dict x = column_axis(col(0), lim_kw), y = column_axis(col(1), lim_kw);
    return lorimet::chart::axes(x, y, col.count() > 2 ? py::object(column_axis(col(2), lim_kw)) : py::object());
}

inline py::dict round_to(int digits) {
    py::dict kw;
    kw["round_num"] = digits;
    return kw;
}

// Constructor defaults: a text, a whole number, and the list [a, b] made once per module.
inline py::object txt(const char* s) { return py::str(s); }
inline py::object num(long v) { return py::int_(v); }
inline py::list pair_list(long a, long b) {
    py::list l;
    l.append(a);
    l.append(b);
    return l;
}

// get_axis bodies of the kinds without cartesian axes: both hidden, or nothing proposed.
inline py::object get_axis_hidden(const Args&) { return lorimet::chart::hidden_axes(); }
inline py::object get_axis_none(const Args&) { return lorimet::chart::no_axes(); }
inline py::object get_axis_none_y_first(const Args&) { return lorimet::chart::no_axes(true); }

// The get_axis method of kinds that propose nothing for either axis ("y" listed first when asked).
inline Method get_axis_proposing_nothing(bool y_first = false) {
    return {"get_axis", y_first ? get_axis_none_y_first : get_axis_none,
            "Return the axis information: nothing proposed for either axis."};
}

}  // namespace lorimet::series
