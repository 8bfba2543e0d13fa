// DataImputation: one fitted SimpleImputer per chosen feature; numerical columns are filled natively
// with the imputer's fitted statistic.
#include <cmath>
#include <optional>
#include <vector>

#include "lorimet/arrays.hpp"
#include "lorimet/kernels/prep.hpp"
#include "lorimet/prep_step.hpp"

using namespace lorimet::prep;

namespace {

// A float column the imputer's fitted statistic fills natively: its values, the fill to make and the
// output it goes to.
struct NativeFill {
    py::array col;
    py::array_t<double> out;
    kernels::FillColumn job;
};

// The native fill of `sub`, or nothing when the column or marker is not a plain number.
std::optional<NativeFill> plan_fill(py::object imputer, py::object sub) {
    py::object mv = imputer.attr("missing_values");
    bool nan_marker = false;
    double marker = 0.0;
    if (PyFloat_Check(mv.ptr())) {
        marker = mv.cast<double>();
        nan_marker = std::isnan(marker);
    } else if (PyLong_Check(mv.ptr()) && !PyBool_Check(mv.ptr())) {
        marker = mv.cast<double>();
    } else {
        return std::nullopt;
    }
    py::object stats = imputer.attr("statistics_");
    if (py::len(stats) != 1) return std::nullopt;
    py::object s0 = stats[py::int_(0)];
    if (!py::isinstance(s0, numpy().attr("floating")) && !PyFloat_Check(s0.ptr())) return std::nullopt;
    double fill = s0.cast<double>();
    if (std::isnan(fill)) return std::nullopt;
    py::array col = sub.attr("to_numpy")();
    if (col.ndim() != 1) return std::nullopt;
    auto t = num_type_of(col.dtype());
    if (t != kernels::Num::F64 && t != kernels::Num::F32) return std::nullopt;
    const py::ssize_t n = col.shape(0);
    NativeFill f{col, py::array_t<double>({n, py::ssize_t(1)}), {}};
    f.job = {static_cast<const char*>(col.data()), col.strides(0), t == kernels::Num::F32, nan_marker, marker, fill, f.out.mutable_data()};
    return f;
}

// NaN, None and pandas.NA as a marker all mean a missing cell as the summary counts them (pandas' isna);
// the imputer is given NaN for each.
bool nan_like(py::handle marker) {
    if (marker.is_none() || marker.is(pandas().attr("NA"))) return true;
    if (PyFloat_Check(marker.ptr())) return std::isnan(PyFloat_AS_DOUBLE(marker.ptr()));
    return py::isinstance(marker, numpy().attr("floating")) && truthy(numpy().attr("isnan")(marker));
}

// A one-column frame whose text (object, string, category) cells that pandas finds missing read as NaN,
// which the imputer's NaN marker masks in any dtype (it takes None for a value and fails on pandas.NA).
// pandas' nullable numbers (Int64, Float64, boolean) holding pandas.NA become floats with NaN, as
// scikit-learn reads them.
py::object missing_as_nan(py::object sub) {
    py::object dt = sub.attr("dtypes").attr("iloc")[py::int_(0)];
    if (truthy(late("pandas.api.types", "is_numeric_dtype")(dt))) {
        if (py::isinstance<py::dtype>(dt) || !truthy(sub.attr("isna")().attr("to_numpy")().attr("any")())) return sub;
        return sub.attr("astype")("float64");
    }
    py::object mask = sub.attr("isna")().attr("to_numpy")();
    if (!truthy(mask.attr("any")())) return sub;
    py::object values = sub.attr("to_numpy")(py::arg("dtype") = "object", py::arg("copy") = true);
    values[mask] = numpy().attr("nan");
    return pandas().attr("DataFrame")(values, py::arg("columns") = sub.attr("columns"), py::arg("index") = sub.attr("index"));
}

// A one-column frame of objects whose cells are all numbers (or booleans) where they are not missing.
bool numbers_as_objects(py::object sub) {
    py::object col = sub.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    if (py::str(col.attr("dtype").attr("kind")).cast<std::string>() != "O") return false;
    std::string inferred = py::str(late("pandas.api.types", "infer_dtype")(col, py::arg("skipna") = true));
    return inferred == "integer" || inferred == "floating" || inferred == "mixed-integer-float" || inferred == "boolean";
}

// A fill value that is no text: None (0 for numbers) or a number.
bool is_number(py::handle v) { return v.is_none() || py::isinstance(v, late("numbers", "Number")); }

// Whether any value of `col` is the imputer's missing marker. NaN, None and pandas.NA markers are asked
// of isna (a superset of what the imputer masks: a cell it finds missing still goes through the imputer).
bool holds_marker(py::object col, py::object marker) {
    bool nan_like = marker.is_none() || marker.is(pandas().attr("NA")) ||
                    (PyFloat_Check(marker.ptr()) && std::isnan(marker.cast<double>()));
    if (nan_like) {
        py::object dt = col.attr("dtype");
        std::string kind = py::str(dt.attr("kind"));
        // numpy integers and booleans cannot hold a missing cell (pandas' nullable ones can)
        if (py::isinstance<py::dtype>(dt) && (kind == "i" || kind == "u" || kind == "b")) return false;
        return truthy(col.attr("isna")().attr("any")());
    }
    return truthy(col.attr("eq")(marker).attr("any")());
}

// The frame of one feature: `res` is its natively filled values, or None to go through the imputer.
py::object imputed(py::object frame, py::object name, py::object entry, py::object res) {
    py::list cols;
    cols.append(name);
    py::object imp = entry["imputer"];
    py::object col = frame[name];
    py::list out = entry["feature_names_out"];
    if (res.is_none()) {
        // Nothing to fill: the column as it is, in its own dtype (an integer column stays integer).
        if (py::len(out) == 1 && !holds_marker(col, imp.attr("missing_values"))) return named_column(col.attr("array"), out[0]);
        py::object sub = frame[cols];
        if (nan_like(imp.attr("missing_values"))) sub = missing_as_nan(sub);
        std::string kind = py::str(col.attr("dtype").attr("kind"));
        if ((kind == "i" || kind == "u") && py_eq(imp.attr("strategy"), py::str("constant"))) {
            // The constant is cast to the column as the imputer does when it meets integers in fit
            // (a fill it cannot cast is refused); the one fitted on the split may have seen floats.
            try {
                res = late("sklearn.base", "clone")(imp).attr("fit_transform")(sub);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
                raise(PyExc_ValueError, "feature " + py::repr(name).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>());
            }
        } else {
            res = imp.attr("transform")(sub);
        }
    }
    return frame_of_values(res, out);
}

// Imputed features: every float column the imputer's statistic fills is filled first, all together in one
// native pass over blocks of rows; the rest go through their imputers. The configuration is walked over a
// copy of its items.
py::object transform(const Args& a) {
    py::object self = a.self();
    py::object frame = frame_of(a["data"], self.attr("all_feature_names_out_"));
    py::list items = items_of(self.attr("config"));
    const size_t k = py::len(items);
    std::vector<std::optional<NativeFill>> plans(k);
    std::vector<kernels::FillColumn> jobs;
    py::ssize_t rows = -1;
    for (size_t i = 0; i < k; ++i) {
        py::tuple kv = items[i];
        py::object entry = kv[1];
        plans[i] = plan_fill(entry["imputer"], frame[kv[0]]);
        if (!plans[i]) continue;
        const py::ssize_t n = plans[i]->col.shape(0);
        if (rows >= 0 && n != rows) raise(PyExc_ValueError, "data: its columns do not all have the same number of rows");
        rows = n;
        jobs.push_back(plans[i]->job);
    }
    {
        py::gil_scoped_release nogil;
        kernels::fill_missing(jobs, rows, 8);
    }
    py::dict out;
    for (size_t i = 0; i < k; ++i) {
        py::tuple kv = items[i];
        py::object res = py::none();
        if (plans[i]) {
            res = plans[i]->out;
            // The imputer keeps single precision.
            if (plans[i]->job.f32) res = res.attr("astype")(plans[i]->col.dtype());
            plans[i].reset();
        }
        out[kv[0]] = imputed(frame, kv[0], kv[1], res);
    }
    return py::object(out);
}

}  // namespace

