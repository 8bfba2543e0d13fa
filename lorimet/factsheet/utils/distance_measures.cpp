// Distribution distances between two samples (PSI, Wasserstein-1 after standardisation, two-sample
// Kolmogorov-Smirnov, energy distance) and the per-feature distance report with its charts.
#include "lorimet/py.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/testkit.hpp"
#include "lorimet/kernels/digitize.hpp"
#include "lorimet/kernels/fill.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double SHARE_FLOOR = 0.0001;
using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Vec = std::vector<double>;

Vec to_vec(py::handle obj) {
    DArr a = DArr::ensure(numpy().attr("ravel")(obj));
    if (!a) throw py::error_already_set();
    return Vec(a.data(), a.data() + a.size());
}

py::object to_array(const Vec& v) { return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data()); }

// numpy.percentile(sorted, q) with the default linear method, including numpy's two-sided lerp.
double percentile_sorted(const Vec& s, double q) {
    const size_t n = s.size();
    double quantile = q / 100.0;
    double virt = static_cast<double>(n - 1) * quantile;
    double prev = std::floor(virt);
    double gamma = virt - prev;
    long long lo = static_cast<long long>(prev);
    long long hi = lo + 1;
    lo = std::clamp<long long>(lo, 0, static_cast<long long>(n) - 1);
    hi = std::clamp<long long>(hi, 0, static_cast<long long>(n) - 1);
    double a = s[lo], b = s[hi];
    double diff = b - a;
    return gamma >= 0.5 ? b - diff * (1.0 - gamma) : a + diff * gamma;
}

// Bucket edges of one expected sample.
Vec psi_edges(const Vec& expected, const std::string& kind, long long b) {
    Vec grid(b + 1);
    for (long long k = 0; k <= b; ++k) grid[k] = static_cast<double>(k) / static_cast<double>(b) * 100.0;
    if (kind == "uniform") {
        if (expected.empty()) raise(PyExc_ValueError, "zero-size array to reduction operation minimum which has no identity");
        double mn = expected[0], mx = expected[0];
        for (double v : expected) {
            if (std::isnan(v)) { mn = mx = NaN; break; }
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
        double gmin = grid[0], gmax = grid[b];
        for (auto& g : grid) g -= gmin;
        double divisor = (gmax - gmin) / (mx - mn);
        for (auto& g : grid) g = g / divisor + mn;
    } else if (kind == "quantile") {
        if (expected.empty()) raise(PyExc_IndexError, "index -1 is out of bounds for axis 0 with size 0");
        Vec s(expected);
        bool has_nan = false;
        for (double v : s) has_nan |= std::isnan(v);
        std::sort(s.begin(), s.end());
        for (auto& g : grid) g = has_nan ? NaN : percentile_sorted(s, g);
    }
    for (double e : grid)
        if (std::isnan(e)) raise(PyExc_ValueError, "The bucket edges of the expected sample are undefined (it holds missing values).");
    return grid;
}

// Shares of a sample per bucket: bucket i holds edge[i] <= v < edge[i+1], the last one also its right
// edge. Values beyond the outer edges are counted in the end buckets, so a shift out of the expected
// range shows in the index instead of vanishing; missing values count only in the divisor.
Vec bucket_shares(const Vec& values, const Vec& edges) {
    const size_t b = edges.size() - 1;
    // The bucket is the bin among the inner edges, which puts values beyond the outer edges in the end
    // buckets; a missing value goes to the uncounted bucket b.
    const lorimet::kernels::Bins inner(Vec(edges.begin() + 1, edges.end() - 1));
    std::vector<std::int64_t> code(values.size());
    lorimet::kernels::digitize(values.data(), static_cast<std::ptrdiff_t>(values.size()), inner, lorimet::kernels::NanBin::Code, code.data(),
                               static_cast<std::int64_t>(b));
    std::vector<size_t> counts(b + 1, 0);
    for (std::int64_t c : code) ++counts[static_cast<size_t>(c)];
    Vec shares(b);
    for (size_t i = 0; i < b; ++i) shares[i] = static_cast<double>(counts[i]) / static_cast<double>(values.size());
    return shares;
}

double sub_psi(double e, double a) {
    if (a == 0) a = SHARE_FLOOR;
    if (e == 0) e = SHARE_FLOOR;
    return (e - a) * std::log(e / a);
}

double psi(const Vec& expected, const Vec& actual, const std::string& kind, long long b) {
    Vec edges = psi_edges(expected, kind, b);
    Vec e, a;
    {
        py::gil_scoped_release nogil;
        e = bucket_shares(expected, edges);
        a = bucket_shares(actual, edges);
    }
    double total = 0.0;
    for (size_t i = 0; i < e.size(); ++i) total += sub_psi(e[i], a[i]);
    return total;
}

// Energy distance without the distance matrices: mean pairwise Euclidean distances accumulated a block
// of rows at a time, the other sample kept coordinate by coordinate so the inner loop vectorises.
double mean_pair_distance(const double* A, size_t n, const double* B, size_t m, size_t d, bool same) {
    if (n == 0 || m == 0) return NaN;
    std::vector<double> Bt(m * d);
    for (size_t j = 0; j < m; ++j)
        for (size_t k = 0; k < d; ++k) Bt[k * m + j] = B[j * d + k];
    const size_t BLOCK = 512;
    std::vector<double> sq(BLOCK);
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double* a = A + i * d;
        size_t j0 = same ? i + 1 : 0;
        double row = 0.0;
        for (size_t jb = j0; jb < m; jb += BLOCK) {
            size_t len = std::min(BLOCK, m - jb);
            double* s = sq.data();
            for (size_t t = 0; t < len; ++t) s[t] = 0.0;
            for (size_t k = 0; k < d; ++k) {
                const double ak = a[k];
                const double* col = Bt.data() + k * m + jb;
                size_t t = 0;
#ifdef __SSE2__
                const __m128d av = _mm_set1_pd(ak);
                for (; t + 2 <= len; t += 2) {
                    __m128d diff = _mm_sub_pd(av, _mm_loadu_pd(col + t));
                    _mm_storeu_pd(s + t, _mm_add_pd(_mm_loadu_pd(s + t), _mm_mul_pd(diff, diff)));
                }
#endif
                for (; t < len; ++t) {
                    double diff = ak - col[t];
                    s[t] += diff * diff;
                }
            }
            size_t t = 0;
#ifdef __SSE2__
            __m128d acc = _mm_setzero_pd();
            for (; t + 2 <= len; t += 2) acc = _mm_add_pd(acc, _mm_sqrt_pd(_mm_loadu_pd(s + t)));
            double lanes[2];
            _mm_storeu_pd(lanes, acc);
            row += lanes[0] + lanes[1];
#endif
            for (; t < len; ++t) row += std::sqrt(s[t]);
        }
        total += same ? 2.0 * row : row;
    }
    return total / (static_cast<double>(n) * static_cast<double>(m));
}

