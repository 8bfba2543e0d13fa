// Bin edges for the slicing tests and binning steps ("uniform", "quantile", "precompute" and
// "auto-xgb1": the split points of a depth-1 boosted model fitted on the residuals), and that model.
#include "lorimet/py.hpp"
#include "lorimet/testkit.hpp"
#include "lorimet/memory_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One stump: x < split goes left (missing values follow the default direction).
struct Stump {
    // Zero-based column of the matrix the booster was fitted on; the other methods map it to a
    // name by position in the model's feature_names.
    size_t feature;
    // Here `left` and `right` are the values of the two leaves, not child indices.
    double split, left, right;
    bool default_left;
};

// The stumps of a fitted booster, read from its JSON model (split points kept at full precision).
std::vector<Stump> read_stumps(py::object booster) {
    // The JSON dump is parsed with Python's own json module. Only the trees are read from it, so
    // the booster's global base score is not part of the stumps or of anything summed from them.
    py::object raw = booster.attr("save_raw")("json");
    py::dict model = late("json", "loads")(raw);
    py::list trees = model["learner"]["gradient_booster"]["model"]["trees"];
    std::vector<Stump> out;
    for (auto t : trees) {
        // XGBoost stores each tree as parallel arrays indexed by node, with node 0 as the root. At
        // a split node `split_conditions` holds the threshold; at a leaf the same array holds the
        // leaf value.
        py::list lc = t["left_children"], rc = t["right_children"], si = t["split_indices"], cond = t["split_conditions"],
                 dl = t["default_left"];
        // A tree that never split is a lone leaf whose left child is -1. The length test also
        // ensures that the root and both its children exist before they are indexed.
        if (py::len(lc) < 3 || lc[0].cast<long long>() < 0) continue;  // a tree without a split
        long long l = lc[0].cast<long long>(), r = rc[0].cast<long long>();
        // Reading the children's `split_conditions` as leaf values is right only while they are
        // leaves, which max_depth=1 in fit_xgb1 ensures. A deeper tree would put thresholds here.
        out.push_back(Stump{si[0].cast<size_t>(), cond[0].cast<double>(), cond[l].cast<double>(), cond[r].cast<double>(),
                            dl[0].cast<long long>() != 0});
    }
    return out;
}

// Flattens the input to float64, drops NaN and sorts ascending. Infinities are kept, duplicates
// too, so callers that need distinct values must merge them.
std::vector<double> finite_sorted(py::handle col) {
    DArr a = DArr::ensure(numpy().attr("asarray")(col, py::arg("dtype") = "float64").attr("ravel")());
    if (!a) throw py::error_already_set();
    std::vector<double> v;
    v.reserve(a.size());
    for (py::ssize_t i = 0; i < a.size(); ++i)
        if (!std::isnan(a.data()[i])) v.push_back(a.data()[i]);
    // NaN has to be gone by now: it has no place in the ordering that std::sort requires.
    std::sort(v.begin(), v.end());
    return v;
}

// The array gets its own copy of the values, so passing a local or temporary vector is fine. An
// empty vector gives an array of length 0.
py::object arr(const std::vector<double>& v) { return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data()); }

// Reads `bins` as a count of at least 1. The exact type check turns away bool and NumPy integers
// as well as floats. The sign of `overflow` picks the error: 2**70 sets it to 1 and raises
// OverflowError, while -2**70 sets it to -1 and gets the same ValueError as 0 or -5.
long long bin_count(py::handle bins, const std::string& method) {
    if (!PyLong_CheckExact(bins.ptr())) raise(PyExc_ValueError, "bins must be a positive int for method \"" + method + "\".");
    int overflow = 0;
    long long k = PyLong_AsLongLongAndOverflow(bins.ptr(), &overflow);
    if (overflow > 0) raise(PyExc_OverflowError, "Argument 'bins' is too large");
    if (overflow < 0 || k < 1) raise(PyExc_ValueError, "bins must be a positive int for method \"" + method + "\".");
    return k;
}

