// Row thinning of chart points: a seeded random choice between a minimum and a maximum row count, or a
// deterministic two-dimensional stratified choice (bins along one key column, evenly spaced ranks of a
// second key column inside each bin). The stratified choice is cached, and the cache is only reused
// for a matrix whose key columns hold the very values the choice was made from.
// Either choice alone leaves out the tails: evenly spaced ranks stop short of each bin's ends and a
// random draw rarely holds the extremes. So both add the rows beyond the range they drew in each
// numeric key column, from the extreme inward at the sample's own spacing: the drawn points keep the
// data's extremes and the density of its tails.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "lorimet/py.hpp"
#include "lorimet/kernels/fill.hpp"

#include <numpy/random/distributions.h>

namespace py = pybind11;
using namespace lorimet::py;
namespace kernels = lorimet::kernels;

namespace {

using FArr = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IArr = py::array_t<long long, py::array::c_style | py::array::forcecast>;

py::object column(py::object data, py::object idx) {
    return data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), idx)];
}

// The key column as float64, or an empty handle when its values are not numbers.
py::object numeric_key(py::object col) {
    try {
        return numpy().attr("asarray")(col, "float64");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return py::object();
    }
}

// Ascending order of a float column over the given positions, NaN last, ties in position order. The
// keys travel with the positions so that the sort reads memory in order.
void argsort_range(const double* key, long long* first, long long* last) {
    const size_t m = static_cast<size_t>(last - first);
    std::vector<std::pair<double, long long>> kv(m);
    for (size_t i = 0; i < m; ++i) {
        double v = key[first[i]];
        kv[i] = {std::isnan(v) ? std::numeric_limits<double>::infinity() : v, first[i]};
    }
    // NaN sorts after every number, +inf included: the NaN rows go last, each run kept in position order.
    auto nan_last = [key](const std::pair<double, long long>& a, const std::pair<double, long long>& b) {
        if (a.first != b.first) return a.first < b.first;
        bool an = std::isnan(key[a.second]), bn = std::isnan(key[b.second]);
        if (an != bn) return bn;
        return a.second < b.second;
    };
    // The order is total (ties go by position), so sorting parts on a few threads and merging them gives
    // the one sorted result.
    const size_t parts = std::min<size_t>(kernels::thread_budget(8), m / (1 << 17) + 1);
    std::vector<size_t> cut(parts + 1);
    for (size_t t = 0; t <= parts; ++t) cut[t] = m * t / parts;
    kernels::share_tasks(static_cast<std::ptrdiff_t>(parts), static_cast<unsigned>(parts - 1), [&](std::ptrdiff_t t) {
        std::sort(kv.begin() + static_cast<std::ptrdiff_t>(cut[static_cast<size_t>(t)]), kv.begin() + static_cast<std::ptrdiff_t>(cut[static_cast<size_t>(t) + 1]), nan_last);
    }, [] {});
    for (size_t width = 1; width < parts; width *= 2)
        for (size_t t = 0; t + width < parts; t += 2 * width)
            std::inplace_merge(kv.begin() + static_cast<std::ptrdiff_t>(cut[t]), kv.begin() + static_cast<std::ptrdiff_t>(cut[t + width]),
                               kv.begin() + static_cast<std::ptrdiff_t>(cut[std::min(parts, t + 2 * width)]), nan_last);
    for (size_t i = 0; i < m; ++i) first[i] = kv[i].second;
}

py::object take_rows(py::object data, py::object idx) {
    return data[py::make_tuple(idx, py::slice(py::none(), py::none(), py::none()))];
}

// Truncated toward zero; values past the 64-bit range stop at its ends (the cast alone is undefined there).
long long trunc_ll(double v) {
    if (!(v > -9.2e18)) return std::numeric_limits<long long>::min();
    if (v >= 9.2e18) return std::numeric_limits<long long>::max();
    return static_cast<long long>(std::trunc(v));
}

// A key column read in place: `stride` bytes between rows.
struct Key {
    const char* base;
    std::ptrdiff_t stride;
    double operator[](long long i) const {
        double x;
        std::memcpy(&x, base + i * stride, sizeof x);
        return x;
    }
};