// Ascending sort of doubles without NaN: LSD radix sort on their order-preserving bit patterns
// (bytes that all keys share are skipped).
void sort_doubles(std::vector<double>& v) {
    const size_t n = v.size();
    if (n < 2048) {
        std::sort(v.begin(), v.end());
        return;
    }
    std::vector<uint64_t> a(n), b(n);
    const uint64_t SIGN = 0x8000000000000000ULL;
    for (size_t i = 0; i < n; ++i) {
        uint64_t u;
        std::memcpy(&u, &v[i], sizeof u);
        a[i] = (u & SIGN) ? ~u : (u | SIGN);
    }
    for (int shift = 0; shift < 64; shift += 8) {
        size_t count[256] = {0};
        for (size_t i = 0; i < n; ++i) ++count[(a[i] >> shift) & 0xFF];
        if (count[(a[0] >> shift) & 0xFF] == n) continue;
        size_t pos[256], run = 0;
        for (int k = 0; k < 256; ++k) {
            pos[k] = run;
            run += count[k];
        }
        for (size_t i = 0; i < n; ++i) b[pos[(a[i] >> shift) & 0xFF]++] = a[i];
        a.swap(b);
    }
    for (size_t i = 0; i < n; ++i) {
        uint64_t u = a[i];
        u = (u & SIGN) ? (u & ~SIGN) : ~u;
        std::memcpy(&v[i], &u, sizeof u);
    }
}

// Two sorted samples turned into the codes of their values among the pooled distinct values.
void ordinal_codes(Vec& xs, Vec& ys) {
    size_t i = 0, j = 0;
    double code = -1.0, last = NaN;
    bool first = true;
    while (i < xs.size() || j < ys.size()) {
        bool take_x = j >= ys.size() || (i < xs.size() && xs[i] <= ys[j]);
        double v = take_x ? xs[i] : ys[j];
        if (first || v != last) {
            code += 1.0;
            last = v;
            first = false;
        }
        if (take_x) xs[i++] = code;
        else ys[j++] = code;
    }
}