const char* BINS_DOC =
    "Bin edges of every feature for slicing.\n\n"
    "Parameters\n"
    "----------\n"
    "X : numpy.ndarray\n    The samples, one column per feature.\n"
    "residuals : numpy.ndarray, default=None\n    The model's residuals (the target of \"auto-xgb1\").\n"
    "sample_weight : numpy.ndarray, default=None\n    Sample weights (used by \"auto-xgb1\").\n"
    "feature_names : list of str\n    Column names of X.\n"
    "feature_types : list\n    NUMERICAL or CATEGORICAL per column.\n"
    "method : {\"uniform\", \"quantile\", \"auto-xgb1\", \"precompute\"}, default=\"uniform\"\n"
    "    Equal-width bins, quantile bins (ties merge bins, so `bins` is a maximum), the split points of a\n"
    "    depth-1 boosted model of the residuals, or the given edges.\n"
    "bins : int or dict, default=10\n"
    "    The number of bins; for \"auto-xgb1\" XGBoost's max_bin; for \"precompute\" a dictionary of\n"
    "    ascending edges per numerical feature, both outer edges included.\n"
    "n_estimators : int, default=100\n    Number of boosting rounds of \"auto-xgb1\".\n\n"
    "Returns\n"
    "-------\n"
    "tuple\n    (bins_dict, model): feature name to its ascending edges (numerical) or its categories\n"
    "    (categorical); the fitted boosted model for \"auto-xgb1\", else None.\n";

// ---- the depth-1 boosted model and its effects -------------------------------------------------

// Every stump adds its leaf value to its feature's column; the booster compares in float32, so do we.
py::object calculate_effects(const Args& a) {
    py::object model = a.self().attr("model");
    std::vector<Stump> stumps = read_stumps(model.attr("estimator").attr("get_booster")());
    DArr X = DArr::ensure(numpy().attr("asarray")(a["X"], py::arg("dtype") = "float64"));
    if (!X || X.ndim() != 2) raise(PyExc_ValueError, "X must be a two-dimensional array.");
    size_t n = X.shape(0), p = X.shape(1);
    size_t nf = py::len(model.attr("feature_names"));
    // The stumps address columns by position, so a matrix of another width cannot be matched to
    // the fitted features.
    if (p != nf) raise(PyExc_ValueError, "X has " + std::to_string(p) + " columns; the model was fitted on " + std::to_string(nf) + ".");
    py::array_t<double> out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
    double* o = out.mutable_data();
    const double* x = X.data();
    {
        // The loops below touch only raw buffers and plain C++ data. `X` and `out` own those
        // buffers and outlive the block; no Python object may be used until it ends.
        py::gil_scoped_release nogil;
        // A new array_t is uninitialised, and the loop only adds to it. A feature that no stump
        // uses keeps a column of zeros.
        std::fill(o, o + n * p, 0.0);
        for (const Stump& s : stumps) {
            if (s.feature >= p) continue;
            // Both sides must be narrowed to float. With a split stored as 0.100000001 and a value
            // of 0.1, a double comparison would go left, but as floats the two are equal and the
            // row goes right, as in the booster.
            float split = static_cast<float>(s.split);
            for (size_t i = 0; i < n; ++i) {
                double v = x[i * p + s.feature];
                // The comparison is strict, so a value equal to the split goes right. NaN is
                // tested first because any comparison with it is false and would send it right
                // whatever the default direction.
                bool left = std::isnan(v) ? s.default_left : static_cast<float>(v) < split;
                // Stumps on the same feature accumulate. For a value of 3, a stump at 2 with
                // leaves -0.5 and 0.4 and one at 5 with leaves 0.1 and 0.3 give 0.4 + 0.1 = 0.5.
                o[i * p + s.feature] += left ? s.left : s.right;
            }
        }
    }
    return out;
}

