// Fairness groups from a group configuration, and the group fairness measures (AIR, SMD, precision and
// recall ratios). Groups are per-sample weights; each measure is one native pass over the samples.
#include "lorimet/py.hpp"
#include "lorimet/kernels/weighted.hpp"

#include <cmath>
#include <limits>

namespace py = pybind11;
using namespace lorimet::py;
namespace wt = lorimet::kernels::weighted;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A 1-D float64 view of an array-like (copied only when its dtype or layout differ).
DArr as_doubles(py::handle obj, const char* what) {
    py::object a = numpy().attr("asarray")(obj, py::arg("dtype") = "float64");
    DArr arr = DArr::ensure(a.attr("ravel")());
    if (!arr) throw py::error_already_set();
    (void)what;
    return arr;
}

void same_length(py::ssize_t a, py::ssize_t b) {
    if (a != b)
        raise(PyExc_ValueError, "operands could not be broadcast together with shapes (" + std::to_string(a) + ",) (" +
                                    std::to_string(b) + ",)");
}

// Weighted rate of the protected and reference sides: NaN for a side whose weights do not sum above 0.
std::pair<double, double> side_means(DArr& pred, DArr& prot, DArr& ref, bool flip) {
    py::ssize_t n = pred.size();
    same_length(n, prot.size());
    same_length(n, ref.size());
    const double *x = pred.data(), *wp = prot.data(), *wr = ref.data();
    wt::Sum sp, sr;
    {
        py::gil_scoped_release nogil;
        sp = wt::sum(x, wp, n, flip);
        sr = wt::sum(x, wr, n, flip);
    }
    return {sp.positive_mean(), sr.positive_mean()};
}

double sample_std(const double* x, py::ssize_t n) {
    if (n < 2) return NaN;
    double mean = 0.0;
    for (py::ssize_t i = 0; i < n; ++i) mean += x[i];
    mean /= static_cast<double>(n);
    double ss = 0.0;
    for (py::ssize_t i = 0; i < n; ++i) ss += (x[i] - mean) * (x[i] - mean);
    return std::sqrt(ss / static_cast<double>(n - 1));
}

// Weighted precision (or recall) of label 1 when both label vectors hold only 0 and 1 and the weights
// are finite; nullopt where scikit-learn's own rules (other labels, empty denominators) must decide.
std::optional<double> binary_ratio_part(const double* y, const double* p, const double* w, py::ssize_t n, bool recall) {
    wt::Confusion k;
    for (py::ssize_t i = 0; i < n; ++i) {
        double yi = y[i], pi = p[i], wi = w[i];
        if (!((yi == 0.0 || yi == 1.0) && (pi == 0.0 || pi == 1.0) && std::isfinite(wi))) return std::nullopt;
        k.add(yi, pi, wi);
    }
    const double r = recall ? k.recall() : k.precision();
    if (std::isnan(r)) return std::nullopt;
    return r;
}

double ratio_metric(py::object y, py::object prediction, py::object protected_, py::object reference, long long fav,
                    bool recall) {
    bool flip = fav == 0;
    DArr yv = as_doubles(y, "y");
    DArr pv = as_doubles(prediction, "prediction");
    DArr wp = as_doubles(protected_, "protected");
    DArr wr = as_doubles(reference, "reference");
    py::ssize_t n = yv.size();
    same_length(n, pv.size());
    same_length(n, wp.size());
    same_length(n, wr.size());
    // The favourable class is scored on both sides of the comparison: labels and predictions flip together.
    std::vector<double> yf(yv.data(), yv.data() + n), pf(pv.data(), pv.data() + n);
    if (flip)
        for (py::ssize_t i = 0; i < n; ++i) {
            yf[i] = 1.0 - yf[i];
            pf[i] = 1.0 - pf[i];
        }
    auto side = [&](DArr& w) -> double {
        if (!(wt::total(w.data(), n) > 0)) return NaN;
        std::optional<double> r;
        {
            py::gil_scoped_release nogil;
            r = binary_ratio_part(yf.data(), pf.data(), w.data(), n, recall);
        }
        if (r) return *r;
        py::object score = late("sklearn.metrics", recall ? "recall_score" : "precision_score");
        py::array_t<double> ya(n, yf.data()), pa(n, pf.data());
        return score(ya, pa, py::arg("sample_weight") = w).cast<double>();
    };
    double vp = side(wp);
    double vr = side(wr);
    return vr > 0 ? vp / vr : NaN;
}

