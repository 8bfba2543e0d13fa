// Data preparation loops: bin numbers from sorted inner edges, filling of missing cells, and the
// cluster-distance outlier scores. Plain C++ over raw memory, run with the GIL released.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "column.hpp"
#include "digitize.hpp"
#include "fill.hpp"

namespace lorimet::kernels {

// Bin of each value: the number of inner edges <= value (numpy digitize, right=False), into `out`.
// Float bins keep a missing value missing (NaN) and go on; integer bins cannot hold one, so the
// column is refused at it. Returns whether any value was missing.
template <class T, class Out>
bool digitize_into(Strided<T> col, const std::vector<double>& inner, Out* out) {
    const Bins bins(inner);
    return digitize(col, bins, std::is_integral_v<Out> ? NanBin::Refuse : NanBin::Missing, out, 0, 8);
}

// Integer bins; false when a value was missing (the bins are then incomplete).
template <class T>
bool digitize_column_int(Strided<T> col, const std::vector<double>& inner, std::int64_t* out) {
    return !digitize_into(col, inner, out);
}

// Float bins, a missing value missing; returns whether any value was missing.
template <class T>
bool digitize_column(Strided<T> col, const std::vector<double>& inner, double* out) {
    return digitize_into(col, inner, out);
}

// Mid points back from bin numbers (fractions cut toward zero, negative numbers from the end);
// a missing bin stays missing. Returns the position of the first number out of range, or -1.
inline std::ptrdiff_t bin_mid_points(const double* bins, std::ptrdiff_t n, const std::vector<double>& mids, double* out) {
    const auto k = static_cast<std::ptrdiff_t>(mids.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double v = bins[i];
        if (std::isnan(v)) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const double t = std::trunc(v);
        if (!(t < static_cast<double>(k)) || !(t >= -static_cast<double>(k))) return i;
        auto j = static_cast<std::ptrdiff_t>(t);
        if (j < 0) j += k;
        out[i] = mids[static_cast<size_t>(j)];
    }
    return -1;
}

// One column to fill: float32 or float64 values `stride` bytes apart, its missing marker (NaN, or
// equal to `marker` when `nan_marker` is false), the fill and the float64 output.
struct FillColumn {
    const char* base = nullptr;
    std::ptrdiff_t stride = 0;
    bool f32 = false;
    bool nan_marker = true;
    double marker = 0.0, fill = 0.0;
    double* out = nullptr;
};

template <class T>
inline void fill_rows(const FillColumn& c, std::ptrdiff_t from, std::ptrdiff_t to) {
    const Strided<T> col{c.base, c.stride, to};
    double* out = c.out;
    if (c.nan_marker) {
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const double v = static_cast<double>(col[i]);
            out[i] = std::isnan(v) ? c.fill : v;
        }
    } else {
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const double v = static_cast<double>(col[i]);
            out[i] = v == c.marker ? c.fill : v;
        }
    }
}

// Copies of n rows of several columns with their missing cells filled. The columns are walked together
// over small blocks of rows: columns that are views of one row-major matrix then share the cache lines
// they read, instead of each reading the whole matrix. Blocks of rows go to up to `max_threads` threads.
inline void fill_missing(const std::vector<FillColumn>& cols, std::ptrdiff_t n, unsigned max_threads) {
    if (cols.empty() || n <= 0) return;
    const auto cells = n * static_cast<std::ptrdiff_t>(cols.size());
    for_row_blocks(n, cells, 1 << 14, max_threads, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        constexpr std::ptrdiff_t step = 1024;
        for (std::ptrdiff_t b = from; b < to; b += step) {
            const std::ptrdiff_t e = std::min(to, b + step);
            for (const FillColumn& c : cols) {
                if (c.f32) fill_rows<float>(c, b, e);
                else fill_rows<double>(c, b, e);
            }
        }
    });
}

// Cluster-based outlier scores of m rows of D (m x p, row-major): a row of a large cluster scores its
// distance to its own centre, a row of a small cluster the distance to the nearest large centre;
// times the size of its own cluster when weighted. Returns 0, or 1 when a label is out of range,
// or 2 when a row of a small cluster has no large centre to be measured against.
inline int cluster_scores(const double* D, std::ptrdiff_t m, std::ptrdiff_t p, const std::int64_t* labels, const double* centers,
                          std::ptrdiff_t k, const std::vector<char>& large, const std::vector<double>& sizes, bool weighted,
                          double* out) {
    std::vector<std::ptrdiff_t> large_ids;
    for (std::ptrdiff_t c = 0; c < k; ++c)
        if (large[static_cast<size_t>(c)]) large_ids.push_back(c);
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        if (labels[i] < 0 || labels[i] >= k) return 1;
        if (!large[static_cast<size_t>(labels[i])] && large_ids.empty()) return 2;
    }
    auto dist = [&](const double* row, std::ptrdiff_t c) {
        const double* ctr = centers + c * p;
        double s = 0.0;
        for (std::ptrdiff_t j = 0; j < p; ++j) {
            const double d = row[j] - ctr[j];
            s += d * d;
        }
        return std::sqrt(s);
    };
    for_row_blocks(m, m * p * static_cast<std::ptrdiff_t>(std::max<size_t>(1, large_ids.size())), 4096, 16,
                   [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const double* row = D + i * p;
            const auto lab = static_cast<std::ptrdiff_t>(labels[i]);
            double s;
            if (large[static_cast<size_t>(lab)]) {
                s = dist(row, lab);
            } else {
                s = std::numeric_limits<double>::infinity();
                for (std::ptrdiff_t c : large_ids) s = std::min(s, dist(row, c));
            }
            out[i] = weighted ? s * sizes[static_cast<size_t>(lab)] : s;
        }
    });
    return 0;
}

}  // namespace lorimet::kernels

namespace lorimet::kernels {

// One raw column's mapping to model-ready columns: a numerical column is standardised (a missing
// value becomes the mean, i.e. 0); a categorical column becomes one 0/1 column per known value.
struct ColumnMap {
    bool categorical = false;
    double mean = 0.0, scale = 1.0;
    std::vector<double> values;  // sorted known categories
    std::ptrdiff_t offset = 0;   // first output column
};

inline void map_rows(const double* X, std::ptrdiff_t n, std::ptrdiff_t p, const std::vector<ColumnMap>& maps, std::ptrdiff_t width,
                     double* out) {
    for_row_blocks(n, n * width, 4096, 8, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t i = from; i < to; ++i) {
            double* o = out + i * width;
            std::fill(o, o + width, 0.0);
            for (std::ptrdiff_t j = 0; j < p; ++j) {
                const ColumnMap& c = maps[static_cast<size_t>(j)];
                const double v = X[i * p + j];
                if (!c.categorical) {
                    o[c.offset] = std::isnan(v) ? 0.0 : (v - c.mean) / c.scale;
                    continue;
                }
                if (std::isnan(v)) continue;
                auto it = std::lower_bound(c.values.begin(), c.values.end(), v);
                if (it != c.values.end() && *it == v) o[c.offset + (it - c.values.begin())] = 1.0;
            }
        }
    });
}

}  // namespace lorimet::kernels