// The drawn positions followed by the tail rows of each key column they lack: the rows beyond the range
// of the drawn rows, at every step-th rank counted from each extreme inward (the extreme itself first),
// column after column, the lower side first; a row is added once. Missing values are no tail.
// The rows beyond the range are found in one pass over the rows for all columns (on a few threads for a
// large matrix); only they are sorted, so the rest of the work follows the sample's size.
std::vector<long long> with_tails(std::vector<long long> drawn, const std::vector<Key>& keys, long long n) {
    if (drawn.empty() || n <= 0 || keys.empty()) return drawn;
    const size_t d = keys.size();
    const double step = std::max(1.0, static_cast<double>(n) / static_cast<double>(drawn.size()));
    std::vector<double> lo(d, std::numeric_limits<double>::infinity()), hi(d, -std::numeric_limits<double>::infinity());
    for (size_t j = 0; j < d; ++j)
        for (long long p : drawn) {
            const double x = keys[j][p];
            if (x < lo[j]) lo[j] = x;
            if (x > hi[j]) hi[j] = x;
        }
    bool rows = reinterpret_cast<std::uintptr_t>(keys[0].base) % alignof(double) == 0 && keys[0].stride % static_cast<std::ptrdiff_t>(sizeof(double)) == 0;
    for (size_t j = 1; j < d; ++j) rows = rows && keys[j].stride == keys[0].stride && keys[j].base == keys[0].base + j * sizeof(double);
    using Side = std::vector<std::pair<double, long long>>;
    // Fixed blocks of rows, each with its own lists; the lists are sorted whole afterwards, so the number
    // of threads does not change the result.
    const long long cells = n * static_cast<long long>(d);
    const long long nblocks = std::min<long long>(kernels::thread_budget(8), cells / (1 << 20) + 1);
    const long long per = (n + nblocks - 1) / nblocks;
    std::vector<std::vector<Side>> below(static_cast<size_t>(nblocks), std::vector<Side>(d)), above = below;
    kernels::share_tasks(nblocks, static_cast<unsigned>(nblocks - 1), [&](std::ptrdiff_t b) {
        auto& bl = below[static_cast<size_t>(b)];
        auto& ab = above[static_cast<size_t>(b)];
        const long long from = b * per, to = std::min(n, from + per);
        auto add = [&](long long i) {
            for (size_t j = 0; j < d; ++j) {
                const double x = keys[j][i];
                if (x < lo[j]) bl[j].push_back({x, i});
                else if (x > hi[j]) ab[j].push_back({-x, i});
            }
        };
        if (rows) {
            // Rows of adjacent aligned values: one test of the whole row first, most rows lie inside.
            for (long long i = from; i < to; ++i) {
                const double* r = reinterpret_cast<const double*>(keys[0].base + i * keys[0].stride);
                bool out = false;
                for (size_t j = 0; j < d; ++j) out |= (r[j] < lo[j]) | (r[j] > hi[j]);
                if (out) add(i);
            }
        } else {
            for (long long i = from; i < to; ++i) add(i);
        }
    }, [] {});
    std::vector<char> mark(static_cast<size_t>(n), 0);
    for (long long p : drawn) mark[static_cast<size_t>(p)] = 1;
    std::vector<long long> extra;
    for (size_t j = 0; j < d; ++j)
        for (auto* parts : {&below, &above}) {
            Side side;
            for (auto& part : *parts) side.insert(side.end(), part[j].begin(), part[j].end());
            std::sort(side.begin(), side.end());
            for (double r = 0; r < static_cast<double>(side.size()); r += step) {
                const long long p = side[static_cast<size_t>(r)].second;
                if (!mark[static_cast<size_t>(p)]) mark[static_cast<size_t>(p)] = 1, extra.push_back(p);
            }
        }
    drawn.insert(drawn.end(), extra.begin(), extra.end());
    return drawn;
}

