// k-means on rows already centred on their column means: k-means++ seeding from the caller's draws and
// Lloyd iterations, with scikit-learn's arithmetic (distances ||c||^2 - 2 x.c with the dot product as
// one chain of fused multiply-adds, as the BLAS kernels form it; centre sums in row order, then times
// the reciprocal of the cluster's size), so the labels and centres are the ones scikit-learn finds.
// Plain C++ over raw memory, run with the GIL released.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <immintrin.h>

#include "fill.hpp"

namespace lorimet::kernels::kmeans {

// The assignment walks rows in chunks of this size, like scikit-learn's, so a row's work does not
// depend on how rows are split between threads.
inline constexpr std::ptrdiff_t kChunk = 256;

template <bool Fused>
inline double dot(const double* a, const double* b, std::ptrdiff_t p) {
    double s = 0.0;
    for (std::ptrdiff_t f = 0; f < p; ++f) {
        if constexpr (Fused) s = __builtin_fma(a[f], b[f], s);
        else s += a[f] * b[f];
    }
    return s;
}

// Dot products of rows [from, to) of X with the k columns of Ct (p x k: centres transposed), into
// out (row-major, k a row), each summed in feature order; four rows advance together so the sums
// of neighbouring rows overlap.
template <bool Fused>
[[gnu::always_inline]] inline void row_dots(const double* X, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t p, const double* Ct, std::ptrdiff_t k,
                     double* out) {
    constexpr std::ptrdiff_t R = 4;
    std::ptrdiff_t i = from;
    for (; i + R <= to; i += R) {
        double* s = out + (i - from) * k;
        std::fill(s, s + R * k, 0.0);
        for (std::ptrdiff_t f = 0; f < p; ++f) {
            const double* c = Ct + f * k;
            for (std::ptrdiff_t r = 0; r < R; ++r) {
                const double xf = X[(i + r) * p + f];
                double* sr = s + r * k;
                for (std::ptrdiff_t j = 0; j < k; ++j) {
                    if constexpr (Fused) sr[j] = __builtin_fma(xf, c[j], sr[j]);
                    else sr[j] += xf * c[j];
                }
            }
        }
    }
    for (; i < to; ++i) {
        double* s = out + (i - from) * k;
        std::fill(s, s + k, 0.0);
        for (std::ptrdiff_t f = 0; f < p; ++f) {
            const double xf = X[i * p + f];
            const double* c = Ct + f * k;
            for (std::ptrdiff_t j = 0; j < k; ++j) {
                if constexpr (Fused) s[j] = __builtin_fma(xf, c[j], s[j]);
                else s[j] += xf * c[j];
            }
        }
    }
}

// The same sums four centres to a vector lane and four rows at a time, the accumulators in registers.
// G vectors of centres (up to 12) per pass; Ct4 is p x kp, the centres padded with zeros to kp = 4 * ceil(k / 4).
template <int G>
__attribute__((target("avx2,fma"))) inline void row_dots_groups(const double* X, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t p,
                                                               const double* Ct4, std::ptrdiff_t kp, std::ptrdiff_t g0, double* out) {
    constexpr int R = G == 1 ? 8 : 4;  // enough sums in flight to cover the latency of each fused multiply-add
    std::ptrdiff_t i = from;
    for (; i + R <= to; i += R) {
        __m256d acc[R][G];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) acc[r][g] = _mm256_setzero_pd();
        for (std::ptrdiff_t f = 0; f < p; ++f) {
            __m256d c[G];
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) c[g] = _mm256_loadu_pd(Ct4 + f * kp + (g0 + g) * 4);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                const __m256d x = _mm256_broadcast_sd(X + (i + r) * p + f);
#pragma GCC unroll 16
                for (int g = 0; g < G; ++g) acc[r][g] = _mm256_fmadd_pd(x, c[g], acc[r][g]);
            }
        }
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) _mm256_storeu_pd(out + (i - from + r) * kp + (g0 + g) * 4, acc[r][g]);
    }
    for (; i < to; ++i) {
        __m256d acc[G];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_pd();
        for (std::ptrdiff_t f = 0; f < p; ++f) {
            const __m256d x = _mm256_broadcast_sd(X + i * p + f);
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) acc[g] = _mm256_fmadd_pd(x, _mm256_loadu_pd(Ct4 + f * kp + (g0 + g) * 4), acc[g]);
        }
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) _mm256_storeu_pd(out + (i - from) * kp + (g0 + g) * 4, acc[g]);
    }
}

