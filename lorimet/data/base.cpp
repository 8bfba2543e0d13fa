// The data set engine: keeps the raw and working frames, the column schema, the splits and the
// extra data sets, builds model inputs natively, and registers data sets in the local tracking store.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lorimet/arrays.hpp"
#include "lorimet/kernels/fill.hpp"
#include "lorimet/py.hpp"
#include "lorimet/tracking_store.hpp"
#include "lorimet/user_checks.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* const CLS = "DataSetBase";
const char* const FORMAT = "lorimet-dataset";

// The columns of each built-in data set that hold people's legally protected attributes (sex, age,
// race, marital status); the fairness tests group by them. CycleRentals and HomeValues hold none
// (HouseAge is the age of a house).
struct BuiltinProtected {
    const char* name;
    std::vector<const char*> columns;
};
const BuiltinProtected BUILTIN_PROTECTED[] = {{"CardDefault", {"SEX", "MARRIAGE", "AGE"}}, {"LoanSynth", {"Race", "Gender", "Age"}}};

// The dashboard registers the built-in data sets under these names and its processed copies as
// "<name>_md_<experiment>". Registrations made before the built-in data sets carried their protected
// features record none; those take the built-in data set's.
const std::pair<const char*, const char*> DEMO_REGISTRATIONS[] = {{"Demo-CardDefault", "CardDefault"}, {"Demo-LoanSynth", "LoanSynth"}};

// The protected columns of built-in data set `builtin_name` that `columns` holds, in the table's order.
py::list builtin_protected(const std::string& builtin_name, py::handle columns) {
    py::list out;
    for (const auto& b : BUILTIN_PROTECTED)
        if (builtin_name == b.name)
            for (const char* c : b.columns)
                if (contains(columns, py::str(c))) out.append(py::str(c));
    return out;
}

// What a registration that records no protected features stands for: the built-in data set it is a
// demonstration copy of (or a processed copy of one), or "" for any other registration.
std::string demo_origin(const std::string& registered) {
    for (const auto& [reg, builtin_name] : DEMO_REGISTRATIONS) {
        const std::string md = std::string(reg) + "_md_";
        if (registered == reg || registered.compare(0, md.size(), md) == 0) return builtin_name;
    }
    return "";
}

py::object P(py::handle self, const char* member) { return get_private(self, CLS, member); }
void S(py::handle self, const char* member, py::object v) { set_private(self, CLS, member, std::move(v)); }

py::module_ pd() { return pandas(); }

[[noreturn]] void value_error(const std::string& msg) { raise(PyExc_ValueError, msg); }

py::object schema_of(py::handle self) { return py::reinterpret_borrow<py::object>(self).attr("column_schema"); }

bool has_data(py::handle self) { return !P(self, "__data").is_none(); }

// After a load the working frame is the raw frame itself until either is handed out: reading the
// shared frame gives the same values, and the copy that keeps the two apart is made only on hand-out.
bool data_pending(py::handle self) {
    py::object flag = py::getattr(self, ClassBuilder::mangled(CLS, "__data_pending").c_str(), py::bool_(false));
    return truthy(flag) && P(self, "__data").is(P(self, "__raw_data"));
}

void share_raw_as_data(py::handle self, py::object raw) {
    S(self, "__data", raw);
    S(self, "__data_pending", py::bool_(!raw.is_none()));
}

void set_own_data(py::handle self, py::object data) {
    S(self, "__data", std::move(data));
    S(self, "__data_pending", py::bool_(false));
}

// Before either frame leaves the object: the working frame becomes a copy of its own.
void materialize_data(py::handle self) {
    if (data_pending(self)) set_own_data(self, P(self, "__raw_data").attr("copy")());
}

void require_data(py::handle self) {
    if (!has_data(self)) value_error("The data set holds no data; load a data set first.");
}

// Cached category lists and codes of the working data's categorical columns are derived data: any
// change of the data or of the column types drops them.
void invalidate(py::handle self) { S(self, "__codes_cache", py::dict()); }

py::object positions_all(py::ssize_t n) { return numpy().attr("arange")(n, py::arg("dtype") = "int64"); }

// Row positions of a split into its frame; None means every row, in order.
std::pair<py::object, py::object> split_rows(py::handle self, const std::string& ds) {
    require_data(self);
    if (ds == "main") return {P(self, "__data"), P(self, "__active_idx")};
    if (ds == "train" || ds == "test") {
        py::object idx = ds == "train" ? schema_of(self).attr("raw_train_idx") : schema_of(self).attr("raw_test_idx");
        if (idx.is_none()) value_error("The data set has no " + ds + " split; call set_random_split first.");
        idx = numpy().attr("asarray")(idx, py::arg("dtype") = "int64");
        // The split keeps all its rows; inactive ones are only left out, so reactivating restores them.
        py::object active = P(self, "__active_idx");
        if (!active.is_none()) idx = idx[numpy().attr("isin")(idx, active)];
        return {P(self, "__data"), idx};
    }
    py::dict extra = P(self, "__extra");
    if (extra.contains(py::str(ds))) return {extra[py::str(ds)], py::none()};
    value_error("Unknown data set '" + ds + "'; choose one of " + py::str(self.attr("get_data_list")()).cast<std::string>() + ".");
}

py::object take_rows(py::object frame, py::object rows) {
    if (rows.is_none()) return frame;
    return frame.attr("iloc")[rows];
}

// Sorted categories of a column; mixed value types fall back to ordering by their text.
py::list sorted_categories(py::object series) {
    py::object uniq = pd().attr("unique")(series.attr("dropna")());
    py::list vals = py::list(uniq);
    try {
        return py::list(builtin("sorted")(vals));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return py::list(builtin("sorted")(vals, py::arg("key") = builtin("str")));
    }
}

py::object codes_for(py::object series, py::list cats) {
    py::object c = pd().attr("Categorical")(series, py::arg("categories") = cats);
    return numpy().attr("asarray")(c.attr("codes"), py::arg("dtype") = "int64");
}

// Whether a column's values are still those a cache entry was computed from: same dtype and length
// and the same bytes (for objects, the same objects at the same places; the snapshot holds them, so
// their addresses cannot be reused). Values edited in place keep their array but not their bytes.
bool same_values(const py::array& snap, const py::array& now) {
    if (snap.ndim() != 1 || now.ndim() != 1 || snap.shape(0) != now.shape(0) || !py_eq(snap.dtype(), now.dtype())) return false;
    const py::ssize_t n = now.shape(0), size = now.itemsize();
    if (size != snap.itemsize()) return false;
    const char *a = static_cast<const char*>(snap.data()), *b = static_cast<const char*>(now.data());
    const py::ssize_t sa = snap.strides(0), sb = now.strides(0);
    if (sa == size && sb == size) return n == 0 || std::memcmp(a, b, static_cast<size_t>(n * size)) == 0;
    for (py::ssize_t i = 0; i < n; ++i)
        if (std::memcmp(a + i * sa, b + i * sb, static_cast<size_t>(size)) != 0) return false;
    return true;
}

// Sorted categories and codes of an object column in one pass, as sorted_categories + codes_for give
// them: values equal as Python values share a code, missing values (pandas' rule) get -1. `owned` is a
// copy only this function sees, so the objects it holds stay alive while their addresses key a cache.
// Returns false (and nothing) for columns whose values it does not answer for cheaply: the caller
// takes the pandas road then.
// Address -> number, open addressing: most rows of a text column repeat an object already seen, and
// this lookup is then the whole cost of the row.
class PointerMap {
  public:
    PointerMap() : keys_(64, nullptr), vals_(64, 0) {}
    const int64_t* find(PyObject* k) const {
        for (size_t h = slot(k);; h = (h + 1) & (keys_.size() - 1)) {
            if (keys_[h] == k) return &vals_[h];
            if (!keys_[h]) return nullptr;
        }
    }
    void emplace(PyObject* k, int64_t v) {
        if (2 * (count_ + 1) > keys_.size()) grow();
        put(k, v);
        ++count_;
    }

  private:
    size_t slot(PyObject* k) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(k) >> 4) * 0x9E3779B97F4A7C15ull >> 17) & (keys_.size() - 1);
    }
    void put(PyObject* k, int64_t v) {
        size_t h = slot(k);
        while (keys_[h]) h = (h + 1) & (keys_.size() - 1);
        keys_[h] = k;
        vals_[h] = v;
    }
    void grow() {
        std::vector<PyObject*> ok = std::move(keys_);
        std::vector<int64_t> ov = std::move(vals_);
        keys_.assign(ok.size() * 2, nullptr);
        vals_.assign(ok.size() * 2, 0);
        for (size_t i = 0; i < ok.size(); ++i)
            if (ok[i]) put(ok[i], ov[i]);
    }
    std::vector<PyObject*> keys_;
    std::vector<int64_t> vals_;
    size_t count_ = 0;
};