py::object calculate_fi(const Args& a) {
    py::object self = a.self();
    py::object effects = self.attr("calculate_effects")(a["X"]);
    // One variance per column over the rows, in the model's feature order.
    py::object var = numpy().attr("var")(effects, py::arg("axis") = 0);
    // Align with the data set's feature order by name.
    py::list model_names(self.attr("model").attr("feature_names"));
    py::list names(self.attr("feature_names"));
    std::vector<double> fi;
    for (auto nm : names) {
        // `index` finds the name's column in the model's order and raises ValueError if the model
        // does not know the name.
        py::object pos = model_names.attr("index")(nm);
        fi.push_back(var[pos].cast<double>());
    }
    double total = 0.0;
    for (double v : fi) total += v;
    // Variances 3 and 1 become 0.75 and 0.25. When every effect is constant the total is 0, and
    // the importances stay 0 instead of turning into NaN. The total covers only the names listed
    // in `names`.
    if (total > 0)
        for (double& v : fi) v /= total;
    return py::make_tuple(names, arr(fi));
}

py::object get_split_points(const Args& a) {
    py::object self = a.self();
    std::vector<Stump> stumps = read_stumps(self.attr("estimator").attr("get_booster")());
    py::list names(self.attr("feature_names"));
    // One slot per feature name, including features that were never split. Each name therefore
    // gets a key, if only with an empty array, and numerical_edges can look up any column's name.
    std::vector<std::vector<double>> per(py::len(names));
    for (const Stump& s : stumps)
        if (s.feature < per.size()) per[s.feature].push_back(s.split);
    py::dict out;
    for (size_t j = 0; j < per.size(); ++j) {
        std::sort(per[j].begin(), per[j].end());
        // Boosting often picks the same threshold in several rounds. std::unique removes only
        // neighbouring duplicates, so the sort must come first.
        per[j].erase(std::unique(per[j].begin(), per[j].end()), per[j].end());
        out[names[j]] = arr(per[j]);
    }
    return out;
}

// What XGBoost holds per boosting round of a depth-1 tree, at the least.
constexpr double BYTES_PER_STUMP = 4000.0;

// `mod` is this module: the model class is looked up on it at each call.
py::object fit_xgb1(const Args& a, py::object mod) {
    py::module_ n = numpy();
    py::object X = n.attr("asarray")(a["X"], py::arg("dtype") = "float64");
    if (X.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "X must be a two-dimensional array.");
    size_t p = py::tuple(X.attr("shape"))[1].cast<size_t>();
    py::object names = tk::names_or_default(a["feature_names"], p);
    py::object types = tk::types_or_numerical(a["feature_types"], p);
    py::object bins = a["bins"];
    // The type test comes first, so `int_value` is reached only for an exact Python int; bool and
    // NumPy integers are refused.
    if (!PyLong_CheckExact(bins.ptr()) || tk::int_value(bins, "bins") < 2)
        raise(PyExc_ValueError, "bins (XGBoost's max_bin) must be an int of at least 2.");
    // XGBoost keeps every tree it grows (about 5.6 kB per stump, measured): a count no memory can hold is
    // refused before boosting starts. max_bin needs no weighing: the bins never outnumber a column's values.
    const long long rounds = a.int_("n_estimators");
    // The estimate grows linearly with the rounds: 1,000,000 rounds count as 4e9 bytes. The check
    // must precede the `fit` call, which is where the trees are grown.
    lorimet::budget::require("n_estimators", std::to_string(rounds), static_cast<double>(rounds) * BYTES_PER_STUMP,
                             "the boosted model's trees (4 kB each at the least)");
    // Flattening lets a target of shape (n, 1) serve as well as one of shape (n,).
    py::object y = n.attr("ravel")(n.attr("asarray")(a["y"], py::arg("dtype") = "float64"));
    // max_depth=1 is what makes the model a sum of one-feature functions, and read_stumps relies
    // on it. The seed and the single thread are fixed here and cannot be set by the caller.
    py::object est = late("xgboost", "XGBRegressor")(py::arg("max_depth") = 1, py::arg("n_estimators") = a["n_estimators"],
                                                    py::arg("max_bin") = bins, py::arg("tree_method") = a["tree_method"],
                                                    py::arg("random_state") = 0, py::arg("n_jobs") = 1);
    est.attr("fit")(X, y, py::arg("sample_weight") = a["sample_weight"]);
    return mod.attr("XGB1Model")(est, names, types);
}