// out: (to - from) x kp, row-major.
__attribute__((target("avx2,fma"))) inline void row_dots_fma(const double* X, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t p,
                                                            const double* Ct4, std::ptrdiff_t kp, double* out) {
    const std::ptrdiff_t groups = kp / 4;
    std::ptrdiff_t g = 0;
    for (; g + 3 <= groups; g += 3) row_dots_groups<3>(X, from, to, p, Ct4, kp, g, out);
    if (groups - g == 2) row_dots_groups<2>(X, from, to, p, Ct4, kp, g, out);
    else if (groups - g == 1) row_dots_groups<1>(X, from, to, p, Ct4, kp, g, out);
}

// Ct is p x kp (kp a multiple of 4, unused columns zero); out gets kp sums a row.
inline void row_dots_any(bool fused, const double* X, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t p, const double* Ct,
                         std::ptrdiff_t kp, double* out) {
    if (fused) row_dots_fma(X, from, to, p, Ct, kp, out);
    else row_dots<false>(X, from, to, p, Ct, kp, out);
}

inline std::ptrdiff_t padded(std::ptrdiff_t k) { return (k + 3) / 4 * 4; }

inline bool has_fma() {
    static const bool yes = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
    return yes;
}

struct Fit {
    std::vector<std::int32_t> labels;
    std::vector<double> centers;  // k x p, still centred
    double inertia = 0.0;
    int n_iter = 0;
    bool ok = false;  // false: a cluster fell empty (the caller leaves that case to scikit-learn)
};

class Problem {
   public:
    Problem(const double* X, std::ptrdiff_t n, std::ptrdiff_t p, const double* xnorm, std::ptrdiff_t k)
        : X_(X), n_(n), p_(p), xnorm_(xnorm), k_(k), fused_(has_fma()) {}