// Positions of the stratified choice for keys k1 (bins) and k2 (ranks inside a bin); `order` ends as the
// rows bin after bin, each bin in ascending k2.
std::vector<long long> stratified(const std::vector<double>& k1, const std::vector<double>& k2, double ratio, long long sample_max,
                                  long long bins, std::vector<long long>& order) {
    const long long n = static_cast<long long>(k1.size());
    order.assign(static_cast<size_t>(n), 0);
    std::iota(order.begin(), order.end(), 0);
    argsort_range(k1.data(), order.data(), order.data() + n);
    const long long bin_size = trunc_ll(static_cast<double>(n) / static_cast<double>(bins));
    long long k = trunc_ll(static_cast<double>(std::min(trunc_ll(static_cast<double>(n) * ratio), sample_max)) / static_cast<double>(bins));
    // A NaN ratio truncates to the lowest value above, so one row per bin, as a ratio near zero gives.
    k = std::max(k, 1LL);
    std::vector<long long> picks;
    picks.reserve(static_cast<size_t>(bins * k));
    // Each bin sorted on its own, the bins shared out over a few threads (a sort's result does not depend on them).
    const long long helpers = std::min<long long>(kernels::thread_budget(8), std::min(bins, n / (1 << 16) + 1)) - 1;
    kernels::share_tasks(bins, static_cast<unsigned>(std::max(0LL, helpers)), [&](std::ptrdiff_t i) {
        const long long start = i * bin_size, end = (i == bins - 1) ? n : (i + 1) * bin_size;
        if (end > start) argsort_range(k2.data(), order.data() + start, order.data() + end);
    }, [] {});
    for (long long i = 0; i < bins; ++i) {
        const long long start = i * bin_size, end = (i == bins - 1) ? n : (i + 1) * bin_size;
        long long* b0 = order.data() + start;
        const long long m = end - start;
        if (m <= 0) continue;
        const long long h = trunc_ll(static_cast<double>(trunc_ll(static_cast<double>(m) / static_cast<double>(k))) / 2.0);
        for (long long j = 0; j < k; ++j) {
            // A bin too small for its picks takes evenly spaced ranks instead of repeating its first row.
            long long at = h > 0 ? (2 * j + 1) * h : std::min(m - 1, ((2 * j + 1) * m) / (2 * k));
            picks.push_back(b0[at]);
        }
    }
    return picks;
}

// int(sample_ratio * n) as a Python integer; a ratio that is not a finite number is refused by name
// instead of failing in the conversion (or, for text, being repeated n times).
py::object row_count(py::object ratio, long long n) {
    auto refuse = [&](PyObject* kind, const char* what) {
        raise(kind, std::string("sample_ratio must be ") + what + "; got " + py::repr(ratio).cast<std::string>() + " of type " +
                        py::str(py::type::of(ratio).attr("__name__")).cast<std::string>() + ".");
    };
    if (!PyNumber_Check(ratio.ptr()) || PyUnicode_Check(ratio.ptr())) refuse(PyExc_TypeError, "a number");
    try {
        return builtin("int")(ratio * py::int_(n));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_TypeError)) refuse(PyExc_TypeError, "a number");
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_OverflowError)) refuse(PyExc_ValueError, "a finite number");
        throw;
    }
}

// The drawn positions followed by the tail rows of every column of a two-dimensional array that holds
// numbers (which columns are drawn is not known here); other data keeps the drawn positions only. A
// matrix of numbers is read in place (or once as float64); other matrices column by column.
py::object tail_rows(py::object data, py::object pos, long long n) {
    if (!py::isinstance<py::array>(data) || data.attr("ndim").cast<int>() != 2 || n <= 0) return pos;
    IArr drawn_arr = IArr::ensure(pos);
    std::vector<long long> drawn(drawn_arr.data(), drawn_arr.data() + drawn_arr.size());
    for (long long p : drawn)
        if (p < 0 || p >= n) return pos;
    std::vector<py::object> owners;  // what the keys point into, alive until the pass ends
    std::vector<Key> keys;
    const std::string kind(1, py::reinterpret_borrow<py::array>(data).dtype().kind());
    py::array whole;
    bool in_place = false;
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
        whole = py::array(numpy().attr("asarray")(data, "float64"));
        in_place = whole.ndim() == 2 && whole.shape(0) >= n;
    }
    if (in_place) {
        const auto* base = static_cast<const char*>(whole.data());
        for (py::ssize_t j = 0; j < whole.shape(1); ++j) keys.push_back({base + j * whole.strides(1), whole.strides(0)});
        owners.push_back(whole);
    } else {
        const long long d = data.attr("shape")[py::int_(1)].cast<long long>();
        for (long long j = 0; j < d; ++j) {
            py::object c = numeric_key(column(data, py::int_(j)));
            if (!c) continue;
            FArr f = FArr::ensure(c);
            if (f.size() < n) continue;
            keys.push_back({reinterpret_cast<const char*>(f.data()), static_cast<std::ptrdiff_t>(sizeof(double))});
            owners.push_back(f);
        }
    }
    std::vector<long long> all;
    {
        py::gil_scoped_release nogil;
        all = with_tails(std::move(drawn), keys, n);
    }
    if (static_cast<ssize_t>(all.size()) == drawn_arr.size()) return pos;
    py::array_t<long long> idx(static_cast<ssize_t>(all.size()));
    std::copy(all.begin(), all.end(), idx.mutable_data());
    return idx;
}

