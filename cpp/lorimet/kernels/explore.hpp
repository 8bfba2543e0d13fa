// Exploration loops: standard scaling and one-hot expansion into a row-major matrix, and the count
// table of two code columns. Plain C++ over raw memory, run with the GIL released.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "column.hpp"
#include "fill.hpp"

namespace lorimet::kernels {

// Column j of `out` (n rows, p columns, row-major): `col` centred on its mean and divided by its
// standard deviation (ddof 0), missing values left out of both and kept missing; a spread below ten
// machine epsilons divides by one, as scikit-learn's scaler does.
template <class T>
void standardize_column(Strided<T> col, std::ptrdiff_t p, std::ptrdiff_t j, double* out) {
    const std::ptrdiff_t n = col.size();
    double sum = 0.0;
    std::ptrdiff_t k = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(col[i]);
        if (std::isnan(v)) continue;
        sum += v;
        ++k;
    }
    const double mean = k ? sum / static_cast<double>(k) : std::numeric_limits<double>::quiet_NaN();
    double ss = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(col[i]);
        if (std::isnan(v)) continue;
        const double d = v - mean;
        ss += d * d;
    }
    double scale = k ? std::sqrt(ss / static_cast<double>(k)) : std::numeric_limits<double>::quiet_NaN();
    if (scale < 10 * std::numeric_limits<double>::epsilon()) scale = 1.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) out[i * p + j] = (static_cast<double>(col[i]) - mean) / scale;
}

// Categorical codes (0 to k-1) into `out`: one column at j holding the code (ordinal), or the k-1
// columns j.. of the one-hot form without the first category. Returns false on a code out of range.
inline bool encode_codes(const std::int64_t* codes, std::ptrdiff_t n, std::int64_t k, bool onehot, std::ptrdiff_t p,
                         std::ptrdiff_t j, double* out) {
    for (std::ptrdiff_t i = 0; i < n; ++i)
        if (codes[i] < 0 || codes[i] >= k) return false;
    if (!onehot) {
        for (std::ptrdiff_t i = 0; i < n; ++i) out[i * p + j] = static_cast<double>(codes[i]);
        return true;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double* row = out + i * p + j;
        for (std::int64_t c = 0; c + 1 < k; ++c) row[c] = 0.0;
        if (codes[i] > 0) row[codes[i] - 1] = 1.0;
    }
    return true;
}

// counts[a * kb + b] = number of rows i with (a_codes[i], b_codes[i]) == (a, b). Per-thread tables
// are summed at the end. Returns false on a code out of range.
inline bool pair_counts(const std::int64_t* a, const std::int64_t* b, std::ptrdiff_t n, std::int64_t ka, std::int64_t kb,
                        std::int64_t* counts) {
    for (std::ptrdiff_t i = 0; i < n; ++i)
        if (a[i] < 0 || a[i] >= ka || b[i] < 0 || b[i] >= kb) return false;
    const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(ka * kb);
    const unsigned threads = thread_budget(8);
    const std::ptrdiff_t blocks = std::min<std::ptrdiff_t>(threads, n / (1 << 18) + 1);
    std::vector<std::vector<std::int64_t>> parts(static_cast<size_t>(blocks));
    const std::ptrdiff_t per = (n + blocks - 1) / std::max<std::ptrdiff_t>(blocks, 1);
    share_tasks(blocks, static_cast<unsigned>(blocks - 1), [&](std::ptrdiff_t t) {
        auto& c = parts[static_cast<size_t>(t)];
        c.assign(static_cast<size_t>(cells), 0);
        const std::ptrdiff_t from = t * per, to = std::min(n, from + per);
        for (std::ptrdiff_t i = from; i < to; ++i) ++c[static_cast<size_t>(a[i] * kb + b[i])];
    }, [] {});
    for (std::ptrdiff_t c = 0; c < cells; ++c) counts[c] = 0;
    for (auto& part : parts)
        for (std::ptrdiff_t c = 0; c < cells; ++c) counts[c] += part[static_cast<size_t>(c)];
    return true;
}

// Missing cells of a row-major n x p matrix set to their column's mean over the present cells (0
// for a standardised column; 0 when the whole column is missing), so a projection fits every row.
inline void fill_missing_with_column_mean(double* out, std::ptrdiff_t n, std::ptrdiff_t p) {
    for (std::ptrdiff_t j = 0; j < p; ++j) {
        double sum = 0.0;
        std::ptrdiff_t k = 0;
        bool missing = false;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double v = out[i * p + j];
            if (std::isnan(v)) missing = true;
            else {
                sum += v;
                ++k;
            }
        }
        if (!missing) continue;
        const double mean = k ? sum / static_cast<double>(k) : 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i)
            if (std::isnan(out[i * p + j])) out[i * p + j] = mean;
    }
}

}  // namespace lorimet::kernels
