// PDPExplainer: partial dependence of the model on one feature or a pair, model-agnostic. The grid is
// scikit-learn's (distinct values, or evenly spaced between two percentiles), so the averages equal
// sklearn.inspection.partial_dependence(method="brute"); the copies of the sample for the grid points
// are written natively, several points to one model call, instead of one copy and one call per point.
#include "lorimet/py.hpp"
#include "lorimet/category_names.hpp"
#include "lorimet/effect_features.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/model_output.hpp"
#include "lorimet/model_test.hpp"

#include <cmath>
#include <vector>

#include "lorimet/kernels/explain.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;
namespace mo = lorimet::model_output;

namespace {

using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Cells written per model call at the most: copies of the sample for as many grid points as fit.
constexpr py::ssize_t CHUNK_CELLS = py::ssize_t{1} << 23;

// The grid wording follows the strict comparison in grid_of: exactly grid_resolution distinct
// values already lead to the evenly spaced grid.
const std::string RUN_DOC = tk::run_doc(
    "Partial dependence of the model's output on one feature or a pair of features.\n\n"
    "The output (the prediction for regression, the positive-class probability or the decision function\n"
    "for classification) is averaged over the sampled rows of the split with the chosen feature(s) set to\n"
    "each grid value in turn. A categorical feature's grid is its values in the sample; a numerical\n"
    "feature's grid is its values when it has fewer than grid_resolution of them, else grid_resolution\n"
    "evenly spaced points between the two percentiles (scipy's mquantiles) of the sample.",
    {"features : str or tuple of str\n"
     "    One feature name, or a tuple of two feature names (their joint dependence, in column order).\n",
     "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set used for calculating the explanation results.\n",
     "sample_size : int, default=5000\n"
     "    Rows of the split averaged over; a larger split is sampled without replacement.\n",
     "percentiles : tuple of two floats, default=(0, 1)\n"
     "    The lower and upper percentiles (in [0, 1]) bounding a numerical feature's grid.\n",
     "grid_resolution : int, default=20\n"
     "    Points of a numerical feature's grid; at least 2.\n",
     "response_method : {\"auto\", \"predict_proba\", \"decision_function\"}, default=\"auto\"\n"
     "    Classification: the positive-class probability (\"auto\", \"predict_proba\") or the model's\n"
     "    decision_function. Regression takes the prediction and only \"auto\".\n",
     "random_state : int, default=0\n"
     "    The seed of the row sample (numpy's RandomState(random_state).choice).\n"},
    "    value[\"Value\"] is the grid (a list of two grids for a pair) and value[\"Effect\"] the average\n"
    "    output at each grid point (a matrix, first feature by rows, for a pair); the table holds the same,\n"
    "    and the chart is a line (bars for a categorical feature, a heat map for a pair).\n");

bool is_categorical(py::handle type) { return py_eq(type, tk::constant("CATEGORICAL")); }

// The model's output that is averaged, checked: one number per row.
py::object response(tk::Run& r, py::handle X, const std::string& method) {
    // The method plays no part for regression; run has already refused anything but "auto" there.
    if (tk::is_regression(r.task())) return mo::predict(r.model, X);
    if (method == "decision_function") {
        // Called directly on the model, so the raw result goes through mo::checked before it is
        // averaged. run has made sure that the attribute exists.
        py::object out = r.model.attr("decision_function")(X);
        return mo::checked(r.model, "decision_function", X, out, mo::Kind::Values);
    }
    // Both "auto" and "predict_proba" end up here.
    return r.predict(X);
}

// The grid of one column of the sample, as scikit-learn builds it.
py::object grid_of(py::object Xs, py::ssize_t col, bool categorical, long long resolution, py::object percentiles,
                   const std::string& name) {
    py::module_ np = tk::np();
    py::object column = Xs[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
    // Missing and infinite values are dropped, so they neither become grid points nor disturb the
    // percentiles. Their rows still take part in the averages, since the feature is overwritten
    // there.
    py::object seen = column[np.attr("isfinite")(column)];
    if (py::len(seen) == 0) raise(PyExc_ValueError, "The sample holds no value of feature '" + name + "'.");
    py::object uniques = np.attr("unique")(seen);
    // np.unique returns the values sorted, and a categorical feature keeps them all, however many
    // there are. At resolution 20, a numerical feature with 19 distinct values uses those 19, and
    // one with 20 goes on to the percentiles.
    if (categorical || py::len(uniques) < static_cast<size_t>(resolution)) return uniques;
    // Taken over seen and not uniques, so repeated values pull the percentiles towards themselves.
    py::object q = np.attr("asarray")(late("scipy.stats.mstats", "mquantiles")(seen, py::arg("prob") = percentiles, py::arg("axis") = 0));
    // Happens when one value dominates: if more than half of the column is 0 and nothing is lower,
    // percentiles (0, 0.5) both give 0, and the grid would repeat a single point.
    if (truthy(np.attr("allclose")(q[py::int_(0)], q[py::int_(1)])))
        raise(PyExc_ValueError, "The percentiles of feature '" + name +
                                    "' are too close to each other to build a grid; choose percentiles further apart.");
    // Both ends are included: bounds 0 and 19 at resolution 20 give steps of 1.
    return np.attr("linspace")(q[py::int_(0)], q[py::int_(1)], resolution);
}

// What the table and chart show of a categorical grid: the category names behind the codes, where the
// data set has them.
py::object shown_grid(tk::Run& r, py::object Xfull, py::ssize_t col, py::object name, py::object grid) {
    py::module_ np = tk::np();
    py::object column = Xfull[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
    // The codes come from the full split and the grid from the sample, so each grid value occurs
    // among the codes. That is what makes searchsorted below an exact lookup: codes 0, 1, 2, 5 and
    // grid 1, 5 give places 1 and 3.
    py::object codes = np.attr("unique")(column[np.attr("isfinite")(column)]);
    py::object names = lorimet::interp::category_names(r.ds, r["dataset"], Xfull, col, name, codes);
    // Hands back the very same object, which run later recognises by identity as "no names found".
    if (names.is_none()) return grid;
    return lorimet::interp::as_text(np.attr("asarray")(names)[np.attr("searchsorted")(codes, grid)]);
}

// Expects a real tuple; a list of two numbers is refused. The values may come in any order of type
// that float() accepts, but must be strictly increasing.
void check_percentiles(py::handle pc) {
    if (!PyTuple_Check(pc.ptr()) || py::len(pc) != 2)
        raise(PyExc_ValueError, "percentiles must be a tuple of two numbers, got " + py::repr(pc).cast<std::string>() + ".");
    double lo = py::float_(py::reinterpret_borrow<py::object>(pc)[py::int_(0)]).cast<double>();
    double hi = py::float_(py::reinterpret_borrow<py::object>(pc)[py::int_(1)]).cast<double>();
    // Written as a negated condition so that NaN, for which each comparison is false, is rejected
    // as well.
    if (!(lo >= 0 && lo <= 1 && hi >= 0 && hi <= 1))
        raise(PyExc_ValueError, "percentiles must lie in [0, 1], got " + py::repr(pc).cast<std::string>() + ".");
    if (!(lo < hi)) raise(PyExc_ValueError, "percentiles[0] must be strictly less than percentiles[1].");
}

// The argument checks come before the split is fetched and before the model is called, so a bad
// argument fails early. After that the steps build on each other: sample, grids, grid points, then
// averages in chunks, then table and chart.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    py::list all = py::list(r.ds.attr("feature_names"));
    lorimet::interp::EffectFeatures f = lorimet::interp::effect_features(all, r["features"]);
    check_percentiles(r["percentiles"]);
    const long long resolution = r.a.int_("grid_resolution");
    if (resolution < 2) raise(PyExc_ValueError, "grid_resolution must be at least 2, got " + std::to_string(resolution) + ".");
    const long long sample_size = r.a.int_("sample_size");
    if (sample_size < 1) raise(PyExc_ValueError, "sample_size must be at least 1, got " + std::to_string(sample_size) + ".");
    const std::string method = r.a.str("response_method");
    if (method != "auto" && method != "predict_proba" && method != "decision_function")
        raise(PyExc_ValueError, "response_method must be \"auto\", \"predict_proba\" or \"decision_function\", got " +
                                    py::repr(r["response_method"]).cast<std::string>() + ".");
    if (tk::is_regression(r.task()) && method != "auto")
        raise(PyExc_ValueError, "response_method must be \"auto\" for a regression model, got \"" + method + "\".");
    // The message is put together from what the model does offer. For a model with both methods it
    // reads "it has predict and predict_proba" and then points to the response methods that work.
    if (method == "decision_function" && !py::hasattr(r.model, "decision_function")) {
        std::string has;
        for (const char* fn : {"predict", "predict_proba"})
            if (py::hasattr(r.model, fn)) has += std::string(has.empty() ? "" : " and ") + fn;
        std::string msg = "response_method=\"decision_function\": " + mo::model_label(r.model) + " has no decision_function";
        if (!has.empty()) msg += "; it has " + has;
        if (py::hasattr(r.model, "predict_proba")) msg += ": use response_method=\"auto\" or \"predict_proba\"";
        raise(PyExc_ValueError, msg + ".");
    }

    tk::XYW d = r.split();
    py::object Xfull = np.attr("ascontiguousarray")(d.X, py::arg("dtype") = "float64");
    // Features are addressed by their position in feature_names, so a matrix of another width
    // would make the column numbers point at the wrong data or past the end.
    if (py::len(Xfull.attr("shape")) != 2 || py::tuple(Xfull.attr("shape"))[1].cast<size_t>() != all.size())
        raise(PyExc_ValueError, "The split's feature matrix must have one column per feature of the data set.");
    py::ssize_t n = py::tuple(Xfull.attr("shape"))[0].cast<py::ssize_t>();
    if (n == 0) raise(PyExc_ValueError, "The data set " + py::repr(r["dataset"]).cast<std::string>() + " has no rows.");
    py::object Xs = Xfull;
    // Drawing without replacement needs more rows than are asked for or as many; a split that is
    // no larger than sample_size is used whole, without a draw. Xfull is kept, as shown_grid needs
    // all rows, while n from here on counts the sampled ones.
    if (n > sample_size) {
        py::object rows = np.attr("random").attr("RandomState")(r["random_state"]).attr("choice")(n, sample_size, py::arg("replace") = false);
        Xs = np.attr("ascontiguousarray")(Xfull[rows]);
        n = static_cast<py::ssize_t>(sample_size);
    }
    // A private copy: the split's matrix may be the data set's own array, which a model call could change.
    DArr S = DArr::ensure(np.attr("array")(Xs, py::arg("dtype") = "float64", py::arg("order") = "C", py::arg("copy") = true));
    const py::ssize_t p = S.shape(1);

    py::list types = py::list(r.ds.attr("feature_types"));
    std::vector<py::object> grids, shown;
    std::vector<py::ssize_t> cols(f.cols.begin(), f.cols.end());
    for (size_t k = 0; k < cols.size(); ++k) {
        // A column without an entry in feature_types counts as numerical.
        const bool cat = static_cast<size_t>(cols[k]) < types.size() && is_categorical(types[static_cast<size_t>(cols[k])]);
        py::object g = grid_of(Xs, cols[k], cat, resolution, r["percentiles"], py::str(f.names[k]).cast<std::string>());
        grids.push_back(g);
        // For a numerical feature shown and grids hold the same object. The chart code tests this
        // identity to tell whether names have replaced the values.
        shown.push_back(cat ? shown_grid(r, Xfull, cols[k], f.names[k], g) : g);
    }
    // A single feature gets m2 = 1, so the loops below serve both cases.
    const py::ssize_t m1 = py::len(grids[0]), m2 = cols.size() == 2 ? py::len(grids[1]) : 1, G = m1 * m2;
    const py::ssize_t k = static_cast<py::ssize_t>(cols.size());
    std::vector<double> points(static_cast<size_t>(G * k));
    {
        DArr g1 = DArr::ensure(grids[0]);
        DArr g2 = k == 2 ? DArr::ensure(grids[1]) : DArr();
        for (py::ssize_t a = 0; a < m1; ++a)
            for (py::ssize_t b = 0; b < m2; ++b) {
                // The second feature varies fastest. With m2 = 4, the pair a = 1, b = 2 is point 6
                // and fills places 12 and 13. The reshape to (m1, m2) at the end depends on this
                // order.
                points[static_cast<size_t>((a * m2 + b) * k)] = g1.data()[a];
                if (k == 2) points[static_cast<size_t>((a * m2 + b) * k + 1)] = g2.data()[b];
            }
    }

    // One block of n rows per grid point; as many points to a model call as CHUNK_CELLS allows.
    const double cells_per_point = static_cast<double>(n) * static_cast<double>(p);
    // Checked before the first block is allocated, and for one copy of the sample because that is
    // the least a model call can hold. The product is formed in double, so it cannot overflow an
    // integer.
    lorimet::budget::require("sample_size", std::to_string(sample_size), 16.0 * cells_per_point, "one copy of the sample");
    // With 5000 rows and 20 features a copy has 100,000 cells, so 83 points fit in a call and 400
    // points take five calls, the last with 68. The outer maximum still lets one point through
    // when a single copy exceeds CHUNK_CELLS.
    const py::ssize_t per_call = std::max<py::ssize_t>(1, std::min<py::ssize_t>(G, CHUNK_CELLS / std::max<py::ssize_t>(1, n * p)));
    py::array_t<double> avg(G);
    for (py::ssize_t first = 0; first < G; first += per_call) {
        const py::ssize_t count = std::min(per_call, G - first);
        // Allocated anew for each call, so a model that alters or keeps its input cannot affect
        // the next chunk.
        py::array_t<double> block({count * n, p});
        {
            const double* src = S.data();
            double* out = block.mutable_data();
            py::gil_scoped_release nogil;
            lorimet::kernels::grid_copies(src, n, p, cols.data(), k, points.data(), first, count, out, lorimet::kernels::thread_budget(8));
        }
        // The rows of one grid point lie next to each other, so reshaping to (count, n) puts each
        // point on its own row. numpy raises there if the number of outputs is not count * n.
        py::object pred = np.attr("asarray")(response(r, block, method), py::arg("dtype") = "float64");
        // Each point's mean as numpy takes it, so the averages are those of one call per point.
        DArr means = DArr::ensure(pred.attr("reshape")(count, n).attr("mean")(py::arg("axis") = 1));
        std::copy(means.data(), means.data() + count, avg.mutable_data() + first);
    }

    py::dict value;
    py::object table, options;
    py::object sk = tk::sk();
    if (k == 1) {
        // The result keeps the numeric grid, while the table and chart use the shown one with
        // category names.
        value["Value"] = grids[0];
        value["Effect"] = avg;
        py::dict columns;
        columns["Value"] = shown[0];
        columns["Effect"] = avg;
        table = tk::pd().attr("DataFrame")(columns);
        // Either sign is enough: names have replaced the codes, or the feature is categorical but
        // no names were found. The second case still gets bars, labelled with the codes.
        const bool cat = !shown[0].is(grids[0]) || is_categorical(types[static_cast<size_t>(cols[0])]);
        py::object fig = cat ? sk.attr("bar_chart")(py::arg("x") = lorimet::interp::as_text(shown[0]), py::arg("y") = avg,
                                                    py::arg("orient") = "vertical")
                             : sk.attr("line_chart")(grids[0], avg);
        fig.attr("set_title")("Partial Dependence: " + f.effect);
        fig.attr("set_xaxis")(py::arg("axis_name") = f.names[0]);
        fig.attr("set_yaxis")(py::arg("axis_name") = "Partial Dependence");
        options = tk::rendered(fig);
    } else {
        // Rows follow the first feature and columns the second, matching the index and columns of
        // the table below.
        py::object effect = avg.attr("reshape")(m1, m2);
        py::list both;
        both.append(grids[0]);
        both.append(grids[1]);
        value["Value"] = both;
        value["Effect"] = effect;
        py::object Index = tk::pd().attr("Index");
        table = tk::pd().attr("DataFrame")(effect, py::arg("index") = Index(shown[0], py::arg("name") = f.names[0]),
                                           py::arg("columns") = Index(shown[1], py::arg("name") = f.names[1]));
        // Uses the names where shown_grid supplied them; otherwise the grid values are cut to
        // three significant digits, 0.123456 becoming "0.123", to keep the axis labels short.
        auto labels = [&](size_t i) {
            py::list out;
            if (!shown[i].is(grids[i])) return py::list(lorimet::interp::as_text(shown[i]).attr("tolist")());
            for (auto v : grids[i]) out.append(builtin("format")(builtin("float")(v), ".3g"));
            return out;
        };
        py::object fig = sk.attr("heatmap")(effect, py::arg("row_names") = labels(0), py::arg("col_names") = labels(1));
        fig.attr("set_title")("Partial Dependence: " + f.effect);
        fig.attr("set_xaxis")(py::arg("axis_name") = f.names[0]);
        fig.attr("set_yaxis")(py::arg("axis_name") = f.names[1]);
        options = tk::rendered(fig);
    }
    return r.result(value, table, options);
}

}  // namespace

PYBIND11_MODULE(pdp, m) {
    tk::ModelTest t(m, {.module_doc = "Partial dependence of a model on one or two features.", .cls = "PDPExplainer",
                        .doc = "Model-agnostic partial dependence: the model's average output over a sample with one or two "
                               "features set to each grid value.",
                        .key = "explain_pdp"});
    // features has no entry in this table, as it may be a string or a tuple; effect_features
    // receives it as given.
    t.run_as("explain_pdp",
             {{"dataset", T::Str}, {"sample_size", T::Int}, {"percentiles", T::Tuple}, {"grid_resolution", T::Int},
              {"response_method", T::Str}, {"random_state", T::Int}},
             run, RUN_DOC);
    t.finish();
}