// The first `size` positions of numpy's legacy permutation(n) (what choice(n, size, replace=False)
// returns), drawn from a RandomState the same way: arange(n) shuffled from the end, position i
// swapped with random_interval(i) for i = n - 1 .. 1. Only the draws are made; the positions that end
// in front are traced back through the swaps (a bitmap of tracked positions), instead of swapping an
// array of n positions at random. The generator ends in the state numpy's call leaves it in.
std::vector<long long> legacy_choice(bitgen_t* g, long long n, long long size) {
    std::vector<std::uint32_t> j(static_cast<size_t>(n));
    for (long long i = n - 1; i >= 1; --i) j[static_cast<size_t>(i)] = static_cast<std::uint32_t>(random_interval(g, static_cast<uint64_t>(i)));
    // tracked[q]: position q now holds a value that ends in front (a bit per position).
    std::vector<std::uint64_t> tracked(static_cast<size_t>(n / 64 + 1), 0);
    auto is = [&](long long q) { return (tracked[static_cast<size_t>(q >> 6)] >> (q & 63)) & 1u; };
    auto flip = [&](long long q) { tracked[static_cast<size_t>(q >> 6)] ^= std::uint64_t{1} << (q & 63); };
    for (long long t = 0; t < size; ++t) flip(t);
    // position -> front position, for the tracked positions: a dense table would be n entries, so a
    // small open-addressed table keyed by position.
    size_t cap = 16;
    while (cap < static_cast<size_t>(4 * size + 16)) cap <<= 1;
    std::vector<long long> key(cap, -1), val(cap, 0);
    auto slot = [&](long long q) { return static_cast<size_t>(static_cast<std::uint64_t>(q) * 0x9E3779B97F4A7C15ull >> 20) & (cap - 1); };
    auto put = [&](long long q, long long t) {
        size_t h = slot(q);
        while (key[h] != -1 && key[h] != q) h = (h + 1) & (cap - 1);
        key[h] = q, val[h] = t;
    };
    auto take = [&](long long q) {  // removes q, returns its front position (backward-shift deletion)
        size_t h = slot(q);
        while (key[h] != q) h = (h + 1) & (cap - 1);
        const long long t = val[h];
        size_t hole = h;
        for (size_t k = (h + 1) & (cap - 1); key[k] != -1; k = (k + 1) & (cap - 1)) {
            const size_t home = slot(key[k]);
            // move k back into the hole unless its home lies cyclically in (hole, k]
            const bool stays = hole <= k ? (home > hole && home <= k) : (home > hole || home <= k);
            if (!stays) key[hole] = key[k], val[hole] = val[k], hole = k;
        }
        key[hole] = -1;
        return t;
    };
    for (long long t = 0; t < size; ++t) put(t, t);
    // Undo the swaps from the last one made (i = 1) to the first (i = n - 1).
    for (long long i = 1; i < n; ++i) {
        const long long q = j[static_cast<size_t>(i)];
        if (q == i) continue;
        const bool ti = is(i), tq = is(q);
        if (!ti && !tq) continue;
        const long long a = ti ? take(i) : -1, b = tq ? take(q) : -1;
        if (ti) flip(i);
        if (tq) flip(q);
        if (a >= 0) put(q, a), flip(q);
        if (b >= 0) put(i, b), flip(i);
    }
    std::vector<long long> out(static_cast<size_t>(size));
    for (size_t h = 0; h < cap; ++h)
        if (key[h] != -1) out[static_cast<size_t>(val[h])] = key[h];
    return out;
}

