// Linear regions of a ReLU network: the activation pattern of every row, the rows grouped by pattern,
// and the one linear model (bias and slopes) that the network is on each group. Plain loops over
// contiguous float64 buffers; callable with the GIL released.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "fill.hpp"

namespace lorimet::kernels {

// Layer l maps sizes[l] inputs to sizes[l + 1] outputs: W[l] is sizes[l] x sizes[l + 1] (row-major),
// b[l] has sizes[l + 1] entries. Every layer but the last is followed by a ReLU; the last is linear
// and only its column `out` is read.
struct ReluNet {
    std::vector<const double*> W;
    std::vector<const double*> b;
    std::vector<std::ptrdiff_t> sizes;
    std::ptrdiff_t out = 0;

    std::ptrdiff_t layers() const { return static_cast<std::ptrdiff_t>(W.size()); }
    std::ptrdiff_t hidden_units() const {
        std::ptrdiff_t h = 0;
        for (std::ptrdiff_t l = 1; l < layers(); ++l) h += sizes[l];
        return h;
    }
    std::ptrdiff_t widest() const { return *std::max_element(sizes.begin(), sizes.end()); }
};

// Forward pass of rows [from, to) of X (n x p, row-major): pattern[i * H + u] is 1 where hidden
// unit u is active (pre-activation above 0), value[i] the network's linear output. Rows go in
// blocks of four so that each weight row is read once per block.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define LORIMET_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define LORIMET_WIDE
#endif

LORIMET_WIDE inline void relu_forward(const ReluNet& net, const double* X, std::ptrdiff_t from, std::ptrdiff_t to, std::uint8_t* pattern,
                         double* value) {
    constexpr std::ptrdiff_t B = 4;
    const std::ptrdiff_t L = net.layers(), H = net.hidden_units(), w = net.widest(), p = net.sizes[0];
    std::vector<double> a(static_cast<std::size_t>(B * w)), z(static_cast<std::size_t>(B * w));
    for (std::ptrdiff_t i0 = from; i0 < to; i0 += B) {
        const std::ptrdiff_t nb = std::min(B, to - i0);
        for (std::ptrdiff_t r = 0; r < nb; ++r) std::copy(X + (i0 + r) * p, X + (i0 + r + 1) * p, a.begin() + r * w);
        std::ptrdiff_t offset = 0;
        for (std::ptrdiff_t l = 0; l < L; ++l) {
            const std::ptrdiff_t nin = net.sizes[l], nout = net.sizes[l + 1];
            const double* Wl = net.W[l];
            if (l == L - 1) {
                for (std::ptrdiff_t r = 0; r < nb; ++r) {
                    double s = net.b[l][net.out];
                    for (std::ptrdiff_t k = 0; k < nin; ++k) s += a[r * w + k] * Wl[k * nout + net.out];
                    value[i0 + r] = s;
                }
                break;
            }
            for (std::ptrdiff_t r = 0; r < nb; ++r) std::copy(net.b[l], net.b[l] + nout, z.begin() + r * w);
            for (std::ptrdiff_t k = 0; k < nin; ++k) {
                const double* row = Wl + k * nout;
                for (std::ptrdiff_t r = 0; r < nb; ++r) {
                    const double ak = a[r * w + k];
                    if (ak == 0.0) continue;
                    double* zr = z.data() + r * w;
                    for (std::ptrdiff_t j = 0; j < nout; ++j) zr[j] += ak * row[j];
                }
            }
            for (std::ptrdiff_t r = 0; r < nb; ++r) {
                std::uint8_t* bits = pattern + (i0 + r) * H + offset;
                const double* zr = z.data() + r * w;
                double* ar = a.data() + r * w;
                for (std::ptrdiff_t j = 0; j < nout; ++j) {
                    const bool on = zr[j] > 0.0;
                    bits[j] = on;
                    ar[j] = on ? zr[j] : 0.0;
                }
            }
            offset += nout;
        }
    }
}

// Slopes of the network's linear output on the region of one activation pattern (the gradient
// there): back from the output column through the active units of every hidden layer. WT[l] is
// layer l's weights transposed (sizes[l + 1] x sizes[l]), so each step adds whole rows.
LORIMET_WIDE inline void relu_slopes(const ReluNet& net, const std::vector<std::vector<double>>& WT, const std::uint8_t* bits, double* slopes) {
    const std::ptrdiff_t L = net.layers(), w = net.widest();
    std::vector<double> g(static_cast<std::size_t>(w)), prev(static_cast<std::size_t>(w));
    const std::ptrdiff_t last_in = net.sizes[L - 1], nout_last = net.sizes[L];
    for (std::ptrdiff_t k = 0; k < last_in; ++k) g[k] = net.W[L - 1][k * nout_last + net.out];
    std::ptrdiff_t offset = net.hidden_units();
    for (std::ptrdiff_t l = L - 2; l >= 0; --l) {
        const std::ptrdiff_t nin = net.sizes[l], nout = net.sizes[l + 1];
        offset -= nout;
        std::fill(prev.begin(), prev.begin() + nin, 0.0);
        const double* T = WT[static_cast<std::size_t>(l)].data();
        for (std::ptrdiff_t j = 0; j < nout; ++j) {
            if (!bits[offset + j]) continue;
            const double gj = g[j];
            const double* row = T + j * nin;
            for (std::ptrdiff_t k = 0; k < nin; ++k) prev[k] += gj * row[k];
        }
        std::copy(prev.begin(), prev.begin() + nin, g.begin());
    }
    std::copy(g.begin(), g.begin() + net.sizes[0], slopes);
}

struct ReluRegions {
    std::vector<std::uint8_t> pattern;  // n x H
    std::vector<double> value;          // n
    std::vector<std::int64_t> region;   // n: region of each row, regions numbered by first appearance
    std::vector<std::int64_t> first;    // per region: its first row
    std::vector<double> bias_slopes;    // per region: bias, then p slopes
    std::ptrdiff_t hidden = 0;          // H
};

inline std::uint64_t hash_bytes(const std::uint8_t* s, std::ptrdiff_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::ptrdiff_t k = 0; k < n; ++k) h = (h ^ s[k]) * 1099511628211ull;
    return h;
}

