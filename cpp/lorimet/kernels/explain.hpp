// Model-agnostic explanations: the rows a model is asked about (grid copies of a sample, masked
// blends of a sample and a background) and the small weighted least-squares solve of a local
// surrogate. Plain loops over row-major float64 buffers.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fill.hpp"

namespace lorimet::kernels {

// Grid points [first, first + count) of `points` (k values a point), each a copy of the n x p rows of X
// with columns `cols` set to the point's values, one block of n rows after another into `out`.
inline void grid_copies(const double* X, std::ptrdiff_t n, std::ptrdiff_t p, const std::ptrdiff_t* cols, std::ptrdiff_t k,
                        const double* points, std::ptrdiff_t first, std::ptrdiff_t count, double* out, unsigned max_threads) {
    for_row_blocks(count, count * n * p, 1, max_threads, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t g = from; g < to; ++g) {
            double* block = out + g * n * p;
            std::memcpy(block, X, sizeof(double) * static_cast<size_t>(n * p));
            const double* pt = points + (first + g) * k;
            for (std::ptrdiff_t i = 0; i < n; ++i)
                for (std::ptrdiff_t c = 0; c < k; ++c) block[i * p + cols[c]] = pt[c];
        }
    });
}

// Masked rows of permutation passes: for each pass, for each of its `steps` masks (a row of `on`, one
// flag per column, steps x p), every background row with the flagged columns taken from `x`.
// Writes passes * steps * nb rows of p values.
inline void masked_rows(const double* x, const double* bg, std::ptrdiff_t nb, std::ptrdiff_t p, const std::uint8_t* on,
                        std::ptrdiff_t masks, double* out, unsigned max_threads) {
    for_row_blocks(masks, masks * nb * p, 1, max_threads, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t m = from; m < to; ++m) {
            double* block = out + m * nb * p;
            std::memcpy(block, bg, sizeof(double) * static_cast<size_t>(nb * p));
            const std::uint8_t* flag = on + m * p;
            for (std::ptrdiff_t j = 0; j < p; ++j) {
                if (!flag[j]) continue;
                for (std::ptrdiff_t i = 0; i < nb; ++i) block[i * p + j] = x[j];
            }
        }
    });
}

// Mean of each consecutive block of `len` values.
inline void block_means(const double* v, std::ptrdiff_t blocks, std::ptrdiff_t len, double* out) {
    for (std::ptrdiff_t b = 0; b < blocks; ++b) {
        double s = 0.0;
        const double* q = v + b * len;
        for (std::ptrdiff_t i = 0; i < len; ++i) s += q[i];
        out[b] = s / static_cast<double>(len);
    }
}

// Solves the symmetric positive definite q x q system A z = b in place (Cholesky); false when A is not
// positive definite.
inline bool cholesky_solve(std::vector<double>& A, std::vector<double>& b, std::ptrdiff_t q) {
    for (std::ptrdiff_t j = 0; j < q; ++j) {
        double d = A[j * q + j];
        for (std::ptrdiff_t k = 0; k < j; ++k) d -= A[j * q + k] * A[j * q + k];
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        A[j * q + j] = d;
        for (std::ptrdiff_t i = j + 1; i < q; ++i) {
            double s = A[i * q + j];
            for (std::ptrdiff_t k = 0; k < j; ++k) s -= A[i * q + k] * A[j * q + k];
            A[i * q + j] = s / d;
        }
    }
    for (std::ptrdiff_t i = 0; i < q; ++i) {
        double s = b[i];
        for (std::ptrdiff_t k = 0; k < i; ++k) s -= A[i * q + k] * b[k];
        b[i] = s / A[i * q + i];
    }
    for (std::ptrdiff_t i = q - 1; i >= 0; --i) {
        double s = b[i];
        for (std::ptrdiff_t k = i + 1; k < q; ++k) s -= A[k * q + i] * b[k];
        b[i] = s / A[i * q + i];
    }
    return true;
}

struct RidgeFit {
    std::vector<double> coef;
    double intercept = 0.0;
    double r2 = 0.0;  // weighted coefficient of determination on the fitted rows
    bool ok = false;
};

// Weighted ridge regression with an unpenalised intercept, as scikit-learn's Ridge(alpha) fitted with
// sample_weight: columns and target centred on their weighted means, (Zc' W Zc + alpha I) b = Zc' W yc.
inline RidgeFit weighted_ridge(const double* Z, std::ptrdiff_t n, std::ptrdiff_t q, const double* y, const double* w, double alpha) {
    RidgeFit f;
    double sw = 0.0, ym = 0.0;
    std::vector<double> zm(static_cast<size_t>(q), 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        sw += w[i];
        ym += w[i] * y[i];
        for (std::ptrdiff_t j = 0; j < q; ++j) zm[j] += w[i] * Z[i * q + j];
    }
    if (!(sw > 0.0)) return f;
    ym /= sw;
    for (auto& v : zm) v /= sw;
    std::vector<double> A(static_cast<size_t>(q * q), 0.0), b(static_cast<size_t>(q), 0.0), zc(static_cast<size_t>(q));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double yc = y[i] - ym;
        for (std::ptrdiff_t j = 0; j < q; ++j) zc[j] = Z[i * q + j] - zm[j];
        for (std::ptrdiff_t j = 0; j < q; ++j) {
            const double wz = w[i] * zc[j];
            b[j] += wz * yc;
            for (std::ptrdiff_t k = 0; k <= j; ++k) A[j * q + k] += wz * zc[k];
        }
    }
    for (std::ptrdiff_t j = 0; j < q; ++j) {
        A[j * q + j] += alpha;
        for (std::ptrdiff_t k = 0; k < j; ++k) A[k * q + j] = A[j * q + k];
    }
    if (!cholesky_solve(A, b, q)) return f;
    f.coef = b;
    f.intercept = ym;
    for (std::ptrdiff_t j = 0; j < q; ++j) f.intercept -= b[j] * zm[j];
    double ss_res = 0.0, ss_tot = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double g = f.intercept;
        for (std::ptrdiff_t j = 0; j < q; ++j) g += b[j] * Z[i * q + j];
        ss_res += w[i] * (y[i] - g) * (y[i] - g);
        ss_tot += w[i] * (y[i] - ym) * (y[i] - ym);
    }
    f.r2 = ss_tot > 0.0 ? 1.0 - ss_res / ss_tot : (ss_res == 0.0 ? 1.0 : 0.0);
    f.ok = true;
    return f;
}

}  // namespace lorimet::kernels
