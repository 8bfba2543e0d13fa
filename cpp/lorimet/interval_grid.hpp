// Piecewise functions on interval grids, as the tree unwrappers build them from leaf rules: boundary
// lists, interval lookup, difference-array accumulation of interval members, and the grouping of leaf
// records by the split keys of their rules.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binder.hpp"
#include "helpers.hpp"

namespace lorimet::pw {
namespace py = pybind11;
using lorimet::py::raise;

constexpr double INF = std::numeric_limits<double>::infinity();

using Arr = py::array_t<double, py::array::c_style | py::array::forcecast>;
inline py::module_ np() { return lorimet::py::numpy(); }
inline Arr as_double(py::handle a) { return Arr::ensure(np().attr("asarray")(a, py::arg("dtype") = "float64")); }
inline Arr as_matrix(py::handle X) {
    Arr m = as_double(X);
    if (m.ndim() != 2) raise(PyExc_ValueError, "X must be a two-dimensional array of rows and features.");
    return m;
}

// x rounded to single precision, as IEEE rounding gives it; a plain cast is undefined beyond float's range.
inline double single_precision(double x) {
    constexpr double top = static_cast<double>(std::numeric_limits<float>::max());
    if (std::abs(x) > top) return std::abs(x) < top + std::ldexp(1.0, 103) ? std::copysign(top, x) : std::copysign(INF, x);
    return static_cast<double>(static_cast<float>(x));
}

// Ascending distinct values with -inf and +inf.
inline std::vector<double> boundaries(std::vector<double> vals) {
    vals.push_back(-INF);
    vals.push_back(INF);
    for (double v : vals)
        if (std::isnan(v)) raise(PyExc_ValueError, "A leaf bound is not a number.");
    std::sort(vals.begin(), vals.end());
    vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
    return vals;
}

inline long position(const std::vector<double>& s, double v) {
    auto it = std::lower_bound(s.begin(), s.end(), v);
    if (it == s.end() || *it != v) raise(PyExc_IndexError, "A leaf bound is missing from its boundary list.");
    return static_cast<long>(it - s.begin());
}

// Interval of x among boundaries s[0..K]: (s[k], s[k+1]] with right_include, else [s[k], s[k+1]).
inline long interval(const double* s, long K, double x, bool right_include) {
    const double* e = s + K + 1;
    long k = right_include ? static_cast<long>(std::lower_bound(s, e, x) - s) - 1 : static_cast<long>(std::upper_bound(s, e, x) - s) - 1;
    return std::clamp(k, 0L, K - 1);
}

// A grid of K1 x K2 cells (K2 = 1 for a one-feature grid), each cell holding `width` numbers.
struct Grid {
    std::vector<double> s1{-INF, INF}, s2{-INF, INF};
    long width = 1;
    std::vector<double> v;  // (K1 * K2) x width, row-major
    long K1() const { return static_cast<long>(s1.size()) - 1; }
    long K2() const { return static_cast<long>(s2.size()) - 1; }
    double& at(long r, long c, long w) { return v[(r * K2() + c) * width + w]; }
    double at(long r, long c, long w) const { return v[(r * K2() + c) * width + w]; }
};

// One member: a box [lo1, up1] x [lo2, up2] (the second axis unused for one-feature grids) and its numbers.
struct Member {
    double lo1, up1, lo2 = -INF, up2 = INF;
    std::vector<double> vals;
};

// Sum of the members' numbers over the cells each box covers, with a two-dimensional difference array.
inline Grid accumulate(const std::vector<Member>& ms, long width, bool two_d) {
    Grid g;
    g.width = width;
    std::vector<double> b1, b2;
    for (auto& m : ms) {
        b1.insert(b1.end(), {m.lo1, m.up1});
        if (two_d) b2.insert(b2.end(), {m.lo2, m.up2});
    }
    g.s1 = boundaries(std::move(b1));
    if (two_d) g.s2 = boundaries(std::move(b2));
    const long K1 = g.K1(), K2 = g.K2();
    std::vector<double> d(static_cast<size_t>((K1 + 1) * (K2 + 1) * width), 0.0);
    auto D = [&](long r, long c, long w) -> double& { return d[(r * (K2 + 1) + c) * width + w]; };
    for (auto& m : ms) {
        if (static_cast<long>(m.vals.size()) != width) raise(PyExc_ValueError, "A leaf's coefficients differ in length from the features.");
        long r0 = position(g.s1, m.lo1), r1 = position(g.s1, m.up1);
        long c0 = two_d ? position(g.s2, m.lo2) : 0, c1 = two_d ? position(g.s2, m.up2) : 1;
        for (long w = 0; w < width; ++w) {
            double x = m.vals[w];
            D(r0, c0, w) += x;
            D(r1, c0, w) -= x;
            D(r0, c1, w) -= x;
            D(r1, c1, w) += x;
        }
    }
    for (long r = 0; r <= K1; ++r)
        for (long c = 0; c <= K2; ++c)
            for (long w = 0; w < width; ++w) {
                double& x = D(r, c, w);
                if (r > 0) x += D(r - 1, c, w);
                if (c > 0) x += D(r, c - 1, w);
                if (r > 0 && c > 0) x -= D(r - 1, c - 1, w);
            }
    g.v.assign(static_cast<size_t>(K1 * K2 * width), 0.0);
    for (long r = 0; r < K1; ++r)
        for (long c = 0; c < K2; ++c)
            for (long w = 0; w < width; ++w) g.at(r, c, w) = D(r, c, w);
    return g;
}

// The cell of `coarse` boundaries that holds the interval starting at fine[k].
inline std::vector<long> coarse_index(const std::vector<double>& coarse, const std::vector<double>& fine) {
    std::vector<long> out(fine.size() - 1);
    const long K = static_cast<long>(coarse.size()) - 1;
    for (size_t k = 0; k + 1 < fine.size(); ++k)
        out[k] = std::clamp(static_cast<long>(std::upper_bound(coarse.begin(), coarse.end(), fine[k]) - coarse.begin()) - 1, 0L, K - 1);
    return out;
}

inline std::vector<double> merged(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return boundaries(std::move(all));
}

// a + b on the union of their boundaries.
inline Grid add(const Grid& a, const Grid& b) {
    Grid g;
    g.width = a.width;
    g.s1 = merged(a.s1, b.s1);
    g.s2 = merged(a.s2, b.s2);
    auto ra = coarse_index(a.s1, g.s1), ca = coarse_index(a.s2, g.s2);
    auto rb = coarse_index(b.s1, g.s1), cb = coarse_index(b.s2, g.s2);
    g.v.assign(static_cast<size_t>(g.K1() * g.K2() * g.width), 0.0);
    for (long r = 0; r < g.K1(); ++r)
        for (long c = 0; c < g.K2(); ++c)
            for (long w = 0; w < g.width; ++w) g.at(r, c, w) = a.at(ra[r], ca[c], w) + b.at(rb[r], cb[c], w);
    return g;
}

inline py::array_t<double> vec(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// v as a rows x cols array (row-major).
inline py::array_t<double> mat(const std::vector<double>& v, py::ssize_t rows, py::ssize_t cols) {
    py::array_t<double> a({rows, cols});
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// Number w of every cell as a K1 x K2 array (or a K1 vector when `flat`).
inline py::array_t<double> layer(const Grid& g, long w, bool flat) {
    py::array_t<double> a = flat ? py::array_t<double>(g.K1() * g.K2()) : py::array_t<double>({g.K1(), g.K2()});
    double* p = a.mutable_data();
    for (long q = 0; q < g.K1() * g.K2(); ++q) p[q] = g.v[q * g.width + w];
    return a;
}

// ---- leaf records -------------------------------------------------------------------------------

struct Bounds {
    double lower, upper;
};

struct LeafRec {
    std::vector<std::pair<std::string, Bounds>> splits;  // in the mapping's order
    std::vector<double> coef;
    double intercept = 0.0;
};

// The (key, value) pairs of a dict as owned references, taken before anything can call back into Python
// and change the dict.
inline std::vector<std::pair<py::object, py::object>> dict_pairs(const py::dict& d) {
    std::vector<std::pair<py::object, py::object>> out;
    out.reserve(static_cast<size_t>(PyDict_Size(d.ptr())));
    PyObject *k = nullptr, *v = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d.ptr(), &pos, &k, &v)) out.emplace_back(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
    return out;
}

inline double one_number(py::handle v, const char* message = "A leaf intercept must be a single number.") {
    if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    py::object a = np().attr("asarray")(v, py::arg("dtype") = "float64").attr("reshape")(-1);
    if (py::len(a) != 1) raise(PyExc_ValueError, message);
    return a[py::int_(0)].cast<double>();
}

inline LeafRec read_leaf(py::handle leaf, bool with_coef) {
    LeafRec r;
    py::object raw_splits = leaf["splits"];
    py::dict splits = PyDict_CheckExact(raw_splits.ptr()) ? py::reinterpret_borrow<py::dict>(raw_splits)
                                                          : py::dict(lorimet::py::builtin("dict")(raw_splits));
    // Reading a bound may call back into Python, which may change the mapping: walk an owned copy.
    for (auto& [k, b] : dict_pairs(splits)) {
        std::string key = py::str(k).cast<std::string>();
        const double lower = b["lower"].cast<double>(), upper = b["upper"].cast<double>();
        r.splits.emplace_back(std::move(key), Bounds{lower, upper});
    }
    if (with_coef) {
        Arr c = Arr::ensure(leaf["coef"]);
        if (!c) throw py::error_already_set();
        if (c.ndim() > 1 && c.size() != c.shape(c.ndim() - 1)) raise(PyExc_ValueError, "A leaf's coefficients must form one vector.");
        r.coef.assign(c.data(), c.data() + c.size());
        r.intercept = one_number(leaf["intercept"]);
    }
    return r;
}

inline const Bounds& bounds_of(const LeafRec& r, const std::string& key) {
    for (auto& [k, b] : r.splits)
        if (k == key) return b;
    raise(PyExc_KeyError, key);
}

// Feature index of a split key: the key without its first character, as a decimal integer.
inline long long key_index(const std::string& key) {
    std::string tail = key.empty() ? std::string() : key.substr(1);
    size_t used = 0;
    long long j = -1;
    try {
        j = std::stoll(tail, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (tail.empty() || used != tail.size() || j < 0)
        raise(PyExc_ValueError, "invalid literal for int() with base 10: '" + tail + "'");
    return j;
}

// Leaves grouped by their sorted, "none"-padded pair of split keys; groups in ascending order of the
// pair, members in leaf order. A leaf bounding more than two features cannot be read as a main effect
// or a pairwise interaction.
using Groups = std::map<std::pair<std::string, std::string>, std::vector<size_t>>;
inline Groups group_leaves(const std::vector<LeafRec>& leaves) {
    Groups g;
    for (size_t i = 0; i < leaves.size(); ++i) {
        std::vector<std::string> keys;
        for (auto& [k, b] : leaves[i].splits) keys.push_back(k);
        if (keys.size() > 2)
            raise(PyExc_ValueError, "A leaf's rule bounds " + std::to_string(keys.size()) +
                                        " features; only leaves that bound at most two features can be read as main effects "
                                        "and pairwise interactions (refit with a smaller max_depth).");
        while (keys.size() < 2) keys.push_back("none");
        std::sort(keys.begin(), keys.end());
        g[{keys[0], keys[1]}].push_back(i);
    }
    return g;
}

}  // namespace lorimet::pw