// KS statistic of two sorted samples, as scipy.stats.ks_2samp computes it.
double ks_statistic(const Vec& xs, const Vec& ys) {
    const double n1 = static_cast<double>(xs.size()), n2 = static_cast<double>(ys.size());
    double max_d = -std::numeric_limits<double>::infinity(), min_d = std::numeric_limits<double>::infinity();
    size_t i = 0, j = 0;
    while (i < xs.size() || j < ys.size()) {
        double v = (j >= ys.size() || (i < xs.size() && xs[i] <= ys[j])) ? xs[i] : ys[j];
        while (i < xs.size() && xs[i] <= v) ++i;
        while (j < ys.size() && ys[j] <= v) ++j;
        double diff = static_cast<double>(i) / n1 - static_cast<double>(j) / n2;
        max_d = std::max(max_d, diff);
        min_d = std::min(min_d, diff);
    }
    double min_s = std::clamp(-min_d, 0.0, 1.0);
    return min_s > max_d ? min_s : max_d;
}

// Wasserstein-1 distance between the two sorted samples after one affine map v -> (v - mean) / scale.
double wasserstein_sorted(const Vec& xs, const Vec& ys, double mean, double scale) {
    const double n1 = static_cast<double>(xs.size()), n2 = static_cast<double>(ys.size());
    size_t i = 0, j = 0;
    double total = 0.0, prev = 0.0;
    bool have_prev = false;
    while (i < xs.size() || j < ys.size()) {
        bool take_x = j >= ys.size() || (i < xs.size() && xs[i] <= ys[j]);
        double v = ((take_x ? xs[i] : ys[j]) - mean) / scale;
        if (have_prev) {
            // cdfs just below v: the counts of values up to the previous point.
            double cu = static_cast<double>(i) / n1, cv = static_cast<double>(j) / n2;
            total += std::fabs(cu - cv) * (v - prev);
        }
        if (take_x) ++i;
        else ++j;
        prev = v;
        have_prev = true;
    }
    return total;
}

// StandardScaler's mean and scale of the pooled sample.
std::pair<double, double> pooled_scale(const Vec& xs, const Vec& ys) {
    double n = static_cast<double>(xs.size() + ys.size());
    double sum = 0.0;
    for (double v : xs) sum += v;
    for (double v : ys) sum += v;
    double mean = sum / n;
    double sq = 0.0, corr = 0.0;
    for (const Vec* s : {&xs, &ys})
        for (double v : *s) {
            sq += (v - mean) * (v - mean);
            corr += v - mean;
        }
    double var = (sq - corr * corr / n) / n;
    double scale = std::sqrt(var);
    if (scale < 10 * std::numeric_limits<double>::epsilon()) scale = 1.0;
    return {mean, scale};
}

// The bucket edges and both samples' shares exist at once (at least 24 bytes a bucket).
long long check_buckets(long long b, const char* argument) {
    if (b < 1) raise(PyExc_ValueError, "The number of buckets must be at least 1.");
    lorimet::budget::require(argument, std::to_string(b), 24.0 * static_cast<double>(b), "the PSI buckets");
    return b;
}

const char* REPORT_DOC =
    "Distance between two samples, feature by feature, with charts.\n\n"
    "Parameters\n"
    "----------\n"
    "X, Y : numpy.ndarray\n    The two samples, one column per feature (row counts may differ).\n"
    "Xname, Yname : str, default=\"Sample-X\", \"Sample-Y\"\n    The names of the samples in the charts.\n"
    "feature_names : list of str, default=None\n    Column names; \"X0\", \"X1\", ... when None.\n"
    "feature_types : list, default=None\n    NUMERICAL or CATEGORICAL per column; chooses the comparison chart.\n"
    "distance_metric : {\"PSI\", \"WD1\", \"KS\"}, default=\"PSI\"\n    The distance.\n"
    "psi_method : {\"uniform\", \"quantile\"}, default=\"uniform\"\n    PSI bucket edges.\n"
    "psi_bins : int, default=10\n    Number of PSI buckets.\n"
    "top_n : int, default=30\n    Number of features in the summary chart.\n\n"
    "Returns\n"
    "-------\n"
    "tuple\n    (metric_scores, options): feature name to distance, largest first; the chart options under\n"
    "    \"summary\" and \"density\" (one per feature). The distances use every row; the density curves of a\n"
    "    sample above 2,000 rows draw 2,000 of its rows (category shares count every row).\n";

bool supported_metric(const std::string& metric) { return metric == "PSI" || metric == "WD1" || metric == "KS"; }