bool object_codes(const py::array& owned, py::list& cats_out, py::object& codes_out) {
    const py::ssize_t n = owned.shape(0);
    if (owned.ndim() != 1 || owned.dtype().kind() != 'O' || owned.strides(0) != static_cast<py::ssize_t>(sizeof(PyObject*))) return false;
    PyObject* const* data = static_cast<PyObject* const*>(owned.data());
    py::array_t<int64_t> codes(n);
    int64_t* out = codes.mutable_data();
    py::dict uid_of;   // value -> first-seen number
    py::list uniq;     // values by first-seen number
    PointerMap seen;  // address -> number (-1: missing)
    py::object isna = pd().attr("isna");
    size_t exotic = 0;
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* o = data[i];
        if (!o) return false;
        if (const int64_t* hit = seen.find(o)) {
            out[i] = *hit;
            continue;
        }
        bool missing;
        if (o == Py_None) missing = true;
        else if (PyUnicode_Check(o) || PyLong_Check(o)) missing = false;
        else if (PyFloat_Check(o)) missing = std::isnan(PyFloat_AS_DOUBLE(o));
        else {
            // Other types answer through pandas (NA, NaT, decimal NaN, ...); many distinct ones go that road whole.
            if (++exotic > 1000) return false;
            missing = truthy(isna(py::handle(o)));
        }
        int64_t id = -1;
        if (!missing) {
            PyObject* found = PyDict_GetItemWithError(uid_of.ptr(), o);
            if (found) {
                id = PyLong_AsLongLong(found);
            } else {
                if (PyErr_Occurred()) {
                    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
                    PyErr_Clear();  // unhashable: pandas words that case
                    return false;
                }
                id = static_cast<int64_t>(py::len(uniq));
                uid_of[py::handle(o)] = py::int_(id);
                uniq.append(py::handle(o));
            }
        }
        seen.emplace(o, id);
        out[i] = id;
    }
    py::list cats;
    try {
        cats = py::list(builtin("sorted")(uniq));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        cats = py::list(builtin("sorted")(uniq, py::arg("key") = builtin("str")));
    }
    // Number in order of first sight -> rank among the sorted categories.
    const size_t k = py::len(cats);
    if (k != py::len(uniq)) return false;
    std::vector<int64_t> rank(k);
    for (size_t r = 0; r < k; ++r) {
        PyObject* found = PyDict_GetItemWithError(uid_of.ptr(), py::handle(cats[r]).ptr());
        if (!found) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return false;
        }
        const long long id = PyLong_AsLongLong(found);
        if (id < 0 || static_cast<size_t>(id) >= k) return false;
        rank[static_cast<size_t>(id)] = static_cast<int64_t>(r);
    }
    for (py::ssize_t i = 0; i < n; ++i)
        if (out[i] >= 0) out[i] = rank[static_cast<size_t>(out[i])];
    cats_out = cats;
    codes_out = codes;
    return true;
}

// Categories of a column of the working data, and its codes there; cached while the column holds
// the values they were computed from (checked against a copy of those values at each use).
std::pair<py::list, py::object> main_codes(py::handle self, const std::string& col) {
    py::dict cache = P(self, "__codes_cache");
    py::str key(col);
    py::object series = P(self, "__data")[key];
    py::array values(series.attr("to_numpy")());
    if (cache.contains(key)) {
        py::tuple t = cache[key];
        // The entry is reachable from Python: its parts are checked before they are trusted.
        if (py::len(t) == 3 && py::isinstance<py::array>(t[2]) && py::isinstance<py::list>(t[0]) &&
            same_values(py::reinterpret_borrow<py::array>(t[2]), values))
            return {t[0], t[1]};
    }
    py::array owned(numpy().attr("array")(values, py::arg("copy") = true));
    py::list cats;
    py::object codes;
    const bool plain_object = py::isinstance(series.attr("dtype"), numpy().attr("dtype")) && values.dtype().kind() == 'O';
    if (!(plain_object && object_codes(owned, cats, codes))) {
        cats = sorted_categories(series);
        codes = codes_for(series, cats);
    }
    if (py::len(codes) != py::len(series)) raise(PyExc_RuntimeError, "category codes do not match the column");
    cache[key] = py::make_tuple(cats, codes, owned);
    return {cats, codes};
}

// One source column for the native matrix builder: a 1-D numpy array of a plain numeric dtype
// (a view of the frame's block where possible); codes of categorical columns use -1 for missing.
struct Source {
    py::array arr;
    bool codes = false;
};

Source numeric_source(py::object series, const std::string& col) {
    py::object dtype = series.attr("dtype");
    if (py::isinstance(dtype, numpy().attr("dtype"))) {
        std::string kind = py::str(dtype.attr("kind"));
        if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
            // The native builder reads the types of kernels::Num; half floats, long doubles and
            // swapped byte orders are widened to float64 first.
            py::array arr(series.attr("to_numpy")());
            if (num_type_of(arr.dtype()) == kernels::Num::None) arr = py::array(series.attr("to_numpy")(py::arg("dtype") = "float64"));
            return {arr, false};
        }
    }
    py::module_ types_api = py::module_::import("pandas.api.types");
    if (truthy(types_api.attr("is_datetime64_any_dtype")(dtype)) || truthy(types_api.attr("is_timedelta64_dtype")(dtype))) {
        // Times count in nanoseconds; NaT would otherwise read as the smallest int64, not as missing.
        py::object vals = pd().attr("to_numeric")(series).attr("to_numpy")(py::arg("dtype") = "float64");
        vals[series.attr("isna")().attr("to_numpy")()] = numpy().attr("nan");
        return {py::array(vals), false};
    }
    try {
        py::object num = pd().attr("to_numeric")(series);
        return {py::array(num.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = numpy().attr("nan"))), false};
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        value_error("Feature '" + col + "' is typed numerical but holds values that are not numbers; set its type to categorical.");
    }
}

// X as float64 (rows x features), C order: the one copy the caller needs.
py::array build_matrix(const std::vector<Source>& sources, py::object rows_obj, py::ssize_t nrows_frame) {
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> rows;
    const int64_t* r = nullptr;
    py::ssize_t n = nrows_frame;
    if (!rows_obj.is_none()) {
        rows = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(rows_obj);
        r = rows.data();
        n = rows.size();
        for (py::ssize_t i = 0; i < n; ++i)
            if (r[i] < 0 || r[i] >= nrows_frame) raise(PyExc_IndexError, "row position out of range");
    }
    const py::ssize_t p = static_cast<py::ssize_t>(sources.size());
    py::array_t<double> X({n, p});
    double* out = X.mutable_data();
    struct Col {
        kernels::Num type;
        const char* base;
        py::ssize_t stride;
        bool codes;
    };
    std::vector<Col> cols;
    for (auto& s : sources) {
        if (s.arr.ndim() != 1) raise(PyExc_ValueError, "column is not one-dimensional");
        const kernels::Num t = num_type_of(s.arr.dtype());
        if (t == kernels::Num::None) raise(PyExc_TypeError, "column is not of a plain numeric type");
        // Every column is read for rows 0 .. nrows_frame - 1.
        if (s.arr.shape(0) != nrows_frame) raise(PyExc_ValueError, "column length does not match the data frame");
        cols.push_back({t, static_cast<const char*>(s.arr.data()), s.arr.strides(0), s.codes});
    }
    {
        py::gil_scoped_release release;
        // Row blocks keep the strided writes of each column inside the cache.
        const py::ssize_t B = 4096;
        auto work = [&](py::ssize_t from, py::ssize_t to) {
            for (py::ssize_t i0 = from; i0 < to; i0 += B) {
                py::ssize_t len = std::min(B, to - i0);
                const int64_t* rb = r ? r + i0 : nullptr;
                double* ob = out + i0 * p;
                for (py::ssize_t j = 0; j < p; ++j) {
                    const Col& c = cols[j];
                    const char* base = rb ? c.base : c.base + i0 * c.stride;
                    kernels::visit(c.type, [&](auto tag) {
                        using V = typename decltype(tag)::type;
                        kernels::fill_matrix_column(kernels::Strided<V>{base, c.stride, len}, rb, len, p, j, ob, c.codes);
                        return 0;
                    }, 0);
                }
            }
        };
        // Large inputs are filled by several threads (up to 8), each on its own range of whole row blocks.
        kernels::for_row_blocks(n, n * std::max<py::ssize_t>(p, 1), B, 8, work);
    }
    return X;
}

bool is_main_frame(py::handle self, py::handle frame) { return frame.is(P(self, "__data")); }

Source column_source(py::handle self, py::object frame, const std::string& col, bool categorical) {
    if (!categorical) return numeric_source(frame[py::str(col)], col);
    if (is_main_frame(self, frame)) return {main_codes(self, col).second, true};
    py::list cats = main_codes(self, col).first;
    return {codes_for(frame[py::str(col)], cats), true};
}

// Target values of the split rows: a numeric column keeps its values; any other column gives
// ordinal codes over its sorted categories.
py::object target_vector(py::handle self, py::object frame, py::object rows, const std::string& col) {
    py::object series = frame[py::str(col)];
    py::object dtype = series.attr("dtype");
    py::object values;
    bool numeric = false;
    if (py::isinstance(dtype, numpy().attr("dtype"))) {
        std::string kind = py::str(dtype.attr("kind"));
        numeric = kind == "f" || kind == "i" || kind == "u" || kind == "b";
    }
    if (numeric) {
        values = series.attr("to_numpy")();
    } else if (truthy(late("pandas.api.types", "is_numeric_dtype")(dtype))) {
        // Nullable numbers (Int64, Float64, boolean) are values too, not categories.
        values = series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = numpy().attr("nan"));
    } else {
        py::list cats = main_codes(self, col).first;
        values = is_main_frame(self, frame) ? main_codes(self, col).second : codes_for(series, cats);
    }
    py::object out = rows.is_none() ? values.attr("copy")() : values.attr("take")(rows);
    // A missing or unknown class must not pass as a class of its own (code -1).
    if (!numeric && py::str(out.attr("dtype").attr("kind")).cast<std::string>() == "i") {
        py::object missing = out.attr("__lt__")(0);
        if (truthy(missing.attr("any")())) {
            out = out.attr("astype")("float64");
            out[missing] = numpy().attr("nan");
        }
    }
    return out;
}

