// ODPCA: outlier scores from the principal components of the preprocessed rows of a split: the
// Mahalanobis distance in the kept components, or the reconstruction error from them.
#include "lorimet/outlier_step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;
namespace outlier = lorimet::outlier;

namespace {

// Scores of transformed rows D with the kept components (rows of W), their variances and the centre.
py::object pca_scores(py::object D, py::object mean, py::object W, py::object var, const std::string& method) {
    // With n rows, p columns and k kept components, C is n by p, W is k by p and T is n by k. The
    // mean must be the one the components were fitted around, so it travels with them as state.
    py::object C = numpy().attr("subtract")(D, mean);
    py::object T = numpy().attr("matmul")(C, numpy().attr("transpose")(W));
    // This is the squared distance; leaving out the root does not change the order of the rows.
    // Coordinates (3, 4) with variances (9, 4) score 1 + 4 = 5. The variances must be above zero,
    // which the run ensures when it picks components.
    if (method == "mahalanobis") return numpy().attr("sum")(numpy().attr("divide")(numpy().attr("square")(T), var), py::arg("axis") = 1);
    // Maps the coordinates back to the p columns and keeps what is lost. With the single component
    // (1, 0), a centred row (3, 4) returns as (3, 0) and scores 16.
    py::object R = numpy().attr("subtract")(C, numpy().attr("matmul")(T, W));
    return numpy().attr("sum")(numpy().attr("square")(R), py::arg("axis") = 1);
}

py::object pca_call(const Args& a) {
    py::object s = a.self();
    py::object D = numpy().attr("asarray")(s.attr("transform")(a["data"]), py::arg("dtype") = "float64");
    return pca_scores(D, s.attr("mean"), s.attr("components"), s.attr("variances"), py::str(s.attr("method")));
}

}  // namespace

PYBIND11_MODULE(pca, m) {
    // The run calls this class with its values in the order of these names. Its lambda captures
    // `scorer` by value and so holds its own reference after module set-up ends.
    py::object scorer = outlier::scorer_class(m, "PCAScorer", "Outlier scores of raw feature rows by the principal components of one run.",
                                              {"transform", "mean", "components", "variances", "method"}, pca_call,
                                              "Outlier scores of a raw feature matrix (larger is more outlying).");

    Step step(m, "ODPCA", "data_outlier_pca", "Detect outliers by principal component analysis.");
    step.run(
        {arg("dataset", "main", T::Str), arg("threshold", 0.99, T::Float), arg("cumulative_variance_threshold", 0.9, T::Float),
         arg("method", "mahalanobis", T::Str), arg("sparse_pca", false), arg("alpha", 1.0, T::Float), arg("random_state", 0, T::Int)},
        [scorer](const Run& r) {
            const Args& a = r.a;
            std::string method = a.str("method");
            // Both argument checks come before the split is fetched, so a bad value is refused
            // before any fitting.
            if (method != "mahalanobis" && method != "reconstruction")
                raise(PyExc_ValueError, "Outlier score '" + method + "' is not supported; use \"mahalanobis\" or \"reconstruction\".");
            const double share = a.flt("cumulative_variance_threshold");
            // Written as a negated condition so that NaN, for which each comparison is false, is
            // refused too.
            if (!(share > 0 && share <= 1)) raise(PyExc_ValueError, "cumulative_variance_threshold must lie in (0, 1].");
            outlier::Rows rows = outlier::split_rows(r);
            py::object Z = rows.Z;
            py::object model, W, var;
            py::object mean = numpy().attr("mean")(Z, py::arg("axis") = 0);
            if (a.truth("sparse_pca")) {
                model = late("sklearn.decomposition", "SparsePCA")(py::arg("alpha") = a["alpha"], py::arg("random_state") = a["random_state"]);
                model.attr("fit")(Z);
                W = model.attr("components_");
                // SparsePCA offers no explained variances, so they are measured on the projected
                // rows, dividing by n.
                py::object T = numpy().attr("matmul")(numpy().attr("subtract")(Z, mean), numpy().attr("transpose")(W));
                var = numpy().attr("var")(T, py::arg("axis") = 0);
                // Sorting the negated values puts the largest variance first, and the stable kind
                // keeps ties in their given order: (1, 4, 4) gives 1, 2, 0. The choice of leading
                // components below needs this order.
                py::object order = numpy().attr("argsort")(numpy().attr("negative")(var), py::arg("kind") = "stable");
                W = W[order];
                var = var[order];
            } else {
                model = late("sklearn.decomposition", "PCA")(py::arg("random_state") = a["random_state"]);
                model.attr("fit")(Z);
                W = model.attr("components_");
                // PCA already lists these from largest to smallest and divides by n - 1. The total
                // below therefore uses ddof 1 here and 0 for the sparse branch, so that the shares
                // compare like with like.
                var = model.attr("explained_variance_");
            }
            // Keep the leading components that explain the asked share of the total variance.
            py::object total = numpy().attr("sum")(numpy().attr("var")(Z, py::arg("axis") = 0, py::arg("ddof") = a.truth("sparse_pca") ? 0 : 1));
            auto v = view<double>(var);
            const double tot = total.cast<double>();
            size_t k = 0;
            double acc = 0;
            // With variances 6, 3, 1, a total of 10 and a share of 0.9, the sums 6 and 9 give 0.6
            // and 0.9, so two components are kept. The small slack stops rounding from adding one
            // more. A zero variance ends the loop, which keeps the later division valid.
            while (k < v.data().size() && v.data()[k] > 0) {
                acc += v.data()[k++];
                if (tot <= 0 || acc / tot >= share - 1e-12) break;
            }
            // Reached when the first variance is not above zero, as with constant rows.
            if (k == 0) raise(PyExc_ValueError, "The data have no variance to find principal components in.");
            py::object keep = builtin("slice")(0, k);
            py::object func = scorer(rows.transform, mean, numpy().attr("ascontiguousarray")(W[keep]), numpy().attr("ascontiguousarray")(var[keep]), method);
            // The split's rows are scored through `func` itself, so the table and later calls
            // share one path, at the cost of a second transform.
            return outlier::finish_run(r, rows.X, func(rows.X), func);
        },
        run_doc("Detect outliers by principal component analysis.",
                "dataset : {\"main\", \"train\", \"test\"}, default=\"main\"\n"
                "    The split used.\n"
                "threshold : float, default=0.99\n"
                "    The quantile of the outlier scores, between 0 and 1, that separates outliers from the other rows.\n"
                "cumulative_variance_threshold : float, default=0.9\n"
                "    The share of the variance that the kept components explain.\n"
                "method : {\"mahalanobis\", \"reconstruction\"}, default=\"mahalanobis\"\n"
                "    The outlier score: \"mahalanobis\" distance in the component space, or \"reconstruction\" error.\n"
                "sparse_pca : bool, default=False\n"
                "    Use sparse principal components.\n"
                "alpha : float, default=1.0\n"
                "    The sparsity penalty of sparse principal components.\n"
                "random_state : int, default=0\n"
                "    The seed of the step's randomness.\n",
                "    The outliers table and a callable function that receives raw data and outputs the outlier scores."));
    step.finish();
}
