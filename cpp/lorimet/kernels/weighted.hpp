// Weighted aggregates the metric code shares: weighted sums and means (numpy.average's form), the
// per-row losses behind scikit-learn's weighted regression and classification scores, the weighted
// R2 rule and the weighted totals of a binary confusion (precision, recall, F1). Rows are added in
// the caller's order, so the same rows give the same sums wherever they are computed.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace lorimet::kernels::weighted {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Σw and Σw·x.
struct Sum {
    double w = 0.0, wx = 0.0;
    void add(double x, double weight) {
        w += weight;
        wx += weight * x;
    }
    // numpy.average(x, weights=w): NaN when the weights sum to zero (numpy raises there).
    double mean() const { return w != 0.0 ? wx / w : NaN; }
};

// Σw·x over n rows, each x flipped to 1 - x when `flip`.
inline Sum sum(const double* x, const double* w, std::ptrdiff_t n, bool flip = false) {
    Sum s;
    for (std::ptrdiff_t i = 0; i < n; ++i) s.add(flip ? 1.0 - x[i] : x[i], w[i]);
    return s;
}

// Σw in row order.
inline double total(const double* w, std::ptrdiff_t n) {
    double s = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) s += w[i];
    return s;
}

// Per-row losses whose weighted mean is the score: mean_squared_error (and brier_score_loss),
// mean_absolute_error, accuracy_score, log_loss of label 1's probability (clipped at machine epsilon).
inline double squared_error(double y, double q) { return (y - q) * (y - q); }
inline double absolute_error(double y, double q) { return std::fabs(q - y); }
inline double hit(double y, double q) { return y == q ? 1.0 : 0.0; }
inline double log_loss_term(double y, double q) {
    const double eps = std::numeric_limits<double>::epsilon();
    const double pc = std::clamp(q, eps, 1 - eps);
    const double lo = 1 - pc, hi = pc, s = lo + hi;
    return y == 1.0 ? -std::log(hi / s) : -std::log(lo / s);
}

// r2_score from Σw(y - q)² and Σw(y - ȳw)²: a constant target scores 1 when predicted exactly, else 0.
inline double r2(double num, double den) { return den != 0 ? 1 - num / den : (num != 0 ? 0.0 : 1.0); }

// Weighted totals of a binary confusion with label 1 as the positive class.
struct Confusion {
    double tp = 0.0, true_pos = 0.0, pred_pos = 0.0;
    void add(double y, double q, double w) {
        if (y == 1.0 && q == 1.0) tp += w;
        if (y == 1.0) true_pos += w;
        if (q == 1.0) pred_pos += w;
    }
    // NaN where scikit-learn's zero-division rule decides instead.
    double precision() const { return pred_pos != 0.0 ? tp / pred_pos : NaN; }
    double recall() const { return true_pos != 0.0 ? tp / true_pos : NaN; }
    double f1() const { return true_pos + pred_pos != 0.0 ? 2 * tp / (true_pos + pred_pos) : NaN; }
};

}  // namespace lorimet::kernels::weighted
