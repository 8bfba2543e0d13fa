// Preprocessing: records the data set's preprocessing steps, fits them in order on the raw data,
// applies and inverts them on other frames, and saves them as a data-only JSON document.
#include "lorimet/py.hpp"
#include "lorimet/step_component.hpp"
#include "lorimet/user_checks.hpp"

#include <cmath>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* const CLS = "Preprocessing";

// A step kind the component records: the recording method, the step class, and whether it is kept
// once (a new call replaces the earlier one).
struct StepKind {
    lorimet::step_component::Forward step;
    bool single;
};

const StepKind kKinds[] = {
    {{"impute_missing", "lorimet.data.preprocessing.gap_filling", "DataImputation"}, false},
    {{"scale_numerical", "lorimet.data.preprocessing.scaling", "NumericalScaling"}, true},
    {{"bin_numerical", "lorimet.data.preprocessing.binning", "NumericalBinning"}, true},
    {{"encode_categorical", "lorimet.data.preprocessing.encoding", "CategoricalEncoding"}, false},
};

// ---- argument checks on recording ---------------------------------------------------------------
// A step is checked when it is recorded (and when saved steps are loaded), so an argument it cannot
// run with is refused at once instead of failing every later `preprocess`. What only the data can
// tell (a column without values to bin) fails at `preprocess`, which then drops that step.

std::string shown(py::handle v) { return py::repr(v).cast<std::string>(); }

std::string choice_list(std::initializer_list<const char*> choices) {
    std::string out;
    size_t i = 0, n = choices.size();
    for (const char* c : choices) {
        out += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string("\"") + c + "\"";
        ++i;
    }
    return out;
}

// The text argument `name` of `method` as one of `choices`.
std::string check_choice(const char* method, py::dict kw, const char* name, std::initializer_list<const char*> choices) {
    py::object v = kw.contains(name) ? py::object(kw[name]) : py::object(py::none());
    if (PyUnicode_Check(v.ptr())) {
        std::string s = py::str(v);
        for (const char* c : choices)
            if (s == c) return s;
    }
    raise(PyExc_ValueError, std::string(method) + ": " + name + " must be " + choice_list(choices) + ", got " + shown(v) + ".");
}

// An int of at least 1 (numpy's too, not a bool).
void check_positive_int(const char* method, py::dict kw, const char* name, const std::string& when) {
    py::object v = kw[name];
    bool ok = !PyBool_Check(v.ptr()) && PyIndex_Check(v.ptr());
    if (ok) {
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
        if (!i) throw py::error_already_set();
        ok = truthy(i.attr("__ge__")(1));
    }
    if (!ok) raise(PyExc_ValueError, std::string(method) + ": " + name + " must be an int of at least 1" + when + ", got " + shown(v) + ".");
}

