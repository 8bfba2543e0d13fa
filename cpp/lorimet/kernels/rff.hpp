// Randomized kernel independence tests: column standardisation, kernel width (median pair distance of
// the leading rows), random Fourier features and the product covariance of two residual blocks.
// Row-major contiguous doubles; plain C++, run with the GIL released.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fill.hpp"

namespace lorimet::kernels {

// (v - mean) / population sd per column; a sd of 0 counts as 1.
inline void standardize(const double* x, std::ptrdiff_t n, std::ptrdiff_t d, double* out) {
    std::vector<double> mean(static_cast<size_t>(d), 0.0), sd(static_cast<size_t>(d), 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t j = 0; j < d; ++j) mean[j] += x[i * d + j];
    for (auto& m : mean) m /= static_cast<double>(n);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t j = 0; j < d; ++j) {
            const double e = x[i * d + j] - mean[j];
            sd[j] += e * e;
        }
    for (auto& s : sd) {
        s = std::sqrt(s / static_cast<double>(n));
        if (s == 0.0) s = 1.0;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t j = 0; j < d; ++j) out[i * d + j] = (x[i * d + j] - mean[j]) / sd[j];
}

// Median of the distances between every pair of distinct rows among the first min(n, 500).
inline double median_pair_distance(const double* x, std::ptrdiff_t n, std::ptrdiff_t d) {
    const std::ptrdiff_t r = std::min<std::ptrdiff_t>(n, 500);
    std::vector<double> dist;
    dist.reserve(static_cast<size_t>(r * (r - 1) / 2));
    for (std::ptrdiff_t i = 1; i < r; ++i)
        for (std::ptrdiff_t j = 0; j < i; ++j) {
            double s = 0.0;
            for (std::ptrdiff_t k = 0; k < d; ++k) {
                const double e = x[i * d + k] - x[j * d + k];
                s += e * e;
            }
            dist.push_back(std::sqrt(s));
        }
    if (dist.empty()) return std::nan("");
    const size_t m = dist.size(), h = m / 2;
    std::nth_element(dist.begin(), dist.begin() + static_cast<std::ptrdiff_t>(h), dist.end());
    const double hi = dist[h];
    if (m % 2) return hi;
    const double lo = *std::max_element(dist.begin(), dist.begin() + static_cast<std::ptrdiff_t>(h));
    return (lo + hi) / 2.0;
}

// out[i, k] = sqrt(2) cos(sum_j x[i, j] w[k, j] + b[k]).
inline void fourier_features(const double* x, std::ptrdiff_t n, std::ptrdiff_t d, const double* w, const double* b, std::ptrdiff_t f,
                             double* out) {
    const double root2 = std::sqrt(2.0);
    for_row_blocks(n, n * f * (d + 8), 4096, 8, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t i = from; i < to; ++i)
            for (std::ptrdiff_t k = 0; k < f; ++k) {
                double s = b[k];
                for (std::ptrdiff_t j = 0; j < d; ++j) s += x[i * d + j] * w[k * d + j];
                out[i * f + k] = root2 * std::cos(s);
            }
    });
}

// (1/n) res^T res for res[t, j * a + i] = rx[t, i] * ry[t, j], without forming res; `centre`
// subtracts the column means of rx and ry first.
inline void product_covariance(const double* rx, const double* ry, std::ptrdiff_t n, std::ptrdiff_t a, std::ptrdiff_t b, bool centre,
                               double* out) {
    const std::ptrdiff_t q = a * b;
    std::vector<double> mx(static_cast<size_t>(a), 0.0), my(static_cast<size_t>(b), 0.0);
    if (centre) {
        for (std::ptrdiff_t t = 0; t < n; ++t) {
            for (std::ptrdiff_t i = 0; i < a; ++i) mx[i] += rx[t * a + i];
            for (std::ptrdiff_t j = 0; j < b; ++j) my[j] += ry[t * b + j];
        }
        for (auto& v : mx) v /= static_cast<double>(n);
        for (auto& v : my) v /= static_cast<double>(n);
    }
    const unsigned threads = thread_budget(8);
    const std::ptrdiff_t nt = std::max<std::ptrdiff_t>(1, std::min<std::ptrdiff_t>(threads, n * q * q / (1 << 22) + 1));
    std::vector<std::vector<double>> acc(static_cast<size_t>(nt), std::vector<double>(static_cast<size_t>(q * q), 0.0));
    auto work = [&](std::ptrdiff_t part) {
        std::vector<double> prod(static_cast<size_t>(q));
        double* A = acc[static_cast<size_t>(part)].data();
        const std::ptrdiff_t from = n * part / nt, to = n * (part + 1) / nt;
        for (std::ptrdiff_t t = from; t < to; ++t) {
            for (std::ptrdiff_t j = 0; j < b; ++j)
                for (std::ptrdiff_t i = 0; i < a; ++i) prod[j * a + i] = (rx[t * a + i] - mx[i]) * (ry[t * b + j] - my[j]);
            for (std::ptrdiff_t u = 0; u < q; ++u) {
                const double pu = prod[u];
                double* row = A + u * q;
                for (std::ptrdiff_t v = u; v < q; ++v) row[v] += pu * prod[v];
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        for (std::ptrdiff_t p = 1; p < nt; ++p) pool.emplace_back(work, p);
        work(0);
    }
    for (std::ptrdiff_t u = 0; u < q; ++u)
        for (std::ptrdiff_t v = u; v < q; ++v) {
            double s = 0.0;
            for (auto& A : acc) s += A[u * q + v];
            s /= static_cast<double>(n);
            out[u * q + v] = s;
            out[v * q + u] = s;
        }
}

}  // namespace lorimet::kernels