// ---- bin edges -----------------------------------------------------------------------------------

// The given edges of a feature for "precompute": refused unless at least two ascending numbers; the
// finite ones, sorted, are its bins.
py::object precomputed_edges(py::handle given_edges, py::handle name) {
    std::vector<double> e = finite_sorted(given_edges);
    DArr given = DArr::ensure(numpy().attr("asarray")(given_edges, py::arg("dtype") = "float64").attr("ravel")());
    bool ok = given && given.size() >= 2;
    // Equal neighbours pass: [0, 1, 1, 3] is accepted, while [0, 2, 1], a single edge or any NaN
    // is refused. Once this holds, `e` has the same values in the same order as the input, repeats
    // included.
    for (py::ssize_t k = 0; ok && k < given.size(); ++k) ok = !std::isnan(given.data()[k]) && (k == 0 || given.data()[k] >= given.data()[k - 1]);
    if (!ok)
        raise(PyExc_ValueError, "The precomputed edges of " + py::repr(name).cast<std::string>() +
                                    " must be at least two ascending numbers.");
    return arr(e);
}

// The edges of a numerical column by "uniform", "quantile" or, for "auto-xgb1", the column's split
// points in `splits` (under `name`); an empty array when the column holds no number.
py::object numerical_edges(py::handle col, const std::string& method, py::handle bins, py::dict splits, py::handle name) {
    py::module_ n = numpy();
    if (method == "quantile") {
        std::vector<double> v = finite_sorted(col);
        if (v.empty()) return arr({});
        // k bins need k + 1 levels, so 4 bins ask for 0, 0.25, 0.5, 0.75 and 1.
        py::object q = n.attr("quantile")(arr(v), n.attr("linspace")(0, 1, bins.cast<long long>() + 1));
        // Ties give equal quantiles, which are merged here. For the column 1, 1, 1, 1, 5 and 4
        // bins the quantiles are 1, 1, 1, 1, 5, leaving the edges [1, 5] and a single bin.
        return n.attr("unique")(q);
    }
    // Uniform bins and split points need only the range: one pass, no sort.
    DArr a = DArr::ensure(n.attr("asarray")(col, py::arg("dtype") = "float64").attr("ravel")());
    if (!a) throw py::error_already_set();
    // The range starts inverted, so the first number seen replaces both ends.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool any = false;
    {
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < a.size(); ++i) {
            double x = a.data()[i];
            if (std::isnan(x)) continue;
            any = true;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    // Without this test a column of nothing but NaN would go on with the inverted infinite range.
    if (!any) return arr({});
    // A range of 0 to 10 with 5 bins gives 0, 2, 4, 6, 8, 10. Nothing is merged here, so a
    // constant column yields k + 1 equal edges.
    if (method == "uniform") return n.attr("linspace")(lo, hi, bins.cast<long long>() + 1);
    // What remains is "auto-xgb1": "precompute" is handled by the caller before this function. The
    // column's minimum and maximum become the outer edges around the model's split points.
    std::vector<double> e;
    e.push_back(lo);
    auto s = DArr::ensure(py::object(splits[name]));
    // Only splits strictly inside the range are added, so none repeats an outer edge. They arrive
    // sorted and distinct from get_split_points, which keeps the result ascending: range 0 to 10
    // with splits 2.5 and 7 gives [0, 2.5, 7, 10].
    for (py::ssize_t k = 0; k < s.size(); ++k)
        if (s.data()[k] > lo && s.data()[k] < hi) e.push_back(s.data()[k]);
    e.push_back(hi);
    return arr(e);
}

py::object get_slicing_bins(const Args& a, py::object mod) {
    py::module_ n = numpy();
    // No dtype is forced, so columns of strings or objects survive for the categorical branch;
    // numerical columns are converted later, one at a time.
    py::object X = n.attr("asarray")(a["X"]);
    if (X.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "X must be a two-dimensional array.");
    size_t p = py::tuple(X.attr("shape"))[1].cast<size_t>();
    py::object names = tk::names_or_default(a["feature_names"], p);
    py::list name_list(names);
    py::object types = tk::types_or_numerical(a["feature_types"], p);
    py::list type_list(types);
    if (py::len(name_list) != p || py::len(type_list) != p)
        raise(PyExc_ValueError, "feature_names and feature_types need one entry per column of X.");
    std::string method = a.str("method");
    py::object bins = a["bins"];
    py::object CATEGORICAL = tk::constant("CATEGORICAL");
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::dict out;
    py::object model = py::none();
    py::dict splits;
    if (method == "auto-xgb1") {
        if (a["residuals"].is_none()) raise(PyExc_ValueError, "Method \"auto-xgb1\" needs the residuals.");
        // The whole matrix goes to the fit, which converts it to float64, so with this method
        // categorical columns must be convertible to numbers too. `bins` is passed on as max_bin
        // and must be at least 2 there.
        model = mod.attr("fit_xgb1")(py::arg("X") = X, py::arg("y") = a["residuals"], py::arg("sample_weight") = a["sample_weight"],
                                     py::arg("feature_names") = name_list, py::arg("feature_types") = type_list,
                                     py::arg("n_estimators") = a["n_estimators"], py::arg("bins") = bins,
                                     py::arg("tree_method") = "hist");
        // The keys are the names passed in above, the same ones the loop below uses for its
        // lookup.
        splits = model.attr("get_split_points")();
    } else if (method == "precompute") {
        if (!PyDict_Check(bins.ptr())) raise(PyExc_ValueError, "bins must be a dictionary of edges for method \"precompute\".");
    } else if (method == "uniform" || method == "quantile") {
        // The count is validated before any memory is weighed or any edges are built.
        long long k = bin_count(bins, method);
        // The edges of every numerical feature (and the quantile levels) exist at once.
        double numeric = 0;
        for (size_t j = 0; j < p; ++j) numeric += py_eq(type_list[j], CATEGORICAL) ? 0.0 : 1.0;
        // Each numerical feature needs k + 1 doubles, and one more such array covers the quantile
        // levels. With 10 bins and 3 numerical features that is 11 * 8 * 4 = 352 bytes. The
        // addition is done in double, so a huge k cannot overflow.
        lorimet::budget::require("bins", std::to_string(k), (static_cast<double>(k) + 1.0) * 8.0 * (numeric + 1.0),
                                 "the bin edges of every numerical feature");
    } else {
        raise(PyExc_ValueError, "Slicing method `" + method + "` is not supported; use \"uniform\", \"quantile\", \"auto-xgb1\" or \"precompute\".");
    }
    for (size_t j = 0; j < p; ++j) {
        py::object name = name_list[j];
        py::object col = X[py::make_tuple(all, j)];
        // Categorical columns are treated the same under every method, so this test comes before
        // the method is looked at.
        if (py_eq(type_list[j], CATEGORICAL)) {
            py::object c = col;
            // np.isnan works on numeric dtypes but raises on object arrays, so those use pandas'
            // notna, which also recognises None.
            if (truthy(n.attr("issubdtype")(c.attr("dtype"), n.attr("number")))) c = c[n.attr("logical_not")(n.attr("isnan")(c))];
            else c = c[pandas().attr("notna")(c)];
            // The categories are the sorted distinct non-missing values.
            out[name] = n.attr("unique")(c);
            continue;
        }
        if (method == "precompute") {
            // A numerical feature without given edges is left out of the result rather than
            // refused, so callers cannot count on a key for each column.
            if (!py::dict(bins).contains(name)) continue;
            out[name] = precomputed_edges(py::dict(bins)[name], name);
            continue;
        }
        out[name] = numerical_edges(col, method, bins, splits, name);
    }
    return py::make_tuple(out, model);
}

}  // namespace

