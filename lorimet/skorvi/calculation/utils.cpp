// Histograms and kernel densities for the charts. The binning follows numpy.histogram's rules (equal
// bins over a closed range, the last bin closed on the right, values outside dropped) and the kernel
// sums follow SciPy's gaussian_kde (Scott's bandwidth, whitened by the Cholesky factor), so that the
// charts draw the numbers a user would get from those libraries, computed natively over the buffers.
#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "lorimet/py.hpp"
#include "lorimet/kernels/digitize.hpp"
#include "lorimet/kernels/fill.hpp"
#include "lorimet/kernels/pairwise_sum.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

using FArr = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IArr = py::array_t<long long, py::array::c_style | py::array::forcecast>;

FArr as_f64_flat(py::handle values) {
    py::object arr = numpy().attr("asarray")(values);
    return FArr::ensure(arr.attr("astype")("float64").attr("ravel")());
}

struct Bins {
    double first, last;
    long n;
};

// numpy.histogram's range: given or the data's extent; an empty range widens by 0.5 on each side.
Bins bins_of(const FArr& v, py::handle range, py::handle bins) {
    if (!PyLong_Check(bins.ptr()) || PyBool_Check(bins.ptr())) raise_arg_type("bins", "int", bins);
    long n = bins.cast<long>();
    if (n < 1) raise(PyExc_ValueError, "`bins` must be positive, when an integer");
    double lo, hi;
    if (!range.is_none()) {
        py::sequence r = py::reinterpret_borrow<py::sequence>(range);
        if (py::len(r) != 2) raise(PyExc_ValueError, "range must be a pair (lower, upper)");
        lo = py::float_(r[0]).cast<double>();
        hi = py::float_(r[1]).cast<double>();
        if (lo > hi) raise(PyExc_ValueError, "max must be larger than min in range parameter.");
        if (!std::isfinite(lo) || !std::isfinite(hi)) raise(PyExc_ValueError, "supplied range of [" + std::to_string(lo) + ", " + std::to_string(hi) + "] is not finite");
    } else if (v.size() == 0) {
        lo = 0, hi = 1;
    } else {
        const double* p = v.data();
        lo = hi = p[0];
        for (ssize_t i = 0; i < v.size(); ++i) {
            if (std::isnan(p[i])) raise(PyExc_ValueError, "autodetected range of [nan, nan] is not finite");
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        if (!std::isfinite(lo) || !std::isfinite(hi)) raise(PyExc_ValueError, "autodetected range is not finite");
    }
    if (lo == hi) lo -= 0.5, hi += 0.5;
    return {lo, hi, n};
}

std::vector<double> edges_of(const Bins& b) {
    // numpy.linspace(first, last, n + 1): step multiplied, last edge set exactly.
    std::vector<double> e(static_cast<size_t>(b.n) + 1);
    const double step = (b.last - b.first) / static_cast<double>(b.n);
    for (long i = 0; i <= b.n; ++i) e[i] = b.first + static_cast<double>(i) * step;
    e[b.n] = b.last;
    return e;
}

// Bin of one value as numpy.histogram counts it: [e[j], e[j+1]), the last bin closed on the right (the
// bin among the inner edges), or -1 when the value lies outside the range (a missing value too).
inline long bin_of(double x, const Bins& b, const lorimet::kernels::Bins& inner) {
    if (!(x >= b.first && x <= b.last)) return -1;
    return static_cast<long>(inner(x));
}

lorimet::kernels::Bins inner_of(const std::vector<double>& e) { return lorimet::kernels::Bins(std::vector<double>(e.begin() + 1, e.end() - 1)); }

// The values as float64, read in place when they already are (a flat view; a copy otherwise).
FArr f64_view(py::handle values) {
    py::object arr = numpy().attr("asarray")(values);
    return FArr::ensure(arr.attr("astype")("float64", py::arg("copy") = false).attr("ravel")());
}

// Counts per (group, bin) of the values over the bins (group 0 for all when codes is null), on a few
// threads for many values: each block of rows fills its own table and the tables are summed, so the
// counts do not depend on the split. Returns false at a group code outside 0 .. g - 1.
bool count_bins(const double* p, const long long* codes, ssize_t n, long g, const Bins& b, const lorimet::kernels::Bins& inner,
                std::vector<double>& counts) {
    const long long cells = static_cast<long long>(g) * b.n;
    const long long by_rows = n / (1 << 18) + 1, by_size = std::max(1LL, (1LL << 24) / std::max(cells, 1LL));
    const long long blocks = std::min<long long>({lorimet::kernels::thread_budget(8), by_rows, by_size});
    const long long per = (n + blocks - 1) / blocks;
    std::vector<std::vector<long long>> parts(static_cast<size_t>(blocks));
    std::atomic<bool> bad{false};
    lorimet::kernels::share_tasks(blocks, static_cast<unsigned>(blocks - 1), [&](std::ptrdiff_t t) {
        auto& c = parts[static_cast<size_t>(t)];
        c.assign(static_cast<size_t>(cells), 0);
        const ssize_t from = static_cast<ssize_t>(t * per), to = std::min<ssize_t>(n, from + per);
        for (ssize_t i = from; i < to; ++i) {
            long long code = 0;
            if (codes) {
                code = codes[i];
                if (code < 0 || code >= g) {
                    bad = true;
                    return;
                }
            }
            const long k = bin_of(p[i], b, inner);
            if (k >= 0) ++c[static_cast<size_t>(code * b.n + k)];
        }
    }, [] {});
    if (bad) return false;
    counts.assign(static_cast<size_t>(cells), 0.0);
    for (const auto& c : parts)
        for (size_t j = 0; j < c.size(); ++j) counts[j] += static_cast<double>(c[j]);
    return true;
}

// counts -> the requested statistic per bin
py::array finish_stat(std::vector<double>& counts, const std::vector<double>& e, const std::string& stat, long bins, long groups) {
    if (stat == "count") {
        IArr out({groups, bins});
        long long* q = out.mutable_data();
        for (size_t i = 0; i < counts.size(); ++i) q[i] = static_cast<long long>(counts[i]);
        return out;
    }
    FArr out({groups, bins});
    double* q = out.mutable_data();
    for (long g = 0; g < groups; ++g) {
        double total = 0;
        for (long j = 0; j < bins; ++j) total += counts[g * bins + j];
        for (long j = 0; j < bins; ++j) {
            double c = counts[g * bins + j];
            if (stat == "percent")
                q[g * bins + j] = c / total * 100.0;
            else if (stat == "probability" || stat == "proportion")
                q[g * bins + j] = c / total;
            else  // density: the histogram's area is 1
                q[g * bins + j] = c / total / (e[j + 1] - e[j]);
        }
    }
    return out;
}

void check_stat(const std::string& stat) {
    if (stat != "count" && stat != "percent" && stat != "density" && stat != "probability" && stat != "proportion")
        raise(PyExc_ValueError, "stat must be one of 'count', 'percent', 'density', 'probability', 'proportion', got '" + stat + "'");
}

py::array edges_array(const std::vector<double>& e) {
    FArr out(static_cast<ssize_t>(e.size()));
    std::copy(e.begin(), e.end(), out.mutable_data());
    return out;
}

// n_jobs threads (None or <= 0: one per CPU this process may use), never more than those CPUs or
// LORIMET_NUM_THREADS allow.
int worker_count(py::handle n_jobs, size_t work) {
    if (work < 200000) return 1;  // small sums are not worth a thread
    // By default a worker per 2^19 kernel terms (some 5 ms of work): a chart's curve of 2,000 values on 200
    // points is summed sooner here than by threads that take milliseconds to start on a busy machine.
    unsigned n = static_cast<unsigned>(std::min<size_t>(lorimet::kernels::usable_cpus(), work / (size_t{1} << 19) + 1));
    if (!n_jobs.is_none()) {
        const int asked = n_jobs.cast<int>();
        if (asked > 0) n = static_cast<unsigned>(asked);
    }
    return static_cast<int>(lorimet::kernels::thread_budget(n));
}

// The kernel sums of a Gaussian KDE: est[j] = sum_i values[i] exp(-|X_i - Y_j|^2 / 2) over whitened rows
// (n data rows, m points, d columns), in SciPy's order per point; the points are shared out over
// `workers` threads.
void kde_sum(const double* X, const double* Y, const double* values, long n, long m, long d, int workers, double* est) {
    auto run = [&](long j0, long j1) {
        for (long j = j0; j < j1; ++j) {
            double s = 0;
            for (long i = 0; i < n; ++i) {
                double arg = 0;
                for (long k = 0; k < d; ++k) {
                    double r = X[i * d + k] - Y[j * d + k];
                    arg += r * r;
                }
                s += values[i] * std::exp(-arg / 2.);
            }
            est[j] = s;
        }
    };
    if (workers == 1) {
        run(0, m);
        return;
    }
    std::vector<std::jthread> pool;  // joined also when starting a later one fails
    const long chunk = (m + workers - 1) / workers;
    for (int t = 0; t < workers; ++t) {
        long j0 = t * chunk, j1 = std::min(m, j0 + chunk);
        if (j0 >= j1) break;
        pool.emplace_back(run, j0, j1);
    }
}

// SciPy's gaussian_kde at the points: the same whitening (scipy.linalg on the small covariance) and the
// same summation order per point, so the values match it to the last bits; the points are shared out
// over threads.
FArr kde_at(py::object kde, py::object points, py::handle n_jobs) {
    py::module_ la = py::module_::import("scipy.linalg");
    py::object cho = kde.attr("cho_cov");
    const long d = kde.attr("d").cast<long>();
    py::object pts = numpy().attr("atleast_2d")(numpy().attr("asarray")(points, "float64"));
    if (pts.attr("shape")[py::int_(0)].cast<long>() != d) {
        if (pts.attr("shape")[py::int_(1)].cast<long>() == d && d != 1)
            pts = pts.attr("T");
        else
            raise(PyExc_ValueError, "points have dimension " + py::str(pts.attr("shape")[py::int_(0)]).cast<std::string>() +
                                        ", dataset has dimension " + std::to_string(d));
    }
    FArr data = FArr::ensure(la.attr("solve_triangular")(cho, kde.attr("dataset"), py::arg("lower") = true).attr("T"));
    FArr xi = FArr::ensure(la.attr("solve_triangular")(cho, pts, py::arg("lower") = true).attr("T"));
    FArr w = FArr::ensure(kde.attr("weights"));
    FArr chod = FArr::ensure(numpy().attr("diag")(cho));
    // The kernel object may be a replacement of SciPy's: its parts must agree before the loop reads them.
    if (d < 1 || data.ndim() != 2 || xi.ndim() != 2 || data.shape(1) != d || xi.shape(1) != d || chod.size() != d ||
        w.size() != data.shape(0))
        raise(PyExc_ValueError, "the kernel density's dataset, weights and covariance factor disagree in size");
    double norm = std::pow(2 * M_PI, -static_cast<double>(d) / 2.0);
    for (long i = 0; i < d; ++i) norm /= chod.data()[i];
    const long n = data.shape(0), m = xi.shape(0);
    std::vector<double> values(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) values[i] = w.data()[i] * norm;
    FArr out(m);
    const int workers = worker_count(n_jobs, static_cast<size_t>(n) * static_cast<size_t>(m));
    {
        py::gil_scoped_release nogil;
        kde_sum(data.data(), xi.data(), values.data(), n, m, d, workers, out.mutable_data());
    }
    return out;
}

// gaussian_kde of one-dimensional values without SciPy's triangular solves, whose BLAS threads queue
// behind other work on a busy machine: the covariance from numpy.cov as SciPy takes it (one dot product),
// the square root for the one-by-one Cholesky factor, Scott's factor from the weights' sum in numpy's
// order, and the values times the factor's reciprocal, as the solve computes them; so the kernel is
// SciPy's to the bit.
struct Kde1 {
    double cho = 0, sd = 0;  // the kernel's Cholesky factor (Scott's factor applied) and sqrt(covariance)
};

// False where SciPy must decide: fewer than two values, values not all finite, or no spread.
bool kde_1d(const FArr& v, Kde1& k) {
    const long n = static_cast<long>(v.size());
    const double* x = v.data();
    if (n < 2) return false;
    double lo = x[0], hi = x[0];
    for (long i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) return false;
        lo = std::min(lo, x[i]), hi = std::max(hi, x[i]);
    }
    if (!(hi > lo)) return false;
    const double w = 1.0 / static_cast<double>(n);
    FArr weights(n);
    std::fill(weights.mutable_data(), weights.mutable_data() + n, w);
    const double c = py::float_(numpy().attr("cov")(v, py::arg("aweights") = weights)).cast<double>();
    if (!(c > 0) || !std::isfinite(c)) return false;
    std::vector<double> squares(static_cast<size_t>(n), w * w);
    const double neff = 1.0 / lorimet::kernels::pairwise_sum(squares.data(), n);
    const double factor = std::pow(neff, -1. / 5.);
    k.cho = std::sqrt(c) * factor;
    k.sd = std::sqrt(c * (factor * factor));
    return true;
}

