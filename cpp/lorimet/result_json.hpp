// Registered results as strict JSON that comes back as it went in: non-finite numbers tagged, data
// frames stored with their index, labels, names and dtypes, and user dictionaries that look like one
// of these tags escaped so that they are read back as themselves.
//
// A tag is a one-member object whose key is one of the markers below. Frames are written as
// {"__frame__": {"index": I, "columns": I, "data": [A, ...]}}, one array A per column position, where
//   I = {"names": [...], "levels": [A, ...], "multi": bool} or {"names": [name], "range": [start, stop, step]}
//   A = {"kind": "number" | "time" | "object" | "category" | "extension", "dtype": text, ...}
// Labels and object cells are written as JSON values, a tuple as {"__tuple__": [...]}.
#pragma once
#include <pybind11/pybind11.h>

#include <cmath>
#include <string>

#include "binder.hpp"
#include "helpers.hpp"

namespace lorimet::result_json {
namespace py = pybind11;
using namespace lorimet::py;

inline const char* const FLOAT = "__float__";
inline const char* const ESCAPED = "__escaped__";
inline const char* const FRAME = "__frame__";
inline const char* const TUPLE = "__tuple__";

inline bool is_marker(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) return false;
    for (const char* m : {FLOAT, ESCAPED, FRAME, TUPLE})
        if (PyUnicode_CompareWithASCIIString(key.ptr(), m) == 0) return true;
    return false;
}

inline py::object tag(const char* marker, py::object payload) {
    py::dict d;
    d[marker] = std::move(payload);
    return d;
}

// ---- writing ------------------------------------------------------------------------------------

// A dict built for writing; escaped when it would read as a tag.
inline py::object guarded(py::dict out) {
    if (py::len(out) == 1 && is_marker(out.begin()->first)) return tag(ESCAPED, out);
    return out;
}

// A plain JSON value (what json.loads gives) in its strict form: non-finite floats tagged, dicts
// that would read as a tag escaped.
inline py::object strict(py::handle v) {
    if (PyFloat_CheckExact(v.ptr())) {
        double d = PyFloat_AS_DOUBLE(v.ptr());
        if (std::isfinite(d)) return py::reinterpret_borrow<py::object>(v);
        return tag(FLOAT, py::str(std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity")));
    }
    bool is_dict = PyDict_CheckExact(v.ptr()), is_list = PyList_CheckExact(v.ptr());
    if (!is_dict && !is_list) return py::reinterpret_borrow<py::object>(v);
    DepthGuard depth(" while writing a registered result");
    if (is_list) {
        py::list out;
        for (auto item : py::reinterpret_borrow<py::list>(v)) out.append(strict(item));
        return out;
    }
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(v)) out[item.first] = strict(item.second);
    return guarded(out);
}

// Any value as JSON gives it (with `encoder` for numpy values), in strict form.
inline py::object plain(py::handle v, py::handle encoder) {
    py::module_ json = py::module_::import("json");
    return strict(json.attr("loads")(json.attr("dumps")(v, py::arg("cls") = encoder)));
}

// A label, a name or an object cell: JSON's own form, tuples kept as tuples.
inline py::object cell(py::handle v, py::handle encoder) {
    PyObject* p = v.ptr();
    if (p == Py_None || PyBool_Check(p) || PyUnicode_CheckExact(p) || PyLong_CheckExact(p)) return py::reinterpret_borrow<py::object>(v);
    if (PyFloat_CheckExact(p)) return strict(v);
    if (PyTuple_Check(p)) {
        DepthGuard depth(" while writing a registered result");
        py::list members;
        for (auto m : snapshot(v)) members.append(cell(m, encoder));
        return tag(TUPLE, members);
    }
    return plain(v, encoder);
}

inline py::list cells(py::handle values, py::handle encoder) {
    py::list out;
    for (auto v : snapshot(values)) out.append(cell(v, encoder));
    return out;
}

// One column (or index level): its dtype and its values.
inline py::dict array_form(py::object values, py::handle encoder) {
    py::module_ np = numpy();
    py::object pd = pandas();
    py::object dtype = values.attr("dtype");
    py::dict out;
    if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) {
        py::object cat = pd.attr("Categorical")(values);
        out["kind"] = "category";
        out["dtype"] = "category";
        out["ordered"] = truthy(dtype.attr("ordered"));
        out["categories"] = array_form(dtype.attr("categories"), encoder);
        out["values"] = np.attr("asarray")(cat.attr("codes")).attr("tolist")();
        return out;
    }
    out["dtype"] = py::str(dtype);
    if (py::isinstance(dtype, np.attr("dtype"))) {
        std::string kind = py::str(dtype.attr("kind"));
        py::object arr = np.attr("asarray")(values);
        if (kind == "b" || kind == "i" || kind == "u" || kind == "f") {
            out["kind"] = "number";
            out["values"] = strict(arr.attr("tolist")());
        } else if (kind == "M" || kind == "m") {
            out["kind"] = "time";
            out["values"] = arr.attr("view")("int64").attr("tolist")();
        } else {
            out["kind"] = "object";
            out["values"] = cells(arr.attr("astype")("object"), encoder);
        }
        return out;
    }
    if (py::isinstance(dtype, pd.attr("DatetimeTZDtype"))) {
        out["kind"] = "time";
        out["values"] = pd.attr("DatetimeIndex")(values).attr("asi8").attr("tolist")();
        return out;
    }
    // Other pandas dtypes (nullable numbers, text, ...): the cells, a missing one as null.
    py::object arr = pd.attr("array")(values);
    py::object missing = np.attr("asarray")(pd.attr("isna")(arr)).attr("tolist")();
    py::list vals;
    py::tuple objs = snapshot(np.attr("asarray")(arr, py::arg("dtype") = "object"));
    py::list miss = missing;
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(objs.size()); ++i)
        vals.append(truthy(miss[i]) ? py::object(py::none()) : cell(objs[i], encoder));
    out["kind"] = "extension";
    out["values"] = vals;
    return out;
}