py::object calculate_psi(const Args& a) {
    std::string kind = a.str("buckettype");
    long long b = check_buckets(a.int_("buckets"), "buckets");
    py::object e = numpy().attr("asarray")(a["expected"]);
    py::object ac = numpy().attr("asarray")(a["actual"]);
    int ndim = e.attr("ndim").cast<int>();
    if (ndim == 1) return py::float_(psi(to_vec(e), to_vec(ac), kind, b));
    if (ndim != 2) raise(PyExc_ValueError, "expected must be a one- or two-dimensional array.");
    long long axis = a.int_("axis");
    if (axis != 0 && axis != 1) raise(PyExc_ValueError, "axis must be 0 (columns) or 1 (rows).");
    py::tuple shape = e.attr("shape");
    size_t k = shape[axis == 0 ? 1 : 0].cast<size_t>();
    Vec out(k);
    py::object all = py::slice(py::none(), py::none(), py::none());
    for (size_t i = 0; i < k; ++i) {
        py::object idx = axis == 0 ? py::make_tuple(all, i) : py::make_tuple(i, all);
        out[i] = psi(to_vec(e[idx]), to_vec(ac[idx]), kind, b);
    }
    if (k == 1) return py::float_(out[0]);
    return to_array(out);
}

// KS of two sorted samples: scipy's exact answer up to MAX_EXACT values a sample; beyond, the
// statistic natively and scipy's asymptotic p-value, as ks_2samp's "asymp" method gives it.
constexpr size_t KS_MAX_EXACT = 10000;

py::object ks_two_samples(const Vec& xs, const Vec& ys) {
    if (std::max(xs.size(), ys.size()) <= KS_MAX_EXACT) {
        py::object r = late("scipy.stats", "ks_2samp")(to_array(xs), to_array(ys));
        return py::make_tuple(r.attr("statistic"), r.attr("pvalue"));
    }
    py::module_ n = numpy();
    double d;
    {
        py::gil_scoped_release nogil;
        d = ks_statistic(xs, ys);
    }
    double big = static_cast<double>(std::max(xs.size(), ys.size())), small = static_cast<double>(std::min(xs.size(), ys.size()));
    double en = big * small / (big + small);
    py::object prob = late("scipy.stats", "kstwo").attr("sf")(d, n.attr("round")(en));
    prob = n.attr("clip")(prob, 0, 1);
    return py::make_tuple(n.attr("float64")(d), prob);
}

// A sample of one feature as the distances read it: missing values dropped.
py::object without_missing(py::object v) {
    py::module_ n = numpy();
    py::object arr = n.attr("asarray")(v);
    return arr[n.attr("logical_not")(n.attr("isnan")(arr))];
}

// Both samples of numbers (tested before any conversion), as doubles, not empty, without infinity.
std::pair<Vec, Vec> checked_samples(py::object X, py::object Y) {
    py::module_ n = numpy();
    py::object dtype = n.attr("result_type")(X, Y);
    bool numeric = truthy(n.attr("issubdtype")(dtype, n.attr("integer"))) || truthy(n.attr("issubdtype")(dtype, n.attr("floating"))) ||
                   truthy(n.attr("issubdtype")(dtype, n.attr("bool_")));
    if (!numeric) raise(PyExc_TypeError, "The samples must be numeric, got dtype " + py::str(dtype).cast<std::string>() + ".");
    Vec xs = to_vec(X), ys = to_vec(Y);
    if (xs.empty() || ys.empty())
        raise(PyExc_ValueError, "Found array with 0 sample(s) (shape=(0, 1)) while a minimum of 1 is required.");
    for (const Vec* s : {&xs, &ys})
        for (double v : *s)
            if (std::isinf(v)) raise(PyExc_ValueError, "Input X contains infinity or a value too large for dtype('float64').");
    return {std::move(xs), std::move(ys)};
}

// Both samples sorted and turned into their pooled ordinal codes: what every distance is taken on.
void to_codes(Vec& xs, Vec& ys) {
    sort_doubles(xs);
    sort_doubles(ys);
    ordinal_codes(xs, ys);
}

// PSI, WD1 or the KS statistic of two coded samples; no Python, so several features can run at once.
double coded_score(const std::string& metric, const Vec& xs, const Vec& ys, const Vec& edges) {
    if (metric == "KS") return ks_statistic(xs, ys);
    if (metric == "PSI") {
        Vec e = bucket_shares(xs, edges), a = bucket_shares(ys, edges);
        double total = 0.0;
        for (size_t i = 0; i < e.size(); ++i) total += sub_psi(e[i], a[i]);
        return total;
    }
    auto [mean, scale] = pooled_scale(xs, ys);
    return wasserstein_sorted(xs, ys, mean, scale);
}