const char* GROUP_DOC =
    "One side of a fairness group as a label and 0/1 weights.\n\n"
    "Parameters\n"
    "----------\n"
    "data : pandas.DataFrame\n    The samples.\n"
    "config : str, int, float or dict\n"
    "    A category value, or an interval {\"lower\", \"upper\", \"lower_inclusive\", \"upper_inclusive\"};\n"
    "    a missing bound is filled from the data and stored into the mapping.\n"
    "feature_name : str\n    The column the side is defined on.\n\n"
    "Returns\n"
    "-------\n"
    "tuple\n    (label, weights): weights are 1.0 for rows on the side and 0.0 otherwise.\n";

const char* PARSE_DOC =
    "Turn a group configuration into protected and reference weights.\n\n"
    "Parameters\n"
    "----------\n"
    "data : array-like\n    The samples, one column per name of feature_names.\n"
    "feature_names : list of str\n    The column names of data.\n"
    "group_config : dict\n"
    "    Group name to {\"feature\", \"protected\", \"reference\"}, or {\"by_weights\": True, \"protected\": column,\n"
    "    \"reference\": column}.\n\n"
    "Returns\n"
    "-------\n"
    "dict\n    Group name to {\"by_weights\", \"protected\", \"reference\"} with one weight per row.\n\n"
    "Raises\n"
    "------\n"
    "ValueError\n"
    "    Naming the group, when the configuration cannot compare two groups: not a mapping or empty, an entry\n"
    "    without a side or a feature, a feature or weight column that is not protected, a side that holds no\n"
    "    row, an interval whose bounds are reversed, or two sides that hold the same rows.\n";

const char* METRIC_DOC =
    "Fairness metric of one group.\n\n"
    "Parameters\n"
    "----------\n"
    "metric : {\"AIR\", \"SMD\", \"PR\", \"RR\"}\n    Adverse impact ratio, standardized mean difference, precision ratio\n"
    "    or recall ratio (protected over reference).\n"
    "y : array-like\n    True labels (read by \"PR\" and \"RR\" only).\n"
    "prediction : array-like\n    Predicted labels, probabilities or values.\n"
    "protected, reference : array-like\n    Membership weights of the two sides.\n"
    "favorable_label : int, default=1\n    0 makes label 0 (or smaller predictions) the favourable outcome.\n\n"
    "Returns\n"
    "-------\n"
    "float\n    The metric, NaN when it is undefined.\n";

// ---- group configurations -------------------------------------------------------------------------
//
// A configuration that cannot give a fair comparison is refused with a ValueError naming the group
// and what is wrong, instead of a metric of NaN or 1.0 that reads as "not unfair".

[[noreturn]] void group_error(py::handle name, const std::string& problem) {
    raise(PyExc_ValueError, "group_config group " + py::repr(name).cast<std::string>() + ": " + problem + ".");
}

bool is_mapping(py::handle v) {
    return PyDict_Check(v.ptr()) || py::isinstance(v, late("collections.abc", "Mapping"));
}

std::string type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// A category value (str, int, bool or float) or an interval mapping with a bound.
void check_side(py::handle name, const char* side, py::handle def) {
    PyObject* d = def.ptr();
    if (PyUnicode_Check(d) || PyLong_Check(d) || PyFloat_Check(d)) return;
    if (!is_mapping(def))
        group_error(name, std::string("the ") + side + " side must be a category value (str, int or float) or an interval mapping "
                          "with \"lower\" and/or \"upper\", not " + type_name(def));
    if (!contains(def, py::str("lower")) && !contains(def, py::str("upper")))
        group_error(name, std::string("the ") + side + " interval has neither \"lower\" nor \"upper\"");
}

void check_column(py::handle name, const std::string& what, py::handle column, const py::list& features) {
    if (!contains(features, column))
        group_error(name, what + " " + py::repr(column).cast<std::string>() + " is not one of the protected features " +
                              py::repr(features).cast<std::string>() + " (the data set's set_protected_features marks them)");
}

// Total weight of a side's rows (missing weights left out); a text weight column is refused.
double side_total(py::handle name, const char* side, py::handle weights) {
    py::object w;
    try {
        w = numpy().attr("asarray")(weights, py::arg("dtype") = "float64");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        group_error(name, std::string("the ") + side + " weights are not numbers");
    }
    return numpy().attr("nansum")(w).cast<double>();
}

