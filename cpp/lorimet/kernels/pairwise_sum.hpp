// numpy's order of summation for a contiguous float64 add.reduce: runs of up to 128 values summed with
// 8 accumulators, longer runs split in two halves (a multiple of 8 first) summed apart, within each
// buffer of 8192 values (numpy's default buffer size) that the reduction hands its loop; the buffers'
// sums are added in order. Summing in the same order gives the same bits as numpy's sum, so a metric
// taken here equals the one numpy computes.
#pragma once

#include <cstddef>
#include <vector>

namespace lorimet::kernels {

inline double pairwise_block(const double* a, std::ptrdiff_t n) {
    if (n < 8) {
        double res = 0.;
        for (std::ptrdiff_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int k = 0; k < 8; ++k) r[k] = a[k];
        std::ptrdiff_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int k = 0; k < 8; ++k) r[k] += a[i + k];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::ptrdiff_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_block(a, n2) + pairwise_block(a + n2, n - n2);
}

inline double pairwise_sum(const double* a, std::ptrdiff_t n) {
    constexpr std::ptrdiff_t buffer = 8192;
    if (n <= buffer) return pairwise_block(a, n);
    double res = 0.;
    for (std::ptrdiff_t i = 0; i < n; i += buffer) res += pairwise_block(a + i, n - i < buffer ? n - i : buffer);
    return res;
}

// ((y - p) ** 2).sum() as numpy computes it: the squares written out, then summed in numpy's order.
inline double squared_error_sum(const double* y, const double* p, std::ptrdiff_t n, std::vector<double>& squares) {
    squares.resize(static_cast<size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double d = y[i] - p[i];
        squares[i] = d * d;
    }
    return 0. + pairwise_sum(squares.data(), n);
}

}  // namespace lorimet::kernels
