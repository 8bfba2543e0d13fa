// ODClusterFactor: cluster-based local outlier factor on the preprocessed rows of a split. The
// scoring (distance to the own or nearest large centre, times the cluster size) runs natively.
#include "lorimet/kernels/kmeans.hpp"
#include "lorimet/kernels/prep.hpp"
#include "lorimet/outlier_step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;
namespace kernels = lorimet::kernels;
namespace outlier = lorimet::outlier;
using Mat = outlier::Matrix;

namespace {

using Ints = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
// Order matters here: the run hands its seven values to `_wrapper_func` by position in this order,
// so a name added or moved needs the same change in that call. `score` reads the attributes by
// name and does not use the small labels.
const std::vector<const char*> kState = {"transform", "model", "small_cluster_labels", "large_cluster_labels", "cluster_centers",
                                         "cluster_sizes", "use_weights"};

// Scores of model-ready rows D from their cluster labels and the run's state.
py::object scores_of(const Mat& D, const Ints& labels, const Mat& centers, const Ints& large_ids, const Mat& sizes, bool weighted) {
    // The kernel below gets bare pointers and counts, so shapes and lengths have to agree before
    // the call. A matrix with fewer columns than the centres, for instance, would be read past its
    // end.
    if (D.ndim() != 2) raise(PyExc_ValueError, "The transform must give a two-dimensional matrix.");
    const py::ssize_t m = D.shape(0), p = D.shape(1);
    if (centers.ndim() != 2 || centers.shape(1) != p) raise(PyExc_ValueError, "The cluster centres do not match the transformed columns.");
    if (labels.size() != m) raise(PyExc_ValueError, "The model gave " + std::to_string(labels.size()) + " labels for " + std::to_string(m) + " rows.");
    const py::ssize_t k = centers.shape(0);
    if (sizes.size() < k) raise(PyExc_ValueError, "cluster_sizes needs one entry per cluster.");
    // Turns the list of large labels into one flag per cluster: with k = 4 and labels 0 and 2 it
    // holds 1, 0, 1, 0. A repeated label changes nothing.
    std::vector<char> large(static_cast<size_t>(k), 0);
    for (auto c : std::span<const int64_t>(large_ids.data(), static_cast<size_t>(large_ids.size()))) {
        if (c < 0 || c >= k) raise(PyExc_ValueError, "A large cluster label is out of range.");
        large[static_cast<size_t>(c)] = 1;
    }
    std::vector<double> sz(sizes.data(), sizes.data() + sizes.size());
    py::array_t<double> out(m);
    int status = 0;
    {
        // No Python object may be touched while the GIL is released, so the kernel reports trouble
        // as a status and the Python errors are raised after this block.
        py::gil_scoped_release nogil;
        status = kernels::cluster_scores(D.data(), m, p, labels.data(), centers.data(), k, large, sz, weighted, out.mutable_data());
    }
    if (status == 1) raise(PyExc_ValueError, "The model gave a cluster label without a centre.");
    if (status == 2) raise(PyExc_ValueError, "No large cluster: rows of small clusters have no large centre to be measured against.");
    return out;
}

// scikit-learn's KMeans(n_clusters=k, random_state=seed) fitted to Z, the fit done natively with the
// same seeding draws and arithmetic (see kernels/kmeans.hpp): the same labels and centres. Cases
// outside the plain road (too few rows, values that are not finite, a cluster that falls empty,
// a seed numpy refuses) are fitted by scikit-learn itself.
py::object fit_kmeans(py::object Z, const Args& a) {
    py::module_ np = numpy();
    // The estimator is built first and stays unfitted until one of two things happens:
    // scikit-learn fits it, or the native result is written onto it at the end. Callers get a
    // KMeans object either way.
    py::object model = late("sklearn.cluster", "KMeans")(py::arg("n_clusters") = a["n_clusters"], py::arg("random_state") = a["random_state"]);
    auto by_sklearn = [&] {
        model.attr("fit")(Z);
        return model;
    };
    const long k = a.int_("n_clusters");
    const long seed = a.int_("random_state");
    // RandomState takes integer seeds from 0 to 4294967295. Falling back instead of raising leaves
    // the wording of an error for bad arguments to scikit-learn.
    if (!py::isinstance<py::array>(Z) || py::len(Z.attr("shape")) != 2 || seed < 0 || seed > 0xFFFFFFFFL || k < 1) return by_sklearn();
    Mat M(Z);
    const py::ssize_t n = M.shape(0), p = M.shape(1);
    if (n < k || p < 1) return by_sklearn();
    const double* z = M.data();
    // Column means as numpy forms them, then the centred copy and its squared row norms.
    py::array_t<double> mean_arr = Mat(py::object(M).attr("mean")(py::arg("axis") = 0));
    const double* mu = mean_arr.data();
    bool finite = true;
    py::array_t<double> Xc_arr({n, p});
    double* xc = Xc_arr.mutable_data();
    double tol = 0.0;
    {
        py::gil_scoped_release nogil;
        // Blocks can only turn this flag to false, so the order in which they end does not matter.
        // Each block gathers its own `ok` and writes the shared flag at most once.
        std::atomic<bool> all_finite{true};
        kernels::for_row_blocks(n, n * p, 4096, 16, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
            bool ok = true;
            for (std::ptrdiff_t i = from; i < to; ++i)
                for (py::ssize_t f = 0; f < p; ++f) {
                    const double v = z[i * p + f];
                    ok = ok && std::isfinite(v);
                    xc[i * p + f] = v - mu[f];
                }
            if (!ok) all_finite = false;
        });
        finite = all_finite;
        // Both passes run serially in row order, so rounding in the tolerance does not depend on
        // how rows are split into blocks. Example: columns (1, 3) and (0, 4) have variances 1 and
        // 4, their mean is 2.5, and tol becomes 0.00025.
        std::vector<double> s(static_cast<size_t>(p), 0.0), ss(static_cast<size_t>(p), 0.0);
        for (py::ssize_t i = 0; i < n; ++i)
            for (py::ssize_t f = 0; f < p; ++f) s[static_cast<size_t>(f)] += z[i * p + f];
        for (py::ssize_t i = 0; i < n; ++i)
            for (py::ssize_t f = 0; f < p; ++f) {
                const double d = z[i * p + f] - s[static_cast<size_t>(f)] / static_cast<double>(n);
                ss[static_cast<size_t>(f)] += d * d;
            }
        for (double v : ss) tol += v / static_cast<double>(n);
        tol = tol / static_cast<double>(p) * 1e-4;  // the mean column variance times KMeans' default tol
    }
    // This waits until the GIL is held again, because the fallback calls Python. The centred copy
    // is simply abandoned and scikit-learn sees the untouched Z.
    if (!finite) return by_sklearn();
    py::array_t<double> xnorm_arr = Mat(np.attr("einsum")("ij,ij->i", Xc_arr, Xc_arr));
    const double* xnorm = xnorm_arr.data();
    // All random numbers come from this one generator, first the `choice` and then the `uniform`
    // draws asked for during seeding. An added, dropped or reordered draw would shift the stream
    // and give other centres.
    py::object rs = np.attr("random").attr("RandomState")(seed);
    py::object weights = np.attr("ones")(n);
    // Equal weights are not the same as leaving `p` out: with `p`, numpy picks the row from a
    // uniform number, without it from a random integer, so the chosen row would differ.
    const auto first = rs.attr("choice")(n, py::arg("p") = weights / weights.attr("sum")()).cast<py::ssize_t>();
    // Candidates tried per further centre, with the logarithm cut to a whole number: k = 10 gives
    // 2 + 2 = 4, k = 1 gives 2.
    const auto trials = static_cast<std::ptrdiff_t>(2 + static_cast<long>(std::log(static_cast<double>(k))));
    // The problem is given raw pointers into `Xc_arr` and `xnorm_arr`, so both arrays must stay
    // alive until the fit has ended.
    kernels::kmeans::Problem prob(xc, n, p, xnorm, k);
    std::vector<std::ptrdiff_t> ids = prob.seed(first, trials, [&](std::ptrdiff_t t) {
        Mat u(rs.attr("uniform")(py::arg("size") = t));
        return std::vector<double>(u.data(), u.data() + u.size());
    });
    std::vector<double> init(static_cast<size_t>(k * p));
    // The seeds are row numbers, and their centred rows become the starting centres. With p = 3
    // and ids[1] = 5, values 15 to 17 of `xc` go to places 3 to 5 of `init`.
    for (long c = 0; c < k; ++c) std::copy(xc + ids[static_cast<size_t>(c)] * p, xc + (ids[static_cast<size_t>(c)] + 1) * p, init.begin() + c * p);
    py::object einsum = np.attr("einsum");
    // Called from inside `lloyd`, which runs without the GIL, so it has to be taken back before
    // numpy is used. The norms come from the same einsum expression as the row norms, which keeps
    // their rounding alike.
    prob.centre_norms = [&](const std::vector<double>& C, std::vector<double>& out) {
        py::gil_scoped_acquire gil;
        py::array_t<double> c({static_cast<py::ssize_t>(k), p});
        std::copy(C.begin(), C.end(), c.mutable_data());
        Mat r(einsum("ij,ij->i", c, c));
        std::copy(r.data(), r.data() + k, out.begin());
    };
    kernels::kmeans::Fit fit;
    {
        py::gil_scoped_release nogil;
        // The limit of 300 is KMeans' default `max_iter`. `init` is moved from and must not be
        // read afterwards.
        fit = prob.lloyd(std::move(init), 300, tol);
    }
    // Nothing has been set on `model` so far and its seed is a plain integer, so scikit-learn
    // starts afresh, unaffected by the draws already made from `rs`.
    if (!fit.ok) return by_sklearn();
    std::vector<char> seen(static_cast<size_t>(k), 0);
    for (auto l : fit.labels) seen[static_cast<size_t>(l)] = 1;
    if (std::find(seen.begin(), seen.end(), 0) != seen.end()) return by_sklearn();  // fewer distinct clusters: sklearn warns
    py::array_t<double> centres({static_cast<py::ssize_t>(k), p});
    // The fit worked on centred rows, while `predict` and the scores use the original columns, so
    // the means are added back: a centre at -1.5 in a column with mean 5 becomes 3.5.
    for (long c = 0; c < k; ++c)
        for (py::ssize_t f = 0; f < p; ++f) centres.mutable_data()[c * p + f] = fit.centers[static_cast<size_t>(c * p + f)] + mu[f];
    py::array_t<std::int32_t> labels(n);
    std::copy(fit.labels.begin(), fit.labels.end(), labels.mutable_data());
    // What KMeans.fit leaves on the estimator.
    model.attr("n_features_in_") = p;
    // KMeans' own `predict` reads this private attribute, and later scoring of new rows goes
    // through `predict`. An estimator filled in by hand would fail there without it.
    model.attr("_n_threads") = late("sklearn.utils._openmp_helpers", "_openmp_effective_n_threads")();
    model.attr("_tol") = tol;
    model.attr("_n_init") = 1;
    model.attr("_algorithm") = "lloyd";
    model.attr("cluster_centers_") = centres;
    model.attr("_n_features_out") = k;
    model.attr("labels_") = labels;
    model.attr("inertia_") = fit.inertia;
    model.attr("n_iter_") = fit.n_iter;
    return model;
}