// choice(n, size, replace=False) of the RandomState `rs`: natively for a sample of at most a sixteenth of
// the rows (where tracing a few positions beats shuffling all of them), numpy's call otherwise.
py::object seeded_choice(py::module_ random, py::object rs, long long n, py::object size) {
    const bool plain = PyLong_CheckExact(size.ptr()) && n > 1 && n < (1LL << 31) && size.cast<long long>() >= 0 &&
                       16 * size.cast<long long>() <= n && py::type::of(rs).is(random.attr("RandomState"));
    if (!plain) return rs.attr("choice")(n, size, py::arg("replace") = false);
    py::object bit = rs.attr("_bit_generator");
    py::object cap = bit.attr("capsule");
    auto* g = static_cast<bitgen_t*>(PyCapsule_GetPointer(cap.ptr(), "BitGenerator"));
    if (!g) throw py::error_already_set();
    const long long k = size.cast<long long>();
    std::vector<long long> pos;
    with_block(bit.attr("lock"), [&] { pos = legacy_choice(g, n, k); });
    py::array_t<long long> out(static_cast<ssize_t>(k));
    std::copy(pos.begin(), pos.end(), out.mutable_data());
    return out;
}

void store_common(py::object self, const Args& a, std::initializer_list<const char*> names) {
    for (const char* n : names) self.attr(n) = a[n];
}

}  // namespace