// One side's weights and label, with the interval's bounds checked once they are complete.
py::object side_weights(py::object mod, py::handle name, const char* side, py::object def, py::object frame, py::object feature) {
    py::tuple made = mod.attr("create_grouping_variable")(py::arg("data") = frame, py::arg("config") = def, py::arg("feature_name") = feature);
    if (is_mapping(def)) {
        py::object lower = def["lower"], upper = def["upper"];
        int reversed = PyObject_RichCompareBool(lower.ptr(), upper.ptr(), Py_GT);
        if (reversed < 0) throw py::error_already_set();
        if (reversed)
            group_error(name, std::string("the ") + side + " interval's lower bound " + py::repr(lower).cast<std::string>() +
                                  " lies above its upper bound " + py::repr(upper).cast<std::string>());
    }
    py::object weights = made[1];
    if (!(side_total(name, side, weights) > 0))
        group_error(name, std::string("the ") + side + " side " + py::str(made[0]).cast<std::string>() + " holds no row of the data");
    return weights;
}

py::object parse_groups(py::object mod, const Args& a) {
    py::object config = a["group_config"];
    if (!is_mapping(config))
        raise(PyExc_ValueError, "group_config must be a mapping of group names to group entries, not " + type_name(config) + ".");
    if (py::len(config) == 0) raise(PyExc_ValueError, "group_config holds no group.");
    py::dict result;
    py::object frame = pandas().attr("DataFrame")(a["data"], py::arg("columns") = a["feature_names"]);
    py::list features(frame.attr("columns"));
    for (auto item : py::list(config.attr("items")())) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object name = kv[0], entry = kv[1];
        if (!is_mapping(entry)) {
            // The keys of one group at the top: the group level is missing.
            std::string hint;
            for (const char* k : {"feature", "protected", "reference", "by_weights"})
                if (py_eq(name, py::str(k)))
                    hint = "; group_config holds the keys of one group without its group level: name the group, as in "
                           "{\"Group 1\": {\"feature\": ..., \"protected\": ..., \"reference\": ...}}";
            group_error(name, "its entry must be a mapping with \"protected\" and \"reference\" (and \"feature\" or \"by_weights\"), "
                              "not " + type_name(entry) + hint);
        }
        for (const char* side : {"protected", "reference"})
            if (!contains(entry, py::str(side))) group_error(name, std::string("it has no \"") + side + "\" side");
        py::object prot = entry["protected"];
        py::object ref = entry["reference"];
        py::object by_weights = entry.attr("get")("by_weights");
        py::object wp, wr;
        if (truthy(by_weights)) {
            check_column(name, "the protected weight column", prot, features);
            check_column(name, "the reference weight column", ref, features);
            wp = frame[prot];
            wr = frame[ref];
            for (auto [side, w] : {std::pair<const char*, py::object>{"protected", wp}, {"reference", wr}})
                if (!(side_total(name, side, w) > 0)) group_error(name, std::string("the ") + side + " weight column gives no row a weight");
        } else {
            py::object feature = entry.attr("get")("feature");
            if (feature.is_none()) group_error(name, "it names no \"feature\" (nor \"by_weights\": True)");
            check_column(name, "the feature", feature, features);
            check_side(name, "protected", prot);
            check_side(name, "reference", ref);
            wp = side_weights(mod, name, "protected", prot, frame, feature);
            wr = side_weights(mod, name, "reference", ref, frame, feature);
        }
        wp = wp.attr("values");
        wr = wr.attr("values");
        if (numpy().attr("array_equal")(wp, wr).cast<bool>())
            group_error(name, "the protected and reference sides hold the same rows, so every metric would compare them with themselves");
        py::dict rec;
        rec["by_weights"] = by_weights;
        rec["protected"] = wp;
        rec["reference"] = wr;
        result[name] = rec;
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(fairness_measures, m) {
    m.doc() = "Fairness groups and group fairness metrics.";
    m.attr("np") = numpy();
    m.attr("pd") = pandas();
    m.attr("precision_score") = late("sklearn.metrics", "precision_score");
    m.attr("recall_score") = late("sklearn.metrics", "recall_score");
    py::object mod = m;

    def(m, "create_grouping_variable", {arg("data"), arg("config"), arg("feature_name")},
        [](const Args& a) -> py::object {
            py::object data = a["data"], config = a["config"], feature = a["feature_name"];
            py::str fmt_name("%s: ");
            py::object label = fmt_name.attr("__mod__")(py::make_tuple(feature));
            py::object column = data[feature];
            PyObject* c = config.ptr();
            py::object weights;
            if (PyUnicode_Check(c) || PyLong_Check(c) || PyFloat_Check(c)) {
                label = label + py::str(config);
                weights = column.attr("__eq__")(config);
            } else {
                bool has_lower = contains(config, py::str("lower"));
                bool has_upper = contains(config, py::str("upper"));
                if (!has_lower && !has_upper)
                    raise(PyExc_ValueError, "group_config is not properly specified regarding lower and upper bounds of features.");
                if (!has_lower) config["lower"] = column.attr("min")() - py::float_(1e-7);
                if (!has_upper) config["upper"] = column.attr("max")() + py::float_(1e-7);
                py::object lower = config["lower"], upper = config["upper"];
                auto inclusive = [&](const char* key) { return contains(config, py::str(key)) && truthy(config[key]); };
                label = fmt_name.attr("__mod__")(py::make_tuple(feature));
                if (inclusive("lower_inclusive")) {
                    label = label + py::str("[%0.4f, ").attr("__mod__")(lower);
                    weights = column.attr("__ge__")(lower);
                } else {
                    label = label + py::str("(%0.4f, ").attr("__mod__")(lower);
                    weights = column.attr("__gt__")(lower);
                }
                if (inclusive("upper_inclusive")) {
                    label = label + py::str("%0.4f]").attr("__mod__")(upper);
                    weights = weights.attr("__and__")(column.attr("__le__")(upper));
                } else {
                    label = label + py::str("%0.4f)").attr("__mod__")(upper);
                    weights = weights.attr("__and__")(column.attr("__lt__")(upper));
                }
            }
            return py::make_tuple(label, weights.attr("astype")(builtin("float")));
        },
        GROUP_DOC);

    def(m, "parse_group_config", {arg("data"), arg("feature_names"), arg("group_config")},
        [mod](const Args& a) -> py::object { return parse_groups(mod, a); }, PARSE_DOC);

    def(m, "calculate_air", {arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object {
            DArr p = as_doubles(a["prediction"], "prediction");
            DArr wp = as_doubles(a["protected"], "protected");
            DArr wr = as_doubles(a["reference"], "reference");
            auto [rp, rr] = side_means(p, wp, wr, a.int_("favorable_label") == 0);
            return py::float_(rr > 0 ? rp / rr : NaN);
        },
        "Adverse impact ratio: weighted favourable-outcome rate of the protected side over the reference side's.");

    def(m, "calculate_smd", {arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object {
            py::object pred_obj = a["prediction"];
            bool flip = a.int_("favorable_label") == 0;
            DArr p = as_doubles(pred_obj, "prediction");
            DArr wp = as_doubles(a["protected"], "protected");
            DArr wr = as_doubles(a["reference"], "reference");
            double sd;
            if (py::isinstance(pred_obj, numpy().attr("ndarray"))) {
                py::gil_scoped_release nogil;
                sd = sample_std(p.data(), p.size());
            } else {
                // Other containers keep their own standard deviation (pandas skips missing values).
                sd = pred_obj.attr("std")(py::arg("ddof") = 1).cast<double>();
            }
            auto [mp, mr] = side_means(p, wp, wr, false);
            double diff = flip ? -(mp - mr) : mp - mr;
            return py::float_(sd > 0 ? diff / sd * 100.0 : NaN);
        },
        "Standardized mean difference: 100 x (protected mean - reference mean) / sample standard deviation of all predictions.");

    def(m, "calculate_precision_ratio",
        {arg("y"), arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object {
            return py::float_(ratio_metric(a["y"], a["prediction"], a["protected"], a["reference"], a.int_("favorable_label"), false));
        },
        "Precision ratio: weighted precision of the protected side over the reference side's.");

    def(m, "calculate_recall_ratio",
        {arg("y"), arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [](const Args& a) -> py::object {
            return py::float_(ratio_metric(a["y"], a["prediction"], a["protected"], a["reference"], a.int_("favorable_label"), true));
        },
        "Recall ratio: weighted recall of the protected side over the reference side's.");

    def(m, "calculate_metric",
        {arg("metric"), arg("y"), arg("prediction"), arg("protected"), arg("reference"), arg("favorable_label", 1, T::Int)},
        [mod](const Args& a) -> py::object {
            py::object metric = a["metric"];
            auto kw = [&](bool with_y) {
                py::dict d;
                if (with_y) d["y"] = a["y"];
                d["prediction"] = a["prediction"];
                d["protected"] = a["protected"];
                d["reference"] = a["reference"];
                d["favorable_label"] = a["favorable_label"];
                return d;
            };
            if (py_eq(metric, py::str("AIR"))) return mod.attr("calculate_air")(**kw(false));
            if (py_eq(metric, py::str("SMD"))) return mod.attr("calculate_smd")(**kw(false));
            if (py_eq(metric, py::str("PR"))) return mod.attr("calculate_precision_ratio")(**kw(true));
            if (py_eq(metric, py::str("RR"))) return mod.attr("calculate_recall_ratio")(**kw(true));
            raise(PyExc_ValueError, "Fairness metric " + py::repr(metric).cast<std::string>() +
                                        " is not supported; metric must be one of \"AIR\", \"SMD\", \"PR\", \"RR\".");
        },
        METRIC_DOC);
}
