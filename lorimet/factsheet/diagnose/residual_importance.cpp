// ResidualFeatureImportance: which features explain the size of the model's errors. Binning methods
// fit one cross-validated ridge regression of the absolute residuals on the bin indicators of all
// features; a feature's importance is the variance of the ridge prediction from its own indicators
// alone, as a share of all such variances. The indicator design is kept sparse (one nonzero per row
// and feature) and the partial predictions are read off the coefficients natively, so no dense
// one-hot matrix (and no zeroed copy per feature) is ever built.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"
#include "lorimet/kernels/digitize.hpp"

#include <cmath>
#include <map>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const std::string RUN_DOC = tk::run_doc(
    "Analyze the importance of X to the absolute residuals.",
    {tk::doc::DATASET,
     "method : {\"uniform\", \"quantile\", \"precompute\", \"auto-xgb1\"}, default=\"uniform\"\n"
     "    The binning methods cut every feature into bins (categorical features by their categories) and fit a\n"
     "    ridge regression of the absolute residuals on the bin indicators; \"auto-xgb1\" fits a boosted-tree\n"
     "    model of the absolute residuals and takes its feature importance.\n",
     "bins : int or dict, default=10\n"
     "    \"uniform\": the number of bins of a numerical feature; \"quantile\": the largest number of bins;\n"
     "    \"precompute\": a dictionary of increasing bin edges per numerical feature including the rightmost edge;\n"
     "    \"auto-xgb1\": the boosted model's maximum number of pre-bins.\n",
     "n_estimators : int, default=1000\n"
     "    The number of trees of the \"auto-xgb1\" model.\n"},
    "    value {\"Name\", \"Importance\"}: the importances in the data set's feature order; binned importances\n"
    "    are nonnegative and sum to 1 (or are all 0).\n");

// One feature's share of the ridge design. Each row falls in exactly one column of the block, so
// storing that column's number per row replaces a whole one-hot matrix. Every entry of local is
// below width, which run relies on when it adds the block's offset.
struct Block {
    size_t feature;                // position in feature_names
    std::vector<int32_t> local;    // per row: the indicator column within the block
    // Grows as columns are handed out, so it counts only bins or categories that hold at least one
    // row.
    size_t width = 0;
};

// Bin codes of a numerical column: the number of inner edges at or below the value (numpy's digitize,
// NaN above every edge); then the codes present, in ascending order, become the block's columns.
Block numeric_block(size_t f, const double* x, py::ssize_t stride, py::ssize_t n, const std::vector<double>& edges) {
    Block b{f, std::vector<int32_t>(static_cast<size_t>(n))};
    std::vector<double> inner_edges;
    // The outermost edges are dropped, so values beyond them fall into the first or last bin
    // instead of a bin of their own. Edges 0, 1, 2, 3 leave 1 and 2, giving codes 0 to 2. With
    // fewer than two edges there is no inner edge and every row gets code 0.
    if (edges.size() >= 2) inner_edges.assign(edges.begin() + 1, edges.end() - 1);
    const lorimet::kernels::Bins inner(std::move(inner_edges));
    std::vector<int64_t> code(static_cast<size_t>(n));
    // k inner edges separate k + 1 codes, hence the extra place. A NaN gets the highest code and
    // so shares the last bin.
    std::vector<char> present(inner.size() + 1, 0);
    // The stride is in bytes, so the column is read in place from the feature matrix, whatever its
    // memory layout.
    lorimet::kernels::digitize(lorimet::kernels::Strided<double>{reinterpret_cast<const char*>(x), stride, n}, inner,
                               lorimet::kernels::NanBin::Numpy, code.data());
    for (py::ssize_t i = 0; i < n; ++i) present[static_cast<size_t>(code[i])] = 1;
    // Maps a code to its column. The -1 of an unused code is never read, because the last loop
    // looks up only codes that were marked present.
    std::vector<int32_t> slot(present.size(), -1);
    // Closes the gaps left by empty bins, so the design has no all-zero column. If codes 0 and 2
    // of three occur, slot becomes 0, -1, 1 and width 2.
    for (size_t c = 0; c < present.size(); ++c)
        if (present[c]) slot[c] = static_cast<int32_t>(b.width++);
    for (py::ssize_t i = 0; i < n; ++i) b.local[i] = slot[code[i]];
    return b;
}

// A categorical column: one indicator per distinct value present (missing values form one more).
Block category_block(size_t f, const double* x, py::ssize_t stride, py::ssize_t n) {
    Block b{f, std::vector<int32_t>(static_cast<size_t>(n))};
    // The map keeps its keys sorted, so columns follow ascending category value and not row order.
    // NaN must stay out of it, since it compares false with everything and would break the map's
    // ordering.
    std::map<double, int32_t> slot;
    bool has_nan = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        double v = *reinterpret_cast<const double*>(reinterpret_cast<const char*>(x) + i * stride);
        if (std::isnan(v)) has_nan = true;
        else slot.emplace(v, 0);
    }
    int32_t k = 0;
    for (auto& kv : slot) kv.second = k++;
    // Missing values take the column after the last category. Values 3, 1, NaN give 1 column 0, 3
    // column 1 and NaN column 2, with width 3. Without a NaN the slot is unused and width is k.
    int32_t nan_slot = k;
    b.width = static_cast<size_t>(k) + (has_nan ? 1 : 0);
    for (py::ssize_t i = 0; i < n; ++i) {
        double v = *reinterpret_cast<const double*>(reinterpret_cast<const char*>(x) + i * stride);
        // The first pass inserted every value that is not NaN, so this lookup finds an entry and
        // never adds one.
        b.local[i] = std::isnan(v) ? nan_slot : slot[v];
    }
    return b;
}