PYBIND11_MODULE(sampler, m) {
    m.doc() = "Row samplers that thin chart points for display.";

    {
        ClassBuilder cb(m, "RandomSampler", py::tuple(),
                        "Seeded random choice of rows.\n\nParameters\n----------\nsample_ratio : float\n    Fraction of the rows to "
                        "keep.\nsample_min : int, default 100\n    Fewest rows kept (all rows of a smaller matrix).\nsample_max : int, "
                        "default 2000\n    Most rows kept, unless sample_min is larger.\nrandom_state : int, default 0\n    Seed of the "
                        "generator of every call (a RandomState of its own: the rows numpy's global generator\n    would draw after "
                        "seed(random_state); the global generator is left as it is).");
        cb.method("__init__",
                  {arg("sample_ratio"), arg("sample_min", 100, T::Int), arg("sample_max", 2000, T::Int), arg("random_state", 0, T::Int)},
                  [](const Args& a) {
                      store_common(a.self(), a, {"sample_ratio", "sample_min", "sample_max", "random_state"});
                      return py::object(py::none());
                  });
        cb.method("sample", {arg("data")}, [](const Args& a) -> py::object {
            py::object self = a.self(), data = a["data"];
            const long long n = data.attr("shape")[py::int_(0)].cast<long long>();
            // max(min(int(ratio * n), sample_max), min(n, sample_min), 1) in Python integers: any size is
            // numpy's to accept or refuse.
            py::object ratio = self.attr("sample_ratio");
            py::object lo = builtin("min"), hi = builtin("max");
            py::object capped = lo(row_count(ratio, n), self.attr("sample_max"));
            py::object size = hi(capped, lo(py::int_(n), self.attr("sample_min")), py::int_(1));
            py::module_ random = py::module_::import("numpy.random");
            py::object rs = random.attr("RandomState")(self.attr("random_state"));
            // choice(n) draws the same positions as choice(arange(n)), without the array and its gather (an
            // empty matrix keeps the array form, for numpy's message about it); see seeded_choice.
            py::object pos = n > 0 ? seeded_choice(random, rs, n, size) : rs.attr("choice")(numpy().attr("arange")(n), size, py::arg("replace") = false);
            return take_rows(data, tail_rows(data, pos, n));
        }, "Rows at `size` distinct positions drawn by RandomState(random_state) (what numpy's global generator draws after "
           "seed(random_state)), in the order "
           "drawn,\nthen the rows beyond the drawn range of each column of numbers at the sample's spacing.");
        cb.finish();
    }
    {
        ClassBuilder cb(m, "RosenblattSubsampler", py::tuple(),
                        "Deterministic two-dimensional stratified choice of rows.\n\nThe rows are cut into `bins` bins along "
                        "key column idx1 and, inside each bin, picked at evenly spaced ranks\nof key column idx2. A matrix of at "
                        "most sample_max (or bins) rows comes back unchanged.");
        cb.method("__init__",
                  {arg("sample_ratio"), arg("sample_min", 100, T::Int), arg("sample_max", 2000, T::Int), arg("bins", 20, T::Int),
                   arg("random_state", 0, T::Int)},
                  [](const Args& a) {
                      py::object self = a.self();
                      store_common(self, a, {"sample_ratio", "sample_min", "sample_max", "bins", "random_state"});
                      self.attr("sample_idx") = py::none();
                      self.attr("shape") = py::none();
                      self.attr("_keys") = py::none();
                      return py::object(py::none());
                  });
        cb.method("sample", {arg("data"), arg("idx1", 0, T::Int), arg("idx2", 1, T::Int)}, [](const Args& a) -> py::object {
            py::object self = a.self(), data = a["data"];
            if (!py::isinstance<py::array>(data)) return data;
            const long long n = data.attr("shape")[py::int_(0)].cast<long long>();
            const long long sample_max = self.attr("sample_max").cast<long long>(), bins = self.attr("bins").cast<long long>();
            if (n <= sample_max || n <= bins) return data;
            const bool one_d = data.attr("ndim").cast<int>() == 1;
            py::object idx1 = a["idx1"], idx2 = a["idx2"];
            if (one_d) {
                data = numpy().attr("array")(py::make_tuple(data)).attr("T");
                idx1 = idx2 = py::int_(0);
            }
            auto result = [&](py::object idx) {
                py::object rows = take_rows(data, idx);
                return one_d ? py::object(rows.attr("reshape")(-1)) : rows;
            };
            py::object shape = data.attr("shape");
            if (!self.attr("shape").is_none() && !py_eq(self.attr("shape"), shape)) {
                self.attr("sample_idx") = py::none();
                self.attr("shape") = py::none();
                self.attr("_keys") = py::none();
            }
            if (data.attr("shape")[py::int_(1)].cast<long long>() == 1) idx2 = idx1;
            py::object c1 = numeric_key(column(data, idx1)), c2 = numeric_key(column(data, idx2));
            const bool numeric = c1 && c2;
            py::object keys = numeric ? numpy().attr("column_stack")(py::make_tuple(c1, c2)) : py::object(py::none());
            // The cached positions belong to the key values they were chosen from; other values of the same
            // shape get a choice of their own.
            if (!self.attr("sample_idx").is_none() && numeric && !self.attr("_keys").is_none()) {
                FArr old = FArr::ensure(self.attr("_keys")), now = FArr::ensure(keys);
                if (old.size() == now.size() && std::memcmp(old.data(), now.data(), sizeof(double) * static_cast<size_t>(now.size())) == 0)
                    return result(self.attr("sample_idx"));
            }
            self.attr("sample_idx") = py::none();
            self.attr("shape") = py::none();
            self.attr("_keys") = py::none();
            // The error kinds of the plain computation (a division by zero bins, no bins to join), with
            // messages that name the argument.
            if (bins == 0) raise(PyExc_ZeroDivisionError, "bins is 0: the rows cannot be cut into zero bins; give bins of at least 1.");
            if (bins < 0)
                raise(PyExc_ValueError, "bins is " + std::to_string(bins) + ": the rows cannot be cut into a negative number of bins; give bins of at least 1.");
            const double ratio = py::float_(self.attr("sample_ratio")).cast<double>();
            std::vector<double> k1(static_cast<size_t>(n)), k2(static_cast<size_t>(n));
            if (numeric) {
                FArr f1 = FArr::ensure(c1), f2 = FArr::ensure(c2);
                // An array subclass may index to fewer values than it has rows.
                if (f1.size() < n || f2.size() < n) raise(PyExc_ValueError, "the key columns hold fewer values than the data has rows");
                std::copy(f1.data(), f1.data() + n, k1.begin());
                std::copy(f2.data(), f2.data() + n, k2.begin());
            } else {
                // Text keys: their ranks in numpy's own order stand for them.
                for (auto [col, dst] : {std::pair<py::object, std::vector<double>*>{column(data, idx1), &k1}, {column(data, idx2), &k2}}) {
                    py::object ranks = numpy().attr("empty")(n, "float64");
                    py::object order = numpy().attr("argsort")(col, py::arg("kind") = "stable");
                    ranks[order] = numpy().attr("arange")(n);
                    FArr r = FArr::ensure(ranks);
                    std::copy(r.data(), r.data() + n, dst->begin());
                }
            }
            std::vector<long long> picks;
            {
                py::gil_scoped_release nogil;
                std::vector<long long> order;
                picks = stratified(k1, k2, ratio, sample_max, bins, order);
                // Text keys sit on a category axis, where there is no tail to keep.
                if (numeric) {
                    const size_t drawn = picks.size();
                    picks = with_tails(std::move(picks), {Key{reinterpret_cast<const char*>(k1.data()), sizeof(double)}, Key{reinterpret_cast<const char*>(k2.data()), sizeof(double)}}, n);
                    if (picks.size() > drawn) {
                        // Tail rows join the picks of their bin, at their rank of k2: the choice stays in
                        // bin order, each bin ascending in k2.
                        std::vector<long long> slot(static_cast<size_t>(n));
                        for (long long i = 0; i < n; ++i) slot[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
                        std::stable_sort(picks.begin(), picks.end(),
                                         [&](long long a, long long b) { return slot[static_cast<size_t>(a)] < slot[static_cast<size_t>(b)]; });
                    }
                }
            }
            py::array_t<long long> idx(static_cast<ssize_t>(picks.size()));
            std::copy(picks.begin(), picks.end(), idx.mutable_data());
            self.attr("sample_idx") = idx;
            self.attr("shape") = shape;
            if (numeric) self.attr("_keys") = keys;
            return result(idx);
        }, "Rows chosen by stratification on key columns idx1 and idx2 (all columns kept), with the rows beyond\nthe drawn range of "
           "each numeric key column at the sample's spacing.");
        cb.finish();
    }
    {
        ClassBuilder cb(m, "Sampler", py::tuple(),
                        "Row thinner of chart points.\n\nParameters\n----------\nsample_ratio : float\n    Fraction of the rows to aim "
                        "for.\nsample_min, sample_max : int\n    Bounds of the row count.\nbins : int\n    Bins of the stratified method.\n"
                        "random_state : int\n    Seed of the random method.\nsample_method : {\"random\", \"rosenblatt\"}\n    How rows "
                        "are chosen.\ndimension : int\n    The caller's chart dimension (kept only).");
        cb.method("__init__",
                  {arg("sample_ratio"), arg("sample_min", 100, T::Int), arg("sample_max", 2000, T::Int), arg("bins", 20, T::Int),
                   arg("random_state", 0, T::Int), arg("sample_method", "random", T::Str), arg("dimension", 2, T::Int)},
                  [](const Args& a) {
                      py::object self = a.self();
                      store_common(self, a, {"sample_ratio", "sample_max", "sample_min", "bins", "random_state", "dimension", "sample_method"});
                      const std::string method = a.str("sample_method");
                      py::module_ mod = py::module_::import("lorimet.skorvi.calculation.sampler");
                      if (method == "random")
                          self.attr("_obj") = mod.attr("RandomSampler")(a["sample_ratio"], a["sample_min"], a["sample_max"], a["random_state"]);
                      else if (method == "rosenblatt")
                          self.attr("_obj") = mod.attr("RosenblattSubsampler")(a["sample_ratio"], a["sample_min"], a["sample_max"], a["bins"],
                                                                               a["random_state"]);
                      return py::object(py::none());
                  });
        cb.method("sample", {arg("data"), arg("idx1", 0, T::Int), arg("idx2", 1, T::Int)}, [](const Args& a) -> py::object {
            py::object self = a.self();
            py::object method = self.attr("sample_method");
            if (py_eq(method, py::str("random"))) return self.attr("_obj").attr("sample")(a["data"]);
            if (py_eq(method, py::str("rosenblatt"))) return self.attr("_obj").attr("sample")(a["data"], a["idx1"], a["idx2"]);
            raise(PyExc_ValueError, "Unsupported sample_method");
        }, "Thin the rows of data with the chosen method.");
        cb.finish();
    }
}