// psi_edges of a sorted sample without missing values (then it cannot fail): what the threads use.
Vec sorted_edges(const Vec& xs, const std::string& kind, long long b) {
    Vec grid(b + 1);
    for (long long k = 0; k <= b; ++k) grid[k] = static_cast<double>(k) / static_cast<double>(b) * 100.0;
    if (kind == "uniform") {
        const double mn = xs.front(), mx = xs.back();
        double gmin = grid[0], gmax = grid[b];
        for (auto& g : grid) g -= gmin;
        double divisor = (gmax - gmin) / (mx - mn);
        for (auto& g : grid) g = g / divisor + mn;
    } else if (kind == "quantile") {
        for (auto& g : grid) g = percentile_sorted(xs, g);
    }
    return grid;
}

py::object calculate_distance_metric(const Args& a) {
    std::string metric = a.str("distance_metric");
    if (!supported_metric(metric)) raise(PyExc_ValueError, "Distance metric `" + metric + "` is not supported.");
    auto [xs, ys] = checked_samples(without_missing(a["X"]), without_missing(a["Y"]));
    {
        py::gil_scoped_release nogil;
        to_codes(xs, ys);
    }
    if (metric == "PSI") {
        long long b = check_buckets(a.int_("psi_bins"), "psi_bins");
        return py::make_tuple(psi(xs, ys, a.str("psi_method"), b), py::none());
    }
    if (metric == "WD1") {
        double d;
        {
            py::gil_scoped_release nogil;
            auto [mean, scale] = pooled_scale(xs, ys);
            d = wasserstein_sorted(xs, ys, mean, scale);
        }
        return py::make_tuple(d, py::none());
    }
    return ks_two_samples(xs, ys);
}

py::object energy_dist(const Args& a) {
    DArr X = DArr::ensure(numpy().attr("asarray")(a["X"], py::arg("dtype") = "float64"));
    DArr Y = DArr::ensure(numpy().attr("asarray")(a["Y"], py::arg("dtype") = "float64"));
    if (!X || !Y) throw py::error_already_set();
    if (X.ndim() != 2 || Y.ndim() != 2) raise(PyExc_ValueError, "A 2-dimensional array must be passed.");
    if (X.shape(1) != Y.shape(1))
        raise(PyExc_ValueError, "Incompatible dimension for X and Y matrices: X.shape[1] == " + std::to_string(X.shape(1)) +
                                    " while Y.shape[1] == " + std::to_string(Y.shape(1)));
    size_t n = X.shape(0), mm = Y.shape(0), d = X.shape(1);
    double dxy, dxx, dyy;
    {
        py::gil_scoped_release nogil;
        dxy = mean_pair_distance(X.data(), n, Y.data(), mm, d, false);
        dxx = mean_pair_distance(X.data(), n, X.data(), n, d, true);
        dyy = mean_pair_distance(Y.data(), mm, Y.data(), mm, d, true);
    }
    return py::float_(2 * dxy - dxx - dyy);
}

// ---- the per-feature report ----------------------------------------------------------------------

// Column order by descending score, NaN last; equal scores keep their column order.
std::vector<size_t> ranking(const Vec& scores) {
    std::vector<size_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) {
        double u = -scores[p], v = -scores[q];
        if (std::isnan(u)) return false;
        if (std::isnan(v)) return true;
        return u < v;
    });
    return order;
}

// Horizontal bars of the `top_n` largest scores (a negative `top_n` leaves that many out), largest on top.
py::object summary_chart(py::object sk, const py::list& names, const Vec& scores, const std::vector<size_t>& order, long long top,
                         const std::string& metric) {
    py::module_ n = numpy();
    size_t nf = order.size();
    long long lim = top >= 0 ? std::min<long long>(top, nf) : std::max<long long>(0, static_cast<long long>(nf) + top);
    py::list bx, by;
    for (long long k = lim - 1; k >= 0; --k) {
        bx.append(names[order[k]]);
        by.append(scores[order[k]]);
    }
    py::object summary = sk.attr("bar_chart")(py::arg("x") = n.attr("array")(bx), py::arg("y") = n.attr("array")(by),
                                              py::arg("orient") = "horizontal");
    summary.attr("set_title")(metric);
    py::list(summary.attr("yAxis"))[0].attr("axisLine") = py::dict(py::arg("show") = false);
    summary.attr("set_tooltip")(py::arg("precision") = 4);
    return summary.attr("render")();
}