// Scores raw rows for the callable a run returns: transform, predict, then the same `scores_of`
// that the run uses for its own rows, so both follow one formula.
py::object score(py::object self, py::object data) {
    Mat D(self.attr("transform")(data));
    // Checked before `predict`, so a transform of the wrong shape is reported as such and not as
    // an error from the model.
    if (D.ndim() != 2) raise(PyExc_ValueError, "The transform must give a two-dimensional matrix.");
    Ints labels(numpy().attr("asarray")(self.attr("model").attr("predict")(D)).attr("ravel")());
    Mat centers(self.attr("cluster_centers"));
    Ints large_ids(numpy().attr("ravel")(self.attr("large_cluster_labels")));
    Mat sizes(numpy().attr("ravel")(self.attr("cluster_sizes")));
    return scores_of(D, labels, centers, large_ids, sizes, truthy(self.attr("use_weights")));
}

}  // namespace

PYBIND11_MODULE(cluster_factor, m) {
    py::object scorer = outlier::scorer_class(m, "ClusterFactorScorer",
                                              "Outlier scores of raw feature rows by the cluster-based local outlier factor of one run.", kState,
                                              [](const Args& a) { return score(a.self(), a["data"]); },
                                              "Outlier scores of a raw feature matrix (larger is more outlying).");

    Step step(m, "ODClusterFactor", "data_outlier_cluster_factor", "Outlier detection by the cluster-based local outlier factor.");
    // The run looks up `_wrapper_func` on the step object to build its callable, so the class
    // needs this registration besides the scorer itself.
    outlier::wrapper_func(step.builder(), scorer, kState);
    step.run(
        {arg("dataset", "main", T::Str), arg("threshold", 0.99, T::Float), arg("method", "kmeans", T::Str), arg("n_clusters", 10, T::Int),
         arg("cluster_threshold", 0.1, T::Float), arg("use_weights", false), arg("random_state", 0, T::Int)},
        [](const Run& r) {
            const Args& a = r.a;
            py::module_ np = numpy();
            outlier::Rows rows = outlier::split_rows(r);
            py::object Z = rows.Z;
            std::string method = a.str("method");
            py::object model, centers;
            if (method == "kmeans") {
                model = fit_kmeans(Z, a);
            } else if (method == "gmm") {
                model = late("sklearn.mixture", "GaussianMixture")(py::arg("n_components") = a["n_clusters"],
                                                                   py::arg("random_state") = a["random_state"]);
                model.attr("fit")(Z);
            } else {
                raise(PyExc_ValueError, "Clustering method '" + method + "' is not supported; use \"kmeans\" or \"gmm\".");
            }
            // k-means ends on an assignment step, so its labels_ are predict(Z) without a second pass.
            py::object labels = np.attr("asarray")(method == "kmeans" ? model.attr("labels_") : model.attr("predict")(Z), py::arg("dtype") = "int64");
            // A Gaussian mixture has no cluster centres of its own, so its component means stand
            // in for them. Both are indexed by label, which the counts and flags below rely on.
            centers = method == "kmeans" ? model.attr("cluster_centers_") : model.attr("means_");
            const py::ssize_t k = py::len(centers);
            // Sizes by label: a cluster that receives no row has size 0.
            py::object sizes = np.attr("bincount")(labels, py::arg("minlength") = k);
            const double n = static_cast<double>(py::len(labels));
            auto sz = view<int64_t>(sizes);
            // The comparison is strict. With 100 rows and a threshold of 0.1, sizes 60, 35 and 5
            // make clusters 0 and 1 large and 2 small, while a cluster of exactly 10 rows counts
            // as small.
            const double share = a.flt("cluster_threshold");
            std::vector<int64_t> large, small;
            for (py::ssize_t c = 0; c < k; ++c)
                (static_cast<double>(sz.data()[c]) / n > share ? large : small).push_back(c);
            // Ten clusters of 10 rows each at the default threshold end up here, and all become
            // large. Sizes 30, 30, 20, 20 with a threshold of 0.5 give large 0, 1 and small 2, 3.
            // Without this step, scoring would have no large centre to measure small-cluster rows
            // against.
            if (large.empty() && n > 0) {
                // No cluster above the share (e.g. equally sized clusters): the largest clusters count as large.
                int64_t top = *std::max_element(sz.data().begin(), sz.data().end());
                small.clear();
                for (py::ssize_t c = 0; c < k; ++c) (sz.data()[c] == top ? large : small).push_back(c);
            }
            py::object large_arr = np.attr("asarray")(py::cast(large), py::arg("dtype") = "int64");
            py::object centers_arr = np.attr("asarray")(centers, py::arg("dtype") = "float64");
            // The explicit dtype matters when no cluster is small: numpy would make a float array
            // from an empty list.
            py::object func = r.self.attr("_wrapper_func")(rows.transform, model, np.attr("asarray")(py::cast(small), py::arg("dtype") = "int64"),
                                                         large_arr, centers_arr, sizes, py::bool_(a.truth("use_weights")));
            // The split's own rows: Z is what the transform gives them and `labels` what the model
            // predicts for Z, so they are scored from those without a second transform and predict.
            py::object scores = scores_of(Mat(Z), Ints(labels), Mat(centers_arr), Ints(large_arr), Mat(np.attr("ravel")(sizes)), a.truth("use_weights"));
            // The raw rows go along with the scores because `func` also takes raw rows and applies
            // the transform itself.
            return outlier::finish_run(r, rows.X, scores, func);
        },
        run_doc("Outlier detection by the cluster-based local outlier factor.",
                "dataset : {\"main\", \"train\", \"test\"}, default=\"main\"\n    The data set to be tested.\n"
                "threshold : float, default=0.99\n    The threshold of outlier and non-outlier. Its values should be within 0 and 1, which represents the quantile of outlier scores.\n"
                "method : {\"kmeans\", \"gmm\"}, default=\"kmeans\"\n    The clustering algorithm.\n"
                "n_clusters : int, default=10\n    The number of clusters.\n"
                "cluster_threshold : float, default=0.1\n    The threshold between small and large clusters.\n"
                "use_weights : bool, default=False\n    Whether to use the size of clusters as weights in outlier score.\n"
                "random_state : int, default=0\n    The random seed.\n",
                "    The outliers table and a callable function that receives raw data and outputs the outlier scores."));
    step.finish();
}