// Every row's pattern and output, the rows grouped by pattern, and each region's linear model.
inline ReluRegions relu_regions(const ReluNet& net, const double* X, std::ptrdiff_t n, unsigned max_threads) {
    ReluRegions r;
    const std::ptrdiff_t H = net.hidden_units(), p = net.sizes[0];
    r.hidden = H;
    r.pattern.assign(static_cast<std::size_t>(n * H), 0);
    r.value.assign(static_cast<std::size_t>(n), 0.0);
    std::ptrdiff_t per_row = 0;
    for (std::ptrdiff_t l = 0; l < net.layers(); ++l) per_row += net.sizes[l] * net.sizes[l + 1];
    for_row_blocks(n, n * per_row / 16, 256, max_threads,
                   [&](std::ptrdiff_t from, std::ptrdiff_t to) { relu_forward(net, X, from, to, r.pattern.data(), r.value.data()); });
    r.region.assign(static_cast<std::size_t>(n), 0);
    std::unordered_map<std::uint64_t, std::vector<std::int64_t>> seen;
    seen.reserve(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::uint8_t* bits = r.pattern.data() + i * H;
        auto& bucket = seen[hash_bytes(bits, H)];
        std::int64_t found = -1;
        for (std::int64_t k : bucket)
            if (std::memcmp(r.pattern.data() + r.first[k] * H, bits, static_cast<std::size_t>(H)) == 0) {
                found = k;
                break;
            }
        if (found < 0) {
            found = static_cast<std::int64_t>(r.first.size());
            r.first.push_back(i);
            bucket.push_back(found);
        }
        r.region[i] = found;
    }
    const std::ptrdiff_t K = static_cast<std::ptrdiff_t>(r.first.size());
    r.bias_slopes.assign(static_cast<std::size_t>(K * (p + 1)), 0.0);
    std::vector<std::vector<double>> WT(static_cast<std::size_t>(net.layers()));
    for (std::ptrdiff_t l = 0; l + 1 < net.layers(); ++l) {
        const std::ptrdiff_t nin = net.sizes[l], nout = net.sizes[l + 1];
        auto& T = WT[static_cast<std::size_t>(l)];
        T.resize(static_cast<std::size_t>(nin * nout));
        for (std::ptrdiff_t k = 0; k < nin; ++k)
            for (std::ptrdiff_t j = 0; j < nout; ++j) T[j * nin + k] = net.W[l][k * nout + j];
    }
    for_row_blocks(K, K * per_row / 16, 64, max_threads, [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        for (std::ptrdiff_t k = from; k < to; ++k) {
            const std::int64_t i = r.first[k];
            double* row = r.bias_slopes.data() + k * (p + 1);
            relu_slopes(net, WT, r.pattern.data() + i * H, row + 1);
            double s = r.value[i];
            for (std::ptrdiff_t j = 0; j < p; ++j) s -= row[1 + j] * X[i * p + j];
            row[0] = s;
        }
    });
    return r;
}

}  // namespace lorimet::kernels