py::object weight_vector(py::object frame, py::object rows, const std::string& col) {
    Source s = numeric_source(frame[py::str(col)], col);
    py::object v = numpy().attr("asarray")(s.arr, py::arg("dtype") = "float64");
    return rows.is_none() ? v.attr("copy")() : v.attr("take")(rows);
}

// A column name given to a setter: the schema's own first sentence, then the name and the columns there are.
void require_column(py::handle self, py::handle value, const char* arg) {
    lorimet::checks::require_name(py::reinterpret_borrow<py::object>(self).attr("all_feature_names"), value, arg,
                                   "a column of the data set " + py::repr(P(self, "__name")).cast<std::string>(), "Invalid feature name.");
}

py::object list_or_empty(py::handle self, const char* attr) {
    py::object s = schema_of(self);
    if (s.is_none()) return py::list();
    return s.attr(attr);
}

// ---- tracking store --------------------------------------------------------------------------

py::object client_of(py::handle self) { return py::reinterpret_borrow<py::object>(self).attr("mlflow_client"); }

// The data-set registry lives in the experiment named LORIMET_DATASET_TAG, where the dashboard
// looks for it, unless the data set was given an experiment name of its own.
std::string registry_experiment_name(py::handle self) {
    std::string given = P(self, "__experiment_name").cast<std::string>();
    if (given == "default") return py::str(late("lorimet.utils.constants", "LORIMET_DATASET_TAG"));
    return given;
}

std::string registry_experiment_id(py::handle self) {
    py::object client = client_of(self);
    std::string exp_name = registry_experiment_name(self);
    py::object exp = client.attr("get_experiment_by_name")(exp_name);
    if (!exp.is_none()) {
        if (py::str(exp.attr("lifecycle_stage")).cast<std::string>() == "deleted") client.attr("restore_experiment")(exp.attr("experiment_id"));
        return py::str(exp.attr("experiment_id"));
    }
    py::dict tags;
    tags["type"] = late("lorimet.utils.constants", "LORIMET_DATASET_TAG");
    // No artifact location of its own: runs keep their files in mlruns/<experiment id>/<run id>,
    // the one layout of the store.
    try {
        return py::str(client.attr("create_experiment")(exp_name, py::arg("tags") = tags));
    } catch (py::error_already_set& e) {
        // Another process may have created it in between.
        if (!e.matches(late("mlflow.exceptions", "MlflowException"))) throw;
        py::object again = client.attr("get_experiment_by_name")(exp_name);
        if (again.is_none()) throw;
        return py::str(again.attr("experiment_id"));
    }
}

// Earlier versions kept the registry in the experiment "default" (tagged as the data-set registry);
// its registrations are still read, changed and deleted.
py::object legacy_experiment_id(py::handle self) {
    if (P(self, "__experiment_name").cast<std::string>() != "default") return py::none();
    py::object exp = client_of(self).attr("get_experiment_by_name")("default");
    if (exp.is_none() || py::str(exp.attr("lifecycle_stage")).cast<std::string>() == "deleted") return py::none();
    py::dict tags = py::dict(exp.attr("tags"));
    if (!tags.contains("type") || !py_eq(tags["type"], late("lorimet.utils.constants", "LORIMET_DATASET_TAG"))) return py::none();
    return py::str(exp.attr("experiment_id"));
}

void remove_run_artifacts(py::handle self, py::object run);

// Registrations change the store under one lock per tracking home (a lock file in the artifact
// folder, held with flock), so that across processes a name is checked and written by one at a time.
void with_registry_lock(py::handle self, const std::function<void()>& fn) {
    client_of(self);
    py::module_ os = py::module_::import("os");
    py::object folder = P(self, "__artifact_path");
    os.attr("makedirs")(folder, py::arg("exist_ok") = true);
    py::object fh = builtin("open")(os.attr("path").attr("join")(folder, ".lorimet-registry.lock"), "a");
    with_block(fh, [&] {
        py::object fcntl;
        try {
            fcntl = py::module_::import("fcntl");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ImportError)) throw;
        }
        if (fcntl) fcntl.attr("flock")(fh.attr("fileno")(), fcntl.attr("LOCK_EX"));
        fn();  // closing the file releases the lock
    });
}

// The registry's runs named `name` (all when None), with the id of the current registry experiment
// they were read against: one look-up of the experiment serves every filter of the same read.
struct RegistryRead {
    std::string current;
    py::list runs;
};

RegistryRead registry_read(py::handle self, py::object name);

bool finished(py::handle run) { return py_eq(run.attr("info").attr("status"), py::str("FINISHED")); }

// Finished runs, and every run of the earlier registry layout (whose runs were never closed).
py::list complete_runs(const std::string& current, py::list runs) {
    py::list out;
    for (auto run : runs)
        if (finished(run) || py::str(run.attr("info").attr("experiment_id")).cast<std::string>() != current) out.append(run);
    return out;
}

py::list complete_runs(const RegistryRead& read) { return complete_runs(read.current, read.runs); }

// Active registrations named `name` (all when None), newest first: one per name. A registration is
// complete once its run is finished; a run still open is one being written (or left by a process
// that died while writing) and is not shown. Earlier finished runs of a name are left-overs of an
// override that stopped before removing them: they are removed here, under the lock.
py::list registry_runs(py::handle self, py::object name) {
    py::list out, stale;
    py::set seen;
    for (auto run : complete_runs(registry_read(self, name))) {
        py::object n = run.attr("info").attr("run_name");
        if (seen.contains(n)) {
            stale.append(run);
            continue;
        }
        seen.add(n);
        out.append(run);
    }
    if (py::len(stale) > 0) {
        with_registry_lock(self, [&] {
            // Read again under the lock: another process may have repaired or re-registered meanwhile.
            py::set kept;
            for (auto run : complete_runs(registry_read(self, name))) {
                py::object n = run.attr("info").attr("run_name");
                if (!kept.contains(n)) {
                    kept.add(n);
                    continue;
                }
                remove_run_artifacts(self, py::reinterpret_borrow<py::object>(run));
                catch_ordinary([&] { client_of(self).attr("delete_run")(run.attr("info").attr("run_id")); },
                               [](py::error_already_set&) {});
            }
        });
    }
    return out;
}

// Runs left open in the current experiment: seen while holding the lock, nobody is writing them.
void remove_unfinished(py::handle self, const RegistryRead& read) {
    for (auto run : read.runs) {
        if (finished(run) || py::str(run.attr("info").attr("experiment_id")).cast<std::string>() != read.current) continue;
        remove_run_artifacts(self, py::reinterpret_borrow<py::object>(run));
        catch_ordinary([&] { client_of(self).attr("delete_run")(run.attr("info").attr("run_id")); }, [](py::error_already_set&) {});
    }
}

// Active runs of the registry experiment named `name` (all when None), newest first. The name is
// compared here rather than placed into a filter string, so no text of the caller reaches the
// store's query parser.
RegistryRead registry_read(py::handle self, py::object name) {
    RegistryRead read;
    read.current = registry_experiment_id(self);
    py::list exp_ids;
    exp_ids.append(py::str(read.current));
    py::object legacy = legacy_experiment_id(self);
    if (!legacy.is_none()) exp_ids.append(legacy);
    read.runs = lorimet::store::find_runs(client_of(self), exp_ids, name);
    return read;
}

// Removes a run's folder of files, only inside the store's artifact folder.
void remove_run_artifacts(py::handle self, py::object run) { lorimet::store::remove_run_files(P(self, "__artifact_path"), run); }

// The artifact folder of a run in the local store, read in place; None when it lies elsewhere.
py::object local_artifact_dir(py::object run) {
    std::string uri = py::str(run.attr("info").attr("artifact_uri"));
    py::object parsed = late("urllib.parse", "urlparse")(uri);
    if (py::str(parsed.attr("scheme")).cast<std::string>() != "file") return py::none();
    py::object path = late("urllib.parse", "unquote")(parsed.attr("path"));
    if (!truthy(late("os.path", "isdir")(path))) return py::none();
    return path;
}

py::object to_plain_index(py::object idx) {
    if (idx.is_none()) return idx;
    return py::list(numpy().attr("asarray")(idx, py::arg("dtype") = "int64").attr("tolist")());
}

py::object from_plain_index(py::object idx) {
    if (idx.is_none()) return idx;
    return numpy().attr("asarray")(idx, py::arg("dtype") = "int64");
}

bool frames_equal(py::object a, py::object b) {
    if (a.is(b)) return true;
    return truthy(a.attr("equals")(b)) && truthy(py::bool_(py_eq(py::list(a.attr("dtypes")), py::list(b.attr("dtypes")))));
}

py::object make_schema(py::handle self, py::list names, py::list types) {
    py::dict kw;
    kw["name"] = P(self, "__name");
    kw["feature_names"] = names;
    kw["feature_types"] = types;
    return late("lorimet.data.column_schema", "DataColumnSchema")(**kw);
}

void set_frames(py::handle self, py::object raw, py::object schema) {
    py::object me = py::reinterpret_borrow<py::object>(self);
    S(self, "__raw_data", raw);
    share_raw_as_data(self, raw);
    me.attr("column_schema") = schema;
    S(self, "__raw_extra", py::dict());
    S(self, "__extra", py::dict());
    S(self, "__protected", py::list());
    S(self, "__active_idx", py::none());
    S(self, "__known_columns", py::dict());
    invalidate(self);
}

