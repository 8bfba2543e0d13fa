// Association of two columns: Pearson's correlation (two numerical), symmetric Theil's U (two
// categorical, as codes 0..k-1) and the correlation ratio (categorical codes with numerical values).
// Rows with a missing cell (NaN value or negative code) are left out; no spread gives NaN.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace lorimet::kernels {

inline double pearson(const double* x, const double* y, std::ptrdiff_t n) {
    double sx = 0, sy = 0;
    std::ptrdiff_t k = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i)
        if (!std::isnan(x[i]) && !std::isnan(y[i])) sx += x[i], sy += y[i], ++k;
    if (k < 2) return std::numeric_limits<double>::quiet_NaN();
    const double mx = sx / k, my = sy / k;
    double cxy = 0, cxx = 0, cyy = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        const double dx = x[i] - mx, dy = y[i] - my;
        cxy += dx * dy, cxx += dx * dx, cyy += dy * dy;
    }
    if (cxx == 0 || cyy == 0) return std::numeric_limits<double>::quiet_NaN();
    return cxy / std::sqrt(cxx * cyy);
}

inline double entropy_of(const std::vector<double>& counts, double total) {
    double h = 0;
    for (double c : counts)
        if (c > 0) h -= c / total * std::log(c / total);
    return h;
}

// 2 I(X; Y) / (H(X) + H(Y)); NaN when both columns hold one value each.
inline double theil_u_symmetric(const std::int64_t* a, const std::int64_t* b, std::ptrdiff_t n, std::int64_t ka, std::int64_t kb) {
    std::vector<double> ca(static_cast<size_t>(ka), 0), cb(static_cast<size_t>(kb), 0);
    std::unordered_map<std::int64_t, double> joint;
    double total = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (a[i] < 0 || b[i] < 0 || a[i] >= ka || b[i] >= kb) continue;
        ca[static_cast<size_t>(a[i])] += 1, cb[static_cast<size_t>(b[i])] += 1, joint[a[i] * kb + b[i]] += 1, total += 1;
    }
    if (total == 0) return std::numeric_limits<double>::quiet_NaN();
    const double ha = entropy_of(ca, total), hb = entropy_of(cb, total);
    double hab = 0;
    for (auto& [key, c] : joint) hab -= c / total * std::log(c / total);
    if (ha + hb == 0) return std::numeric_limits<double>::quiet_NaN();
    return 2.0 * (ha + hb - hab) / (ha + hb);
}

// sqrt(between-group sum of squares / total sum of squares).
inline double correlation_ratio(const std::int64_t* cat, const double* v, std::ptrdiff_t n, std::int64_t k) {
    std::vector<double> s(static_cast<size_t>(k), 0), c(static_cast<size_t>(k), 0);
    double tot = 0, cnt = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (cat[i] < 0 || cat[i] >= k || std::isnan(v[i])) continue;
        s[static_cast<size_t>(cat[i])] += v[i], c[static_cast<size_t>(cat[i])] += 1, tot += v[i], cnt += 1;
    }
    if (cnt == 0) return std::numeric_limits<double>::quiet_NaN();
    const double mean = tot / cnt;
    double between = 0, total = 0;
    for (std::int64_t g = 0; g < k; ++g)
        if (c[static_cast<size_t>(g)] > 0) {
            const double d = s[static_cast<size_t>(g)] / c[static_cast<size_t>(g)] - mean;
            between += c[static_cast<size_t>(g)] * d * d;
        }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (cat[i] < 0 || cat[i] >= k || std::isnan(v[i])) continue;
        total += (v[i] - mean) * (v[i] - mean);
    }
    if (total == 0) return std::numeric_limits<double>::quiet_NaN();
    return std::sqrt(between / total);
}

}  // namespace lorimet::kernels