inline py::dict index_form(py::object index, py::handle encoder) {
    py::object pd = pandas();
    py::dict out;
    out["names"] = cells(py::list(index.attr("names")), encoder);
    if (py::isinstance(index, pd.attr("RangeIndex"))) {
        out["range"] = py::make_tuple(index.attr("start"), index.attr("stop"), index.attr("step"));
        return out;
    }
    py::list levels;
    py::ssize_t n = index.attr("nlevels").cast<py::ssize_t>();
    for (py::ssize_t i = 0; i < n; ++i) levels.append(array_form(index.attr("get_level_values")(i), encoder));
    out["levels"] = levels;
    out["multi"] = py::isinstance(index, pd.attr("MultiIndex"));
    return out;
}

inline py::object frame_form(py::object frame, py::handle encoder) {
    py::dict f;
    f["index"] = index_form(frame.attr("index"), encoder);
    f["columns"] = index_form(frame.attr("columns"), encoder);
    py::list data;
    py::object iloc = frame.attr("iloc");
    py::ssize_t n = py::len(frame.attr("columns"));
    py::object all = py::slice(py::none(), py::none(), py::none());
    for (py::ssize_t i = 0; i < n; ++i) data.append(array_form(iloc[py::make_tuple(all, py::int_(i))], encoder));
    f["data"] = data;
    return tag(FRAME, f);
}

// ---- reading ------------------------------------------------------------------------------------

[[noreturn]] inline void damaged(const std::string& what) {
    raise(PyExc_ValueError, "The registered table cannot be read back: " + what + ".");
}

inline py::dict member(py::handle d, const char* key) {
    if (!PyDict_Check(d.ptr())) damaged(std::string("expected an object holding \"") + key + "\"");
    py::dict m = py::reinterpret_borrow<py::dict>(d);
    if (!m.contains(key)) damaged(std::string("\"") + key + "\" is missing");
    py::object v = m[key];
    if (!PyDict_Check(v.ptr())) damaged(std::string("\"") + key + "\" is not an object");
    return py::reinterpret_borrow<py::dict>(v);
}

inline py::list list_member(py::handle d, const char* key) {
    py::dict m = py::reinterpret_borrow<py::dict>(d);
    if (!m.contains(key) || !PyList_Check(py::object(m[key]).ptr())) damaged(std::string("\"") + key + "\" is not a list");
    return py::reinterpret_borrow<py::list>(m[key]);
}

