// Conformal prediction intervals: the finite-sample conformal quantile of calibration scores, and
// conformalized quantile regression (scores of a quantile band, the calibrated band per row).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace lorimet::kernels {

// The rank k (1-based) of the conformal quantile among n scores: k = ceil((1 - alpha)(n + 1)). A rank
// above n means there are too few scores for the level: the interval is unbounded. The product is
// taken a few ulps down first, so a level that is a whole number of scores (alpha 0.7 of 9 scores:
// 3) is not pushed one rank up by the rounding of 1 - alpha.
inline std::size_t conformal_rank(std::size_t n, double alpha) {
    double x = (1.0 - alpha) * static_cast<double>(n + 1);
    double k = std::ceil(x - 4 * std::numeric_limits<double>::epsilon() * x);
    return k < 1 ? 1 : static_cast<std::size_t>(k);
}

// The k-th smallest of the scores that are not NaN (k as above), or +inf when there are too few of
// them. `scores` is reordered. Its NaN-free count goes to `n_valid`.
inline double conformal_quantile(std::vector<double>& scores, double alpha, std::size_t& n_valid) {
    auto end = std::remove_if(scores.begin(), scores.end(), [](double s) { return std::isnan(s); });
    n_valid = static_cast<std::size_t>(end - scores.begin());
    std::size_t k = conformal_rank(n_valid, alpha);
    if (n_valid == 0 || k > n_valid) return std::numeric_limits<double>::infinity();
    auto kth = scores.begin() + static_cast<std::ptrdiff_t>(k - 1);
    std::nth_element(scores.begin(), kth, end);
    return *kth;
}

// The band [lo, hi] of a row: the two quantile predictions in order, so crossing models still give a
// band of non-negative width.
inline void ordered_band(double a, double b, double& lo, double& hi) {
    lo = std::min(a, b);
    hi = std::max(a, b);
    if (std::isnan(a) || std::isnan(b)) lo = hi = std::numeric_limits<double>::quiet_NaN();
}

// Conformity scores of quantile regression: max(lo - t, t - hi) of each calibration row, where t is
// the target (here the model's residual) and [lo, hi] the row's band. NaN where anything is NaN.
inline void cqr_scores(const double* t, const double* qa, const double* qb, std::ptrdiff_t n, double* out) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double lo, hi;
        ordered_band(qa[i], qb[i], lo, hi);
        out[i] = std::isnan(t[i]) ? std::numeric_limits<double>::quiet_NaN() : std::max(lo - t[i], t[i] - hi);
    }
}

// The calibrated intervals of the evaluated rows: [p + lo - q, p + hi + q] about the prediction p,
// their width and whether they hold the target y (1 or 0). An infinite q gives (-inf, +inf).
inline void cqr_intervals(const double* p, const double* qa, const double* qb, const double* y, std::ptrdiff_t n, double q,
                          double* lower, double* upper, double* width, double* cover) {
    const bool unbounded = std::isinf(q) && q > 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (unbounded) {
            // Without the quantile models: every bound is infinite, NaN predictions included.
            lower[i] = std::isnan(p[i]) ? p[i] : -q;
            upper[i] = std::isnan(p[i]) ? p[i] : q;
        } else {
            double lo, hi;
            ordered_band(qa[i], qb[i], lo, hi);
            lower[i] = p[i] + lo - q;
            upper[i] = p[i] + hi + q;
        }
        width[i] = upper[i] - lower[i];
        cover[i] = (y[i] >= lower[i] && y[i] <= upper[i]) ? 1.0 : 0.0;
    }
}

}  // namespace lorimet::kernels