// A schema for a new column layout: columns it knew keep type and activity (also across a reset to
// the raw layout), new columns are active numerical features; roles, task, splits and tags stay.
py::object relayout_schema(py::handle self, py::list cols) {
    py::object old = schema_of(self);
    py::dict known = P(self, "__known_columns");
    py::list names = old.attr("all_feature_names");
    py::list types = old.attr("all_feature_types");
    py::list active = old.attr("feature_names");
    py::object target = old.attr("target_feature_name");
    py::object weight = old.attr("sample_weight_name");
    for (size_t j = 0; j < py::len(names); ++j) {
        bool act = contains(active, names[j]) || py_eq(names[j], target) || py_eq(names[j], weight);
        known[names[j]] = py::make_tuple(types[j], act);
    }
    std::string num = py::str(late("lorimet.utils.constants", "NUMERICAL"));
    py::list new_types, inactive;
    for (auto c : cols) {
        if (known.contains(c)) {
            py::tuple t = known[c];
            new_types.append(t[0]);
            if (!truthy(t[1])) inactive.append(c);
        } else {
            new_types.append(py::str(num));
        }
    }
    py::dict kw;
    kw["name"] = old.attr("name");
    kw["description"] = old.attr("description");
    kw["tags"] = old.attr("tags");
    kw["version"] = old.attr("version");
    kw["feature_names"] = cols;
    kw["feature_types"] = new_types;
    kw["train_idx"] = old.attr("raw_train_idx");
    kw["test_idx"] = old.attr("raw_test_idx");
    kw["inactive_sample_idx"] = old.attr("inactive_sample_idx");
    kw["inactive_sample_idx_train"] = old.attr("inactive_sample_idx_train");
    kw["inactive_sample_idx_test"] = old.attr("inactive_sample_idx_test");
    py::object fresh = late("lorimet.data.column_schema", "DataColumnSchema")(**kw);
    fresh.attr("set_target_feature")(target);
    fresh.attr("set_sample_weight")(weight);
    if (py::len(inactive) > 0) fresh.attr("set_inactive_features")(inactive);
    py::object task = old.attr("task_type");
    if (!task.is_none()) fresh.attr("set_task_type")(task);
    return fresh;
}

py::object read_parquet(py::object path) { return pd().attr("read_parquet")(path); }

// Parquet keeps only that a cell is missing: text (object) columns come back with None wherever the
// frame held NaN, None, pandas.NA or NaT, and columns of other objects in the file's own type. Each
// frame file gets notes of its object columns (the marker of every missing cell) and of its string
// columns' storage, so loading gives back the frame as it was registered.
enum Marker : unsigned char { Kept = 0, NanCell, NoneCell, NaCell, NatCell, MarkerCount };
const char* const MARKER_NAMES[MarkerCount] = {"", "nan", "none", "na", "nat"};

py::object marker_object(int m) {
    switch (m) {
        case NanCell: return py::float_(std::nan(""));
        case NoneCell: return py::none();
        case NaCell: return pd().attr("NA");
        default: return pd().attr("NaT");
    }
}

// The missing-value markers of an object column's cells (Kept where a cell is a value, or a missing
// value of another kind, which parquet reads back as None).
std::vector<unsigned char> markers_of(py::object column) {
    py::array values = column.attr("to_numpy")(py::arg("dtype") = py::dtype("O"));
    if (values.ndim() != 1 || values.dtype().kind() != 'O' || values.itemsize() != sizeof(PyObject*))
        value_error("An object column could not be read as one array of objects.");
    py::object na = pd().attr("NA"), nat = pd().attr("NaT");
    const py::ssize_t n = values.shape(0), stride = values.strides(0);
    const char* base = static_cast<const char*>(values.data());
    std::vector<unsigned char> out(static_cast<size_t>(n), Kept);
    // Only identities and float tests: no call back into Python while the cells are looked at.
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* v = *reinterpret_cast<PyObject* const*>(base + i * stride);
        if (v == Py_None) out[i] = NoneCell;
        else if (v == na.ptr()) out[i] = NaCell;
        else if (v == nat.ptr()) out[i] = NatCell;
        else if (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v))) out[i] = NanCell;
    }
    return out;
}

// The notes of one frame: per object column its missing markers (the most common one as the default,
// the positions of the others), per string column its storage.
py::list column_notes(py::object frame) {
    py::list notes;
    py::list names(frame.attr("columns"));
    py::list dtypes(frame.attr("dtypes"));
    py::object string_dtype = pd().attr("StringDtype");
    for (size_t j = 0; j < py::len(names); ++j) {
        py::object dt = dtypes[j];
        py::dict note;
        note["column"] = names[j];
        if (py::isinstance(dt, string_dtype)) {
            note["dtype"] = "string";
            note["storage"] = dt.attr("storage");
            notes.append(note);
            continue;
        }
        if (!py::isinstance<py::dtype>(dt) || py::reinterpret_borrow<py::dtype>(dt).kind() != 'O') continue;
        note["dtype"] = "object";
        std::vector<unsigned char> cells = markers_of(frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))]);
        size_t counts[MarkerCount] = {};
        for (unsigned char c : cells) ++counts[c];
        int top = 0;
        for (int m = NanCell; m < MarkerCount; ++m)
            if (counts[m] > (top ? counts[top] : 0)) top = m;
        if (top) {
            py::dict missing;
            missing["default"] = MARKER_NAMES[top];
            for (int m = NanCell; m < MarkerCount; ++m) {
                if (m == top || counts[m] == 0) continue;
                py::list at;
                for (size_t i = 0; i < cells.size(); ++i)
                    if (cells[i] == m) at.append(py::int_(i));
                missing[MARKER_NAMES[m]] = at;
            }
            note["missing"] = missing;
        }
        notes.append(note);
    }
    return notes;
}

[[noreturn]] void unreadable(const std::string& name) {
    value_error("The registered data set " + name + " is not in a format this version reads.");
}

// The frame read from `path` given back its object columns (values and missing markers) and its string
// storage, as `notes` describe them. Files registered without notes are read as they are.
void apply_notes(py::object frame, py::object notes, py::object path, const std::string& name) {
    if (notes.is_none()) return;
    if (!PyList_CheckExact(notes.ptr())) unreadable(name);
    py::list columns(frame.attr("columns"));
    const py::ssize_t n = py::len(frame);
    for (auto item : py::list(notes)) {
        if (!PyDict_CheckExact(item.ptr())) unreadable(name);
        py::dict note = py::reinterpret_borrow<py::dict>(item);
        py::object col = note.attr("get")("column"), kind = note.attr("get")("dtype");
        if (!py::isinstance<py::str>(col) || !contains(columns, col)) unreadable(name);
        py::object read = frame[col];
        if (py_eq(kind, py::str("string"))) {
            py::object storage = note.attr("get")("storage");
            py::object dt = read.attr("dtype");
            if (!py::isinstance<py::str>(storage) || !py::isinstance(dt, pd().attr("StringDtype"))) unreadable(name);
            if (!py_eq(dt.attr("storage"), storage)) frame[col] = read.attr("astype")(pd().attr("StringDtype")(storage));
            continue;
        }
        if (!py_eq(kind, py::str("object"))) unreadable(name);
        py::object values;
        py::object dt = read.attr("dtype");
        py::object missing = note.attr("get")("missing");
        if (py::isinstance<py::dtype>(dt) && py::reinterpret_borrow<py::dtype>(dt).kind() == 'O') {
            if (missing.is_none()) continue;  // read as it was written
            values = read.attr("to_numpy")(py::arg("dtype") = py::dtype("O"), py::arg("copy") = true);
        } else {
            // Stored in a type of its own (integers, floats, dates): read again keeping Python integers.
            py::list one;
            one.append(col);
            py::object table = late("pyarrow.parquet", "read_table")(path, py::arg("columns") = one);
            values = table.attr("column")(0).attr("to_pandas")(py::arg("integer_object_nulls") = true)
                         .attr("to_numpy")(py::arg("dtype") = py::dtype("O"), py::arg("copy") = true);
        }
        if (!missing.is_none()) {
            if (!PyDict_CheckExact(missing.ptr())) unreadable(name);
            py::array arr = values;
            if (arr.ndim() != 1 || arr.shape(0) != n || arr.dtype().kind() != 'O' || !arr.writeable()) unreadable(name);
            std::vector<unsigned char> code(static_cast<size_t>(n), Kept);
            int fallback = Kept;
            for (auto kv : py::dict(missing)) {
                std::string key = py::str(kv.first);
                int m = 0;
                for (int k = NanCell; k < MarkerCount; ++k)
                    if (key == MARKER_NAMES[k]) m = k;
                if (key == "default") {
                    std::string v = py::isinstance<py::str>(kv.second) ? py::str(kv.second).cast<std::string>() : "";
                    for (int k = NanCell; k < MarkerCount; ++k)
                        if (v == MARKER_NAMES[k]) fallback = k;
                    if (!fallback) unreadable(name);
                    continue;
                }
                if (!m || !PyList_CheckExact(kv.second.ptr())) unreadable(name);
                for (auto p : py::list(py::reinterpret_borrow<py::object>(kv.second))) {
                    if (!PyLong_CheckExact(p.ptr())) unreadable(name);
                    long long i = p.cast<long long>();
                    if (i < 0 || i >= n) unreadable(name);
                    code[static_cast<size_t>(i)] = static_cast<unsigned char>(m);
                }
            }
            py::object markers[MarkerCount];
            for (int k = NanCell; k < MarkerCount; ++k) markers[k] = marker_object(k);
            char* base = static_cast<char*>(arr.mutable_data());
            const py::ssize_t stride = arr.strides(0);
            for (py::ssize_t i = 0; i < n; ++i) {
                PyObject** slot = reinterpret_cast<PyObject**>(base + i * stride);
                int m = code[i];
                // A cell the file holds as missing (None, or NaN once read as floats) takes the default.
                if (!m && fallback && (*slot == Py_None || (PyFloat_Check(*slot) && std::isnan(PyFloat_AS_DOUBLE(*slot))))) m = fallback;
                if (!m) continue;
                PyObject* old = *slot;
                *slot = markers[m].inc_ref().ptr();
                Py_XDECREF(old);
            }
        }
        frame[col] = values;
    }
}