inline py::object array_of(py::handle form) {
    if (!PyDict_Check(form.ptr())) damaged("a column is not an object");
    py::dict f = py::reinterpret_borrow<py::dict>(form);
    py::module_ np = numpy();
    py::object pd = pandas();
    if (!f.contains("kind") || !f.contains("dtype")) damaged("a column has no kind or dtype");
    std::string kind = py::str(f["kind"]);
    py::object dtype = f["dtype"];
    if (!PyUnicode_Check(dtype.ptr())) damaged("a column's dtype is not text");
    py::list values = list_member(f, "values");
    // Only the dtypes this encoding writes: a file cannot ask for, say, ten-gigabyte elements.
    auto numpy_kind = [&](const char* kinds) {
        py::object d;
        catch_ordinary([&] { d = np.attr("dtype")(dtype); }, [](py::error_already_set&) {});
        if (!d || std::string(kinds).find(py::str(d.attr("kind")).cast<std::string>()) == std::string::npos ||
            d.attr("itemsize").cast<long long>() > 16)
            damaged("the dtype '" + py::str(dtype).cast<std::string>() + "' is not one of a " + kind + " column");
        return d;
    };
    if (kind == "number") return np.attr("array")(values, py::arg("dtype") = numpy_kind("biuf"));
    if (kind == "time") {
        py::object ints = np.attr("array")(values, py::arg("dtype") = "int64");
        if (!py::str(dtype).cast<std::string>().starts_with("datetime64[") || py::str(dtype).cast<std::string>().find(',') == std::string::npos)
            return ints.attr("view")(numpy_kind("mM"));
        py::object pdt = pd.attr("api").attr("types").attr("pandas_dtype")(dtype);
        if (!py::isinstance(pdt, pd.attr("DatetimeTZDtype"))) damaged("a time column's dtype is not a date-time");
        py::object naive = ints.attr("view")(py::str("datetime64[") + py::str(pdt.attr("unit")) + py::str("]"));
        return pd.attr("DatetimeIndex")(naive).attr("tz_localize")("UTC").attr("tz_convert")(pdt.attr("tz")).attr("array");
    }
    if (kind == "object") return np.attr("fromiter")(values, py::arg("dtype") = "object", py::arg("count") = py::len(values));
    if (kind == "category") {
        py::object cats = pd.attr("Index")(array_of(member(f, "categories")));
        return pd.attr("Categorical").attr("from_codes")(values, py::arg("categories") = cats,
                                                         py::arg("ordered") = f.contains("ordered") && truthy(f["ordered"]));
    }
    if (kind == "extension") {
        py::object pdt = pd.attr("api").attr("types").attr("pandas_dtype")(dtype);
        if (py::isinstance(pdt, np.attr("dtype"))) damaged("an extension column's dtype is a numpy dtype");
        py::object objs = np.attr("fromiter")(values, py::arg("dtype") = "object", py::arg("count") = py::len(values));
        return pd.attr("array")(objs, py::arg("dtype") = pdt);
    }
    damaged("unknown column kind '" + kind + "'");
}

inline py::object index_of(py::handle form) {
    py::object pd = pandas();
    py::dict f = py::reinterpret_borrow<py::dict>(form);
    py::list names = list_member(f, "names");
    if (f.contains("range")) {
        py::list r = list_member(f, "range");
        if (py::len(r) != 3 || py::len(names) != 1) damaged("a range index is malformed");
        return pd.attr("RangeIndex")(r[0], r[1], r[2], py::arg("name") = names[0]);
    }
    py::list levels = list_member(f, "levels");
    if (py::len(levels) != py::len(names) || py::len(levels) == 0) damaged("index names and levels differ in number");
    py::list arrays;
    for (auto level : levels) arrays.append(array_of(level));
    if (f.contains("multi") && truthy(f["multi"])) return pd.attr("MultiIndex").attr("from_arrays")(arrays, py::arg("names") = names);
    py::object arr = arrays[0];
    return pd.attr("Index")(arr, py::arg("dtype") = arr.attr("dtype"), py::arg("name") = names[0]);
}

inline py::object frame_of_form(py::handle form) {
    py::object pd = pandas();
    py::object index = index_of(member(form, "index"));
    py::object columns = index_of(member(form, "columns"));
    py::list data = list_member(form, "data");
    if (py::len(data) != py::len(columns)) damaged("the number of columns differs from the column labels");
    py::dict by_position;
    py::ssize_t i = 0, rows = py::len(index);
    for (auto col : data) {
        py::object arr = array_of(col);
        if (static_cast<py::ssize_t>(py::len(arr)) != rows) damaged("a column's length differs from the index");
        by_position[py::int_(i++)] = arr;
    }
    py::object frame = pd.attr("DataFrame")(by_position, py::arg("index") = index);
    frame.attr("columns") = columns;
    return frame;
}

