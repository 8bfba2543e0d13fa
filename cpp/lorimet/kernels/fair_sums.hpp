// The weighted sums behind the group fairness measures, for any number of sides in one pass over the
// rows: weight, weighted prediction (as given and flipped to 1 - p) and the binary confusion totals
// of the favourable class. Rows are summed in fixed blocks whose partial sums are added in block order,
// so the result does not depend on how many threads ran.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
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

// Σw·x over [from, to) (Σw when x is null) in four interleaved lanes added at the end: independent
// chains the processor overlaps, in an order fixed by the block alone.
inline double lanes(const double* w, const double* x, std::ptrdiff_t from, std::ptrdiff_t to) {
    double acc[4] = {0, 0, 0, 0};
    std::ptrdiff_t i = from;
    if (x) {
        for (; i + 4 <= to; i += 4)
            for (int l = 0; l < 4; ++l) acc[l] += w[i + l] * x[i - from + l];
        for (; i < to; ++i) acc[0] += w[i] * x[i - from];
    } else {
        for (; i + 4 <= to; i += 4)
            for (int l = 0; l < 4; ++l) acc[l] += w[i + l];
        for (; i < to; ++i) acc[0] += w[i];
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// Sums of every side `ws[s]` (n weights each) over predictions p and, when y is given, labels y
// (flipped to 1 - y and 1 - p for the confusion totals when `flip`). A non-finite weight shows in
// the side's total, which then is not finite: such a side is not `binary`.
inline std::vector<Side> sums(const double* y, const double* p, const std::vector<const double*>& ws, std::ptrdiff_t n, bool flip) {
    const std::size_t S = ws.size();
    const std::ptrdiff_t blocks = (n + BLOCK - 1) / BLOCK;
    std::vector<Side> part(static_cast<std::size_t>(blocks) * S);
    auto block = [&](std::ptrdiff_t b) {
        const std::ptrdiff_t from = b * BLOCK, to = std::min(n, from + BLOCK), m = to - from;
        // The block's values as every side reads them: p, 1 - p and the favourable class's indicators.
        std::vector<double> pv(p + from, p + to), qv(static_cast<std::size_t>(m)), yv, fv, tv;
        for (std::ptrdiff_t i = 0; i < m; ++i) qv[i] = 1.0 - pv[i];
        bool ok = true;
        if (y) {
            yv.resize(static_cast<std::size_t>(m)), fv.resize(static_cast<std::size_t>(m)), tv.resize(static_cast<std::size_t>(m));
            for (std::ptrdiff_t i = 0; i < m; ++i) {
                const double yf = flip ? 1.0 - y[from + i] : y[from + i], pf = flip ? qv[i] : pv[i];
                ok &= (yf == 0.0 || yf == 1.0) & (pf == 0.0 || pf == 1.0);
                yv[i] = yf, fv[i] = pf, tv[i] = yf * pf;
            }
        }
        for (std::size_t s = 0; s < S; ++s) {
            const double* w = ws[s];
            Side& o = part[static_cast<std::size_t>(b) * S + s];
            o.w = lanes(w, nullptr, from, to);
            o.wp = lanes(w, pv.data(), from, to);
            o.wq = lanes(w, qv.data(), from, to);
            if (y) {
                o.tp = lanes(w, tv.data(), from, to);
                o.true_pos = lanes(w, yv.data(), from, to);
                o.pred_pos = lanes(w, fv.data(), from, to);
            }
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
    auto block = [&](std::ptrdiff_t b) {
        const std::ptrdiff_t from = b * BLOCK, to = std::min(n, from + BLOCK);
        Side* o = part.data() + static_cast<std::size_t>(b) * S;
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const K v = static_cast<K>(col[i]);
            std::size_t s = 0;
            while (s < S && !(v == keys[s])) ++s;
            if (s == S) continue;
            Side& a = o[s];
            const double pi = p[i];
            a.w += 1.0, a.wp += pi, a.wq += 1.0 - pi;
            if (y) {
                const double yf = flip ? 1.0 - y[i] : y[i], pf = flip ? 1.0 - pi : pi;
                a.binary = a.binary && (yf == 0.0 || yf == 1.0) && (pf == 0.0 || pf == 1.0);
                a.tp += yf * pf, a.true_pos += yf, a.pred_pos += pf;
            }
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
