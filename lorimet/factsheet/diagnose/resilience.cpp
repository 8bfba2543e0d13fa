// ResilienceTest: the model's performance on the part of a split that is hardest for it, at worst
// ratios 0.1 to 0.9. Four ways of choosing that part: the rows of largest loss ("worst-sample"),
// whole k-means clusters of largest mean loss ("worst-cluster"), the rows farthest from the centre
// of the standardized features ("outer-sample"), and the rows a shallow tree fitted to the losses
// places in the hardest regions ("hard-sample"). Every ratio's rows are a prefix of one ordering,
// made by one native sort, so the nine ratios cost one sort.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

// The names known_method accepts. run tests the first three and treats whatever is left as
// "hard-sample", so a name added here without its own branch would silently take that path.
const char* METHODS[] = {"worst-sample", "worst-cluster", "outer-sample", "hard-sample"};
// Must stay at 9 or below: the ratio is spelled as "0." followed by k, and 10 would read as 0.10.
constexpr int N_RATIOS = 9;

const std::string RUN_DOC = tk::run_doc(
    "Resilience test: performance under distribution shift toward the worst samples.",
    {tk::doc::DATASET,
     "method : {\"worst-sample\", \"worst-cluster\", \"outer-sample\", \"hard-sample\"}, default=\"worst-sample\"\n"
     "    How the worst part of the data is chosen: the samples of largest loss; whole k-means clusters of\n"
     "    the standardized features, largest mean loss first; the samples farthest from the features' centre;\n"
     "    the samples in the regions where a shallow tree fitted to the losses predicts the largest loss.\n",
     "metric : str, default=None\n"
     "    The performance metric; None means MSE for regression and AUC for classification.\n",
     "n_clusters : int, default=10\n"
     "    The number of k-means clusters of \"worst-cluster\".\n"},
    "    value: worst ratio (0.1, 0.2, ..., 0.9) -> {\"score\": the metric on the worst part, \"sample_size\",\n"
    "    \"data_info\": the worst part and the remaining samples}, and \"all\": the metric on the whole split;\n"
    "    table: one row per worst ratio; options: the metric against the worst ratio.\n");

// Column j of a row-major n x p block: mean and standard deviation over its finite values.
// Standardized values; a missing value sits at the mean (0), a constant column is all 0.
std::vector<double> standardized(const double* x, size_t n, size_t p) {
    // Starting from zeros means a column that is skipped below is already in its final state.
    std::vector<double> z(n * p, 0.0);
    for (size_t j = 0; j < p; ++j) {
        double s = 0, ss = 0;
        size_t c = 0;
        for (size_t i = 0; i < n; ++i) {
            double v = x[i * p + j];
            // Infinite values are left out just as NaN is, since one of them would spoil the mean
            // and the deviation of the whole column.
            if (std::isfinite(v)) {
                s += v;
                ++c;
            }
        }
        double mean = c ? s / static_cast<double>(c) : 0.0;
        for (size_t i = 0; i < n; ++i) {
            double v = x[i * p + j];
            if (std::isfinite(v)) ss += (v - mean) * (v - mean);
        }
        double sd = c ? std::sqrt(ss / static_cast<double>(c)) : 0.0;
        // Holds for constant columns, columns with no finite value and a NaN deviation, so nothing
        // is divided by zero. A column 1, 3, NaN has mean 2 and deviation 1 and becomes -1, 1, 0.
        if (!(sd > 0)) continue;
        for (size_t i = 0; i < n; ++i) {
            double v = x[i * p + j];
            z[i * p + j] = std::isfinite(v) ? (v - mean) / sd : 0.0;
        }
    }
    return z;
}