// Runs `fn`, the registration of data set `name`. Short of memory, pyarrow's table writer may fail
// without setting an exception (SystemError: "error return without exception set"), and other steps
// with a bare MemoryError: either is raised as a MemoryError that names memory and the size of the
// working frame, with the original as its cause.
void within_memory(py::handle self, const std::string& name, const std::function<void()>& fn) {
    auto refuse = [&] {
        py::object frame = P(self, "__data");
        auto thousands = [](py::ssize_t v) { return py::str(builtin("format")(v, ",")).cast<std::string>(); };
        std::string size = frame.is_none() ? std::string()
                                           : " (a frame of " + thousands(py::len(frame)) + " rows and " +
                                                 thousands(py::len(frame.attr("columns"))) + " columns)";
        return "Registering data set " + name + size + " ran out of memory: writing a table takes memory for every column " +
               "besides its values. Free memory or raise the process's memory limit, or register fewer columns (drop the " +
               "ones not needed first).";
    };
    try {
        fn();
    } catch (py::error_already_set& e) {
        // Only the SystemError of a failure without an exception: any other is a fault of its own.
        const bool unset = e.matches(PyExc_SystemError) &&
                           std::string(e.what()).find("without exception set") != std::string::npos;
        if (!e.matches(PyExc_MemoryError) && !unset) throw;
        py::raise_from(e, PyExc_MemoryError, refuse().c_str());
        throw py::error_already_set();
    } catch (const std::bad_alloc&) {
        raise(PyExc_MemoryError, refuse());
    }
}

// The registration itself; runs under the registry lock.
void register_locked(const Args& a) {
        py::object self = a.self();
        require_data(self);
        std::string name = lorimet::store::register_name(a["name"]);
        // The store's copy of the tags; long values stay in the stored schema only.
        py::object tags = a["tags"];
        py::dict run_tags = lorimet::store::copy_tags(tags, lorimet::store::LongTags::LeaveOut);
        // Under the lock no registration is being written: open runs are left-overs of one that died.
        // One read serves both: the open runs removed here are exactly those complete_runs leaves out.
        const RegistryRead read = registry_read(self, a["name"]);
        remove_unfinished(self, read);
        py::list existing = complete_runs(read);
        if (py::len(existing) > 0 && !a.truth("override"))
            value_error("The name " + name + " is registered before; use override=True to replace it.");
        py::object schema = schema_of(self);
        if (!tags.is_none()) schema.attr("set_tags")(builtin("dict")(tags));

        py::module_ os_path = py::module_::import("os.path");
        py::object tmp = late("tempfile", "mkdtemp")(py::arg("prefix") = "lorimet-register-");
        py::object client = client_of(self);
        py::object run_id = py::none();
        try {
            auto file = [&](const std::string& suffix) { return os_path.attr("join")(tmp, name + suffix); };
            py::dict doc = schema.attr("to_dict")();
            for (const char* k : {"train_idx", "test_idx", "inactive_sample_idx", "inactive_sample_idx_train", "inactive_sample_idx_test"})
                doc[k] = to_plain_index(doc[k]);
            py::dict meta;
            meta["format"] = FORMAT;
            meta["version"] = 1;
            meta["name"] = name;
            meta["schema"] = doc;
            meta["protected"] = py::list(P(self, "__protected"));
            meta["active_idx"] = to_plain_index(P(self, "__active_idx"));
            py::dict known;
            for (auto item : py::dict(P(self, "__known_columns"))) known[item.first] = builtin("list")(item.second);
            meta["known_columns"] = known;
            py::object raw = P(self, "__raw_data"), data = P(self, "__data");
            py::dict cells;
            cells[".data.parquet"] = column_notes(data);
            py::list raw_notes = raw.is(data) ? py::list(cells[".data.parquet"]) : column_notes(raw);
            // Frames equal up to their missing markers are written twice.
            bool same = frames_equal(raw, data) && py_eq(raw_notes, cells[".data.parquet"]);
            meta["raw_is_data"] = same;
            data.attr("to_parquet")(file(".data.parquet"));
            if (!same) {
                raw.attr("to_parquet")(file(".raw.parquet"));
                cells[".raw.parquet"] = raw_notes;
            }
            py::list extras;
            int i = 0;
            py::dict extra = P(self, "__extra");
            for (auto item : py::dict(P(self, "__raw_extra"))) {
                std::string base = ".extra" + std::to_string(i++);
                item.second.attr("to_parquet")(file(base + ".raw.parquet"));
                extra[item.first].attr("to_parquet")(file(base + ".data.parquet"));
                cells[py::str(base + ".raw.parquet")] = column_notes(py::reinterpret_borrow<py::object>(item.second));
                cells[py::str(base + ".data.parquet")] = column_notes(extra[item.first]);
                py::dict e;
                e["name"] = item.first;
                e["file"] = name + base;
                extras.append(e);
            }
            meta["extra"] = extras;
            meta["cells"] = cells;
            py::dict kw;
            kw["default"] = builtin("str");
            py::object fh = builtin("open")(file(".json"), "w", py::arg("encoding") = "utf-8");
            with_block(fh, [&] { late("json", "dump")(meta, fh, **kw); });

            py::dict splits;
            py::list names = self.attr("get_data_list")();
            for (auto n : names) {
                auto [fr, rows] = split_rows(self, py::str(n));
                splits[n] = rows.is_none() ? py::len(fr) : py::len(rows);
            }
            run_tags["splitted"] = py::str(py::bool_(!schema.attr("raw_train_idx").is_none()));
            run_tags["data_splits"] = py::repr(splits);
            py::object run = client.attr("create_run")(read.current, py::arg("run_name") = name, py::arg("tags") = run_tags);
            run_id = run.attr("info").attr("run_id");
            client.attr("log_artifacts")(run_id, tmp);
            client.attr("set_terminated")(run_id);
        } catch (...) {
            late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
            if (!run_id.is_none()) {
                // Leave no half-written registration behind.
                catch_ordinary([&] { client.attr("delete_run")(run_id); }, [](py::error_already_set&) {});
            }
            throw;
        }
        late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
        // The earlier registrations go only once the new one is complete.
        for (auto run : existing) {
            client.attr("delete_run")(run.attr("info").attr("run_id"));
            remove_run_artifacts(self, py::reinterpret_borrow<py::object>(run));
        }
}

void load_dataframe(const Args& a) {
    py::object self = a.self();
    py::object frame = a["data"];
    if (!py::isinstance(frame, pd().attr("DataFrame"))) raise_arg_type("data", "DataFrame", frame);
    if (py::len(frame.attr("columns")) == 0 || py::len(frame) == 0) value_error("The data frame has no rows or no columns.");
    py::list names;
    for (auto c : frame.attr("columns")) names.append(py::str(c));
    if (py::len(builtin("set")(names)) != py::len(names)) value_error("Column names must be unique.");
    // Our own copy, relabelled in place: a fresh index costs no second copy of the values.
    py::object raw = frame.attr("copy")();
    raw.attr("columns") = names;
    raw.attr("index") = pd().attr("RangeIndex")(py::len(raw));
    py::list types = py::list(late("lorimet.data.utils.checks", "check_type")(raw));
    // Text of the pandas string types (convert_dtypes, arrow-backed reads) is not a number either.
    py::object num = late("lorimet.utils.constants", "NUMERICAL");
    py::object types_api = py::module_::import("pandas.api.types");
    py::list dtypes = py::list(raw.attr("dtypes"));
    for (size_t j = 0; j < py::len(types); ++j) {
        py::object dt = dtypes[j];
        if (py_eq(types[j], num) && !truthy(types_api.attr("is_numeric_dtype")(dt)) &&
            !truthy(types_api.attr("is_datetime64_any_dtype")(dt)) && !truthy(types_api.attr("is_timedelta64_dtype")(dt)))
            types[j] = late("lorimet.utils.constants", "CATEGORICAL");
    }
    py::object schema = make_schema(self, names, types);
    set_frames(self, raw, schema);
}

void set_active_samples(const Args& a) {
    py::object self = a.self();
    require_data(self);
    py::object schema = schema_of(self);
    py::ssize_t n = py::len(P(self, "__data"));
    py::object idx = a["sample_idx"];
    if (idx.is_none()) {
        S(self, "__active_idx", py::none());
        schema.attr("set_inactive_sample_idx")(py::none());
        schema.attr("set_inactive_sample_idx_train")(py::none());
        schema.attr("set_inactive_sample_idx_test")(py::none());
        return;
    }
    py::object arr = numpy().attr("asarray")(idx);
    std::string kind = py::str(arr.attr("dtype").attr("kind"));
    if (py::len(arr) > 0 && kind != "i" && kind != "u") value_error("sample_idx must hold integer row positions.");
    arr = numpy().attr("unique")(arr.attr("astype")("int64"));
    if (py::len(arr) > 0 && (arr.attr("min")().cast<long long>() < 0 || arr.attr("max")().cast<long long>() >= n))
        value_error("sample_idx holds row positions outside 0.." + std::to_string(n - 1) + ".");
    py::object inactive = numpy().attr("setdiff1d")(positions_all(n), arr);
    S(self, "__active_idx", arr);
    schema.attr("set_inactive_sample_idx")(inactive);
    for (const char* which : {"train", "test"}) {
        bool train = std::string(which) == "train";
        py::object cur = train ? schema.attr("raw_train_idx") : schema.attr("raw_test_idx");
        py::object off = cur.is_none() ? py::object(py::none())
                                       : numpy().attr("setdiff1d")(numpy().attr("asarray")(cur, py::arg("dtype") = "int64"), arr);
        schema.attr(train ? "set_inactive_sample_idx_train" : "set_inactive_sample_idx_test")(off);
    }
}