void check_scaling(py::dict kw) {
    std::string method = check_choice("scale_numerical", kw, "method", {"standardize", "minmax", "quantile", "log1p", "square"});
    if (method == "minmax") {
        py::object r = kw["minmax_range"];
        bool ok = (PyTuple_Check(r.ptr()) || PyList_Check(r.ptr())) && py::len(r) == 2;
        double lo = 0, hi = 0;
        for (size_t k = 0; ok && k < 2; ++k) {
            py::object x = r[py::int_(k)];
            ok = !PyBool_Check(x.ptr()) && (PyFloat_Check(x.ptr()) || PyLong_Check(x.ptr()) || py::isinstance(x, numpy().attr("number")));
            if (ok) (k ? hi : lo) = py::float_(x).cast<double>();
        }
        if (!ok || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
            raise(PyExc_ValueError, "scale_numerical: minmax_range must be two finite numbers, the lower first, for method \"minmax\"; got " +
                                        shown(r) + ".");
    }
    if (method == "quantile") check_positive_int("scale_numerical", kw, "n_quantiles", " for method \"quantile\"");
}

// The bins of "uniform" and "quantile", or the edges of "precompute", as the binning step's bin
// finder takes them: it is asked with no rows, so it checks the count (and what its edges would
// hold) or every given list of edges without binning anything.
void check_binning(py::dict kw) {
    std::string method = check_choice("bin_numerical", kw, "method", {"uniform", "quantile", "precompute"});
    py::object bins = kw["bins"];
    py::list names, types;
    if (method == "precompute") {
        if (!PyDict_Check(bins.ptr()))
            raise(PyExc_ValueError, "bin_numerical: bins must be a dict from feature name to its bin edges for method \"precompute\", got " +
                                        shown(bins) + ".");
        for (auto item : items_of(bins)) names.append(item[py::int_(0)]);
    } else {
        names.append("feature");
    }
    py::object NUMERICAL = late("lorimet.utils.constants", "NUMERICAL");
    for (size_t j = 0; j < py::len(names); ++j) types.append(NUMERICAL);
    py::object X = numpy().attr("zeros")(py::make_tuple(0, py::len(names)));
    late("lorimet.factsheet.utils.slicing_utils", "get_slicing_bins")(py::arg("X") = X, py::arg("feature_names") = names,
                                                                     py::arg("feature_types") = types, py::arg("method") = method,
                                                                     py::arg("bins") = bins);
}

// Raises the error of the first argument that `method` cannot run with.
void check_arguments(const std::string& method, py::dict kw) {
    check_choice(method.c_str(), kw, "dataset", {"main", "train", "test"});
    if (method == "impute_missing") check_choice("impute_missing", kw, "method", {"mean", "median", "most_frequent", "constant"});
    else if (method == "scale_numerical") check_scaling(kw);
    else if (method == "bin_numerical") check_binning(kw);
    else if (method == "encode_categorical") check_choice("encode_categorical", kw, "method", {"ordinal", "onehot"});
}

const StepKind* find_kind(const std::string& method) {
    for (auto& k : kKinds)
        if (method == k.step.method) return &k;
    return nullptr;
}

py::list steps_of(py::handle self) { return get_private(self, CLS, "__steps"); }

// ---- data-only encoding of recorded arguments ----------------------------------------------------
const char* const FORMAT = "lorimet-preprocessing";

py::object encode(py::handle v) {
    DepthGuard depth(" while saving preprocessing arguments");
    py::object o = py::reinterpret_borrow<py::object>(v);
    if (o.is_none() || PyBool_Check(o.ptr()) || PyLong_CheckExact(o.ptr()) || PyUnicode_CheckExact(o.ptr())) return o;
    if (PyFloat_Check(o.ptr())) {
        double d = o.cast<double>();
        if (std::isfinite(d)) return py::float_(d);
        py::dict t;
        t["__float__"] = py::str(py::repr(py::float_(d)));
        return t;
    }
    if (py::isinstance(o, numpy().attr("generic"))) return encode(o.attr("item")());
    if (PyTuple_Check(o.ptr()) || PyList_Check(o.ptr())) {
        py::list items;
        for (auto x : o) items.append(encode(x));
        if (PyList_Check(o.ptr())) return items;
        py::dict t;
        t["__tuple__"] = items;
        return t;
    }
    if (py::isinstance(o, numpy().attr("ndarray"))) return encode(o.attr("tolist")());
    if (PyDict_Check(o.ptr())) {
        py::list plain;
        // Over a copy of the items: encoding a key may run its code (isinstance reads __class__).
        for (auto item : items_of(o)) {
            py::list pr;
            pr.append(encode(item[py::int_(0)]));
            pr.append(encode(item[py::int_(1)]));
            plain.append(pr);
        }
        py::dict t;
        t["__dict__"] = plain;
        return t;
    }
    raise(PyExc_TypeError, "Cannot save a preprocessing argument of type " + tp_name(o) + ".");
}

[[noreturn]] void bad_file() { raise(PyExc_ValueError, "The file does not hold saved preprocessing steps."); }

py::object decode(py::handle v) {
    DepthGuard depth(" while loading preprocessing arguments");
    py::object o = py::reinterpret_borrow<py::object>(v);
    if (o.is_none() || PyBool_Check(o.ptr()) || PyLong_CheckExact(o.ptr()) || PyUnicode_CheckExact(o.ptr()) || PyFloat_CheckExact(o.ptr()))
        return o;
    if (PyList_CheckExact(o.ptr())) {
        py::list out;
        for (auto x : o) out.append(decode(x));
        return out;
    }
    if (PyDict_CheckExact(o.ptr())) {
        py::dict d = py::reinterpret_borrow<py::dict>(o);
        if (py::len(d) != 1) bad_file();
        if (d.contains("__float__")) {
            std::string s = py::str(d["__float__"]);
            if (s != "nan" && s != "inf" && s != "-inf") bad_file();
            return builtin("float")(s);
        }
        if (d.contains("__tuple__")) {
            if (!PyList_CheckExact(d["__tuple__"].ptr())) bad_file();
            return builtin("tuple")(decode(d["__tuple__"]));
        }
        if (d.contains("__dict__")) {
            if (!PyList_CheckExact(d["__dict__"].ptr())) bad_file();
            py::dict out;
            for (auto pr : d["__dict__"]) {
                if (!PyList_CheckExact(pr.ptr()) || py::len(pr) != 2) bad_file();
                py::object k = decode(pr[py::int_(0)]);
                if (!PyUnicode_CheckExact(k.ptr()) && !PyLong_CheckExact(k.ptr())) bad_file();
                out[k] = decode(pr[py::int_(1)]);
            }
            return out;
        }
    }
    bad_file();
}

// One step's per-feature output merged into a copy of the frame. Forward, a feature's column is
// replaced by the step's output columns; inverse, the step's output columns are replaced by the
// restored feature column, at the place of the first of them.
py::object merge(py::object frame, py::object out, py::object step, bool inverse) {
    py::object merged = frame.attr("copy")();
    for (auto item : py::dict(out)) {
        py::object df = py::reinterpret_borrow<py::object>(item.second);
        py::list fresh = py::list(df.attr("columns"));
        py::list remove;
        if (inverse) remove = py::list(step.attr("config")[item.first]["feature_names_out"]);
        else remove.append(item.first);
        if (py_eq(fresh, remove)) {
            for (auto c : fresh) merged[c] = df[c].attr("to_numpy")();
            continue;
        }
        py::list cols = py::list(merged.attr("columns"));
        py::list order;
        bool placed = false;
        for (auto c : cols) {
            if (contains(remove, c)) {
                if (!placed) {
                    for (auto f : fresh) order.append(f);
                    placed = true;
                }
                continue;
            }
            if (contains(fresh, c)) raise(PyExc_ValueError, "A preprocessing step would create the existing column " + py::repr(c).cast<std::string>() + ".");
            order.append(c);
        }
        if (!placed) raise(PyExc_ValueError, "The frame lacks the columns of a preprocessing step.");
        merged = merged.attr("drop")(py::arg("columns") = remove);
        for (auto c : fresh) merged[c] = df[c].attr("to_numpy")();
        merged = merged[order];
    }
    return merged;
}

// Takes a step that failed in `preprocess` out of the recorded steps; a step it replaced comes back in
// its place. The error gets a note saying so.
void drop_step(py::handle self, py::handle failing, py::error_already_set& err) {
    py::list steps = steps_of(self);
    py::list e = py::reinterpret_borrow<py::list>(failing);
    std::string method = py::str(e[0]);
    for (size_t i = 0; i < py::len(steps); ++i) {
        if (!py::handle(steps[i]).is(failing)) continue;
        std::string note = "Preprocessing: the failing " + method + " step was taken out of the recorded steps";
        if (py::len(e) > 2 && !py::object(e[2]).is_none()) {
            steps[i] = e[2];
            note += "; the " + method + " step it replaced is back";
        } else {
            steps.attr("pop")(i);
        }
        py::object exc = err.value();
        if (py::hasattr(exc, "add_note")) exc.attr("add_note")(note + ".");
        return;
    }
}

// The features a step names must be columns when it runs (after the steps before it: an encoding may
// have replaced a column); a step would otherwise skip a name it does not find and do nothing.
void require_columns(py::handle ds, const std::string& method, py::handle features) {
    if (features.is_none()) return;
    py::list known(py::reinterpret_borrow<py::object>(ds).attr("all_feature_names"));
    std::string what = "a column of the data set" + lorimet::checks::data_set_label(ds) + " when this step runs";
    std::string lead = method + ":";
    if (PyUnicode_Check(features.ptr())) return lorimet::checks::require_name(known, features, "features", what, lead);
    if (!lorimet::checks::is_seq(features)) return;
    for (auto name : lorimet::checks::snapshot(features)) lorimet::checks::require_name(known, name, "features", what, lead);
}

bool is_path(py::handle p) {
    return PyUnicode_Check(p.ptr()) || py::isinstance(p, late("os", "PathLike"));
}

}  // namespace