// One feature's two samples side by side: category shares for a feature of type `categorical`, else
// the two densities. Without its title, legend and axis name (the caller's).
py::object comparison_chart(py::object sk, py::handle ftype, py::handle categorical, py::object cx, py::object cy, py::object xname,
                            py::object yname) {
    py::module_ n = numpy();
    py::object pooledv = n.attr("concatenate")(py::make_tuple(cx, cy));
    py::object fig;
    if (py_eq(ftype, categorical)) {
        py::object cats = n.attr("unique")(pooledv);
        py::list bxs, bys, lbl;
        for (auto [col, sname] : {std::pair{cx, xname}, std::pair{cy, yname}}) {
            double len = static_cast<double>(py::len(col));
            for (auto c : cats) {
                double cnt = n.attr("sum")(col.attr("__eq__")(c)).cast<double>();
                bxs.append(c);
                bys.append(cnt / len);
                lbl.append(sname);
            }
        }
        fig = sk.attr("bar_chart")(py::arg("x") = n.attr("array")(bxs), py::arg("y") = n.attr("array")(bys),
                                   py::arg("label") = n.attr("array")(lbl), py::arg("orient") = "vertical");
        fig.attr("set_yaxis")(py::arg("axis_name") = "Percentage");
        py::list(fig.attr("yAxis"))[0].attr("axisLine") = py::dict(py::arg("show") = false);
        return fig;
    }
    size_t nx = py::len(cx), ny = py::len(cy);
    py::object labels = n.attr("array")(py::list(py::make_tuple(xname)) * py::int_(nx) + py::list(py::make_tuple(yname)) * py::int_(ny));
    // Missing values have no density; they are left out of the curves as out of the score.
    if (truthy(n.attr("issubdtype")(pooledv.attr("dtype"), n.attr("floating")))) {
        py::object keep = n.attr("logical_not")(n.attr("isnan")(pooledv));
        pooledv = pooledv[keep];
        labels = labels[keep];
    }
    fig = sk.attr("density_chart")(py::arg("x") = pooledv, py::arg("label") = labels, py::arg("common_norm") = false,
                                   py::arg("fill_area") = true);
    py::list(fig.attr("yAxis"))[0].attr("axisLine") = py::dict(py::arg("show") = false);
    return fig;
}

// Rows of a sample that its density curves draw: all of a small sample, else CHART_ROWS of them drawn
// with a fixed seed, in row order. A curve of more points looks the same and costs in proportion.
constexpr py::ssize_t CHART_ROWS = 2000;

py::object chart_rows(py::ssize_t n) {
    if (n <= CHART_ROWS) return py::slice(py::none(), py::none(), py::none());
    py::object rng = numpy().attr("random").attr("RandomState")(0);
    return numpy().attr("sort")(rng.attr("choice")(n, CHART_ROWS, py::arg("replace") = false));
}