void set_data(const Args& a) {
    py::object self = a.self();
    py::object data = a["data"];
    if (data.is_none() && !has_data(self)) return;  // nothing to rebuild yet
    require_data(self);
    const bool rebuild = data.is_none();
    if (rebuild) data = P(self, "__raw_data");
    if (!py::isinstance(data, pd().attr("DataFrame"))) raise_arg_type("data", "DataFrame", data);
    py::object raw = P(self, "__raw_data");
    if (py::len(data) != py::len(raw)) value_error("The working data must keep the rows of the raw data.");
    py::list cols;
    for (auto c : data.attr("columns")) {
        if (!py::isinstance<py::str>(c)) value_error("Column names must be strings.");
        cols.append(c);
    }
    if (py::len(builtin("set")(cols)) != py::len(cols)) value_error("Column names must be unique.");
    py::object schema = schema_of(self);
    if (!py_eq(cols, schema.attr("all_feature_names"))) {
        for (const char* role : {"target_feature_name", "sample_weight_name"}) {
            py::object r = schema.attr(role);
            if (!r.is_none() && !contains(cols, r))
                value_error("The working data must keep the column " + py::repr(r).cast<std::string>() + ".");
        }
        self.attr("column_schema") = relayout_schema(self, cols);
    }
    if (rebuild) share_raw_as_data(self, data);
    else set_own_data(self, data);
    invalidate(self);
}