    // k-means++ seeding: `first` is the first centre's row; `draw(t)` gives t uniform numbers in [0, 1)
    // from the caller's generator. Returns the seed rows.
    std::vector<std::ptrdiff_t> seed(std::ptrdiff_t first, std::ptrdiff_t trials, const std::function<std::vector<double>(std::ptrdiff_t)>& draw) const {
        std::vector<std::ptrdiff_t> ids{first};
        const auto N = static_cast<size_t>(n_);
        std::vector<double> closest(N), cum(N), cand(static_cast<size_t>(trials) * N);
        // Squared distances of every row to the centres at `rows` the way the seeding measures them:
        // max(0, (-2 x.c + ||c||^2) + ||x||^2), into out (one row of n per centre).
        auto distances = [&](const std::vector<std::ptrdiff_t>& rows, double* out) {
            const auto t = static_cast<std::ptrdiff_t>(rows.size());
            const std::ptrdiff_t tp = padded(t);
            std::vector<double> Ct(static_cast<size_t>(p_ * tp), 0.0);
            for (std::ptrdiff_t j = 0; j < t; ++j)
                for (std::ptrdiff_t f = 0; f < p_; ++f) Ct[static_cast<size_t>(f * tp + j)] = X_[rows[static_cast<size_t>(j)] * p_ + f];
            for_row_blocks(n_, n_ * p_ * t, kChunk * 16, 16, [&](std::ptrdiff_t a, std::ptrdiff_t b) {
                std::vector<double> d(static_cast<size_t>(kChunk * tp));
                for (std::ptrdiff_t c0 = a; c0 < b; c0 += kChunk) {
                    const std::ptrdiff_t c1 = std::min(b, c0 + kChunk);
                    row_dots_any(fused_, X_, c0, c1, p_, Ct.data(), tp, d.data());
                    for (std::ptrdiff_t j = 0; j < t; ++j) {
                        const double cn = xnorm_[rows[static_cast<size_t>(j)]];
                        double* o = out + static_cast<size_t>(j) * N;
                        for (std::ptrdiff_t i = c0; i < c1; ++i) {
                            const double v = (-2.0 * d[static_cast<size_t>((i - c0) * tp + j)] + cn) + xnorm_[i];
                            o[i] = v > 0.0 ? v : 0.0;
                        }
                    }
                }
            });
        };
        distances({first}, closest.data());
        double pot = 0.0;
        for (double d : closest) pot += d;
        for (std::ptrdiff_t c = 1; c < k_; ++c) {
            std::vector<double> u = draw(trials);
            double run = 0.0;
            for (size_t i = 0; i < N; ++i) cum[i] = run += closest[i];
            std::vector<std::ptrdiff_t> picks(static_cast<size_t>(trials));
            for (std::ptrdiff_t t = 0; t < trials; ++t) {
                const double v = u[static_cast<size_t>(t)] * pot;
                auto at = std::lower_bound(cum.begin(), cum.end(), v) - cum.begin();
                picks[static_cast<size_t>(t)] = std::min<std::ptrdiff_t>(at, n_ - 1);
            }
            distances(picks, cand.data());
            std::vector<double> pots(static_cast<size_t>(trials), 0.0);
            // Each candidate's total in row order, the candidates side by side.
            auto total = [&](std::ptrdiff_t t) {
                double* d = cand.data() + static_cast<size_t>(t) * N;
                double s = 0.0;
                for (size_t i = 0; i < N; ++i) s += d[i] = std::min(closest[i], d[i]);
                pots[static_cast<size_t>(t)] = s;
            };
            const unsigned helpers = n_ >= (1 << 15) ? thread_budget(static_cast<unsigned>(trials)) - 1 : 0;
            share_tasks(trials, helpers, total, [] {});
            const auto best = static_cast<size_t>(std::min_element(pots.begin(), pots.end()) - pots.begin());
            pot = pots[best];
            std::copy(cand.begin() + static_cast<std::ptrdiff_t>(best * N), cand.begin() + static_cast<std::ptrdiff_t>((best + 1) * N), closest.begin());
            ids.push_back(picks[best]);
        }
        return ids;
    }