// The importances of the features to the absolute residuals, a table and a bar chart.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    std::string method = r.a.str("method");
    bool binning = method == "uniform" || method == "quantile" || method == "precompute";
    // Checked before the split is read and the model is called, so a misspelt method costs no
    // prediction.
    if (!binning && method != "auto-xgb1")
        raise(PyExc_ValueError, "method must be \"uniform\", \"quantile\", \"precompute\" or \"auto-xgb1\", got " +
                                    py::repr(r["method"]).cast<std::string>() + ".");
    tk::XYW d = r.split();
    py::object pred = r.predict(d.X);
    // Dropping the sign makes over- and underprediction of the same size count alike. Both
    // branches below explain this one target.
    py::object absres = np.attr("abs")(tk::residuals(d.y, pred));
    py::object names = r.ds.attr("feature_names");
    py::object types = r.ds.attr("feature_types");
    py::object importance;
    if (!binning) {
        py::object fitted = late("lorimet.factsheet.utils.slicing_utils", "fit_xgb1")(
            py::arg("X") = d.X, py::arg("y") = absres, py::arg("sample_weight") = d.w, py::arg("feature_names") = names,
            py::arg("feature_types") = types, py::arg("n_estimators") = r["n_estimators"], py::arg("bins") = r["bins"],
            py::arg("tree_method") = "hist");
        // Only the second item of the result is kept. Unlike the binned importances, it is not
        // rescaled here.
        importance = py::tuple(fitted.attr("interpret")(py::arg("dataset") = r.ds).attr("calculate_fi")(py::arg("X") = d.X))[1];
    } else {
        // Looked up by feature name below. A feature that is absent gets no block and ends with
        // importance 0.
        py::object bins_map = r.slicing_bins(d, absres);
        // One element type makes the pointer arithmetic below valid. The memory order is not
        // forced, so columns must be reached through the array's strides.
        py::array Xa = py::array::ensure(np.attr("asarray")(d.X, py::arg("dtype") = "float64"));
        if (Xa.ndim() != 2) raise(PyExc_ValueError, "X must be two-dimensional.");
        const py::ssize_t n = Xa.shape(0);
        py::list fnames(names);
        const size_t p = py::len(fnames);
        // Column j is taken to belong to name j. Surplus columns are tolerated and not read.
        if (static_cast<size_t>(Xa.shape(1)) < p) raise(PyExc_ValueError, "X has fewer columns than the data set has features.");
        py::object CAT = tk::constant("CATEGORICAL");
        std::vector<Block> blocks;
        for (size_t j = 0; j < p; ++j) {
            if (!contains(bins_map, fnames[j])) continue;
            // Strides are in bytes, hence the char pointer. In a row-major matrix of 5 doubles per
            // row, column 2 starts at byte 16 and its rows are 40 bytes apart.
            const double* col = reinterpret_cast<const double*>(static_cast<const char*>(Xa.data()) + j * Xa.strides(1));
            if (py_eq(types[py::int_(j)], CAT)) {
                // Building a block touches only the matrix buffer and C++ vectors. The lock comes
                // back at the end of this branch, before the next feature needs Python again.
                py::gil_scoped_release nogil;
                blocks.push_back(category_block(j, col, Xa.strides(0), n));
            } else {
                // The edges are fetched and copied to a plain vector while the lock is still held,
                // because numeric_block runs without it.
                tk::DArr e = tk::DArr::ensure(np.attr("asarray")(bins_map[fnames[j]], py::arg("dtype") = "float64").attr("ravel")());
                std::vector<double> edges(e.data(), e.data() + e.size());
                py::gil_scoped_release nogil;
                blocks.push_back(numeric_block(j, col, Xa.strides(0), n, edges));
            }
        }
        if (blocks.empty()) raise(PyExc_ValueError, "The bins hold none of the data set's features.");
        // CSR design: row i has one 1 per block, at the block's offset plus its local column.
        size_t width = 0;
        // First design column of each block. Widths 3, 2 and 4 give offsets 0, 3 and 5 and a total
        // width of 9.
        std::vector<size_t> offset;
        for (auto& b : blocks) {
            offset.push_back(width);
            width += b.width;
        }
        const size_t nb = blocks.size();
        // Each row has exactly one entry per block, so the number of stored entries is known
        // beforehand and the arrays never grow.
        py::array_t<double> data(static_cast<py::ssize_t>(n * nb));
        py::array_t<int64_t> indices(static_cast<py::ssize_t>(n * nb)), indptr(n + 1);
        {       double* dv = data.mutable_data();
            int64_t *iv = indices.mutable_data(), *pv = indptr.mutable_data();
            py::gil_scoped_release nogil;
            for (py::ssize_t i = 0; i < n; ++i) {
                pv[i] = static_cast<int64_t>(i * nb);
                // Offsets rise with k and each local column is below its block's width, so the
                // column indices of a row come out ascending and without duplicates.
                for (size_t k = 0; k < nb; ++k) {
                    dv[i * nb + k] = 1.0;
                    iv[i * nb + k] = static_cast<int64_t>(offset[k] + blocks[k].local[i]);
                }
            }
            // CSR needs a closing pointer after the last row. Two rows and three blocks give 0, 3,
            // 6.
            pv[n] = static_cast<int64_t>(n * nb);
        }
        py::object design = late("scipy.sparse", "csr_matrix")(py::make_tuple(data, indices, indptr),
                                                            py::arg("shape") = py::make_tuple(n, width));
        py::object ridge = late("sklearn.linear_model", "RidgeCV")();
        ridge.attr("fit")(design, absres);
        // One coefficient per design column, in the same order, so offset plus local column also
        // indexes this array.
        tk::DArr coef = tk::DArr::ensure(np.attr("ravel")(ridge.attr("coef_")));
        // ravel lets a scalar and a one-element array be read the same way.
        double intercept = py::float_(np.attr("ravel")(ridge.attr("intercept_"))[py::int_(0)]).cast<double>();
        // Sized by features, not blocks, so a feature without a block keeps variance 0.
        std::vector<double> raw(p, 0.0);
        {       const double* c = coef.data();
            py::gil_scoped_release nogil;
            // A feature's partial prediction takes one of its block's coefficients (plus the
            // intercept) per row; features without a block have a constant one.
            for (size_t k = 0; k < nb; ++k) {
                const Block& b = blocks[k];
                double mean = 0.0;
                // The intercept shifts every value and the mean equally, so it does not affect the
                // variance. With intercept 2 and coefficients -1 for three rows and 1 for one, the
                // values are 1, 1, 1, 3, the mean 1.5 and the variance 3 / 4 = 0.75.
                for (py::ssize_t i = 0; i < n; ++i) mean += intercept + c[offset[k] + b.local[i]];
                mean /= static_cast<double>(n);
                double ss = 0.0;
                for (py::ssize_t i = 0; i < n; ++i) {
                    double v = intercept + c[offset[k] + b.local[i]] - mean;
                    ss += v * v;
                }
                raw[b.feature] = ss / static_cast<double>(n);
            }
        }
        double total = 0.0;
        for (double v : raw) total += v;
        std::vector<double> imp(p, 0.0);
        // Skipped when no feature's prediction varies, which would divide by 0, and when the total
        // is NaN. Variances 0.75, 0.25 and 0 give those same shares.
        if (total > 0)
            for (size_t j = 0; j < p; ++j) imp[j] = raw[j] / total;
        // Given no owner object, the array copies the values, so imp may go out of scope.
        importance = py::array_t<double>(static_cast<py::ssize_t>(p), imp.data());
    }
    py::dict value;
    value["Name"] = names;
    value["Importance"] = importance;
    py::object table = tk::pd().attr("DataFrame")(value);
    // Called through the instance, so a subclass that defines its own _visualize_fi changes the
    // chart without touching run.
    py::object options = r.self.attr("_visualize_fi")(py::arg("feature_names") = names, py::arg("feature_importance") = importance);
    return r.result(value, table, options);
}

}  // namespace