PYBIND11_MODULE(gap_filling, m) {
    Step step = define(m, "DataImputation", "data_preprocess_imputing", "Impute missing values.");
    step.run(
        {arg("features", py::none()), arg("dataset", "main", T::Str), arg("method", "mean", T::Str),
         arg("missing_values", py::object(numpy().attr("nan"))), arg("fill_value", py::none())},
        [](const Run& r) {
            py::list types = r.ds.attr("all_feature_types");
            py::object cat = late("lorimet.utils.constants", "CATEGORICAL");
            std::string method = r.a.str("method");
            py::object marker = r["missing_values"];
            if (nan_like(marker)) marker = numpy().attr("nan");
            return fit_features(r, Select::All, [&](Feature& f) {
                bool categorical = f.j < py::len(types) && py_eq(types[f.j], cat);
                std::string strategy = categorical && (method == "mean" || method == "median") ? "most_frequent" : method;
                py::object imp = late("sklearn.impute", "SimpleImputer")(py::arg("missing_values") = marker,
                                                                         py::arg("fill_value") = r["fill_value"],
                                                                         py::arg("strategy") = strategy);
                py::object col = column_frame(f.data, f.j, f.name);
                if (!categorical) col = as_numbers(col);
                if (nan_like(marker)) col = missing_as_nan(col);
                // The split's rows come as objects when its columns differ in kind (a nullable integer
                // column among floats): a categorical feature of numbers is fitted on its numbers, as
                // scikit-learn fits the column itself, unless a text constant fills it.
                if (categorical && numbers_as_objects(col) && (strategy != "constant" || is_number(r["fill_value"])))
                    col = col.attr("astype")("float64");
                // Integers and booleans are fitted as floats, as they are whenever the split's array mixes
                // them with floats: a run then does not depend on the other columns, and a fill is cast to
                // a column's own dtype where that column is transformed.
                std::string kind = py::str(col.attr("dtypes").attr("iloc")[py::int_(0)].attr("kind"));
                if (kind == "i" || kind == "u" || kind == "b") col = col.attr("astype")("float64");
                imp.attr("fit")(col);
                py::list out(imp.attr("get_feature_names_out")());
                // The imputer drops a column with no value to learn from, which would leave the feature
                // out of every later transform.
                if (py::len(out) == 0 && strategy != "constant")
                    raise(PyExc_ValueError, "feature " + py::repr(f.name).cast<std::string>() + " has no value in the " +
                                                py::repr(r["dataset"]).cast<std::string>() + " data to impute from: every value is missing, so \"" +
                                                strategy + "\" has nothing to compute; use method=\"constant\" with a fill_value.");
                f.entry["imputer"] = imp;
                return out;
            });
        },
        run_doc("Impute missing values.",
                "features : str, tuple or list of str, default=None\n"
                "    One feature name, or a tuple or list of names; None imputes every feature of the data set.\n"
                "dataset : {\"main\", \"train\", \"test\"}, default=\"main\"\n"
                "    The split whose values fit the imputers.\n"
                "method : {\"mean\", \"median\", \"most_frequent\", \"constant\"}, default=\"mean\"\n"
                "    The imputation strategy; categorical features use \"most_frequent\" in place of \"mean\" and \"median\".\n\n"
                "    - \"mean\": replace missing values by the mean of the column (numeric data only).\n"
                "    - \"median\": replace missing values by the median of the column (numeric data only).\n"
                "    - \"most_frequent\": replace missing values by the most frequent value of the column (text or\n"
                "      numeric data); if several values are equally frequent, the smallest one is used.\n"
                "    - \"constant\": replace missing values by `fill_value` (text or numeric data).\n"
                "missing_values : int, float, str, np.nan, None or pandas.NA, default=np.nan\n"
                "    The placeholder of a missing value. NaN, None and pandas.NA each mark every cell that is NaN, None\n"
                "    or pandas.NA (the cells the summary counts as missing), in text columns too.\n"
                "fill_value : str or numerical value, default=None\n"
                "    The replacement of \"constant\". With text or object data it must be text. None means 0 for\n"
                "    numerical data and \"missing_value\" for text.\n",
                "    Its value is the step's configuration: per imputed feature its position, fitted imputer and\n"
                "    output column names."));

    step.builder().method("transform", {arg("data")}, transform,
                          "Imputed features: a dict from feature name to a data frame of its imputed column.");
    step.builder().method("inverse_transform", {arg("data")}, [](const Args&) { return py::object(py::dict()); },
                          "Imputation is not undone: always an empty dict.");
    step.finish();
}