// `mod` is this module: each feature's distance goes through its `_calculate_distance_metric`.
py::object get_data_distance(const Args& a, py::object mod) {
    py::module_ n = numpy();
    py::object X = a["X"], Y = a["Y"];
    py::tuple xs = X.attr("shape"), ys = Y.attr("shape");
    if (!py_eq(xs[1], ys[1])) raise(PyExc_ValueError, "Two samples must have same dimensions.");
    std::string metric = a.str("distance_metric");
    if (!supported_metric(metric)) raise(PyExc_ValueError, "Distance metric `" + metric + "` is not supported.");
    size_t ncol = xs[1].cast<size_t>();
    py::object names = tk::names_or_default(a["feature_names"], ncol);
    py::object types = a["feature_types"];
    py::object NUMERICAL = late("lorimet.utils.constants", "NUMERICAL");
    py::object CATEGORICAL = late("lorimet.utils.constants", "CATEGORICAL");
    if (types.is_none()) {
        py::object dt = X.attr("dtype");
        bool num = truthy(n.attr("issubdtype")(dt, n.attr("number")));
        py::list l;
        for (size_t i = 0; i < ncol; ++i) l.append(num ? NUMERICAL : CATEGORICAL);
        types = l;
    }
    py::list name_list(names);
    size_t nf = py::len(name_list);
    py::object all = py::slice(py::none(), py::none(), py::none());
    Vec scores(nf, 0.0);
    py::object dispatcher = mod.attr("_calculate_distance_metric");
    if (dispatcher.is(mod.attr("__native_dispatcher"))) {
        // The module's own dispatcher: the features of a batch are scored on several threads at once,
        // with the same arithmetic as one call per feature (of KS, the statistic; its p-value is not used).
        long long b = 0;  // checked after the first feature's samples, where the dispatcher checks it
        const std::string kind = a.str("psi_method");
        const size_t threads = lorimet::kernels::thread_budget(8);
        // Float matrices are read in place by the threads; other element types are prepared as the
        // dispatcher prepares them, a column at a time.
        py::object fX = numpy().attr("asarray")(X), fY = numpy().attr("asarray")(Y);
        const bool direct = py::isinstance<py::array_t<double>>(fX) && py::isinstance<py::array_t<double>>(fY) &&
                            py::array(fX).ndim() == 2 && py::array(fY).ndim() == 2 &&
                            py::array(fX).dtype().is(py::dtype::of<double>()) && py::array(fY).dtype().is(py::dtype::of<double>());
        py::array aX = direct ? py::array(fX) : py::array(), aY = direct ? py::array(fY) : py::array();
        enum Fault : int { None = 0, Empty, Infinite };
        // A helper thread per 2^15 values of a batch at the most: fewer cost less to read and sort than
        // starting a thread does.
        auto helpers = [](size_t len, size_t values) { return static_cast<unsigned>(std::min(len - 1, values >> 15)); };
        for (size_t f0 = 0; f0 < nf; f0 += threads) {
            const size_t len = std::min(threads, nf - f0);
            std::vector<Vec> xs(len), ys(len);
            std::vector<int> fault(len, None);
            if (direct) {
                if (static_cast<size_t>(aX.shape(1)) < f0 + len || static_cast<size_t>(aY.shape(1)) < f0 + len)
                    raise(PyExc_IndexError, "index " + std::to_string(std::min<size_t>(aX.shape(1), aY.shape(1))) + " is out of bounds for axis 1");
                auto column = [](const py::array& m, size_t j) {
                    Vec v;
                    v.reserve(static_cast<size_t>(m.shape(0)));
                    const char* base = static_cast<const char*>(m.data()) + static_cast<py::ssize_t>(j) * m.strides(1);
                    for (py::ssize_t i = 0; i < m.shape(0); ++i) {
                        double d;
                        std::memcpy(&d, base + i * m.strides(0), sizeof d);
                        if (!std::isnan(d)) v.push_back(d);
                    }
                    return v;
                };
                py::gil_scoped_release nogil;
                lorimet::kernels::share_tasks(static_cast<std::ptrdiff_t>(len), helpers(len, len * static_cast<size_t>(aX.shape(0) + aY.shape(0))), [&](std::ptrdiff_t t) {
                    xs[t] = column(aX, f0 + t);
                    ys[t] = column(aY, f0 + t);
                    if (xs[t].empty() || ys[t].empty()) fault[t] = Empty;
                    else
                        for (const Vec* v : {&xs[t], &ys[t]})
                            for (double d : *v)
                                if (std::isinf(d)) fault[t] = Infinite;
                }, [] {});
            } else {
                for (size_t t = 0; t < len; ++t) {
                    std::tie(xs[t], ys[t]) = checked_samples(without_missing(X[py::make_tuple(all, f0 + t)]),
                                                             without_missing(Y[py::make_tuple(all, f0 + t)]));
                }
            }
            // The first feature at fault fails as its dispatcher call would; psi_bins is checked after it.
            for (size_t t = 0; t < len; ++t) {
                if (fault[t] == Empty) raise(PyExc_ValueError, "Found array with 0 sample(s) (shape=(0, 1)) while a minimum of 1 is required.");
                if (fault[t] == Infinite) raise(PyExc_ValueError, "Input X contains infinity or a value too large for dtype('float64').");
                if (metric == "PSI" && b == 0) b = check_buckets(a.int_("psi_bins"), "psi_bins");
            }
            // Small samples take KS from scipy, as the dispatcher does; they are scored once the threads are done.
            std::vector<char> by_scipy(len, 0);
            size_t values = 0;
            for (size_t t = 0; t < len; ++t) values += xs[t].size() + ys[t].size();
            {
                py::gil_scoped_release nogil;
                lorimet::kernels::share_tasks(static_cast<std::ptrdiff_t>(len), helpers(len, values), [&](std::ptrdiff_t t) {
                    to_codes(xs[t], ys[t]);
                    if (metric == "KS" && std::max(xs[t].size(), ys[t].size()) <= KS_MAX_EXACT) {
                        by_scipy[t] = 1;
                        return;
                    }
                    scores[f0 + t] = coded_score(metric, xs[t], ys[t], metric == "PSI" ? sorted_edges(xs[t], kind, b) : Vec());
                    Vec().swap(xs[t]);
                    Vec().swap(ys[t]);
                }, [] {});
            }
            for (size_t t = 0; t < len; ++t)
                if (by_scipy[t]) scores[f0 + t] = py::tuple(ks_two_samples(xs[t], ys[t]))[0].cast<double>();
        }
    } else {
        for (size_t i = 0; i < nf; ++i) {
            py::tuple r = dispatcher(py::arg("X") = X[py::make_tuple(all, i)], py::arg("Y") = Y[py::make_tuple(all, i)],
                                     py::arg("distance_metric") = metric, py::arg("psi_method") = a["psi_method"],
                                     py::arg("psi_bins") = a["psi_bins"]);
            scores[i] = r[0].cast<double>();
        }
    }
    std::vector<size_t> order = ranking(scores);
    py::object sk = py::module_::import("lorimet.skorvi");
    py::object chart_rows_x = chart_rows(py::len(X)), chart_rows_y = chart_rows(py::len(Y));
    py::dict options;
    options["summary"] = summary_chart(sk, name_list, scores, order, a.int_("top_n"), metric);
    py::dict density;
    options["density"] = density;
    py::dict metric_scores;
    for (size_t k : order) metric_scores[name_list[k]] = py::float_(scores[k]);
    for (size_t i = 0; i < nf; ++i) {
        py::object name = name_list[i];
        py::object ftype = py::list(types)[i];
        py::object cx = X[py::make_tuple(all, i)], cy = Y[py::make_tuple(all, i)];
        // Category shares count every row; density curves are drawn from at most CHART_ROWS rows a sample.
        if (!py_eq(ftype, CATEGORICAL)) {
            cx = X[py::make_tuple(chart_rows_x, i)];
            cy = Y[py::make_tuple(chart_rows_y, i)];
        }
        py::object fig = comparison_chart(sk, ftype, CATEGORICAL, cx, cy, a["Xname"], a["Yname"]);
        fig.attr("set_legend")();
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        fig.attr("set_xaxis")(py::arg("axis_name") = name);
        py::object score_txt = builtin("format")(metric_scores[name], "0.4f");
        fig.attr("set_title")(py::str("Density Comparison (" + metric + " = ") + score_txt + py::str(")"));
        density[name] = fig.attr("render")();
    }
    return py::make_tuple(metric_scores, options);
}

}  // namespace

