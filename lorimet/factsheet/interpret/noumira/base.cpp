// InterpretReLUDNN: a fitted scikit-learn ReLU network (MLPRegressor, MLPClassifier) read as the local
// linear models of its activation regions. Patterns, grouping and each region's bias and slopes are
// computed natively over the network's weight buffers.
#include <pybind11/numpy.h>

#include "lorimet/kernels/relu_regions.hpp"
#include "lorimet/py.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using lorimet::testkit::suite_params;
namespace kernels = lorimet::kernels;

namespace {

// Turns a fitted ReLU network into its local linear models and exposes them as a Python class. The
// constructor finds the scikit-learn network and stores it on the instance; the computing methods
// then go through regions_of, which re-reads weights and rows on each call and hands raw pointers
// to the region kernel. The kernel's region numbers index its table of biases and slopes, and the
// methods differ in how they spread, rank or weight that table. Results are copied into fresh
// NumPy arrays. Errors leave as Python exceptions, so the functions called here to raise do not
// return.
[[noreturn]] void not_supported(const std::string& msg) {
    PyErr_SetString(late("lorimet.exceptions", "ModelNotSupported").ptr(), msg.c_str());
    throw py::error_already_set();
}

// The scikit-learn network behind a model: the model itself or the estimator a wrapper holds.
py::object network_of(py::object model) {
    // A tuple of classes works here because Python's isinstance accepts one, so a single test
    // covers both estimators and their subclasses.
    py::object kinds = py::make_tuple(late("sklearn.neural_network", "MLPRegressor"), late("sklearn.neural_network", "MLPClassifier"));
    // The order sets the priority: the object itself, then `estimator`, then `model`. Missing
    // attributes become None and are skipped, and unwrapping goes one level deep only.
    py::object candidates[] = {model, py::getattr(model, "estimator", py::none()), py::getattr(model, "model", py::none())};
    for (auto& c : candidates) {
        if (c.is_none() || !py::isinstance(c, kinds)) continue;
        py::object act = py::getattr(c, "activation", py::none());
        // The first candidate of a supported class settles the outcome: a wrong activation raises
        // instead of moving on to the next candidate. The type check comes first because the cast
        // to a string would fail on a non-string value.
        if (!PyUnicode_Check(act.ptr()) || act.cast<std::string>() != "relu")
            not_supported("InterpretReLUDNN reads ReLU networks only; this network's activation is " + py::repr(act).cast<std::string>() +
                          ".");
        // scikit-learn creates these two attributes during fit, so their absence marks an unfitted
        // network.
        if (!py::hasattr(c, "coefs_") || !py::hasattr(c, "intercepts_")) not_supported("InterpretReLUDNN needs a fitted network.");
        return c;
    }
    not_supported("InterpretReLUDNN reads scikit-learn's MLPRegressor and MLPClassifier with ReLU activation only; got " +
                  py::str(py::type::of(model).attr("__name__")).cast<std::string>() + ".");
}

// The network's weights as contiguous float64 arrays (held by the caller for the whole computation),
// with their shapes checked against each other and against X.
struct Weights {
    // These arrays own the references that keep the buffers alive, while `net` holds bare pointers
    // into them. The two must therefore live and die together.
    std::vector<py::array_t<double, py::array::c_style>> W, b;
    kernels::ReluNet net;
};

// Builds the kernel's view of the network layer by layer. Weight matrices of shapes (3, 4) and (4,
// 1) give sizes {3, 4, 1}: the first layer adds its input width, and each layer adds its output
// width.
Weights weights_of(py::object network) {
    Weights w;
    py::list coefs = py::list(network.attr("coefs_")), inters = py::list(network.attr("intercepts_"));
    // Rejecting an empty list here also guarantees that sizes has entries when its first and last
    // elements are read later.
    if (coefs.size() == 0 || coefs.size() != inters.size()) raise(PyExc_ValueError, "The network's coefs_ and intercepts_ do not match.");
    for (size_t l = 0; l < coefs.size(); ++l) {
        // ensure yields an empty handle instead of throwing when it cannot convert, which is why
        // the handles are tested before their shapes are read.
        w.W.push_back(py::array_t<double, py::array::c_style>::ensure(numpy().attr("ascontiguousarray")(coefs[l], py::arg("dtype") = "float64")));
        w.b.push_back(py::array_t<double, py::array::c_style>::ensure(numpy().attr("ascontiguousarray")(inters[l], py::arg("dtype") = "float64")));
        const auto& Wl = w.W.back();
        const auto& bl = w.b.back();
        // The order of the tests matters: handle, then number of dimensions, then extents, since
        // asking for an axis that does not exist throws. Each layer needs one bias per output
        // column, and as many rows as the previous layer has outputs.
        if (!Wl || !bl || Wl.ndim() != 2 || bl.ndim() != 1 || Wl.shape(1) != bl.shape(0) || Wl.shape(0) < 1 || Wl.shape(1) < 1 ||
            (l > 0 && Wl.shape(0) != w.net.sizes.back()))
            raise(PyExc_ValueError, "The network's layer " + std::to_string(l) + " has weights of inconsistent shapes.");
        if (l == 0) w.net.sizes.push_back(Wl.shape(0));
        w.net.sizes.push_back(Wl.shape(1));
        // The pointers address NumPy's data, not the vector's elements, so they stay valid when
        // w.W grows or the struct is moved to the caller.
        w.net.W.push_back(Wl.data());
        w.net.b.push_back(bl.data());
    }
    // Multi-output regressors and multiclass classifiers stop here, since they have one output
    // column per target or class and so no single slope vector per region.
    if (w.net.sizes.back() != 1)
        raise(PyExc_ValueError, "Local linear models are read from single-output networks (regression or binary classification); this network has " +
                                    std::to_string(w.net.sizes.back()) + " outputs.");
    w.net.out = 0;
    return w;
}

// Gives the rows as row-major float64, which the pointer arithmetic i * p + j in calculate_fi
// relies on. A single one-dimensional row is rejected; calculate_sample_linear_fi reshapes its row
// first for that reason.
py::array_t<double, py::array::c_style> rows_of(py::object X, const kernels::ReluNet& net) {
    auto arr = py::array_t<double, py::array::c_style>::ensure(numpy().attr("ascontiguousarray")(X, py::arg("dtype") = "float64"));
    if (!arr || arr.ndim() != 2) raise(PyExc_ValueError, "X must be a two-dimensional numeric array.");
    if (arr.shape(1) != net.sizes[0])
        raise(PyExc_ValueError, "X has " + std::to_string(arr.shape(1)) + " features, but the network expects " + std::to_string(net.sizes[0]) + ".");
    return arr;
}

// Common entry of the computing methods. The converted rows come back through `rows`, so callers
// take n, p and the values from the same array the kernel read, not from the original X.
kernels::ReluRegions regions_of(py::object self, py::object X, py::array_t<double, py::array::c_style>& rows) {
    Weights w = weights_of(self.attr("network"));
    rows = rows_of(X, w.net);
    kernels::ReluRegions r;
    const std::ptrdiff_t n = rows.shape(0);
    {
        // Only raw buffers are touched while the lock is released. `w` and `rows` are declared
        // outside this block, so their reference counts change only when the lock is held again.
        py::gil_scoped_release nogil;
        r = kernels::relu_regions(w.net, rows.data(), n, 8);
    }
    return r;
}

// Copies the vector, so the returned array does not depend on the lifetime of the kernel's result
// or of a local.
template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

const char* CLASS_DOC =
    "Interpreter of a fitted scikit-learn ReLU network (MLPRegressor or MLPClassifier with\n"
    "activation=\"relu\" and one output: regression or binary classification).\n\n"
    "A ReLU network is linear on each region of inputs that share one activation pattern (which hidden\n"
    "units are active). The interpreter groups the samples by pattern and reads each region's local\n"
    "linear model: its bias and one slope per feature, equal to the network's gradient there. For a\n"
    "classifier the model is that of the output before the logistic link (the log-odds).\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The network, or a wrapper holding it as `estimator` (or `model`).\n"
    "dataset : TabularDataSet\n    The data set the runs read.\n";

const char* LLM_DOC =
    "Local linear models of the rows X.\n\n"
    "Parameters\n----------\nX : array of shape (n, p)\n    The rows.\ny : array of n values\n    The response of the rows.\n\n"
    "Returns\n-------\ntuple\n"
    "    (K, all_bias_weight, sample_idx_by_llms, count_llms, ymean_llms, ystd_llms): the number of\n"
    "    regions; per region its bias and slopes (K x (1 + p)); the row positions in it; its row count\n"
    "    and the mean and population standard deviation of y over them. Regions are ranked by row\n"
    "    count, the largest first (ties: first met first).\n";

const char* FI_DOC =
    "Global feature importance from the local linear models.\n\n"
    "The importance of feature j is the variance over the rows of its local contribution\n"
    "slope_j(x) * x_j, divided by the sum of these variances, so the importances add up to 1.\n\n"
    "Returns\n-------\ntuple\n    (feature names, importances), in the data set's feature order.\n";

py::object get_activation_patterns(const Args& a) {
    py::array_t<double, py::array::c_style> rows;
    kernels::ReluRegions r = regions_of(a.self(), a["X"], rows);
    const py::ssize_t n = rows.shape(0), H = static_cast<py::ssize_t>(r.hidden);
    py::array_t<bool> out({n, H});
    // A flat copy suffices because the patterns are stored row after row, n * H entries in all,
    // matching the layout of the new array.
    std::copy(r.pattern.begin(), r.pattern.end(), out.mutable_data());
    return py::make_tuple(out, to_array(r.region));
}

py::object get_llm(const Args& a) {
    py::array_t<double, py::array::c_style> rows;
    kernels::ReluRegions r = regions_of(a.self(), a["X"], rows);
    const py::ssize_t n = rows.shape(0), p = rows.shape(1);
    py::array_t<double> bw({n, p + 1});
    double* o = bw.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        std::copy_n(r.bias_slopes.data() + r.region[i] * (p + 1), p + 1, o + i * (p + 1));
    return py::make_tuple(bw, to_array(r.value));
}

py::object get_llm_statistics(const Args& a) {
    py::array_t<double, py::array::c_style> rows;
    kernels::ReluRegions r = regions_of(a.self(), a["X"], rows);
    const py::ssize_t n = rows.shape(0), p = rows.shape(1);
    // Flattening lets a column of shape (n, 1) pass as y, while an (n, 2) array gives 2n values
    // and fails the length check below.
    auto y = py::array_t<double, py::array::c_style>::ensure(
        numpy().attr("ascontiguousarray")(numpy().attr("asarray")(a["y"], py::arg("dtype") = "float64").attr("reshape")(-1)));
    if (!y || y.shape(0) != n) raise(PyExc_ValueError, "y must hold one value per row of X.");
    const size_t K = r.first.size();
    std::vector<std::int64_t> count(K, 0);
    for (auto k : r.region) ++count[static_cast<size_t>(k)];
    std::vector<size_t> order(K);
    std::iota(order.begin(), order.end(), 0);
    // Stability keeps equal counts in region-number order, which is what the documented tie rule
    // rests on. Counts {2, 5, 5} give order {1, 2, 0}.
    std::stable_sort(order.begin(), order.end(), [&](size_t u, size_t v) { return count[u] > count[v]; });
    std::vector<size_t> rank(K);
    // The inverse of `order`: `order` maps a rank to its region, `rank` a region to its rank. For
    // order {1, 2, 0} it is {2, 0, 1}.
    for (size_t k = 0; k < K; ++k) rank[order[k]] = k;
    std::vector<std::vector<std::int64_t>> members(K);
    for (size_t k = 0; k < K; ++k) members[k].reserve(static_cast<size_t>(count[order[k]]));
    // Walking the rows in sequence leaves each member list in ascending row order.
    for (py::ssize_t i = 0; i < n; ++i) members[rank[static_cast<size_t>(r.region[i])]].push_back(i);
    py::array_t<double> bw({static_cast<py::ssize_t>(K), p + 1});
    std::vector<std::int64_t> cnt(K);
    std::vector<double> ymean(K), ystd(K);
    const double* yd = y.data();
    for (size_t k = 0; k < K; ++k) {
        // From here on k is a rank, while the kernel's table is still numbered by region, hence
        // the lookup through `order`. Mixing up the two would pair a model with another region's
        // statistics.
        std::copy_n(r.bias_slopes.data() + order[k] * (p + 1), p + 1, bw.mutable_data() + k * (p + 1));
        cnt[k] = count[order[k]];
        double s = 0.0;
        for (auto i : members[k]) s += yd[i];
        // Relies on every region having at least one row. A one-row region gets a standard
        // deviation of 0.
        const double mu = s / static_cast<double>(members[k].size());
        double ss = 0.0;
        for (auto i : members[k]) ss += (yd[i] - mu) * (yd[i] - mu);
        ymean[k] = mu;
        // Divides by the count, not the count less one: values 1, 2, 3 give a mean of 2 and sqrt(2
        // / 3), about 0.816.
        ystd[k] = std::sqrt(ss / static_cast<double>(members[k].size()));
    }
    py::list idx;
    for (auto& v : members) idx.append(to_array(v));
    return py::make_tuple(py::int_(K), bw, idx, to_array(cnt), to_array(ymean), to_array(ystd));
}

py::object calculate_fi(const Args& a) {
    py::array_t<double, py::array::c_style> rows;
    kernels::ReluRegions r = regions_of(a.self(), a["X"], rows);
    const py::ssize_t n = rows.shape(0), p = rows.shape(1);
    std::vector<double> mean(static_cast<size_t>(p), 0.0), m2(static_cast<size_t>(p), 0.0);
    const double* x = rows.data();
    for (py::ssize_t i = 0; i < n; ++i) {  // Welford, per feature
        // The final + 1 steps over the bias, which is no feature's contribution.
        const double* s = r.bias_slopes.data() + r.region[i] * (p + 1) + 1;
        for (py::ssize_t j = 0; j < p; ++j) {
            const double c = s[j] * x[i * p + j], d = c - mean[j];
            mean[j] += d / static_cast<double>(i + 1);
            // Uses the difference from the old mean times the one from the updated mean, so the
            // mean must be updated first. Contributions 1 and 3 give means 1 and 2, and m2 goes
            // from 0 to 2 * (3 - 2) = 2.
            m2[j] += d * (c - mean[j]);
        }
    }
    double total = 0.0;
    for (double v : m2) total += v;
    std::vector<double> imp(static_cast<size_t>(p));
    // m2 holds sums of squared deviations, not variances; the common divisor n cancels in the
    // ratio. When no contribution varies, as with a single row, the importances are all 0 and do
    // not add up to 1. A NaN total also fails the comparison and gives zeros.
    for (py::ssize_t j = 0; j < p; ++j) imp[j] = total > 0.0 ? m2[j] / total : 0.0;
    py::list names = py::list(a.self().attr("dataset").attr("feature_names"));
    // When the data set's names do not fit the width of X, positional names X0, X1 and so on
    // replace the whole list, so names and importances always pair up.
    if (static_cast<py::ssize_t>(names.size()) != p) {
        names = py::list();
        for (py::ssize_t j = 0; j < p; ++j) names.append(py::str("X" + std::to_string(j)));
    }
    return py::make_tuple(names, to_array(imp));
}

// One row's local linear model: its slopes are the coefficients the row's values multiply, and the
// network's output before the link is the prediction.
py::object calculate_sample_linear_fi(const Args& a) {
    py::object row = numpy().attr("asarray")(a["X"], py::arg("dtype") = "float64");
    if (row.attr("ndim").cast<int>() != 1) raise(PyExc_ValueError, "X must be one feature row (one-dimensional).");
    // Goes through the Python attribute, so a subclass that overrides get_llm changes this result
    // too. The row becomes a 1 x p matrix, and a wrong feature count is reported by the check in
    // rows_of.
    py::tuple llm = a.self().attr("get_llm")(row.attr("reshape")(1, -1));
    // Equivalent to [0, 1:] in Python: the only row, without its bias.
    py::object coefs = llm[0][py::make_tuple(0, builtin("slice")(1, py::none()))];
    py::list names = py::list(a.self().attr("dataset").attr("feature_names"));
    if (names.size() != py::len(row)) {
        names = py::list();
        for (size_t j = 0; j < py::len(row); ++j) names.append(py::str("X" + std::to_string(j)));
    }
    // The product is elementwise: slopes (2, -1) and row (3, 4) give contributions (6, -4). The
    // bias is not returned, so the contributions alone fall short of the output by that amount.
    // The last item is a one-element array, not a scalar.
    return py::make_tuple(names, coefs * row, coefs, llm[1]);
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Interpreter of ReLU networks through their local linear models.";
    py::object profile = py::module_::import("lorimet.factsheet.interpret.noumira.region_profile").attr("RegionProfile");
    py::object test_base = py::module_::import("lorimet.factsheet.base").attr("TestBase");
    py::object lfi = py::module_::import("lorimet.factsheet.interpret.fanova.sample_linear_fi").attr("LocalLinearFeatureImportance");
    // Python searches the bases in tuple order, so an attribute of an earlier base hides the same
    // name in a later one.
    ClassBuilder cb(m, "InterpretReLUDNN", py::make_tuple(profile, lfi, test_base), CLASS_DOC);
    // test_base is captured by value because the constructor runs long after this initialization
    // function has returned.
    cb.method("__init__", {arg("model"), arg("dataset")}, [test_base](const Args& a) {
        // Resolved before anything is set on the instance, so an unsupported model raises without
        // leaving it half initialized.
        py::object net = network_of(a["model"]);
        // The base receives the model as passed, possibly a wrapper, while `network` below holds
        // the estimator found inside it. The computing methods read only the latter.
        test_base.attr("__init__")(a.self(), py::arg("dataset") = a["dataset"], py::arg("model") = a["model"]);
        a.self().attr("network") = net;
        return py::object(py::none());
    });

    cb.method("get_activation_patterns", {arg("X")}, get_activation_patterns, "Activation pattern of every row (n x hidden units, True where a unit is active) and the region\n"
       "number of every row (regions numbered in the order they are first met).");

    cb.method("get_llm", {arg("X")}, get_llm, "Per row: the bias and slopes of its local linear model (n x (1 + p)) and the network's output\n"
       "before the output link.");

    cb.method("get_llm_statistics", {arg("X"), arg("y")}, get_llm_statistics, LLM_DOC);

    cb.method("calculate_fi", {arg("X")}, calculate_fi, FI_DOC);

    cb.method("calculate_sample_linear_fi", {arg("X")}, calculate_sample_linear_fi,
              "Feature names, local contributions (slope times value), the slopes of the row's local linear model\n"
              "and the network's output before the output link at the feature row X.");

    // Tests this version lacks: they take their suite methods' parameters and say they are not there.
    for (auto [name, suite_method] : {std::pair{"run_llm_summary", "interpret_llm_summary"}, std::pair{"run_llm_pc", "interpret_llm_pc"},
                                      std::pair{"run_llm_violin", "interpret_llm_violin"}}) {
        // A lambda cannot capture a structured binding before C++20, so the name is first copied
        // into an ordinary variable.
        std::string label = name;
        // The return type is spelled out because a body without a return statement would otherwise
        // be deduced as void.
        cb.method(name, suite_params(suite_method, {}), [label](const Args&) -> py::object {
            raise(PyExc_NotImplementedError, "InterpretReLUDNN." + label + " is not available in this version of lorimet.");
        }, "Not available in this version of lorimet.");
    }
    cb.finish();
}
