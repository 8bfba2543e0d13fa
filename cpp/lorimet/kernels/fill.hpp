// Row-major float64 matrices filled column by column from strided source columns, and the row-block
// split that lets several threads fill one matrix.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "column.hpp"
#include "cpus.hpp"

namespace lorimet::kernels {

// Column j of `out` (n rows, p columns, row-major) from `src`, the rows picked by `rows` (null: the
// first n). With `codes`, negative values are missing categories and become NaN.
template <class T>
void fill_matrix_column(const Strided<T>& src, const std::int64_t* rows, std::ptrdiff_t n, std::ptrdiff_t p, std::ptrdiff_t j,
                        double* out, bool codes) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const T v = src[rows ? rows[i] : i];
        double d;
        if constexpr (std::is_same_v<T, bool>) d = v ? 1.0 : 0.0;
        else d = static_cast<double>(v);
        if constexpr (std::is_signed_v<T> && !std::is_floating_point_v<T>) {
            if (codes && v < 0) d = std::numeric_limits<double>::quiet_NaN();
        }
        out[i * p + j] = d;
    }
}

// LORIMET_NUM_THREADS as the budget reads it: a whole number of at least 1 (spaces around it allowed)
// caps the threads; unset or empty, nothing does. Any other text is ignored, and `bad` holds it for the
// warning that code with Python gives (a kernel has no Python to warn with).
struct ThreadCap {
    unsigned cap = 0;  // 0: no cap
    std::optional<std::string> bad;
};
inline ThreadCap thread_cap_from_env() {
    const char* env = std::getenv("LORIMET_NUM_THREADS");
    if (!env) return {};
    const std::string text(env);
    const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    if (first == std::string::npos) return {};
    std::string digits = text.substr(first, last - first + 1);
    if (digits[0] == '+') digits.erase(0, 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return {0, text};
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return {0, text};  // zero threads
    // More threads than any machine has caps nothing.
    if (digits.size() > 9) return {std::numeric_limits<unsigned>::max(), std::nullopt};
    return {static_cast<unsigned>(std::stoul(digits)), std::nullopt};
}

// Set when the budget ignored a LORIMET_NUM_THREADS that holds no count. A kernel has no Python to warn
// with: the native function whose call sized the threads takes the mark on its way back to Python and
// warns (cpp/lorimet/function.hpp). Each module has its own.
inline std::atomic<bool> thread_env_ignored{false};

// Threads a kernel may use: the CPUs this process may use (affinity mask, group quota), at most `cap`,
// and at most LORIMET_NUM_THREADS when that is set (benchmarks pin it to 1 for their one-thread ratios).
inline unsigned thread_budget(unsigned cap, unsigned usable) {
    unsigned n = std::max(1u, std::min(cap, usable));
    const ThreadCap env = thread_cap_from_env();
    if (env.cap) n = std::min(n, env.cap);
    if (env.bad) thread_env_ignored.store(true, std::memory_order_relaxed);
    return n;
}
inline unsigned thread_budget(unsigned cap) { return thread_budget(cap, usable_cpus()); }

// task(i) for i in [0, ntasks), taken in turn by `helpers` extra threads; the caller runs
// `own_work` meanwhile, then takes tasks too until none is left. All threads join before this returns.
inline void share_tasks(std::ptrdiff_t ntasks, unsigned helpers, const std::function<void(std::ptrdiff_t)>& task,
                        const std::function<void()>& own_work) {
    std::atomic<std::ptrdiff_t> next{0};
    auto drain = [&] {
        for (std::ptrdiff_t i = next++; i < ntasks; i = next++) task(i);
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < helpers && static_cast<std::ptrdiff_t>(t) < ntasks; ++t) pool.emplace_back(drain);
        own_work();
        drain();
    }
}

// work(from, to) over [0, n) in whole blocks of `block` rows, on up to `max_threads` threads (one per
// 2^20 cells of work at the most); the threads join before this returns.
inline void for_row_blocks(std::ptrdiff_t n, std::ptrdiff_t cells, std::ptrdiff_t block, unsigned max_threads,
                           const std::function<void(std::ptrdiff_t, std::ptrdiff_t)>& work) {
    const std::ptrdiff_t hw = thread_budget(max_threads);
    const std::ptrdiff_t nthreads = std::min<std::ptrdiff_t>(hw, cells / (1 << 20) + 1);
    if (nthreads <= 1) {
        work(0, n);
        return;
    }
    const std::ptrdiff_t blocks = (n + block - 1) / block;
    const std::ptrdiff_t per = (blocks + nthreads - 1) / nthreads;
    std::vector<std::jthread> pool;
    for (std::ptrdiff_t t = 0; t < nthreads; ++t) {
        const std::ptrdiff_t from = std::min(n, t * per * block), to = std::min(n, (t + 1) * per * block);
        if (from < to) pool.emplace_back(work, from, to);
    }
}

}  // namespace lorimet::kernels