// Rows ordered by key, largest first, ties by loss, largest first, then by position (stable).
// NaN keys and losses go last.
std::vector<int64_t> hardest_first(const std::vector<double>& key, const std::vector<double>& loss) {
    std::vector<int64_t> order(key.size());
    std::iota(order.begin(), order.end(), 0);
    // Raw NaN values would break the consistent ordering that stable_sort requires. As minus
    // infinity they compare normally and sink to the end.
    auto rank = [](double v) { return std::isnan(v) ? -INFINITY : v; };
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        double ka = rank(key[a]), kb = rank(key[b]);
        // Keys 2, 5, 2 with losses 1, 0, 3 give rows 1, 2, 0: the largest key leads, then the
        // larger loss decides the tie.
        if (ka != kb) return ka > kb;
        return rank(loss[a]) > rank(loss[b]);
    });
    return order;
}

// PyList_SET_ITEM takes over the new reference and drops no old one, which is right only because
// the list is fresh and its slots are empty.
py::list as_list(const int64_t* p, size_t n) {
    py::list l(n);
    for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(l.ptr(), static_cast<py::ssize_t>(i), PyLong_FromLongLong(p[i]));
    return l;
}

bool known_method(py::handle m) {
    for (const char* k : METHODS)
        if (py_eq(m, py::str(k))) return true;
    return false;
}