PYBIND11_MODULE(residual_importance, m) {
    tk::ModelTest t(m, {.module_doc = "Feature importance for the size of a model's residuals.", .cls = "ResidualFeatureImportance",
                        .doc = "Importance of the features to the absolute residuals.", .key = "diagnose_residual_importance",
                        .name = "Residual Feature Importance Test"});
    ClassBuilder& cb = t.builder();
    cb.staticmethod("_visualize_fi", {arg("feature_names"), arg("feature_importance")}, [](const Args& a) -> py::object {
        py::module_ np = tk::np();
        py::object imp = np.attr("asarray")(a["feature_importance"]);
        py::object names = np.attr("asarray")(a["feature_names"]);
        // One ordering indexes both names and values below, which keeps each bar with its label.
        py::object order = np.attr("argsort")(np.attr("abs")(imp));
        py::object fig = tk::sk().attr("bar_chart")(py::arg("x") = names[order], py::arg("y") = imp[order], py::arg("orient") = "horizontal");
        fig.attr("set_title")("Residual Feature Importance");
        fig.attr("set_xaxis")(py::arg("axis_name") = "Importance");
        return tk::rendered(fig);
    }, "Horizontal bars of the importances in ascending order of their absolute value.");

    t.run_as("diagnose_residual_importance", {{"dataset", T::Str}, {"method", T::Str}, {"n_estimators", T::Int}},
             run, RUN_DOC);
    t.finish();
}