py::object load_registered_data(const Args& a) {
    py::object self = a.self();
    std::string name = lorimet::store::register_name(a["name"]);
    py::list runs = registry_runs(self, a["name"]);
    if (py::len(runs) == 0) value_error("No registered dataset " + name);
    py::object run = runs[0];
    py::object client = client_of(self);
    py::object tmp = late("tempfile", "mkdtemp")(py::arg("prefix") = "lorimet-load-");
    py::module_ os_path = py::module_::import("os.path");
    try {
        py::object dst = local_artifact_dir(run);
        if (dst.is_none()) dst = client.attr("download_artifacts")(run.attr("info").attr("run_id"), "", tmp);
        auto file = [&](const std::string& n) { return os_path.attr("join")(dst, n); };
        py::object fh = builtin("open")(file(name + ".json"), "r", py::arg("encoding") = "utf-8");
        py::object meta;
        with_block(fh, [&] { meta = late("json", "load")(fh); });
        // Only data-only files are read: JSON and parquet, checked for the expected layout.
        if (!py::isinstance<py::dict>(meta) || !py_eq(meta.attr("get")("format"), py::str(FORMAT)))
            value_error("The registered data set " + name + " is not in a format this version reads.");
        py::dict doc = meta["schema"];
        for (const char* k : {"train_idx", "test_idx", "inactive_sample_idx", "inactive_sample_idx_train", "inactive_sample_idx_test"})
            doc[k] = from_plain_index(doc[k]);
        doc["name"] = py::str(name);
        py::object schema = late("lorimet.data.column_schema", "DataColumnSchema")(**doc);
        py::object cells = meta.attr("get")("cells");
        if (!cells.is_none() && !PyDict_CheckExact(cells.ptr())) unreadable(name);
        // A frame file read back as registered: its notes (none in files of earlier registrations) applied.
        auto frame_file = [&](const std::string& suffix) {
            py::object path = file(name + suffix);
            py::object frame = read_parquet(path);
            if (!cells.is_none()) apply_notes(frame, cells.attr("get")(suffix), path, name);
            return frame;
        };
        py::object data = frame_file(".data.parquet");
        const bool raw_is_data = truthy(meta["raw_is_data"]);
        py::object raw = raw_is_data ? data : frame_file(".raw.parquet");
        py::dict raw_extra, extra;
        for (auto e : py::list(meta["extra"])) {
            std::string f = py::str(e["file"]);
            if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos || f.find("..") != std::string::npos)
                value_error("The registered data set " + name + " names an invalid file.");
            raw_extra[e["name"]] = read_parquet(file(f + ".raw.parquet"));
            extra[e["name"]] = read_parquet(file(f + ".data.parquet"));
            if (!cells.is_none() && f.rfind(name, 0) == 0) {
                std::string base = f.substr(name.size());
                apply_notes(raw_extra[e["name"]], cells.attr("get")(base + ".raw.parquet"), file(f + ".raw.parquet"), name);
                apply_notes(extra[e["name"]], cells.attr("get")(base + ".data.parquet"), file(f + ".data.parquet"), name);
            }
        }
        py::dict known;
        py::object kc = meta.attr("get")("known_columns", py::dict());
        if (!PyDict_CheckExact(kc.ptr())) value_error("The registered data set " + name + " is not in a format this version reads.");
        for (auto item : items_of(kc)) {
            py::object v = py::reinterpret_borrow<py::tuple>(item)[1];
            if (!PyList_CheckExact(v.ptr()) || py::len(v) != 2)
                value_error("The registered data set " + name + " is not in a format this version reads.");
            known[py::reinterpret_borrow<py::tuple>(item)[0]] = builtin("tuple")(v);
        }
        py::object protected_cols = py::list(meta["protected"]);
        if (py::len(protected_cols) == 0) {
            const std::string origin = demo_origin(name);
            if (!origin.empty()) protected_cols = builtin_protected(origin, raw.attr("columns"));
        }
        py::object active = from_plain_index(meta.attr("get")("active_idx"));
        // Everything is read and checked; only now does the object change.
        S(self, "__name", py::str(name));
        S(self, "__raw_data", raw);
        if (raw_is_data) share_raw_as_data(self, raw);
        else set_own_data(self, data);
        self.attr("column_schema") = schema;
        S(self, "__raw_extra", raw_extra);
        S(self, "__extra", extra);
        S(self, "__protected", protected_cols);
        S(self, "__active_idx", active);
        S(self, "__known_columns", known);
        invalidate(self);
    } catch (...) {
        late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
        throw;
    }
    late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
    return py::object(py::none());
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "The data set engine behind TabularDataSet: storage, column types and roles, splits, model inputs and registry.";

    ClassBuilder cb(m, "DataSetBase", py::tuple(),
                    "Tabular data set: raw and working data, column schema, splits, extra data sets and registry.\n\n"
                    "Model inputs (`get_X_y_data`) are float64 matrices in `feature_names` order. Numerical\n"
                    "columns keep their values; categorical columns are ordinal codes 0, 1, ... over the column's\n"
                    "categories in sorted order, taken from the whole working data, with NaN for missing values and\n"
                    "for categories that the working data does not hold.\n\n"
                    "Parameters\n----------\nname : str, default=\"dataset\"\n    The data set's name.\n"
                    "experiment_name : str, default=\"default\"\n    The tracking-store experiment that holds the registered data sets.");

    cb.action("__init__", {arg("name", "dataset", T::Str), arg("experiment_name", "default", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        S(self, "__name", a["name"]);
        S(self, "__experiment_name", a["experiment_name"]);
        self.attr("column_schema") = py::none();
        S(self, "__raw_data", py::none());
        S(self, "__data", py::none());
        S(self, "__data_pending", py::bool_(false));
        S(self, "__raw_extra", py::dict());
        S(self, "__extra", py::dict());
        S(self, "__protected", py::list());
        S(self, "__active_idx", py::none());
        S(self, "__codes_cache", py::dict());
        S(self, "__known_columns", py::dict());
        S(self, "__mlflow_client", py::none());
        S(self, "__tracking_uri", py::none());
        S(self, "__artifact_path", py::none());
    });

    cb.action("_init_mlflow_settings", {}, [](const Args& a) {
        py::object self = a.self();
        py::tuple cfg = late("lorimet.utils.mlflow", "get_mlflow_config")();
        S(self, "__tracking_uri", cfg[1]);
        S(self, "__artifact_path", cfg[2]);
        // The client is made on first use: opening the store costs time that a data set which
        // never touches the registry should not pay.
        S(self, "__mlflow_client", py::none());
    }, "Bind the data set to the local tracking store.");

    cb.property("mlflow_client", [](py::object self) {
        if (P(self, "__tracking_uri").is_none()) self.attr("_init_mlflow_settings")();
        py::object c = P(self, "__mlflow_client");
        if (c.is_none()) {
            c = late("lorimet.utils.mlflow", "_open_client")(P(self, "__tracking_uri"));
            S(self, "__mlflow_client", c);
        }
        return c;
    }, "The tracking client of the local store.");

    cb.property("name", [](py::object self) { return P(self, "__name"); }, "The data set's name.");
    cb.property("experiment_name", [](py::object self) { return P(self, "__experiment_name"); },
                "The tracking-store experiment of the data-set registry.");
    cb.property("raw_data", [](py::object self) {
        materialize_data(self);
        return P(self, "__raw_data");
    }, "The raw data frame (None while empty).");
    cb.property("data", [](py::object self) {
        materialize_data(self);
        return P(self, "__data");
    },
                "The working (preprocessed) data frame, all rows (None while empty).");
    cb.property("shape", [](py::object self) -> py::object {
        py::object d = P(self, "__data");
        return d.is_none() ? py::object(py::make_tuple(0, 0)) : d.attr("shape");
    }, "(rows, columns) of the whole data.");
    cb.property("all_feature_names", [](py::object self) { return list_or_empty(self, "all_feature_names"); }, "Names of all columns.");
    cb.property("all_feature_types", [](py::object self) { return list_or_empty(self, "all_feature_types"); }, "Types of all columns.");
    cb.property("feature_names", [](py::object self) { return list_or_empty(self, "feature_names"); },
                "Names of the model-input features, in the column order of X.");
    cb.property("feature_types", [](py::object self) { return list_or_empty(self, "feature_types"); },
                "Types of the model-input features.");
    cb.property("n_features", [](py::object self) { return py::object(py::int_(py::len(list_or_empty(self, "feature_names")))); },
                "Number of model-input features.");
    // Roles kept by the column schema (None before any data is loaded).
    for (auto [name, doc] : {std::pair{"target_feature_name", "Name of the target column."},
                             std::pair{"sample_weight_name", "Name of the sample-weight column."},
                             std::pair{"task_type", "\"Regression\" or \"Classification\"."}}) {
        cb.property(name, [name](py::object self) -> py::object {
            py::object s = schema_of(self);
            return s.is_none() ? py::object(py::none()) : py::object(s.attr(name));
        }, doc);
    }
    cb.property("target_feature_index", [](py::object self) -> py::object {
        py::object s = schema_of(self);
        if (s.is_none() || s.attr("target_feature_name").is_none()) return py::none();
        return s.attr("target_feature_index");
    }, "Position of the target column in all_feature_names.");
    cb.property("protected_feature_names", [](py::object self) { return py::object(py::list(P(self, "__protected"))); },
                "Names of the protected columns.");

    // ---- loading -------------------------------------------------------------------------------
    cb.action("load_dataframe", {arg("data")}, load_dataframe,
       "Load a data frame as the data set's data; the last column becomes the target.\n\n"
       "Column types are inferred (numerical or categorical) and the task type follows the target's type.");

    cb.action("load", {arg("name", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        py::object frame = late("lorimet.data.utils.loading", "load_builtin_data")(a["name"]);
        self.attr("load_dataframe")(frame);
        S(self, "__protected", builtin_protected(a.str("name"), self.attr("all_feature_names")));
    }, "Load a built-in data set: \"CycleRentals\", \"CardDefault\", \"LoanSynth\" or \"HomeValues\".\n\n"
       "The columns that hold people's protected attributes are marked as protected features: SEX, MARRIAGE and\n"
       "AGE of \"CardDefault\", Race, Gender and Age of \"LoanSynth\"; \"CycleRentals\" and \"HomeValues\" hold none.");

    cb.method("to_df", {arg("raw_data", true)}, [](const Args& a) -> py::object {
        py::object d = a.truth("raw_data") ? P(a.self(), "__raw_data") : P(a.self(), "__data");
        return d.is_none() ? d : d.attr("copy")();
    }, "A copy of the raw (default) or the working data frame.");

    // ---- columns, roles, rows ------------------------------------------------------------------
    cb.action("set_feature_type", {arg("feature", T::Str), arg("feature_type", T::Str)}, [](const Args& a) {
        require_data(a.self());
        require_column(a.self(), a["feature"], "feature");
        py::object schema = schema_of(a.self());
        schema.attr("set_feature_type")(a["feature"], a["feature_type"]);
        // The task type follows the target's type, also when that type changes later.
        if (py_eq(schema.attr("target_feature_name"), a["feature"])) schema.attr("set_target_feature")(a["feature"]);
        invalidate(a.self());
    }, "Set the type (\"numerical\" or \"categorical\") of one column; for the target the task type follows.");

    cb.action("set_active_features", {arg("features", T::List)}, [](const Args& a) {
        require_data(a.self());
        schema_of(a.self()).attr("set_active_features")(a["features"]);
    }, "Keep the listed columns active; the other columns are left out of the model inputs.");

    cb.action("set_inactive_features", {arg("features")}, [](const Args& a) {
        require_data(a.self());
        schema_of(a.self()).attr("set_inactive_features")(a["features"]);
    }, "Leave the listed columns out of the model inputs.");

    cb.action("set_task_type", {arg("task_type", T::Str)}, [](const Args& a) {
        require_data(a.self());
        std::string t = a.str("task_type");
        if (t != "Regression" && t != "Classification") value_error("The task type must be \"Regression\" or \"Classification\".");
        schema_of(a.self()).attr("set_task_type")(a["task_type"]);
    }, "Set the task type, \"Regression\" or \"Classification\".");

    cb.action("set_target", {arg("feature", py::none(), T::Str)}, [](const Args& a) {
        require_data(a.self());
        if (!a.is_none("feature")) require_column(a.self(), a["feature"], "feature");
        schema_of(a.self()).attr("set_target_feature")(a["feature"]);
    }, "Make a column the target (None removes the target); the task type follows its type.");

    cb.action("set_sample_weight", {arg("feature", py::none(), T::Str)}, [](const Args& a) {
        require_data(a.self());
        py::object f = a["feature"];
        if (!f.is_none()) {
            std::string col = a.str("feature");
            require_column(a.self(), f, "feature");
            py::object s = schema_of(a.self());
            s.attr("_validate_feature_name_")(f);
            try {
                numeric_source(P(a.self(), "__data")[f], col);  // must hold numbers
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
                value_error("Sample weights must be numbers; the column '" + col + "' holds other values.");
            }
        }
        schema_of(a.self()).attr("set_sample_weight")(f);
    }, "Make a numerical column the sample weights (None removes them).");

    cb.action("set_protected_features", {arg("features", T::List)}, [](const Args& a) {
        require_data(a.self());
        py::list names = a["features"];
        for (auto n : snapshot(names)) require_column(a.self(), n, "features");
        S(a.self(), "__protected", py::list(names));
    }, "Mark columns as protected features (used by the fairness tests).");

    cb.action("set_active_samples", {arg("sample_idx", py::none())}, set_active_samples,
       "Keep only the rows at the given positions active (None: all rows); splits show only their active rows.");

    cb.action("set_random_split", {arg("test_ratio", 0.2, T::Float), arg("random_state", 0, T::Int)}, [](const Args& a) {
        py::object self = a.self();
        require_data(self);
        double ratio = a.flt("test_ratio");
        if (!(ratio > 0.0 && ratio < 1.0)) value_error("test_ratio must lie strictly between 0 and 1.");
        py::object active = P(self, "__active_idx");
        const bool every_row = active.is_none();
        if (every_row) active = positions_all(py::len(P(self, "__data")));
        py::ssize_t n = py::len(active);
        auto n_test = static_cast<py::ssize_t>(std::ceil(ratio * static_cast<double>(n)));
        if (n_test < 1 || n_test >= n) value_error("The split leaves the train or the test part empty.");
        py::object rng = numpy().attr("random").attr("RandomState")(a["random_state"]);
        // The draw permutes positions (the same shuffle as permuting the active rows themselves); a mask
        // of the drawn positions then gives both parts in row order without sorting them.
        py::module_ np = numpy();
        active = np.attr("asarray")(active, py::arg("dtype") = "int64");
        py::object perm = rng.attr("permutation")(n);
        py::object test, train;
        if (every_row || truthy(np.attr("all")(active[py::slice(1, n, 1)].attr("__gt__")(active[py::slice(0, n - 1, 1)])))) {
            py::object mask = np.attr("zeros")(n, py::arg("dtype") = "bool");
            mask[perm[py::slice(0, n_test, 1)]] = py::bool_(true);
            // Every row active: the positions are the rows themselves.
            test = np.attr("flatnonzero")(mask);
            train = np.attr("flatnonzero")(np.attr("logical_not")(mask));
            if (!every_row) {
                test = active[test];
                train = active[train];
            }
        } else {
            test = np.attr("sort")(active[perm[py::slice(0, n_test, 1)]]);
            train = np.attr("sort")(active[perm[py::slice(n_test, n, 1)]]);
        }
        schema_of(self).attr("set_train_idx")(train);
        schema_of(self).attr("set_test_idx")(test);
        schema_of(self).attr("set_inactive_sample_idx_train")(py::none());
        schema_of(self).attr("set_inactive_sample_idx_test")(py::none());
    }, "Split the active rows at random into \"train\" and \"test\" (rows keep their order in each part).");

    // ---- data access ---------------------------------------------------------------------------
    cb.method("get_X_y_data", {arg("dataset", "main", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        auto [frame, rows] = split_rows(self, a.str("dataset"));
        py::object schema = schema_of(self);
        py::list names = schema.attr("feature_names");
        py::list types = schema.attr("feature_types");
        std::string cat = py::str(late("lorimet.utils.constants", "CATEGORICAL"));
        std::vector<Source> sources;
        for (size_t j = 0; j < py::len(names); ++j)
            sources.push_back(column_source(self, frame, py::str(names[j]), py::str(types[j]).cast<std::string>() == cat));
        py::array X = build_matrix(sources, rows, py::len(frame));
        py::object y = py::none(), w = py::none();
        py::object target = schema.attr("target_feature_name");
        if (!target.is_none()) y = target_vector(self, frame, rows, py::str(target)).attr("reshape")(-1, 1);
        py::object weight = schema.attr("sample_weight_name");
        if (!weight.is_none()) w = weight_vector(frame, rows, py::str(weight));
        return py::object(py::make_tuple(X, y, w));
    }, "Model inputs of a split: (X, y, sample_weight).\n\n"
       "X is a float64 array with one row per row of the split and one column per name of\n"
       "`feature_names`; categorical features are ordinal codes in sorted category order (NaN for\n"
       "missing or unknown categories). y has one column: a numerical target keeps its values, any\n"
       "other target gives its codes the same way. sample_weight is a float64 vector or None.");

    cb.method("get_data", {arg("dataset", "main", T::Str)}, [](const Args& a) {
        auto [frame, rows] = split_rows(a.self(), a.str("dataset"));
        py::object sub = take_rows(frame, rows)[py::list(a.self().attr("all_feature_names"))];
        return sub.attr("to_numpy")();
    }, "The working values of a split, one column per name of `all_feature_names`, as an array.");

    cb.method("_get_rows", {arg("dataset", "main", T::Str)}, [](const Args& a) -> py::object {
        auto [frame, rows] = split_rows(a.self(), a.str("dataset"));
        return rows.is_none() ? positions_all(py::len(frame)) : numpy().attr("asarray")(rows, py::arg("dtype") = "int64");
    }, "Row positions of a split in its frame (the whole data, or the extra data set itself).");

    cb.method("_get_frame", {arg("dataset", "main", T::Str)}, [](const Args& a) {
        auto [frame, rows] = split_rows(a.self(), a.str("dataset"));
        if (rows.is_none() && is_main_frame(a.self(), frame)) {
            materialize_data(a.self());
            frame = P(a.self(), "__data");
        }
        return take_rows(frame, rows);
    }, "The working frame of a split, every column.");

    cb.method("get_protected_data", {arg("dataset", "main", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        std::string ds = a.str("dataset");
        auto [frame, rows] = split_rows(self, ds);
        py::object raw_frame = is_main_frame(self, frame) ? P(self, "__raw_data") : py::dict(P(self, "__raw_extra"))[py::str(ds)];
        py::object sub = take_rows(raw_frame, rows)[py::list(P(self, "__protected"))];
        return sub.attr("reset_index")(py::arg("drop") = true);
    }, "The raw values of the protected columns for the rows of a split, as a data frame.");

    cb.property("protected_data", [](py::object self) { return self.attr("get_protected_data")("main"); },
                "Protected columns of the main data.");
    cb.property("train_x", [](py::object self) -> py::object {
        py::tuple t = self.attr("get_X_y_data")("train");
        return t[0];
    }, "X of the train split.");

    // ---- extra data sets -----------------------------------------------------------------------
    cb.method("get_data_list", {}, [](const Args& a) {
        py::object self = a.self();
        py::list out;
        if (!has_data(self)) return py::object(out);
        out.append("main");
        if (!schema_of(self).attr("raw_train_idx").is_none()) out.append("train");
        if (!schema_of(self).attr("raw_test_idx").is_none()) out.append("test");
        for (auto k : py::dict(P(self, "__extra"))) out.append(k.first);
        return py::object(out);
    }, "Names of the data set's data: \"main\", the splits and the extra data sets.");

    cb.method("get_extra_data_list", {}, [](const Args& a) {
        py::list out;
        for (auto k : py::dict(P(a.self(), "__raw_extra"))) out.append(k.first);
        return py::object(out);
    }, "Names of the extra data sets.");

    cb.property("raw_extra_data", [](py::object self) { return py::object(py::dict(P(self, "__raw_extra"))); },
                "Mapping from extra data-set name to its raw frame.");
    cb.property("extra_data", [](py::object self) { return py::object(py::dict(P(self, "__extra"))); },
                "Mapping from extra data-set name to its working frame.");

    cb.action("set_raw_extra_data", {arg("data"), arg("name", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        require_data(self);
        std::string name = a.str("name");
        if (name == "main" || name == "train" || name == "test") value_error("\"" + name + "\" is a reserved data name.");
        lorimet::store::check_name(name, "Invalid name");
        py::object frame = a["data"];
        if (!py::isinstance(frame, pd().attr("DataFrame"))) raise_arg_type("data", "DataFrame", frame);
        py::list cols = py::list(P(self, "__raw_data").attr("columns"));
        py::object given = frame.attr("copy")();
        py::list gnames;
        for (auto c : given.attr("columns")) gnames.append(py::str(c));
        given.attr("columns") = gnames;
        for (auto c : cols)
            if (!contains(gnames, c)) value_error("The extra data lacks the column " + py::repr(c).cast<std::string>() + ".");
        py::object raw = given[cols].attr("reset_index")(py::arg("drop") = true);
        py::dict(P(self, "__raw_extra"))[py::str(name)] = raw;
        py::dict(P(self, "__extra"))[py::str(name)] = raw.attr("copy")();
    }, "Add (or replace) an extra data set with the raw data set's columns.");

    cb.action("delete_extra_data", {arg("name", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        require_data(self);
        std::string name = a.str("name");
        py::dict raw_extra = P(self, "__raw_extra");
        py::str key(name);
        if (raw_extra.contains(key)) {
            raw_extra.attr("pop")(key);
            py::dict(P(self, "__extra")).attr("pop")(key, py::none());
        } else if (name == "train") {
            schema_of(self).attr("set_train_idx")(py::none());
            schema_of(self).attr("set_inactive_sample_idx_train")(py::none());
        } else if (name == "test") {
            schema_of(self).attr("set_test_idx")(py::none());
            schema_of(self).attr("set_inactive_sample_idx_test")(py::none());
        } else if (name == "main") {
            value_error("The main data cannot be deleted.");
        } else {
            value_error("Unknown data set '" + name + "'.");
        }
    }, "Remove an extra data set, or the train or test split.");

    cb.action("_set_extra_data", {arg("name", py::none()), arg("data", py::none())}, [](const Args& a) {
        py::object self = a.self();
        py::dict raw_extra = P(self, "__raw_extra");
        py::dict extra = P(self, "__extra");
        if (a["name"].is_none()) {
            for (auto item : raw_extra) extra[item.first] = item.second.attr("copy")();
            return;
        }
        py::object name = a["name"];
        if (!raw_extra.contains(name)) value_error("Unknown extra data set " + py::repr(name).cast<std::string>() + ".");
        py::object data = a["data"];
        if (!py::isinstance(data, pd().attr("DataFrame"))) raise_arg_type("data", "DataFrame", data);
        extra[name] = data;
    }, "Set the working frame of one extra data set; without arguments rebuild all from their raw frames.");

    cb.action("_set_data", {arg("data", py::none())}, set_data,
       "Set the working data; without arguments rebuild it from the raw data.\n\n"
       "A step that replaces a column by several (one-hot encoding) changes the column layout; the schema\n"
       "follows, keeping roles, splits and the types and activity of the columns it knew.");

    // ---- registry ------------------------------------------------------------------------------
    cb.method("register", {arg("name", T::Str), arg("tags", py::none(), T::Dict), arg("override", false)}, [](const Args& a) {
        // Checking the name and writing the new entry happen under one lock, so that of concurrent
        // registrations of a new name one succeeds and the others find the name taken.
        const std::string shown = "'" + lorimet::store::shown(a["name"]) + "'";
        within_memory(a.self(), shown, [&] {
            with_registry_lock(a.self(), [&] {
                lorimet::store::store_call(client_of(a.self()), "Registering data set " + shown, [&] { register_locked(a); });
            });
        });
        return py::object(py::none());
    }, "Register the data set in the local tracking store under `name`.\n\n"
       "Parameters\n----------\nname : str\n    Register name: letters, digits, spaces, '_', '-' and '.'.\n"
       "tags : dict, default=None\n    Tags of the data set, kept in its column schema and, as text, on the registry entry.\n"
       "override : bool, default=False\n    Replace an earlier registration of that name; otherwise a taken name is refused.");

    cb.method("list_registered_data", {arg("name", py::none(), T::Str)}, [](const Args& a) {
        py::list runs = registry_runs(a.self(), a["name"]);
        py::list names, times, tags;
        py::object conv = late("lorimet.utils.helper", "convert_timestamp_to_datetime");
        for (auto run : runs) {
            py::object info = run.attr("info");
            names.append(info.attr("run_name"));
            py::object t = info.attr("end_time");
            if (t.is_none()) t = info.attr("start_time");
            times.append(conv(t));
            py::dict d;
            for (auto item : py::dict(run.attr("data").attr("tags")))
                if (py::str(item.first).cast<std::string>().rfind("mlflow.", 0) != 0) d[item.first] = item.second;
            tags.append(d);
        }
        py::dict cols;
        cols["Name"] = names;
        cols["Updated Time"] = times;
        cols["Tags"] = tags;
        return pd().attr("DataFrame")(cols, py::arg("columns") = py::make_tuple("Name", "Updated Time", "Tags"));
    }, "Registered data sets, newest first: a frame with \"Name\", \"Updated Time\" and \"Tags\".");

    cb.method("load_registered_data", {arg("name", T::Str)}, load_registered_data,
       "Load the data set registered under `name` into this object; its name becomes `name`.");

    cb.action("delete_registered_data", {arg("name", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        lorimet::store::register_name(a["name"]);
        with_registry_lock(self, [&] {
            py::list runs = complete_runs(registry_read(self, a["name"]));
            if (py::len(runs) == 0) value_error("No registered dataset " + a.str("name"));
            // Each run goes before its files: a store that refuses it keeps the registration whole.
            lorimet::store::store_call(client_of(self), "Deleting registered data set '" + a.str("name") + "'", [&] {
                for (auto run : runs) {
                    client_of(self).attr("delete_run")(run.attr("info").attr("run_id"));
                    remove_run_artifacts(self, py::reinterpret_borrow<py::object>(run));
                }
            });
        });
    }, "Remove the data set registered under `name` from the registry, with its files.");

    cb.finish();
}
