// Which bin a value falls in over a list of edges, by numpy.digitize's rule: with right=false bin i
// holds edges[i-1] <= v < edges[i], with right=true edges[i-1] < v <= edges[i] (bins 0 .. len(edges));
// decreasing edges count from the other end, as numpy does. Every binning of the package (bin steps,
// slicing segments, PSI buckets, histograms, colour bins) goes through here, each naming what a
// missing value becomes. Plain C++, callable without the GIL.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "column.hpp"
#include "fill.hpp"

namespace lorimet::kernels {

// What a missing (NaN) value becomes.
enum class NanBin : std::uint8_t {
    Numpy,    // numpy.digitize's rule: NaN sorts above every edge (bin len(edges); 0 over decreasing edges)
    Code,     // the caller's own missing code
    Missing,  // a NaN bin (floating output only)
    Refuse,   // no bin: the output stops short and the call reports the missing value
};

// numpy's sort order: NaN above every number.
inline bool nan_last_less(double a, double b) { return a < b || (b != b && a == a); }

// The order numpy.digitize reads edges in: 1 increasing (or all equal, or none), -1 decreasing, 0 neither
// (numpy refuses those: "bins must be monotonically increasing or decreasing").
inline int edge_order(const double* e, std::size_t n) {
    if (n == 0) return 1;
    double last = e[0];
    std::size_t i = 1;
    while (i < n && e[i] == last) ++i;
    if (i == n) return 1;
    double next = e[i];
    const bool up = last < next;
    for (++i; i < n; ++i) {
        last = next;
        next = e[i];
        if (up ? last > next : last < next) return 0;
    }
    return up ? 1 : -1;
}

class Bins {
public:
    Bins() = default;
    // Edges as given (any order numpy accepts; order() == 0 is for the caller to refuse).
    explicit Bins(std::vector<double> edges, bool right = false) : e_(std::move(edges)), right_(right) {
        order_ = edge_order(e_.data(), e_.size());
        if (order_ == -1) std::reverse(e_.begin(), e_.end());
        bool plain = order_ == 1;
        for (double v : e_) plain = plain && !std::isnan(v);
        if (!plain) return;
        const std::size_t m = e_.size();
        few_ = m <= 32;
        // Evenly spaced edges (the usual bins): the bin from one multiplication, checked against the edges.
        even_ = m >= 2 && std::isfinite(e_.front()) && std::isfinite(e_.back()) && e_.back() > e_.front();
        if (even_) {
            lo_ = e_.front();
            const double step = (e_.back() - e_.front()) / static_cast<double>(m - 1);
            for (std::size_t k = 0; even_ && k < m; ++k) even_ = std::fabs(e_[k] - (lo_ + step * static_cast<double>(k))) <= 1e-9 * step;
            inv_ = 1.0 / step;
            pad_.assign(m + 2, 0.0);
            pad_[0] = -std::numeric_limits<double>::infinity();
            std::copy(e_.begin(), e_.end(), pad_.begin() + 1);
            pad_[m + 1] = std::numeric_limits<double>::infinity();
        }
    }

    int order() const { return order_; }
    std::size_t size() const { return e_.size(); }
    bool right() const { return right_; }

    // numpy.digitize(v, edges, right) of one value (NaN by numpy's rule).
    std::int64_t operator()(double v) const {
        if (order_ == -1) return static_cast<std::int64_t>(e_.size()) - search(v);
        if (v == v) {
            if (even_) return even(v);
            if (few_) return count(v);
        }
        return search(v);
    }

    // The bin of v under a missing-value rule; false when v is missing and the rule refuses it.
    template <class Out>
    bool into(double v, NanBin nan, std::int64_t code, Out& out) const {
        if (v != v && nan != NanBin::Numpy) {
            if (nan == NanBin::Code) {
                out = static_cast<Out>(code);
                return true;
            }
            if constexpr (std::is_floating_point_v<Out>) {
                if (nan == NanBin::Missing) {
                    out = std::numeric_limits<Out>::quiet_NaN();
                    return true;
                }
            }
            return false;
        }
        out = static_cast<Out>((*this)(v));
        return true;
    }

private:
    std::int64_t search(double v) const {
        const double* b = e_.data();
        const double* end = b + e_.size();
        return right_ ? std::lower_bound(b, end, v, nan_last_less) - b : std::upper_bound(b, end, v, nan_last_less) - b;
    }
    std::int64_t count(double v) const {
        std::int64_t c = 0;
        if (right_)
            for (double x : e_) c += v > x;
        else
            for (double x : e_) c += v >= x;
        return c;
    }
    // pad_[c] <= v < pad_[c + 1] is bin c (strict on the other side with right); the estimate is off by
    // one at most, anything else (infinities, rounding) is searched.
    std::int64_t even(double v) const {
        const auto m = static_cast<std::int64_t>(e_.size());
        double t = (v - lo_) * inv_ + 1.0;
        t = t > 0.0 ? t : 0.0;
        t = t < static_cast<double>(m) ? t : static_cast<double>(m);
        auto c = static_cast<std::int64_t>(t);
        const double* p = pad_.data();
        // Branches, not arithmetic on the comparisons: the estimate is almost always right, so the
        // processor runs ahead into the next values instead of waiting on each edge load.
        if (right_) {
            if (__builtin_expect(c < m && v > p[c + 1], 0)) ++c;
            if (__builtin_expect(c > 0 && v <= p[c], 0)) --c;
            if (__builtin_expect(p[c] < v && v <= p[c + 1], 1)) return c;
        } else {
            if (__builtin_expect(c < m && v >= p[c + 1], 0)) ++c;
            if (__builtin_expect(c > 0 && v < p[c], 0)) --c;
            if (__builtin_expect(p[c] <= v && v < p[c + 1], 1)) return c;
        }
        return search(v);
    }

    std::vector<double> e_, pad_;
    bool right_ = false, few_ = false, even_ = false;
    int order_ = 1;
    double lo_ = 0.0, inv_ = 0.0;
};

// Bin of every value of a column into `out`, a missing value by `nan` (`code` for NanBin::Code), over
// up to `max_threads` threads. Returns whether any value was missing; under NanBin::Refuse the output
// is then incomplete.
template <class T, class Out>
bool digitize(Strided<T> col, const Bins& bins, NanBin nan, Out* out, std::int64_t code = 0, unsigned max_threads = 1) {
    const std::ptrdiff_t n = col.size();
    std::atomic<bool> missing{false};
    auto work = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t i = from; i < to; ++i) {
            const double v = static_cast<double>(col[i]);
            if (v != v) missing.store(true, std::memory_order_relaxed);
            if (!bins.into(v, nan, code, out[i])) return;
        }
    };
    if (max_threads <= 1) work(0, n);
    else for_row_blocks(n, n * 4, 1 << 15, max_threads, work);
    return missing.load();
}

// The same over a contiguous array of doubles.
template <class Out>
bool digitize(const double* x, std::ptrdiff_t n, const Bins& bins, NanBin nan, Out* out, std::int64_t code = 0, unsigned max_threads = 1) {
    return digitize(Strided<double>{reinterpret_cast<const char*>(x), static_cast<std::ptrdiff_t>(sizeof(double)), n}, bins, nan, out, code,
                    max_threads);
}

}  // namespace lorimet::kernels
