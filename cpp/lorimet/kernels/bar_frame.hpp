// Limits that frame bars standing at float positions: the bar width is the smallest non-zero gap
// between neighbouring positions (one bar: width 1), with a 10 % margin around the outer bar edges.
// NaN propagates as numpy's min/max propagate it. `off_range` flags an infinity on the way, where
// numpy would warn: the caller then lets numpy do the arithmetic.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "column.hpp"

namespace lorimet::kernels {

struct BarFrame {
    bool empty = true;
    bool off_range = false;
    double lower = 0, upper = 0;
};

inline double nan_min(double a, double b) {
    return (std::isnan(a) || std::isnan(b)) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
}
inline double nan_max(double a, double b) {
    return (std::isnan(a) || std::isnan(b)) ? std::numeric_limits<double>::quiet_NaN() : std::max(a, b);
}

inline BarFrame bar_frame(const Strided<double>& col) {
    BarFrame f;
    std::vector<double> pos(static_cast<std::size_t>(col.size()));
    for (std::ptrdiff_t i = 0; i < col.size(); ++i) pos[static_cast<std::size_t>(i)] = col[i];
    if (pos.empty()) return f;
    f.empty = false;
    // numpy's order: NaN last
    std::sort(pos.begin(), pos.end(), [](double a, double b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    double lo = pos.front(), hi = pos.front();
    double width = std::numeric_limits<double>::infinity();
    bool gap = false;
    for (std::size_t i = 0; i < pos.size(); ++i) {
        f.off_range |= std::isinf(pos[i]);
        lo = nan_min(lo, pos[i]);
        hi = nan_max(hi, pos[i]);
        if (i == 0) continue;
        const double d = pos[i] - pos[i - 1];
        f.off_range |= std::isinf(d);
        if (d != 0) {
            width = gap ? nan_min(width, d) : d;
            gap = true;
        }
    }
    if (!gap) width = 1.0;
    const double upper = hi + width / 2, lower = lo - width / 2;
    double span = upper - lower;
    if (span == 0) span = 0.1;
    const double margin = 0.1 * span;
    f.lower = lower - margin;
    f.upper = upper + margin;
    for (double v : {upper, lower, span, margin, f.lower, f.upper}) f.off_range |= std::isinf(v);
    return f;
}

}  // namespace lorimet::kernels
