// preprocess_data: a raw feature matrix made model-ready for the outlier detectors (numerical columns
// standardised with missing values at the mean, categorical columns one-hot), and the transform that
// maps new raw rows the same way.
#include "lorimet/kernels/prep.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace kernels = lorimet::kernels;

namespace {

using Mat = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Accepts whatever numpy can turn into float64. The dimension check comes before shape(1) is read,
// since a one-dimensional array has no second axis. The Mat type forces a contiguous row-major
// layout, so value (i, j) sits at i * p + j. Here p is the fitted column count, so rows with
// another number of columns are refused before the kernel reads them.
Mat as_matrix(py::handle X, size_t p) {
    py::object a = numpy().attr("asarray")(X, py::arg("dtype") = "float64");
    if (a.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "The feature matrix must be two-dimensional.");
    Mat m(a);
    if (static_cast<size_t>(m.shape(1)) != p)
        raise(PyExc_ValueError, "The feature matrix has " + std::to_string(m.shape(1)) + " columns; " + std::to_string(p) + " are expected.");
    return m;
}

// The fitted state shared by the training call and the returned transform: one ColumnMap per raw
// column, in raw column order, and the total number of output columns. A numerical column, a
// categorical one with values 1 and 3, then a numerical one get offsets 0, 1 and 3 and a width of
// 4.
struct Maps {
    std::vector<kernels::ColumnMap> cols;
    std::ptrdiff_t width = 0;
};

// Runs the fitted maps over a matrix and returns a new array of n rows by width columns; the input
// is not written to.
py::object apply(const Maps& maps, py::handle X) {
    Mat m = as_matrix(X, maps.cols.size());
    const py::ssize_t n = m.shape(0);
    py::array_t<double> out({n, static_cast<py::ssize_t>(maps.width)});
    {
        // Both arrays are created before the interpreter lock is given up, because making Python
        // objects needs it. The inner block ends before the return, so the lock is held again when
        // the result is handed over.
        py::gil_scoped_release nogil;
        kernels::map_rows(m.data(), n, static_cast<std::ptrdiff_t>(maps.cols.size()), maps.cols, maps.width, out.mutable_data());
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(preprocess, m) {
    def(m, "preprocess_data", {arg("X"), arg("feature_types", py::none())}, [](const Args& a) -> py::object {
        py::object raw = numpy().attr("asarray")(a["X"], py::arg("dtype") = "float64");
        if (raw.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "The feature matrix must be two-dimensional.");
        Mat X(raw);
        const py::ssize_t n = X.shape(0), p = X.shape(1);
        py::object types = a["feature_types"];
        py::object cat = late("lorimet.utils.constants", "CATEGORICAL");
        // Types are matched to columns by position, so a list of another length is refused before
        // anything is fitted.
        if (!types.is_none() && static_cast<py::ssize_t>(py::len(types)) != p)
            raise(PyExc_ValueError, "feature_types needs one entry per column of the feature matrix.");
        // Shared ownership, because the transform built below goes on using the maps after this
        // call has returned.
        auto maps = std::make_shared<Maps>();
        const double* x = X.data();
        std::vector<char> is_cat(static_cast<size_t>(p), 0);
        // A column is categorical only if its type equals CATEGORICAL; other types, and a missing
        // feature_types, make it numerical.
        for (py::ssize_t j = 0; j < p; ++j) is_cat[static_cast<size_t>(j)] = !types.is_none() && py_eq(py::list(types)[static_cast<size_t>(j)], cat);
        // Means and spreads of the numerical columns, in two passes along the rows (each column's sums
        // still taken in row order).
        std::vector<double> sum(static_cast<size_t>(p), 0.0), mean(static_cast<size_t>(p), 0.0), sq(static_cast<size_t>(p), 0.0);
        // Non-missing values per numerical column. Missing entries differ from column to column,
        // so n cannot serve as the divisor.
        std::vector<py::ssize_t> count(static_cast<size_t>(p), 0);
        for (py::ssize_t i = 0; i < n; ++i)
            for (py::ssize_t j = 0; j < p; ++j) {
                const double v = x[i * p + j];
                if (is_cat[static_cast<size_t>(j)] || std::isnan(v)) continue;
                sum[static_cast<size_t>(j)] += v;
                ++count[static_cast<size_t>(j)];
            }
        // A column without a single present value keeps mean 0 instead of becoming 0 / 0.
        // Categorical columns also have count 0 and are passed over here.
        for (py::ssize_t j = 0; j < p; ++j)
            if (count[static_cast<size_t>(j)]) mean[static_cast<size_t>(j)] = sum[static_cast<size_t>(j)] / static_cast<double>(count[static_cast<size_t>(j)]);
        // The squared deviations need the finished means, so this pass cannot be merged with the
        // first. It skips the same entries, which keeps count valid as its divisor.
        for (py::ssize_t i = 0; i < n; ++i)
            for (py::ssize_t j = 0; j < p; ++j) {
                const double v = x[i * p + j];
                if (is_cat[static_cast<size_t>(j)] || std::isnan(v)) continue;
                const double d = v - mean[static_cast<size_t>(j)];
                sq[static_cast<size_t>(j)] += d * d;
            }
        for (py::ssize_t j = 0; j < p; ++j) {
            kernels::ColumnMap c;
            c.categorical = is_cat[static_cast<size_t>(j)];
            // Taken before width grows, so the offset is the first output column belonging to this
            // raw column.
            c.offset = maps->width;
            if (c.categorical) {
                for (py::ssize_t i = 0; i < n; ++i)
                    if (!std::isnan(x[i * p + j])) c.values.push_back(x[i * p + j]);
                // unique removes only neighbouring duplicates, so the sort must come first. The
                // raw values 3, 1, NaN, 3 end up as 1, 3 and take two output columns. A
                // categorical column with nothing but missing values takes none.
                std::sort(c.values.begin(), c.values.end());
                c.values.erase(std::unique(c.values.begin(), c.values.end()), c.values.end());
                maps->width += static_cast<std::ptrdiff_t>(c.values.size());
            } else {
                const py::ssize_t k = count[static_cast<size_t>(j)];
                c.mean = mean[static_cast<size_t>(j)];
                // Population standard deviation, dividing by k and not k - 1: for 1, 3 and NaN the
                // mean is 2, the squares sum to 2, k is 2 and the result is 1.
                const double sd = k ? std::sqrt(sq[static_cast<size_t>(j)] / static_cast<double>(k)) : 0.0;
                // A constant column has spread 0 and gets scale 1. An infinite entry makes the
                // spread NaN, which fails the first test and also ends at 1.
                c.scale = sd > 0 && std::isfinite(sd) ? sd : 1.0;
                maps->width += 1;
            }
            maps->cols.push_back(std::move(c));
        }
        // The lambda holds its own shared pointer, so the maps live as long as the Python function
        // does.
        py::object transform = make_function("lorimet.data.utils.preprocess", Sig("transform", {arg("data")}),
                                             [maps](const Args& b) { return apply(*maps, b["data"]); },
                                             "Map a raw feature matrix with the fitted columns to model-ready columns.");
        // The training matrix takes the same path as later rows, so calling transform on the same
        // data gives the same features.
        return py::make_tuple(apply(*maps, raw), transform);
    }, "Model-ready features of a raw feature matrix.\n\n"
       "Parameters\n----------\nX : array-like of shape (n_samples, n_features)\n    The raw feature matrix.\n"
       "feature_types : list of str, default=None\n    The type of each column; None treats every column as numerical.\n\n"
       "Returns\n-------\nZ : ndarray\n    Numerical columns standardised (missing values at the mean), categorical columns one-hot\n"
       "    (missing or unseen values set no column).\ntransform : callable\n    Maps new raw rows with the same columns the same way.");
}