// A parsed file back to the values that were registered: tags read, escaped dicts unwrapped. Files
// of the earlier encoding (`current` false) knew only the tag of non-finite numbers.
inline py::object decode(py::handle v, bool current = true) {
    if (PyList_CheckExact(v.ptr())) {
        DepthGuard depth(" while reading a registered result");
        py::list out;
        for (auto item : py::reinterpret_borrow<py::list>(v)) out.append(decode(item, current));
        return out;
    }
    if (!PyDict_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    DepthGuard depth(" while reading a registered result");
    py::dict d = py::reinterpret_borrow<py::dict>(v);
    if (py::len(d) == 1) {
        py::handle key = d.begin()->first, val = d.begin()->second;
        if (is_marker(key) && (current || PyUnicode_CompareWithASCIIString(key.ptr(), FLOAT) == 0)) {
            std::string k = py::str(key);
            if (k == FLOAT && PyUnicode_Check(val.ptr())) {
                std::string s = py::str(val);
                if (s == "NaN" || s == "Infinity" || s == "-Infinity") return builtin("float")(val);
            } else if (k == ESCAPED && PyDict_CheckExact(val.ptr())) {
                py::dict out;
                for (auto item : py::reinterpret_borrow<py::dict>(val)) out[item.first] = decode(item.second);
                return out;
            } else if (k == TUPLE && PyList_CheckExact(val.ptr())) {
                return py::tuple(decode(val));
            } else if (k == FRAME && PyDict_CheckExact(val.ptr())) {
                return frame_of_form(decode(val));
            }
        }
    }
    py::dict out;
    for (auto item : d) out[item.first] = decode(item.second, current);
    return out;
}

// ---- the registered file ----------------------------------------------------------------------------

// "table_form" of files written with this encoding; earlier files have none or "per_key".
inline const char* const FORMS[] = {"none", "frame", "keyed", "value"};

inline bool is_frame(py::handle v) { return py::isinstance(v, pandas().attr("DataFrame")); }

// The text of a dict key as JSON writes it (or JSON's error for a key it cannot write).
inline py::object json_key(py::handle key) {
    py::module_ json = py::module_::import("json");
    py::dict one;
    one[key] = py::none();
    py::dict back = json.attr("loads")(json.attr("dumps")(one));
    return py::reinterpret_borrow<py::object>(back.begin()->first);
}

// The file's text: the seven keys of a registered result, then "table_form".
inline std::string artifact_text(py::object result, py::handle encoder) {
    py::dict parts;
    for (const char* k : {"key", "inputs", "model", "data", "value", "options"}) parts[k] = result.attr(k);
    py::dict doc = py::reinterpret_borrow<py::dict>(plain(parts, encoder));
    py::object table = result.attr("table");
    const char* form = "value";
    if (table.is_none()) {
        doc["table"] = py::none();
        form = "none";
    } else if (is_frame(table)) {
        doc["table"] = frame_form(table, encoder);
        form = "frame";
    } else if (PyDict_Check(table.ptr())) {
        // One table per model (or per expert).
        py::dict tables;
        for (auto item : items_of(table)) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            py::object t = kv[1];
            tables[json_key(kv[0])] = is_frame(t) ? frame_form(t, encoder) : plain(t, encoder);
        }
        doc["table"] = guarded(tables);
        form = "keyed";
    } else {
        doc["table"] = plain(table, encoder);
    }
    doc["table_form"] = form;
    return py::module_::import("json").attr("dumps")(doc, py::arg("allow_nan") = false).cast<std::string>();
}

// A table in the earlier column form: {column: {row: value}}, tuple labels joined with "_-_-_".
inline py::object earlier_frame(py::object colform) {
    if (!PyDict_Check(colform.ptr())) return colform;
    const char* sep = "_-_-_";
    py::dict mapping;
    for (auto item : py::reinterpret_borrow<py::dict>(colform)) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        if (PyUnicode_Check(key.ptr()) && py::str(key).cast<std::string>().find(sep) != std::string::npos)
            key = py::tuple(key.attr("split")(sep));
        mapping[key] = item.second;
    }
    return pandas().attr("DataFrame")(mapping);
}

// The parsed file as the registered values: the seven keys, tables as data frames.
inline py::dict read_artifact(py::object parsed) {
    if (!PyDict_Check(parsed.ptr())) raise(PyExc_ValueError, "A registered result file holds a JSON object; this one does not.");
    py::object form = py::reinterpret_borrow<py::dict>(parsed).attr("get")("table_form");
    bool current = false;
    if (PyUnicode_Check(form.ptr()))
        for (const char* f : FORMS) current = current || py::str(form).cast<std::string>() == f;
    py::dict doc = py::reinterpret_borrow<py::dict>(decode(parsed, current));
    doc.attr("pop")("table_form", py::none());
    if (current || !doc.contains("table")) return doc;
    py::object table = doc["table"];
    if (table.is_none()) return doc;
    if (!form.is_none() && PyDict_Check(table.ptr())) {
        py::dict tables;
        for (auto item : py::reinterpret_borrow<py::dict>(table)) {
            py::object t = py::reinterpret_borrow<py::object>(item.second);
            tables[item.first] = t.is_none() ? t : earlier_frame(t);
        }
        doc["table"] = tables;
    } else {
        doc["table"] = earlier_frame(table);
    }
    return doc;
}

}  // namespace lorimet::result_json
