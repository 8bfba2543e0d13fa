// Box statistics of one group as numpy gives them: quartiles by numpy's default (linear) quantile
// method, numpy's median, and whiskers at the 1.5 x IQR fences clipped to the extremes.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lorimet::kernels {

// numpy's linear interpolation between neighbours (its _lerp, including the form used above one half).
inline double lerp(double a, double b, double t) {
    double diff = b - a;
    return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

struct BoxStats {
    double lower, q1, med, q3, upper;
    bool empty = true;
};

// Order statistics at the given ascending positions, by successive selection (no full sort).
inline void select_positions(double* v, long n, std::vector<long> pos) {
    std::sort(pos.begin(), pos.end());
    long from = 0;
    for (long p : pos) {
        if (p < from) continue;
        std::nth_element(v + from, v + p, v + n);
        from = p + 1;
    }
}

// Quantile positions of numpy's linear method: (lower index, upper index, fraction).
struct QPos {
    long lo, hi;
    double gamma;
};
inline QPos qpos(long n, double q) {
    double vi = static_cast<double>(n) * q + (1.0 + q * -1.0) - 1.0;
    double prev = std::floor(vi);
    long lo = static_cast<long>(prev), hi = lo + 1;
    if (vi < 0) lo = hi = 0;
    lo = std::clamp(lo, 0L, n - 1);
    hi = std::clamp(hi, 0L, n - 1);
    return {lo, hi, vi - prev};
}

inline BoxStats box_of(double* v, long n) {
    BoxStats s;
    if (n == 0) return s;
    s.empty = false;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double mn = v[0], mx = v[0];
    for (long i = 0; i < n; ++i) {
        if (std::isnan(v[i])) {
            s.lower = s.q1 = s.med = s.q3 = s.upper = nan;
            return s;
        }
        mn = std::min(mn, v[i]);
        mx = std::max(mx, v[i]);
    }
    QPos a = qpos(n, 0.25), b = qpos(n, 0.75);
    std::vector<long> need = {a.lo, a.hi, b.lo, b.hi, n / 2};
    if (n % 2 == 0) need.push_back(n / 2 - 1);
    select_positions(v, n, need);
    s.q1 = lerp(v[a.lo], v[a.hi], a.gamma);
    s.q3 = lerp(v[b.lo], v[b.hi], b.gamma);
    s.med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    const double iqr = s.q3 - s.q1;
    s.upper = std::min(mx, s.q3 + 1.5 * iqr);
    s.lower = std::max(mn, s.q1 - 1.5 * iqr);
    return s;
}

}  // namespace lorimet::kernels