PYBIND11_MODULE(slicing_utils, m) {
    m.doc() = "Bin finding for the slicing tests.";
    py::object mod = m;

    // ---- the depth-1 boosted model and its effects ---------------------------------------------
    ClassBuilder eff(m, "XGB1Effects", py::tuple(),
                     "Main effects of a depth-1 boosted model: each tree splits on one feature, so the model is a sum of\n"
                     "one-feature functions.");
    // `model` must offer `estimator` and `feature_names`, which calculate_effects and calculate_fi
    // read. The `feature_names` stored here set the order of the importances and may differ from
    // the model's own order.
    eff.method("__init__", {arg("model"), arg("feature_names")}, [](const Args& a) {
        a.self().attr("model") = a["model"];
        a.self().attr("feature_names") = a["feature_names"];
        return py::object(py::none());
    });
    eff.method("calculate_effects", {arg("X")}, calculate_effects,
               "Per-row main effect of every feature (columns in the model's feature order).");
    eff.method("calculate_fi", {arg("X")}, calculate_fi,
               "Feature importance: the variance of each feature's main effect over X, shares summing to 1.\n\n"
               "Returns (feature_names, importances) aligned with the data set's feature names.");
    // The finished class is needed as an object here because `interpret` below captures it.
    py::object Effects = eff.finish();

    ClassBuilder xm(m, "XGB1Model", py::tuple(),
                    "A fitted depth-1 XGBoost regressor whose split points are bin edges.");
    xm.method("__init__", {arg("estimator"), arg("feature_names"), arg("feature_types")}, [](const Args& a) {
        a.self().attr("estimator") = a["estimator"];
        // Copied into a list: calculate_fi and get_split_points depend on position, and entry j
        // has to name column j of the fitted matrix.
        a.self().attr("feature_names") = py::list(a["feature_names"]);
        a.self().attr("feature_types") = py::list(a["feature_types"]);
        return py::object(py::none());
    });
    xm.method("predict", {arg("X")}, [](const Args& a) { return a.self().attr("estimator").attr("predict")(a["X"]); },
              "Predictions of the boosted model.");
    xm.method("get_split_points", {}, get_split_points, "Feature name to the sorted distinct split points of its trees.");
    // The model passes itself on, so the effects are computed from its booster, while the names
    // come from the data set.
    xm.method("interpret", {arg("dataset")}, [Effects](const Args& a) -> py::object {
        return Effects(a.self(), py::list(a["dataset"].attr("feature_names")));
    }, "Main effects and importances, aligned with the data set's features.");
    xm.finish();

    // Called directly, max_bin defaults to 256; through get_slicing_bins it takes that function's
    // `bins`, whose default is 10.
    def(m, "fit_xgb1",
        {arg("X"), arg("y"), arg("sample_weight", py::none()), arg("feature_names", py::none()), arg("feature_types", py::none()),
         arg("n_estimators", 100, T::Int), arg("bins", 256), arg("tree_method", "hist", T::Str)},
        [mod](const Args& a) { return fit_xgb1(a, mod); },
        "Fit a depth-1 XGBoost regressor (one feature per tree) of y on X.");

    // The default `bins` of 10 suits the counting methods and "auto-xgb1"; "precompute" needs a
    // dictionary passed explicitly.
    def(m, "get_slicing_bins",
        {arg("X"), arg("residuals", py::none()), arg("sample_weight", py::none()), arg("feature_names", py::none()),
         arg("feature_types", py::none()), arg("method", "uniform", T::Str), arg("bins", 10), arg("n_estimators", 100, T::Int)},
        [mod](const Args& a) { return get_slicing_bins(a, mod); },
        BINS_DOC);
}