// The density of kde_1d at the points, summed as kde_at sums SciPy's.
FArr kde1_at(const Kde1& k, const FArr& v, const FArr& points) {
    const long n = static_cast<long>(v.size()), m = static_cast<long>(points.size());
    const double inv = 1.0 / k.cho;
    std::vector<double> data(static_cast<size_t>(n)), xi(static_cast<size_t>(m));
    for (long i = 0; i < n; ++i) data[i] = v.data()[i] * inv;
    for (long j = 0; j < m; ++j) xi[j] = points.data()[j] * inv;
    const double norm = std::pow(2 * M_PI, -0.5) / k.cho;
    std::vector<double> values(static_cast<size_t>(n), (1.0 / static_cast<double>(n)) * norm);
    FArr out(m);
    const int workers = worker_count(py::none(), static_cast<size_t>(n) * static_cast<size_t>(m));
    {
        py::gil_scoped_release nogil;
        kde_sum(data.data(), xi.data(), values.data(), n, m, 1, workers, out.mutable_data());
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "Histogram and kernel-density routines of the charts.";

    def(m, "cal_hist", {arg("values"), arg("stat", "count"), arg("bins", 10), arg("range", py::none())},
        [](const Args& a) -> py::object {
            const std::string stat = py::str(a["stat"]);
            check_stat(stat);
            FArr v = f64_view(a["values"]);
            Bins b = bins_of(v, a["range"], a["bins"]);
            std::vector<double> e = edges_of(b);
            std::vector<double> counts;
            const auto inner = inner_of(e);
            {
                py::gil_scoped_release nogil;
                count_bins(v.data(), nullptr, v.size(), 1, b, inner, counts);
            }
            py::array hist = finish_stat(counts, e, stat, b.n, 1);
            return py::make_tuple(hist.attr("reshape")(-1), edges_array(e));
        },
        "Histogram of the values: (per-bin values, bin edges). stat is \"count\", \"percent\" (bars sum to 100),\n"
        "\"density\" (area 1) or \"probability\"; bins equal bins over range (default: the values' extent),\n"
        "as numpy.histogram draws them.");

    def(m, "cal_hist_groups", {arg("values"), arg("codes"), arg("n_groups", T::Int), arg("stat", "count"), arg("bins", 10), arg("range", py::none())},
        [](const Args& a) -> py::object {
            const std::string stat = py::str(a["stat"]);
            check_stat(stat);
            FArr v = f64_view(a["values"]);
            IArr c = IArr::ensure(numpy().attr("asarray")(a["codes"]).attr("ravel")());
            if (c.size() != v.size()) raise(PyExc_ValueError, "codes must hold one group code per value");
            const long g = a["n_groups"].cast<long>();
            if (g < 0) raise(PyExc_ValueError, "n_groups must not be negative");
            Bins b = bins_of(v, a["range"], a["bins"]);
            std::vector<double> e = edges_of(b);
            std::vector<double> counts;
            const auto inner = inner_of(e);
            bool bad;
            {
                py::gil_scoped_release nogil;
                bad = !count_bins(v.data(), c.data(), v.size(), g, b, inner, counts);
            }
            if (bad) raise(PyExc_ValueError, "a group code lies outside 0 .. n_groups - 1");
            return py::make_tuple(finish_stat(counts, e, stat, b.n, g), edges_array(e));
        },
        "Histograms of several groups over shared bins in one pass: (n_groups x bins values, bin edges);\n"
        "row g is cal_hist of the values whose code is g.");

    def(m, "kde_evaluate", {arg("dataset"), arg("points"), arg("n_jobs", py::none())},
        [](const Args& a) -> py::object {
            py::object kde = late("scipy.stats", "gaussian_kde")(a["dataset"]);
            return kde_at(kde, a["points"], a["n_jobs"]);
        },
        "SciPy's gaussian_kde of the dataset (Scott's rule) evaluated at the points, summed natively; n_jobs\n"
        "threads share the points (None: one per CPU this process may use, for large sums; those CPUs and\n"
        "LORIMET_NUM_THREADS cap both).");

    def(m, "calculate_density_curve", {arg("values"), arg("axis_type", "value"), arg("weight", 1.0), arg("grid_size", 200)},
        [](const Args& a) -> py::object {
            const std::string axis_type = py::str(a["axis_type"]);
            const double weight = py::float_(a["weight"]).cast<double>();
            if (axis_type == "category") {
                // Share of each category, in order of first appearance.
                py::object pd = pandas();
                py::object fz = pd.attr("factorize")(numpy().attr("asarray")(a["values"]).attr("ravel")(), py::arg("use_na_sentinel") = false);
                IArr codes = IArr::ensure(fz[py::int_(0)]);
                py::list cats = fz[py::int_(1)].attr("tolist")();
                std::vector<double> cnt(cats.size(), 0.0);
                const ssize_t n_cats = static_cast<ssize_t>(cats.size());
                for (ssize_t i = 0; i < codes.size(); ++i) {
                    const long long k = codes.data()[i];
                    if (k < 0 || k >= n_cats) raise(PyExc_ValueError, "factorize gave a code outside its categories");
                    cnt[static_cast<size_t>(k)] += 1;
                }
                py::list rows;
                const double n = static_cast<double>(codes.size());
                for (size_t k = 0; k < cats.size(); ++k) {
                    py::list r;
                    r.append(cats[k]);
                    r.append(cnt[k] / n * weight);
                    rows.append(r);
                }
                return py::make_tuple(rows, py::make_tuple(py::none(), py::none()));
            }
            const long grid = a["grid_size"].cast<long>();
            if (grid < 2) raise(PyExc_ValueError, "grid_size must be at least 2");
            FArr v = as_f64_flat(a["values"]);
            Kde1 k1;
            const bool native = kde_1d(v, k1);
            py::object kde = native ? py::object(py::none()) : late("scipy.stats", "gaussian_kde")(v);
            const double sd = native ? k1.sd : std::sqrt(py::float_(kde.attr("covariance").attr("squeeze")()).cast<double>());
            double lo = v.data()[0], hi = v.data()[0];
            for (ssize_t i = 0; i < v.size(); ++i) lo = std::min(lo, v.data()[i]), hi = std::max(hi, v.data()[i]);
            lo -= 3 * sd, hi += 3 * sd;
            FArr xs = FArr::ensure(numpy().attr("linspace")(lo, hi, grid));
            FArr dens = native ? kde1_at(k1, v, xs) : kde_at(kde, xs, py::none());
            PyObject* rows = PyList_New(grid);
            if (!rows) throw py::error_already_set();
            py::list out = py::reinterpret_steal<py::list>(rows);
            for (long j = 0; j < grid; ++j) {
                PyObject* r = PyList_New(2);
                if (!r) throw py::error_already_set();
                PyList_SET_ITEM(r, 0, PyFloat_FromDouble(xs.data()[j]));
                PyList_SET_ITEM(r, 1, PyFloat_FromDouble(dens.data()[j] * weight));
                PyList_SET_ITEM(rows, j, r);
            }
            return py::make_tuple(out, py::make_tuple(xs.data()[0], xs.data()[grid - 1]));
        },
        "Kernel density curve of the values: (rows [x, density x weight] on grid_size points reaching three\n"
        "kernel deviations beyond the values, (first x, last x)). A category axis gives the share of each\n"
        "category instead, and no range.");
}