PYBIND11_MODULE(base, m) {
    ClassBuilder cb(m, "Preprocessing", py::tuple(),
                    "Preprocessing component of a data set: records imputation, scaling, binning and encoding steps\n"
                    "and applies them in the order they were given.\n\n"
                    "Parameters\n----------\ndataset : TabularDataSet\n    The data set the component works on.");
    cb.action("__init__", {arg("dataset")}, [](const Args& a) {
        a.self().attr("dataset") = a["dataset"];
        set_private(a.self(), CLS, "__steps", py::list());
        set_private(a.self(), CLS, "__fitted", py::list());
    });

    for (const StepKind& k : kKinds) {
        const StepKind* kind = &k;
        std::string doc = std::string("Record a ") + k.step.step + " step; it takes effect at the next `preprocess`.";
        cb.action(k.step.method, lorimet::step_component::run_params(k.step.module, k.step.step), [kind](const Args& a) {
            py::dict kw = a.as_kwargs();
            check_arguments(kind->step.method, kw);
            py::list steps = steps_of(a.self());
            py::list entry;
            entry.append(kind->step.method);
            entry.append(kw);
            if (kind->single) {
                for (size_t i = 0; i < py::len(steps); ++i) {
                    py::list earlier = steps[i];
                    if (py::str(earlier[0]).cast<std::string>() == kind->step.method) {
                        // Kept beside the new entry until a `preprocess` fits it, so a failing
                        // replacement can give its place back.
                        entry.append(earlier.attr("__getitem__")(py::slice(0, 2, 1)));
                        steps[i] = entry;
                        return;
                    }
                }
            }
            steps.append(entry);
        }, doc.c_str());
    }

    cb.property("steps", [](py::object self) {
        py::list out;
        for (auto s : steps_of(self)) {
            py::list e = py::reinterpret_borrow<py::list>(s);
            out.append(py::make_tuple(e[0], py::dict(e[1])));
        }
        return py::object(out);
    }, "The recorded steps, in order: (method, keyword arguments).");

    cb.property("fitted_steps", [](py::object self) { return py::object(py::list(get_private(self, CLS, "__fitted"))); },
                "The step objects fitted by the last `preprocess`.");

    cb.action("preprocess", {arg("data")}, [](const Args& a) {
        py::object self = a.self();
        py::object ds = self.attr("dataset");
        py::object before = ds.attr("data");
        py::list fitted;
        py::list steps(steps_of(self));  // a copy: a step's run may record others
        py::object failing;
        try {
            py::object current = a["data"].attr("copy")();
            ds.attr("_set_data")(py::arg("data") = current);
            for (auto s : steps) {
                py::list e = py::reinterpret_borrow<py::list>(s);
                failing = e;
                const StepKind* kind = find_kind(py::str(e[0]));
                py::dict kw = e[1];
                require_columns(ds, kind->step.method, kw.contains("features") ? py::object(kw["features"]) : py::object(py::none()));
                py::object step = late(kind->step.module, kind->step.step)(ds);
                step.attr("run")(**kw);
                current = merge(current, step.attr("transform")(current), step, false);
                ds.attr("_set_data")(py::arg("data") = current);
                fitted.append(step);
            }
        } catch (py::error_already_set& e) {
            // A failed step leaves the data as it was before this call, and is itself taken out.
            if (!before.is_none()) ds.attr("_set_data")(py::arg("data") = before);
            if (failing && e.matches(PyExc_Exception)) drop_step(self, failing, e);
            throw;
        }
        // Every step is fitted: replaced entries are let go.
        for (auto s : steps_of(self)) {
            py::list e = py::reinterpret_borrow<py::list>(s);
            if (py::len(e) > 2) e.attr("__delitem__")(py::slice(2, py::len(e), 1));
        }
        set_private(self, CLS, "__fitted", fitted);
    }, "Fit the recorded steps, in order, starting from the raw frame `data`, and make the result the data set's data.\n\n"
       "A step that fails is taken out of the recorded steps (a scaling or binning step it replaced comes back)\n"
       "and the data set's data stay as they were.");

    cb.method("transform", {arg("data")}, [](const Args& a) {
        py::object current = a["data"].attr("copy")();
        for (auto step : py::list(get_private(a.self(), CLS, "__fitted"))) {
            py::object st = py::reinterpret_borrow<py::object>(step);
            current = merge(current, st.attr("transform")(current), st, false);
        }
        return current;
    }, "A raw data frame in the preprocessed scale.");

    cb.method("inverse_transform", {arg("data")}, [](const Args& a) {
        py::object current = a["data"].attr("copy")();
        py::list fitted = get_private(a.self(), CLS, "__fitted");
        for (py::ssize_t i = static_cast<py::ssize_t>(py::len(fitted)) - 1; i >= 0; --i)
        {
            py::object st = fitted[static_cast<size_t>(i)];
            current = merge(current, st.attr("inverse_transform")(current), st, true);
        }
        return current;
    }, "A preprocessed data frame back in the raw scale (steps that cannot be inverted leave their columns).");

    cb.action("reset", {}, [](const Args& a) {
        set_private(a.self(), CLS, "__steps", py::list());
        set_private(a.self(), CLS, "__fitted", py::list());
    }, "Drop every recorded step.");

    cb.action("save", {arg("path")}, [](const Args& a) {
        py::list steps;
        for (auto s : steps_of(a.self())) {
            py::list e = py::reinterpret_borrow<py::list>(s);
            py::list item;
            item.append(e[0]);
            item.append(encode(e[1]));
            steps.append(item);
        }
        py::dict doc;
        doc["format"] = FORMAT;
        doc["version"] = 1;
        doc["steps"] = steps;
        py::object text = late("json", "dumps")(doc, py::arg("allow_nan") = false);
        py::object path = a["path"];
        if (is_path(path)) {
            atomic_write(path, "w", [&](py::object fh) { fh.attr("write")(text); });
        } else {
            path.attr("write")(text);
        }
    }, "Write the recorded steps to `path` (a path or a writable text file) as a JSON document.");

    cb.action("load", {arg("path_or_buf")}, [](const Args& a) {
        py::object src = a["path_or_buf"];
        py::object text;
        if (is_path(src)) {
            py::object fh = builtin("open")(src, "r", py::arg("encoding") = "utf-8");
            with_block(fh, [&] { text = fh.attr("read")(); });
        } else {
            text = src.attr("read")();
        }
        if (py::isinstance<py::bytes>(text)) text = text.attr("decode")("utf-8");
        py::object doc;
        try {
            doc = late("json", "loads")(text);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            bad_file();
        }
        if (!PyDict_CheckExact(doc.ptr()) || !py_eq(doc.attr("get")("format"), py::str(FORMAT)) ||
            !PyList_CheckExact(doc.attr("get")("steps").ptr()))
            bad_file();
        py::list steps;
        for (auto item : doc["steps"]) {
            if (!PyList_CheckExact(item.ptr()) || py::len(item) != 2 || !PyUnicode_CheckExact(item[py::int_(0)].ptr())) bad_file();
            std::string method = py::str(item[py::int_(0)]);
            const StepKind* kind = find_kind(method);
            if (!kind) bad_file();
            py::object kw = decode(item[py::int_(1)]);
            if (!PyDict_CheckExact(kw.ptr())) bad_file();
            // Only the arguments that the step method takes are accepted.
            std::vector<Param> ps = lorimet::step_component::run_params(kind->step.module, kind->step.step);
            for (auto k : py::dict(kw)) {
                bool known = false;
                for (auto& p : ps) known = known || py_eq(k.first, py::str(p.name));
                if (!known) bad_file();
            }
            // Checked as the step will run: what the file leaves out takes the step's default.
            py::dict full;
            for (auto& prm : ps)
                if (prm.has_default()) full[py::str(prm.name)] = prm.def;
            for (auto k : py::dict(kw)) full[k.first] = k.second;
            check_arguments(method, full);
            py::list entry;
            entry.append(method);
            entry.append(kw);
            steps.append(entry);
        }
        set_private(a.self(), CLS, "__steps", steps);
        set_private(a.self(), CLS, "__fitted", py::list());
    }, "Read recorded steps saved by `save` (a path or a readable file); they take effect at the next `preprocess`.");

    cb.finish();
}