    // Lloyd iterations from the centres `init` (k x p) until the labels repeat or the centres move less
    // than `tol` in total squared shift, at most `max_iter` times.
    Fit lloyd(std::vector<double> centers, int max_iter, double tol) const {
        Fit fit;
        const auto k = static_cast<size_t>(k_), p = static_cast<size_t>(p_);
        std::vector<std::int32_t> labels(static_cast<size_t>(n_), -1), old(static_cast<size_t>(n_), -1);
        std::vector<double> fresh(k * p), weight(k), cnorm(k);
        bool strict = false;
        int it = 0;
        for (; it < max_iter; ++it) {
            assign(centers, cnorm, labels);
            std::fill(fresh.begin(), fresh.end(), 0.0);
            std::fill(weight.begin(), weight.end(), 0.0);
            // Each centre's sum in row order; with threads, each takes whole clusters.
            const unsigned helpers = n_ * p_ >= (1 << 20) ? thread_budget(static_cast<unsigned>(k)) - 1 : 0;
            if (helpers == 0) {
                for (std::ptrdiff_t i = 0; i < n_; ++i) {
                    const auto lab = static_cast<size_t>(labels[static_cast<size_t>(i)]);
                    weight[lab] += 1.0;
                    const double* x = X_ + i * p_;
                    double* s = fresh.data() + lab * p;
                    for (size_t f = 0; f < p; ++f) s[f] += x[f];
                }
            } else {
                share_tasks(k_, helpers, [&](std::ptrdiff_t j) {
                    double* s = fresh.data() + static_cast<size_t>(j) * p;
                    double w = 0.0;
                    for (std::ptrdiff_t i = 0; i < n_; ++i) {
                        if (labels[static_cast<size_t>(i)] != j) continue;
                        w += 1.0;
                        const double* x = X_ + i * p_;
                        for (size_t f = 0; f < p; ++f) s[f] += x[f];
                    }
                    weight[static_cast<size_t>(j)] = w;
                }, [] {});
            }
            for (size_t j = 0; j < k; ++j) {
                if (weight[j] == 0.0) return fit;  // empty cluster: relocation is scikit-learn's to do
                const double alpha = 1.0 / weight[j];
                for (size_t f = 0; f < p; ++f) fresh[j * p + f] *= alpha;
            }
            double shift = 0.0;
            for (size_t j = 0; j < k; ++j) {
                double s = 0.0;
                for (size_t f = 0; f < p; ++f) {
                    const double d = fresh[j * p + f] - centers[j * p + f];
                    s += d * d;
                }
                shift += s;  // the square of the centre's Euclidean shift
            }
            centers.swap(fresh);
            if (labels == old) {
                strict = true;
                break;
            }
            if (shift <= tol) break;
            old = labels;
        }
        if (it == max_iter) --it;
        if (!strict) assign(centers, cnorm, labels);
        double inertia = 0.0;
        for (std::ptrdiff_t i = 0; i < n_; ++i) {
            const double* x = X_ + i * p_;
            const double* c = centers.data() + static_cast<size_t>(labels[static_cast<size_t>(i)]) * p;
            double s = 0.0;
            for (size_t f = 0; f < p; ++f) s += (x[f] - c[f]) * (x[f] - c[f]);
            inertia += s;
        }
        fit.labels = std::move(labels);
        fit.centers = std::move(centers);
        fit.inertia = inertia;
        fit.n_iter = it + 1;
        fit.ok = true;
        return fit;
    }

    // Set by the caller before each assignment: the centres' squared norms as scikit-learn forms them.
    std::function<void(const std::vector<double>&, std::vector<double>&)> centre_norms;

   private:
    void assign(const std::vector<double>& centers, std::vector<double>& cnorm, std::vector<std::int32_t>& labels) const {
        centre_norms(centers, cnorm);
        const std::ptrdiff_t kp = padded(k_);
        std::vector<double> t(static_cast<size_t>(p_ * kp), 0.0);
        for (std::ptrdiff_t j = 0; j < k_; ++j)
            for (std::ptrdiff_t f = 0; f < p_; ++f) t[static_cast<size_t>(f * kp + j)] = centers[static_cast<size_t>(j * p_ + f)];
        const double* C = t.data();
        for_row_blocks(n_, n_ * p_ * k_, kChunk, 16, [&](std::ptrdiff_t a, std::ptrdiff_t b) {
            std::vector<double> d(static_cast<size_t>(kChunk * kp));
            for (std::ptrdiff_t from = a; from < b; from += kChunk) {
                const std::ptrdiff_t to = std::min(b, from + kChunk);
                row_dots_any(fused_, X_, from, to, p_, C, kp, d.data());
                for (std::ptrdiff_t i = from; i < to; ++i) {
                    const double* s = d.data() + (i - from) * kp;
                    double best = cnorm[0] + -2.0 * s[0];
                    std::int32_t lab = 0;
                    for (std::ptrdiff_t j = 1; j < k_; ++j) {
                        const double v = cnorm[static_cast<size_t>(j)] + -2.0 * s[j];
                        if (v < best) {
                            best = v;
                            lab = static_cast<std::int32_t>(j);
                        }
                    }
                    labels[static_cast<size_t>(i)] = lab;
                }
            }
        });
    }

    const double* X_;
    std::ptrdiff_t n_, p_;
    const double* xnorm_;
    std::ptrdiff_t k_;
    bool fused_;
};

}  // namespace lorimet::kernels::kmeans