PYBIND11_MODULE(distance_measures, m) {
    m.doc() = "Distances between the distributions of two samples.";
    m.attr("np") = numpy();
    py::object mod = m;

    def(m, "ecdf", {arg("a")}, [](const Args& a) -> py::object {
        py::tuple uc = numpy().attr("unique")(a["a"], py::arg("return_counts") = true);
        py::object cum = numpy().attr("cumsum")(uc[1]);
        py::object last = cum[py::int_(-1)];
        return py::make_tuple(uc[0], cum / last);
    }, "Empirical distribution function: (sorted distinct values, cumulative share of each).");

    def(m, "energy_dist", {arg("X"), arg("Y")}, energy_dist,
        "Energy distance 2 E|X-Y| - E|X-X'| - E|Y-Y'| of two samples (rows are observations), in constant memory.");

    def(m, "_calculate_psi",
        {arg("expected"), arg("actual"), arg("buckettype", "uniform", T::Str), arg("buckets", 10, T::Int), arg("axis", 0, T::Int)},
        calculate_psi, "Population stability index of `actual` against `expected` (one per column or row of 2-D input).");

    def(m, "_calculate_distance_metric",
        {arg("X"), arg("Y"), arg("distance_metric", "PSI", T::Str), arg("psi_method", "uniform", T::Str), arg("psi_bins", 10, T::Int)},
        calculate_distance_metric, "Distance of two 1-D samples after dropping missing values: (score, p-value or None).");
    // The dispatcher as defined here: get_data_distance scores natively only while it is this one.
    m.attr("__native_dispatcher") = m.attr("_calculate_distance_metric");

    def(m, "get_data_distance",
        {arg("X"), arg("Y"), arg("Xname", "Sample-X", T::Str), arg("Yname", "Sample-Y", T::Str), arg("feature_names", py::none()),
         arg("feature_types", py::none()), arg("distance_metric", "PSI", T::Str), arg("psi_method", "uniform", T::Str),
         arg("psi_bins", 10, T::Int), arg("top_n", 30, T::Int)},
        [mod](const Args& a) { return get_data_distance(a, mod); }, REPORT_DOC);
}
