// The weighted sums behind the group fairness measures, for any number of sides in one pass over the
// rows: weight, weighted prediction (as given and flipped to 1 - p) and the binary confusion totals
// of the favourable class. Rows are summed in fixed blocks whose partial sums are added in block order,
// so the result does not depend on how many threads ran.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "fill.hpp"

namespace lorimet::kernels::fair {

// One side's sums. `binary` holds while every label and prediction is 0 or 1 and every weight is finite.
struct Side {
    double w = 0.0, wp = 0.0, wq = 0.0;            // Σw, Σw·p, Σw·(1 - p)
    double tp = 0.0, true_pos = 0.0, pred_pos = 0.0;  // on the favourable class's 0/1 indicators
    bool binary = true;

    void merge(const Side& o) {
        w += o.w, wp += o.wp, wq += o.wq;
        tp += o.tp, true_pos += o.true_pos, pred_pos += o.pred_pos;
        binary = binary && o.binary;
    }
    // The rate of a side whose weights sum above zero, else NaN.
    static double rate(double num, double den) { return den > 0.0 ? num / den : std::nan(""); }
};

inline constexpr std::ptrdiff_t BLOCK = 1 << 15;

// Σw·x (Σw when x is null) in four interleaved lanes added at the end: independent chains the processor
// overlaps, in an order fixed by the block alone. The lanes are carried across the chunks of a block.
struct Lanes {
    double acc[4] = {0, 0, 0, 0};
    // Rows [0, m) of a chunk (w and x point at its first row); m is a multiple of 4 except in the
    // block's last chunk, whose last rows go to lane 0.
    void add(const double* w, const double* x, std::ptrdiff_t m) {
        // local copies: the weights could alias the members, which would keep them out of registers
        double a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
        std::ptrdiff_t i = 0;
        if (x) {
            for (; i + 4 <= m; i += 4) {
                a0 += w[i] * x[i], a1 += w[i + 1] * x[i + 1];
                a2 += w[i + 2] * x[i + 2], a3 += w[i + 3] * x[i + 3];
            }
            for (; i < m; ++i) a0 += w[i] * x[i];
        } else {
            for (; i + 4 <= m; i += 4) a0 += w[i], a1 += w[i + 1], a2 += w[i + 2], a3 += w[i + 3];
            for (; i < m; ++i) a0 += w[i];
        }
        acc[0] = a0, acc[1] = a1, acc[2] = a2, acc[3] = a3;
    }
    double total() const { return (acc[0] + acc[1]) + (acc[2] + acc[3]); }
};

// Sums of every side `ws[s]` (n weights each) over predictions p and, when y is given, labels y
// (flipped to 1 - y and 1 - p for the confusion totals when `flip`; Σw·(1 - p) is only taken then).
// A non-finite weight shows in the side's total, which then is not finite: such a side is not `binary`.
// Each block is worked in short chunks, whose derived values and weights stay in the first-level cache
// while every side's sums are taken.
inline std::vector<Side> sums(const double* y, const double* p, const std::vector<const double*>& ws, std::ptrdiff_t n, bool flip) {
    const std::size_t S = ws.size();
    const std::ptrdiff_t blocks = (n + BLOCK - 1) / BLOCK;
    constexpr std::ptrdiff_t CHUNK = 1024;  // a multiple of 4
    std::vector<Side> part(static_cast<std::size_t>(blocks) * S);
    auto block = [&](std::ptrdiff_t b) {
        const std::ptrdiff_t from = b * BLOCK, to = std::min(n, from + BLOCK);
        // The chunk's values as every side reads them: 1 - p and the favourable class's indicators.
        double qv[CHUNK], yv[CHUNK], fv[CHUNK], tv[CHUNK];
        std::vector<Lanes> acc(S * 6);
        bool ok = true;
        for (std::ptrdiff_t a = from; a < to; a += CHUNK) {
            const std::ptrdiff_t m = std::min(CHUNK, to - a);
            const double* pv = p + a;
            if (flip)
                for (std::ptrdiff_t i = 0; i < m; ++i) qv[i] = 1.0 - pv[i];
            if (y)
                for (std::ptrdiff_t i = 0; i < m; ++i) {
                    const double yf = flip ? 1.0 - y[a + i] : y[a + i], pf = flip ? 1.0 - pv[i] : pv[i];
                    ok &= (yf == 0.0 || yf == 1.0) & (pf == 0.0 || pf == 1.0);
                    yv[i] = yf, fv[i] = pf, tv[i] = yf * pf;
                }
            for (std::size_t s = 0; s < S; ++s) {
                const double* w = ws[s] + a;
                Lanes* o = acc.data() + s * 6;
                o[0].add(w, nullptr, m);
                o[1].add(w, pv, m);
                if (flip) o[2].add(w, qv, m);
                if (y) {
                    o[3].add(w, tv, m);
                    o[4].add(w, yv, m);
                    o[5].add(w, fv, m);
                }
            }
        }
        for (std::size_t s = 0; s < S; ++s) {
            Side& o = part[static_cast<std::size_t>(b) * S + s];
            const Lanes* l = acc.data() + s * 6;
            o.w = l[0].total(), o.wp = l[1].total(), o.wq = l[2].total();
            o.tp = l[3].total(), o.true_pos = l[4].total(), o.pred_pos = l[5].total();
            o.binary = ok && std::isfinite(o.w);
        }
    };
    // One thread per 2^20 weighted cells at the most: small inputs stay on the caller's thread.
    const std::ptrdiff_t cells = n * static_cast<std::ptrdiff_t>(S + 2);
    const unsigned threads = static_cast<unsigned>(std::min<std::ptrdiff_t>(thread_budget(64), cells / (1 << 20) + 1));
    if (threads <= 1 || blocks <= 1) {
        for (std::ptrdiff_t b = 0; b < blocks; ++b) block(b);
    } else {
        share_tasks(blocks, threads - 1, block, [] {});
    }
    std::vector<Side> out(S);
    for (std::ptrdiff_t b = 0; b < blocks; ++b)
        for (std::size_t s = 0; s < S; ++s) out[s].merge(part[static_cast<std::size_t>(b) * S + s]);
    return out;
}

// Sums of the sides "column == value" for each of the distinct `keys` (weight 1 on the side, 0 off it),
// from one pass over the column, the predictions p and, when given, the labels y: the sums of the
// weights road for 0/1 memberships, without the weight vectors. A row matches at most one key.
template <class T, class K>
std::vector<Side> key_sums(const Strided<T>& col, const std::vector<K>& keys, const double* y, const double* p, std::ptrdiff_t n,
                           bool flip) {
    const std::size_t S = keys.size();
    const std::ptrdiff_t blocks = (n + BLOCK - 1) / BLOCK;
    std::vector<Side> part(static_cast<std::size_t>(blocks) * S);
    // Small non-negative integer keys on an integer column are looked up in a table instead of searched:
    // the rows' groups come in no order, so a search's branches would be mispredicted.
    std::vector<std::uint32_t> table;
    if constexpr (std::is_integral_v<T>) {
        bool small = true;
        for (const K& k : keys) small = small && k >= 0 && k < 4096;
        if (small) {
            std::int64_t top = 0;
            for (const K& k : keys) top = std::max<std::int64_t>(top, static_cast<std::int64_t>(k) + 1);
            table.assign(static_cast<std::size_t>(top), static_cast<std::uint32_t>(S));
            for (std::size_t s = S; s-- > 0;) table[static_cast<std::size_t>(keys[s])] = static_cast<std::uint32_t>(s);
        }
    }
    auto block = [&](std::ptrdiff_t b) {
        const std::ptrdiff_t from = b * BLOCK, to = std::min(n, from + BLOCK);
        // slot S takes the rows of no side; the sums are those of the rows in order either way
        std::vector<Side> o(S + 1);
        std::vector<char> binary(S + 1, 1);
        for (std::ptrdiff_t i = from; i < to; ++i) {
            std::size_t s = 0;
            if (!table.empty()) {
                const auto v = static_cast<std::int64_t>(col[i]);
                s = v >= 0 && v < static_cast<std::int64_t>(table.size()) ? table[static_cast<std::size_t>(v)] : S;
            } else {
                const K v = static_cast<K>(col[i]);
                while (s < S && !(v == keys[s])) ++s;
            }
            Side& a = o[s];
            const double pi = p[i];
            a.w += 1.0, a.wp += pi, a.wq += 1.0 - pi;
            if (y) {
                const double yf = flip ? 1.0 - y[i] : y[i], pf = flip ? 1.0 - pi : pi;
                binary[s] &= static_cast<char>((yf == 0.0) | (yf == 1.0)) & static_cast<char>((pf == 0.0) | (pf == 1.0));
                a.tp += yf * pf, a.true_pos += yf, a.pred_pos += pf;
            }
        }
        for (std::size_t s = 0; s < S; ++s) {
            o[s].binary = binary[s] != 0;
            part[static_cast<std::size_t>(b) * S + s] = o[s];
        }
    };
    const std::ptrdiff_t cells = n * 16;  // a lookup and six sums per row
    const unsigned threads = static_cast<unsigned>(std::min<std::ptrdiff_t>(thread_budget(64), cells / (1 << 20) + 1));
    if (threads <= 1 || blocks <= 1) {
        for (std::ptrdiff_t b = 0; b < blocks; ++b) block(b);
    } else {
        share_tasks(blocks, threads - 1, block, [] {});
    }
    std::vector<Side> out(S);
    for (std::ptrdiff_t b = 0; b < blocks; ++b)
        for (std::size_t s = 0; s < S; ++s) out[s].merge(part[static_cast<std::size_t>(b) * S + s]);
    return out;
}

// Sample standard deviation (ddof 1) of all n values: NaN below two values.
inline double sample_std(const double* x, std::ptrdiff_t n) {
    if (n < 2) return std::nan("");
    double mean = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) mean += x[i];
    mean /= static_cast<double>(n);
    double ss = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) ss += (x[i] - mean) * (x[i] - mean);
    return std::sqrt(ss / static_cast<double>(n - 1));
}

}  // namespace lorimet::kernels::fair