// Each method only has to fill key, one number per row where larger means harder. Ordering,
// scoring and output are then shared, so a new method needs a name, a branch and no other change.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    py::object method = r["method"];
    if (!known_method(method))
        raise(PyExc_ValueError, "method=" + py::repr(method).cast<std::string>() +
                                    " is not a resilience method; choose one of 'worst-sample', 'worst-cluster', 'outer-sample', "
                                    "'hard-sample'.");
    // From here on metric is the resolved name, which also becomes a table column and the axis
    // title.
    py::object metric = r.metric_or("metric", "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");
    tk::XYW d = r.split();
    tk::DArr X = tk::DArr::ensure(np.attr("asarray")(d.X, py::arg("dtype") = "float64"));
    if (!X) throw py::error_already_set();
    if (X.ndim() != 2) raise(PyExc_ValueError, "The data set's features must form a two-dimensional table.");
    const size_t n = static_cast<size_t>(X.shape(0)), p = static_cast<size_t>(X.shape(1));
    // The code below counts on at least one row: the smallest worst part has one, and n - m would
    // wrap around for n = 0.
    if (n == 0) raise(PyExc_ValueError, "The split " + py::repr(r["dataset"]).cast<std::string>() + " has no samples.");

    // Per-sample loss: the absolute error of the prediction (of the positive-class probability).
    tk::DArr pred = tk::doubles(r.predict(d.X));
    tk::DArr y = tk::doubles(d.y);
    if (static_cast<size_t>(pred.size()) != n || static_cast<size_t>(y.size()) != n)
        raise(PyExc_ValueError, "The target and the prediction must hold one value per sample.");
    // A NaN target or prediction gives a NaN loss. It ranks last, is left out of cluster means and
    // counts as 0 for the tree.
    std::vector<double> loss(n), key;
    {
        const double *pp = pred.data(), *yy = y.data();
        for (size_t i = 0; i < n; ++i) loss[i] = std::abs(yy[i] - pp[i]);
    }

    const std::string how = method.cast<std::string>();
    if (how == "worst-sample") {
        // The tie-break on loss adds nothing here, so rows of equal loss stay in their original
        // order.
        key = loss;
    } else if (how == "outer-sample") {
        std::vector<double> z;
        {
            py::gil_scoped_release nogil;
            z = standardized(X.data(), n, p);
        }
        key.assign(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            double s = 0;
            // Missing cells were set to 0, so they add no distance. A row standardized to 3 and 4
            // gets key 5.
            for (size_t j = 0; j < p; ++j) s += z[i * p + j] * z[i * p + j];
            key[i] = std::sqrt(s);
        }
    } else if (how == "worst-cluster") {
        long long k = r.a.int_("n_clusters");
        // k-means cannot form more clusters than there are rows, and k also sizes the vectors
        // below.
        if (k < 1 || static_cast<size_t>(k) > n)
            raise(PyExc_ValueError, "n_clusters must be between 1 and the number of samples (" + std::to_string(n) + "), got " +
                                        std::to_string(k) + ".");
        std::vector<double> z = standardized(X.data(), n, p);
        py::array_t<double> Z({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
        std::copy(z.begin(), z.end(), Z.mutable_data());
        // The fixed seed makes repeated runs on the same data choose the same clusters. Ten starts
        // make a poor initial choice of centres less likely to decide the result.
        py::object km = late("sklearn.cluster", "KMeans")(py::arg("n_clusters") = k, py::arg("n_init") = 10, py::arg("random_state") = 0);
        // Converts whatever integer type the labels have to contiguous int64, so they can be read
        // through a plain pointer.
        py::array_t<int64_t, py::array::c_style | py::array::forcecast> lab =
            py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(km.attr("fit_predict")(Z));
        if (!lab || static_cast<size_t>(lab.size()) != n) raise(PyExc_ValueError, "k-means must label every sample.");
        std::vector<double> sum(static_cast<size_t>(k), 0.0), cnt(static_cast<size_t>(k), 0.0);
        const int64_t* l = lab.data();
        for (size_t i = 0; i < n; ++i) {
            // The label indexes sum and cnt directly, so one outside 0 to k - 1 would write beyond
            // them.
            if (l[i] < 0 || l[i] >= k) raise(PyExc_ValueError, "k-means gave a label outside its clusters.");
            // Adding a NaN would turn the mean of the whole cluster into NaN.
            if (std::isnan(loss[i])) continue;
            sum[l[i]] += loss[i];
            cnt[l[i]] += 1;
        }
        key.resize(n);
        // Rows of a cluster share its mean as key, so the loss orders them within it and a ratio's
        // cut can fall inside a cluster. Losses 1, 3 in cluster 0 and 5, NaN in cluster 1 give
        // means 2 and 5 and the row order 2, 3, 1, 0. A cluster without a usable loss goes last.
        for (size_t i = 0; i < n; ++i) key[i] = cnt[l[i]] > 0 ? sum[l[i]] / cnt[l[i]] : NAN;
    } else {  // hard-sample
        py::array_t<double> L(static_cast<py::ssize_t>(n));
        std::vector<size_t> keep;
        // The tree cannot be fitted to NaN targets. Only this copy is changed, so loss keeps its
        // NaN and such a row still comes last among rows of equal key.
        for (size_t i = 0; i < n; ++i) L.mutable_data()[i] = std::isnan(loss[i]) ? 0.0 : loss[i];
        std::vector<double> z = standardized(X.data(), n, p);
        py::array_t<double> Z({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
        std::copy(z.begin(), z.end(), Z.mutable_data());
        // A region holds at least 2 percent of the rows and never fewer than 5: 1000 rows give 20,
        // while 120 rows give 2, raised to 5.
        long long leaf = std::max<long long>(5, static_cast<long long>(n / 50));
        // Depth 4 allows at most 16 regions, so many rows share one predicted loss and
        // hardest_first separates them by their own loss.
        py::object tree = late("sklearn.tree", "DecisionTreeRegressor")(py::arg("max_depth") = 4, py::arg("min_samples_leaf") = leaf,
                                                                       py::arg("random_state") = 0);
        tree.attr("fit")(Z, L);
        tk::DArr hk = tk::doubles(tree.attr("predict")(Z));
        // The tree predicts on the rows it was fitted to, so each key is the mean loss of that
        // row's region.
        key.assign(hk.data(), hk.data() + n);
    }
    std::vector<int64_t> order;
    {
        py::gil_scoped_release nogil;
        order = hardest_first(key, loss);
    }

    // The metric on a subset: the scorer with the subset's target, prediction and weights.
    py::tuple funcs = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(r.model, metric));
    if (py::len(funcs) != 3) raise(PyExc_ValueError, "get_scorer_funcs must give three items.");
    // The second item scores, and the third is the function giving the predictions this metric
    // works on.
    py::object scorer = funcs[1];
    // A regression metric scores model.predict, the prediction the losses came from: not asked twice.
    const bool same = tk::is_regression(r.task()) && py_eq(funcs[2], r.model.attr("predict"));
    // Another prediction function is called once for the whole split, and the subsets are then cut
    // from its result.
    py::object score_pred = same ? py::object(pred) : np.attr("asarray")(funcs[2](d.X));
    // As plain arrays, target and weights are indexed by row position, which is what order holds,
    // and not by any labels they carry.
    py::object yv = np.attr("asarray")(d.y);
    py::object wv = d.w.is_none() ? py::object(py::none()) : np.attr("asarray")(d.w);
    // One index array cuts target, prediction and weights, so the three stay aligned row by row.
    auto score_of = [&](py::object idx) {
        return scorer(py::arg("y") = yv[idx], py::arg("prediction") = score_pred[idx],
                      py::arg("sample_weight") = wv.is_none() ? py::object(py::none()) : py::object(wv[idx]));
    };
    py::object all_score = scorer(py::arg("y") = yv, py::arg("prediction") = score_pred, py::arg("sample_weight") = wv);

    py::dict value;
    py::list ratios, sizes, scores;
    py::object order_arr = py::array_t<int64_t>(static_cast<py::ssize_t>(n), order.data());
    // Prefixes lengthen with k, so each worst part contains the one before it. 25 rows give sizes
    // 2, 5, 7 and so on up to 22, while 5 rows give 0 for k = 1, raised to 1.
    for (int k = 1; k <= N_RATIOS; ++k) {
        // Exact: k tenths of n rows, at least one.
        size_t m = std::max<size_t>(1, (static_cast<size_t>(k) * n) / 10);
        // Parsing the text yields the same float as the literal, so value[0.3] finds its entry.
        // Computing 3 * 0.1 would give 0.30000000000000004, a different key.
        py::object ratio = builtin("float")(py::str("0." + std::to_string(k)));
        py::object worst = order_arr[py::slice(0, static_cast<py::ssize_t>(m), 1)];
        py::dict info;
        // Both parts come from the same split, so only the two index lists tell them apart.
        info["dataset1"] = r["dataset"];
        info["dataset2"] = r["dataset"];
        info["sample_idx1"] = as_list(order.data(), m);
        // The rest of the ordering, still hardest first. It is empty when the split has a single
        // row.
        info["sample_idx2"] = as_list(order.data() + m, n - m);
        info["name1"] = "Worst";
        info["name2"] = "Remaining";
        py::object s = score_of(worst);
        py::dict rec;
        rec["score"] = s;
        rec["sample_size"] = py::int_(m);
        rec["data_info"] = info;
        value[ratio] = rec;
        ratios.append(ratio);
        sizes.append(py::int_(m));
        scores.append(s);
    }
    // The one string key among float keys, so code walking over the ratios has to skip it.
    value["all"] = all_score;

    py::dict cols;
    cols["Worst Ratio"] = ratios;
    cols["Sample Size"] = sizes;
    cols[metric] = scores;
    py::object table = tk::pd().attr("DataFrame")(cols);

    py::object fig = tk::sk().attr("line_chart")(py::arg("x") = np.attr("array")(ratios), py::arg("y") = np.attr("array")(scores),
                                                  py::arg("symbol") = "circle");
    fig.attr("set_xaxis")(py::arg("axis_name") = "Worst Ratio");
    fig.attr("set_yaxis")(py::arg("axis_name") = metric);
    fig.attr("set_title")(py::str("Performance on the Worst Samples (") + method + py::str(")"));
    return r.result(value, table, tk::rendered(fig));
}

}  // namespace

PYBIND11_MODULE(resilience, m) {
    tk::ModelTest t(m, {.module_doc = "Resilience of a model: its performance on the hardest part of a split.", .cls = "ResilienceTest",
                        .doc = "Resilience test: the model's performance as the data shifts toward its worst samples.",
                        .key = "diagnose_resilience"});
    t.run_as("diagnose_resilience", {{"dataset", T::Str}, {"method", T::Str}, {"metric", T::Str}, {"n_clusters", T::Int}}, run, RUN_DOC);
    t.finish();
}
