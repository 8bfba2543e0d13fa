// Distinct count and largest value of a numeric column, as numpy's unique and max give them: NaN
// counts once among the distinct values and makes the largest value NaN.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "column.hpp"

namespace lorimet::kernels {

template <class T>
struct DistinctMax {
    std::size_t distinct = 0;
    bool nan = false;    // the largest value is NaN
    bool empty = true;   // no value at all
    T top{};
};

template <class T>
DistinctMax<T> distinct_max(const Strided<T>& col) {
    std::vector<T> v;
    v.reserve(static_cast<std::size_t>(col.size()));
    DistinctMax<T> out;
    for (std::ptrdiff_t i = 0; i < col.size(); ++i) {
        const T x = col[i];
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(x)) {
                out.nan = true;
                continue;
            }
        }
        v.push_back(x);
    }
    std::sort(v.begin(), v.end());
    out.distinct = v.empty() ? 0 : 1;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] != v[i - 1]) ++out.distinct;
    if (out.nan) ++out.distinct;
    out.empty = v.empty() && !out.nan;
    if (!v.empty()) out.top = v.back();
    return out;
}

}  // namespace lorimet::kernels
