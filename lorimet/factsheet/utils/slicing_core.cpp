// SlicingTestBase: segment ("slicing") evaluation along one or two features, weak-segment flagging and
// the slicing charts. Rows are bucketed in one native pass; scorers made by `_metric_score_func` are
// evaluated for every segment in one more native pass with weighted metrics.
#include "lorimet/py.hpp"
#include "lorimet/category_names.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/kernels/digitize.hpp"
#include "lorimet/kernels/fill.hpp"
#include "lorimet/kernels/weighted.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <cstring>
#include <functional>
#include <atomic>
#include <barrier>
#include <thread>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const char* MODNAME = "lorimet.factsheet.utils.slicing_core";
const char* MISSING = "Missing";
using Idx = std::vector<int64_t>;
using Codes = std::vector<int32_t>;  // segment of every row; < 0: no segment
using DArr = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::object sk() { return py::module_::import("lorimet.skorvi"); }
py::object constant(const char* n) { return late("lorimet.utils.constants", n); }

// The rows of one segment, ascending: a view of the int64 array that the segment's record holds.
struct Span {
    const int64_t* p = nullptr;
    size_t n = 0;
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    int64_t back() const { return p[n - 1]; }
    const int64_t* begin() const { return p; }
    const int64_t* end() const { return p + n; }
};

struct Groups {
    std::vector<py::object> arrays;  // one int64 array per segment
    std::vector<Span> spans;
    size_t size() const { return spans.size(); }
    const Span& operator[](size_t g) const { return spans[g]; }
    auto begin() const { return spans.begin(); }
    auto end() const { return spans.end(); }
    int64_t* alloc(size_t count) {
        py::array_t<int64_t> a(static_cast<py::ssize_t>(count));
        int64_t* d = a.mutable_data();
        arrays.push_back(a);
        spans.push_back(Span{d, count});
        return d;
    }
};

Groups to_groups(const std::vector<Idx>& v) {
    Groups g;
    for (auto& rows : v) std::copy(rows.begin(), rows.end(), g.alloc(rows.size()));
    return g;
}

// Rows are worked in fixed blocks (their layout depends on the row and segment counts only, never on
// the threads), so per-block partial sums merged in block order give the same scores on any number of
// threads. Blocks grow when there are many segments, to bound the per-block accumulators.
struct Blocks {
    size_t n = 0, size = 1, count = 1;
    size_t from(size_t k) const { return std::min(n, k * size); }
    size_t to(size_t k) const { return std::min(n, (k + 1) * size); }
};
Blocks blocks_for(size_t n, size_t G) {
    Blocks b{n, size_t{1} << 16, 1};
    while (b.size < n && ((n + b.size - 1) / b.size) * std::max<size_t>(G, 1) > (size_t{1} << 20)) b.size *= 2;
    b.count = std::max<size_t>(1, (n + b.size - 1) / b.size);
    return b;
}
// task(k) for every block, on up to 8 threads taking blocks in turn. Call without the GIL.
void each_block(const Blocks& b, const std::function<void(size_t)>& task) {
    // a thread per four blocks at the most: starting one costs more than a block's work on a busy machine
    const unsigned threads = static_cast<unsigned>(std::min<size_t>(lorimet::kernels::thread_budget(8), (b.count + 3) / 4));
    if (threads <= 1) {
        for (size_t k = 0; k < b.count; ++k) task(k);
        return;
    }
    lorimet::kernels::share_tasks(static_cast<std::ptrdiff_t>(b.count), threads - 1,
                                  [&](std::ptrdiff_t k) { task(static_cast<size_t>(k)); }, [] {});
}

// first(k) for every block, then between() once, then second(k) for every block: one set of threads
// for both rounds (a thread per four blocks, up to 8), blocks taken in turn. Call
// without the GIL.
void block_rounds(const Blocks& b, const std::function<void(size_t)>& first, const std::function<void()>& between,
                  const std::function<void(size_t)>& second) {
    const unsigned threads = static_cast<unsigned>(std::min<size_t>(lorimet::kernels::thread_budget(8), (b.count + 3) / 4));
    if (threads <= 1) {
        for (size_t k = 0; k < b.count; ++k) first(k);
        between();
        for (size_t k = 0; k < b.count; ++k) second(k);
        return;
    }
    std::atomic<size_t> next1{0}, next2{0};
    auto done = [&]() noexcept { between(); };
    std::barrier sync(static_cast<std::ptrdiff_t>(threads), done);
    auto work = [&] {
        for (size_t k = next1++; k < b.count; k = next1++) first(k);
        sync.arrive_and_wait();
        for (size_t k = next2++; k < b.count; k = next2++) second(k);
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

// Rows grouped by segment code (codes < 0 belong to no segment), each group ascending: counted per
// block, then every block writes its rows straight into its stretch of the group's part of one int64
// array; each record keeps a view of its part.
// `fill(from, to)`, when given, first writes the codes of rows [from, to) (in the same round as the
// counting, so the rows are read once while in cache and no extra set of threads is started).
// `also(k, from, to)`, when given, runs in that round too, once block k's codes are written.
Groups group_rows(const Codes& code, size_t n_groups, const std::function<void(size_t, size_t)>& fill = {},
                  const std::function<void(size_t, size_t, size_t)>& also = {}) {
    const size_t G = n_groups;
    const Blocks b = blocks_for(code.size(), G);
    std::vector<size_t> at_block(b.count * G, 0);  // rows of group g in block k, then where they start
    std::vector<size_t> start(G + 1, 0);
    py::array_t<int64_t> all(static_cast<py::ssize_t>(code.size()));
    int64_t* out = all.mutable_data();
    const int32_t* cp = code.data();
    {
        py::gil_scoped_release nogil;
        block_rounds(
            b,
            [&](size_t k) {
                if (fill) fill(b.from(k), b.to(k));
                // counted in the thread's own vector: neighbouring blocks' counts share cache lines
                std::vector<size_t> cnt(G, 0);
                for (size_t i = b.from(k), e = b.to(k); i < e; ++i)
                    if (cp[i] >= 0) ++cnt[cp[i]];
                std::copy(cnt.begin(), cnt.end(), at_block.begin() + static_cast<std::ptrdiff_t>(k * G));
                if (also) also(k, b.from(k), b.to(k));
            },
            [&] {
                size_t total = 0;
                for (size_t g = 0; g < G; ++g) {
                    start[g] = total;
                    for (size_t k = 0; k < b.count; ++k) {
                        size_t c = at_block[k * G + g];
                        at_block[k * G + g] = total;
                        total += c;
                    }
                }
                start[G] = total;
            },
            [&](size_t k) {
                std::vector<int64_t*> at(G);
                for (size_t g = 0; g < G; ++g) at[g] = out + at_block[k * G + g];
                int64_t** ap = at.data();
                for (size_t i = b.from(k), e = b.to(k); i < e; ++i)
                    if (cp[i] >= 0) *ap[cp[i]]++ = static_cast<int64_t>(i);
            });
    }
    Groups groups;
    for (size_t g = 0; g < G; ++g) {
        groups.arrays.push_back(all[py::slice(static_cast<py::ssize_t>(start[g]), static_cast<py::ssize_t>(start[g + 1]), 1)]);
        groups.spans.push_back(Span{out + start[g], start[g + 1] - start[g]});
    }
    return groups;
}

// Column j of a native float64 matrix, read in place (the caller keeps the array alive); nullopt for
// any other array, dtype or index type. An index out of range raises numpy's IndexError.
struct ColumnView {
    const char* base;
    py::ssize_t stride, n;
};
std::optional<ColumnView> float64_column(py::handle Xa, py::handle j) {
    if (!py::isinstance<py::array>(Xa)) return std::nullopt;
    py::array arr = py::reinterpret_borrow<py::array>(Xa);
    if (arr.ndim() != 2 || !arr.dtype().is(py::dtype::of<double>()) || !PyLong_CheckExact(j.ptr())) return std::nullopt;
    // numpy's message for an index out of range, also for one beyond any array size
    auto out_of_range = [&] { raise(PyExc_IndexError, "index " + py::str(j).cast<std::string>() + " is out of bounds for axis 1"); };
    py::ssize_t jj = PyLong_AsSsize_t(j.ptr());
    if (jj == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        out_of_range();
    }
    if (jj < 0) jj += arr.shape(1);
    if (jj < 0 || jj >= arr.shape(1)) out_of_range();
    return ColumnView{static_cast<const char*>(arr.data()) + jj * arr.strides(1), arr.strides(0), arr.shape(0)};
}

// A column of X as float64, or nullopt when its values are no numbers. A float64 matrix is read in
// place with its strides (one copy of the column, no intermediate array).
std::optional<std::vector<double>> numeric_column(py::handle X, py::handle j) {
    py::object Xa = numpy().attr("asarray")(X);
    if (auto c = float64_column(Xa, j)) {
        std::vector<double> out(c->n);
        for (py::ssize_t i = 0; i < c->n; ++i) std::memcpy(&out[i], c->base + i * c->stride, sizeof(double));
        return out;
    }
    py::object col = Xa[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
    try {
        DArr a = DArr::ensure(numpy().attr("asarray")(col, py::arg("dtype") = "float64"));
        if (!a) throw py::error_already_set();
        return std::vector<double>(a.data(), a.data() + a.size());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return std::nullopt;
    }
}

py::object column_of(py::handle X, py::handle j) {
    return numpy().attr("asarray")(X)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

bool is_real_number(py::handle v) {
    PyObject* p = v.ptr();
    if (PyBool_Check(p) || PyLong_Check(p) || PyFloat_Check(p)) return true;
    py::module_ n = numpy();
    return py::isinstance(v, n.attr("integer")) || py::isinstance(v, n.attr("floating")) || py::isinstance(v, n.attr("bool_"));
}

// Numerical axis: segment of every value by the inner edges (a value on an edge opens the next segment);
// missing values get code `missing_code`.
// Every segment keeps a record, its row array, a table row and a chart point (over a kilobyte each,
// even when empty): refused before grouping when the segments cannot fit.
void require_segments(const std::string& counts, double segments) {
    lorimet::budget::require_for("Slicing into " + counts + " segments", segments * 1500.0, "the segment records", "Use fewer bins.");
}

// The segment of every value by the inner edges (numpy's digitize, right=False); a missing value gets
// `missing_code`. Read in place when X is a float64 matrix; nullopt when the column's values are no numbers.
std::optional<Codes> digitize_column(py::handle X, py::handle j, const std::vector<double>& edges, int64_t missing_code) {
    const lorimet::kernels::Bins inner(std::vector<double>(edges.begin() + 1, edges.end() - 1));
    constexpr auto MISSING = lorimet::kernels::NanBin::Code;
    py::object Xa = numpy().attr("asarray")(X);
    if (auto c = float64_column(Xa, j)) {
        Codes code(c->n);
        py::gil_scoped_release nogil;
        lorimet::kernels::digitize(lorimet::kernels::Strided<double>{c->base, c->stride, c->n}, inner, MISSING, code.data(), missing_code, 8);
        return code;
    }
    auto col = numeric_column(X, j);
    if (!col) return std::nullopt;
    Codes code(col->size());
    py::gil_scoped_release nogil;
    lorimet::kernels::digitize(col->data(), static_cast<std::ptrdiff_t>(col->size()), inner, MISSING, code.data(), missing_code, 8);
    return code;
}

std::vector<double> edges_of(py::handle bins, py::handle feature) {
    DArr a = DArr::ensure(numpy().attr("asarray")(bins, py::arg("dtype") = "float64"));
    if (!a) throw py::error_already_set();
    std::vector<double> e(a.data(), a.data() + a.size());
    if (e.size() < 2)
        raise(PyExc_ValueError, "Feature " + py::repr(feature).cast<std::string>() + " needs at least two bin edges to be sliced.");
    for (size_t i = 1; i < e.size(); ++i)
        if (!(e[i] >= e[i - 1])) raise(PyExc_ValueError, "The bin edges of " + py::repr(feature).cast<std::string>() + " must be ascending.");
    return e;
}

py::object segment_label(py::handle bins, size_t k, size_t K) {
    py::object fmt = builtin("format");
    py::object lo = fmt(bins[py::int_(k)], "0.2f"), hi = fmt(bins[py::int_(k + 1)], "0.2f");
    std::string s = "[" + lo.cast<std::string>() + ", " + hi.cast<std::string>() + (k + 1 < K ? ")" : "]");
    return py::str(s);
}

bool has_missing(const Codes& code, int64_t missing_code) {
    return std::find(code.begin(), code.end(), missing_code) != code.end();
}

// ---- weighted metrics per segment ---------------------------------------------------------------
enum class M { MSE, MAE, R2, ACC, AUC, F1, LogLoss, Brier, None };

M metric_id(const std::string& s) {
    static const std::pair<const char*, M> t[] = {{"MSE", M::MSE}, {"MAE", M::MAE}, {"R2", M::R2}, {"ACC", M::ACC},
                                                   {"AUC", M::AUC}, {"F1", M::F1}, {"LogLoss", M::LogLoss}, {"Brier", M::Brier}};
    for (auto& [n, m] : t)
        if (s == n) return m;
    return M::None;
}

namespace wt = lorimet::kernels::weighted;

// The per-row loss whose weighted mean is metric m (MSE, MAE, ACC, LogLoss, Brier).
inline double row_loss(M m, double y, double q) {
    switch (m) {
        case M::MSE: case M::Brier: return wt::squared_error(y, q);
        case M::MAE: return wt::absolute_error(y, q);
        case M::ACC: return wt::hit(y, q);
        default: return wt::log_loss_term(y, q);
    }
}

struct Cols {
    const double* y;
    const double* p;  // column-major block: column c at p + c * n
    const double* w;  // null: unit weights
    size_t n;
};

bool is01(double v) { return v == 0.0 || v == 1.0; }

// The metric of one segment as scikit-learn computes it, or nullopt where scikit-learn's own checks or
// warnings must decide (the caller then asks scikit-learn).
std::optional<double> seg_metric(M m, const Cols& c, size_t col, const Span& idx) {
    const double* p = c.p + col * c.n;
    auto W = [&](int64_t i) { return c.w ? c.w[i] : 1.0; };
    double wsum = 0.0;
    for (int64_t i : idx) {
        double y = c.y[i], q = p[i], w = W(i);
        if (!std::isfinite(y) || !std::isfinite(q) || !std::isfinite(w)) return std::nullopt;
        switch (m) {
            case M::ACC: if (y != std::floor(y) || q != std::floor(q)) return std::nullopt; break;
            case M::F1: if (!is01(y) || !is01(q)) return std::nullopt; break;
            case M::AUC: if (!is01(y) || w < 0) return std::nullopt; break;
            case M::LogLoss: if (!is01(y)) return std::nullopt; break;
            case M::Brier: if (!is01(y) || q < 0 || q > 1) return std::nullopt; break;
            default: break;
        }
        wsum += w;
    }
    switch (m) {
        case M::MSE: case M::MAE: case M::Brier: case M::ACC: case M::LogLoss: {
            if (wsum == 0) return std::nullopt;
            wt::Sum t;
            for (int64_t i : idx) t.add(row_loss(m, c.y[i], p[i]), W(i));
            return t.wx / wsum;
        }
        case M::R2: {
            if (idx.size() < 2 || wsum == 0) return std::nullopt;
            double ym = 0.0;
            for (int64_t i : idx) ym += W(i) * c.y[i];
            ym /= wsum;
            double num = 0.0, den = 0.0;
            for (int64_t i : idx) {
                num += W(i) * (c.y[i] - p[i]) * (c.y[i] - p[i]);
                den += W(i) * (c.y[i] - ym) * (c.y[i] - ym);
            }
            return wt::r2(num, den);
        }
        case M::F1: {
            wt::Confusion k;
            for (int64_t i : idx) k.add(c.y[i], p[i], W(i));
            const double f1 = k.f1();
            if (std::isnan(f1)) return std::nullopt;
            return f1;
        }
        case M::AUC: {
            bool pos = false, neg = false;
            for (int64_t i : idx) (c.y[i] == 1.0 ? pos : neg) = true;
            if (!(pos && neg)) return NaN;  // one class only: the score is undefined
            // Score, weight and class of the segment's rows side by side, sorted by score, highest first.
            struct Row { double p, w; bool pos; };
            std::vector<Row> r;
            r.reserve(idx.size());
            for (int64_t i : idx) r.push_back(Row{p[i], W(i), c.y[i] == 1.0});
            std::sort(r.begin(), r.end(), [](const Row& a, const Row& b) { return a.p > b.p; });
            double P = 0.0, N = 0.0, area = 0.0;
            for (size_t s = 0; s < r.size();) {
                size_t e = s;
                double tp = 0.0, fp = 0.0;
                while (e < r.size() && r[e].p == r[s].p) {
                    (r[e].pos ? tp : fp) += r[e].w;
                    ++e;
                }
                area += fp * (P + tp / 2);
                P += tp;
                N += fp;
                s = e;
            }
            if (!(P > 0 && N > 0)) return std::nullopt;
            return area / (P * N);
        }
        default: return std::nullopt;
    }
}

// A value with no fraction, tested without floor (a call on SSE2): a cast there and back below 2^62.
inline bool whole(double v) {
    if (std::fabs(v) < 4.0e18) return static_cast<double>(static_cast<int64_t>(v)) == v;
    return std::isfinite(v) && v == std::floor(v);
}

// Whether a row can be scored natively for metric m (its segment goes to scikit-learn otherwise).
template <M m>
inline bool row_ok(double y, double q, double w) {
    bool ok = std::isfinite(w);
    // labels 0 and 1 first: two comparisons each where whole() converts twice
    if constexpr (m == M::ACC) ok = ok && ((is01(y) & is01(q)) || (whole(y) && whole(q)));
    else if constexpr (m == M::F1) ok = ok && is01(y) && is01(q);
    else if constexpr (m == M::LogLoss) ok = ok && is01(y) && std::isfinite(q);
    else if constexpr (m == M::Brier) ok = ok && is01(y) && q >= 0 && q <= 1;
    else ok = ok && std::isfinite(y) && std::isfinite(q);
    return ok;
}

// One row block's per-segment sums of every prediction column (column c's segment g at c * (G + 1) + g;
// slot G takes rows of no segment). Every row is added: a segment with a row that is not ok is marked
// bad and its sums are never read.
struct Acc {
    std::vector<double> wsum, a;
    std::vector<wt::Confusion> conf;
    std::vector<size_t> cnt;
    std::vector<char> bad;
};

// `count`: also the rows of every segment (a caller that grouped the rows has them already).
template <M m, bool count = true>
void acc_block(Acc& A, const Cols& c, size_t ncol, const int32_t* code, size_t from, size_t to, size_t G) {
    const size_t S = G + 1;
    A.wsum.assign(ncol * S, 0.0);
    A.a.assign(ncol * S, 0.0);
    A.conf.assign(m == M::F1 ? ncol * S : 0, wt::Confusion{});
    A.cnt.assign(S, 0);
    A.bad.assign(ncol * S, 0);
    if constexpr (count)
        for (size_t i = from; i < to; ++i) {
            const auto u = static_cast<uint32_t>(code[i]);
            ++A.cnt[u < G ? u : G];
        }
    for (size_t col = 0; col < ncol; ++col) {
        const double* p = c.p + col * c.n;
        double *ws = A.wsum.data() + col * S, *as = A.a.data() + col * S;
        char* bad = A.bad.data() + col * S;
        wt::Confusion* conf = m == M::F1 ? A.conf.data() + col * S : nullptr;
        for (size_t i = from; i < to; ++i) {
            const auto u = static_cast<uint32_t>(code[i]);
            const size_t g = u < G ? u : G;
            const double y = c.y[i], q = p[i], w = c.w ? c.w[i] : 1.0;
            bad[g] |= !row_ok<m>(y, q, w);
            ws[g] += w;
            // 0/1 indicators as numbers, not branches: a label that differs row to row would be mispredicted
            if constexpr (m == M::F1) {
                const double ty = static_cast<double>(y == 1.0), tq = static_cast<double>(q == 1.0);
                conf[g].tp += w * (ty * tq);
                conf[g].true_pos += w * ty;
                conf[g].pred_pos += w * tq;
            } else if constexpr (m == M::ACC) {
                as[g] += w * static_cast<double>(y == q);
            } else if constexpr (m == M::R2) {
                as[g] += w * y;
            } else {
                as[g] += w * row_loss(m, y, q);
            }
        }
    }
}

// The blocks' sums added in block order.
Acc merge_blocks(const std::vector<Acc>& acc, size_t ncol, size_t G, bool f1) {
    const size_t S = G + 1;
    Acc t;
    t.wsum.assign(ncol * S, 0.0);
    t.a.assign(ncol * S, 0.0);
    t.conf.assign(f1 ? ncol * S : 0, wt::Confusion{});
    t.cnt.assign(S, 0);
    t.bad.assign(ncol * S, 0);
    for (const Acc& A : acc) {
        for (size_t g = 0; g < S; ++g) t.cnt[g] += A.cnt[g];
        for (size_t x = 0; x < ncol * S; ++x) {
            t.wsum[x] += A.wsum[x];
            t.a[x] += A.a[x];
            t.bad[x] |= A.bad[x];
            if (f1) {
                t.conf[x].tp += A.conf[x].tp;
                t.conf[x].true_pos += A.conf[x].true_pos;
                t.conf[x].pred_pos += A.conf[x].pred_pos;
            }
        }
    }
    return t;
}

// The metric of every segment and prediction column (out[g][col]) from the merged sums of a one-pass
// metric; nullopt where scikit-learn decides.
// `cnt`: the rows of every segment (none: the caller skips empty segments).
template <M m>
void finish_one_pass(const Acc& t, size_t ncol, size_t G, std::vector<std::vector<std::optional<double>>>& out,
                     const size_t* cnt) {
    const size_t S = G + 1;
    for (size_t col = 0; col < ncol; ++col)
        for (size_t g = 0; g < G && g < out.size(); ++g) {
            const size_t x = col * S + g;
            if (t.bad[x] || (cnt && cnt[g] == 0)) continue;
            if constexpr (m == M::F1) {
                const double f1 = t.conf[x].f1();
                if (!std::isnan(f1)) out[g][col] = f1;
            } else if (t.wsum[x] != 0) {
                out[g][col] = t.a[x] / t.wsum[x];
            }
        }
}

// Segment scores summed while the rows are grouped: the blocks' sums of a one-pass metric (MSE, MAE,
// ACC, F1, LogLoss, Brier) taken in the grouping's own first round, while the block's codes are hot.
struct BlockScorer {
    M m;
    Cols c;
    size_t ncol, G;
    std::vector<Acc> acc;
    static bool one_pass(M m) { return m != M::R2 && m != M::AUC && m != M::None; }
    void block(size_t k, const int32_t* code, size_t from, size_t to) {
        switch (m) {
            case M::MSE: acc_block<M::MSE, false>(acc[k], c, ncol, code, from, to, G); break;
            case M::MAE: acc_block<M::MAE, false>(acc[k], c, ncol, code, from, to, G); break;
            case M::ACC: acc_block<M::ACC, false>(acc[k], c, ncol, code, from, to, G); break;
            case M::F1: acc_block<M::F1, false>(acc[k], c, ncol, code, from, to, G); break;
            case M::LogLoss: acc_block<M::LogLoss, false>(acc[k], c, ncol, code, from, to, G); break;
            case M::Brier: acc_block<M::Brier, false>(acc[k], c, ncol, code, from, to, G); break;
            default: break;
        }
    }
    // out[g][col] for the first out.size() segments (empty ones are the caller's to skip).
    void finish(std::vector<std::vector<std::optional<double>>>& out) const {
        const Acc t = merge_blocks(acc, ncol, G, m == M::F1);
        switch (m) {
            case M::MSE: finish_one_pass<M::MSE>(t, ncol, G, out, nullptr); break;
            case M::MAE: finish_one_pass<M::MAE>(t, ncol, G, out, nullptr); break;
            case M::ACC: finish_one_pass<M::ACC>(t, ncol, G, out, nullptr); break;
            case M::F1: finish_one_pass<M::F1>(t, ncol, G, out, nullptr); break;
            case M::LogLoss: finish_one_pass<M::LogLoss>(t, ncol, G, out, nullptr); break;
            case M::Brier: finish_one_pass<M::Brier>(t, ncol, G, out, nullptr); break;
            default: break;
        }
    }
};

// The same metrics from per-segment accumulators, summed over fixed row blocks on several threads and
// merged in block order (rows of a segment within a block are visited ascending). AUC needs the
// segment's rows sorted by score and is left to auc_all.
template <M m>
std::vector<std::optional<double>> rows_metric_of(const Cols& c, size_t col, const Codes& code, size_t G) {
    std::vector<std::vector<std::optional<double>>> res(G, std::vector<std::optional<double>>(1));
    std::vector<std::optional<double>> out(G);
    const Blocks b = blocks_for(code.size(), G);
    const Cols one{c.y, c.p + col * c.n, c.w, c.n};
    std::vector<Acc> acc(b.count);
    each_block(b, [&](size_t k) {
        Acc A;  // the thread's own, moved into place when the block is done
        acc_block<m>(A, one, 1, code.data(), b.from(k), b.to(k), G);
        acc[k] = std::move(A);
    });
    if constexpr (m == M::R2) {
        const Acc t = merge_blocks(acc, 1, G, false);
        // Second pass with each segment's weighted mean.
        std::vector<double> mean(G + 1, NaN);
        for (size_t g = 0; g < G; ++g) mean[g] = t.wsum[g] != 0 ? t.a[g] / t.wsum[g] : NaN;
        const double* p = one.p;
        std::vector<std::vector<double>> part(b.count);
        each_block(b, [&](size_t k) {
            std::vector<double> nd(2 * (G + 1), 0.0);  // num, then den
            for (size_t i = b.from(k), e = b.to(k); i < e; ++i) {
                const auto u = static_cast<uint32_t>(code[i]);
                if (u >= G || t.bad[u]) continue;
                const double y = c.y[i], q = p[i], w = c.w ? c.w[i] : 1.0;
                nd[u] += w * (y - q) * (y - q);
                nd[G + 1 + u] += w * (y - mean[u]) * (y - mean[u]);
            }
            part[k] = std::move(nd);
        });
        std::vector<double> num(G, 0.0), den(G, 0.0);
        for (const auto& nd : part)
            for (size_t g = 0; g < G; ++g) {
                num[g] += nd[g];
                den[g] += nd[G + 1 + g];
            }
        for (size_t g = 0; g < G; ++g) {
            if (t.bad[g] || t.cnt[g] < 2 || t.wsum[g] == 0) continue;
            out[g] = wt::r2(num[g], den[g]);
        }
        return out;
    } else {
        const Acc t = merge_blocks(acc, 1, G, m == M::F1);
        finish_one_pass<m>(t, 1, G, res, t.cnt.data());
        for (size_t g = 0; g < G; ++g) out[g] = res[g][0];
        return out;
    }
}

std::vector<std::optional<double>> rows_metric(M m, const Cols& c, size_t col, const Codes& code, size_t G) {
    switch (m) {
        case M::MSE: return rows_metric_of<M::MSE>(c, col, code, G);
        case M::MAE: return rows_metric_of<M::MAE>(c, col, code, G);
        case M::R2: return rows_metric_of<M::R2>(c, col, code, G);
        case M::ACC: return rows_metric_of<M::ACC>(c, col, code, G);
        case M::F1: return rows_metric_of<M::F1>(c, col, code, G);
        case M::LogLoss: return rows_metric_of<M::LogLoss>(c, col, code, G);
        case M::Brier: return rows_metric_of<M::Brier>(c, col, code, G);
        default: return std::vector<std::optional<double>>(G);
    }
}

// Order-preserving integer key of a score (-0.0 and 0.0 are one score).
inline uint64_t score_key(double v) {
    v += 0.0;
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u >> 63) ? ~u : (u | (uint64_t{1} << 63));
}

// AUC of every segment from one ordering of all scores: rows are bucketed by distinct score (a small
// hash table while the scores take few values, else one sort), then swept from the highest score
// down with running per-segment totals, ties of a segment counted as half. Segments with an invalid
// row are left to the caller (nullopt); a segment with one class only gets NaN.
std::vector<std::optional<double>> auc_all(const Cols& c, size_t col, const Codes& code, size_t G) {
    std::vector<std::optional<double>> out(G);
    const double* p = c.p + col * c.n;
    const size_t n = code.size();
    std::vector<char> bad(G, 0), pos(G, 0), neg(G, 0);
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = code[i];
        if (g < 0) continue;
        const double y = c.y[i], q = p[i], w = c.w ? c.w[i] : 1.0;
        if (!std::isfinite(y) || !std::isfinite(q) || !std::isfinite(w) || !is01(y) || w < 0) bad[g] = 1;
        else (y == 1.0 ? pos : neg)[g] = 1;
    }
    std::vector<char> use(G, 0);
    for (size_t g = 0; g < G; ++g) {
        if (bad[g]) continue;
        if (!(pos[g] && neg[g])) out[g] = NaN;
        else use[g] = 1;
    }
    // One entry per scored row in ascending score order: weight, segment (~segment for a positive)
    // and the rank of its distinct score.
    struct Item { double w; int32_t g; uint32_t rank; };
    if (n >= (size_t{1} << 32)) return std::vector<std::optional<double>>(G);  // scikit-learn decides
    auto item = [&](size_t i, uint32_t r) {
        const int32_t g = code[i];
        return Item{c.w ? c.w[i] : 1.0, c.y[i] == 1.0 ? ~g : g, r};
    };
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) m += code[i] >= 0 && use[code[i]];
    std::vector<Item> items(m);
    // Distinct scores through an open-addressing table, given up past `limit` distinct values.
    const size_t limit = 1 << 16;
    int bits = 12;
    std::vector<uint64_t> slot_key(size_t{1} << bits);
    std::vector<int32_t> slot_id(size_t{1} << bits, -1);
    std::vector<uint64_t> distinct;
    std::vector<int32_t> id_of(n, -1);
    auto insert = [&](uint64_t k) -> int32_t {
        const size_t mask = (size_t{1} << bits) - 1;
        size_t h = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        while (slot_id[h] >= 0) {
            if (slot_key[h] == k) return slot_id[h];
            h = (h + 1) & mask;
        }
        slot_key[h] = k;
        slot_id[h] = static_cast<int32_t>(distinct.size());
        distinct.push_back(k);
        return slot_id[h];
    };
    bool hashed = true;
    for (size_t i = 0; i < n && hashed; ++i) {
        const int32_t g = code[i];
        if (g < 0 || !use[g]) continue;
        if (distinct.size() * 2 >= (size_t{1} << bits)) {
            if (distinct.size() >= limit) {
                hashed = false;
                break;
            }
            ++bits;
            std::vector<uint64_t> keys = distinct;
            slot_key.assign(size_t{1} << bits, 0);
            slot_id.assign(size_t{1} << bits, -1);
            distinct.clear();
            for (uint64_t k : keys) insert(k);
        }
        id_of[i] = insert(score_key(p[i]));
    }
    if (hashed) {
        // Counting sort of the rows by the rank of their score.
        const size_t D = distinct.size();
        std::vector<uint32_t> order(D);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return distinct[x] < distinct[y]; });
        std::vector<uint32_t> rank(D);
        for (size_t r = 0; r < D; ++r) rank[order[r]] = static_cast<uint32_t>(r);
        std::vector<size_t> start(D + 1, 0);
        for (size_t i = 0; i < n; ++i)
            if (id_of[i] >= 0) ++start[rank[id_of[i]] + 1];
        for (size_t r = 0; r < D; ++r) start[r + 1] += start[r];
        for (size_t i = 0; i < n; ++i) {
            if (id_of[i] < 0) continue;
            const uint32_t r = rank[id_of[i]];
            items[start[r]++] = item(i, r);
        }
    } else {
        std::vector<std::pair<uint64_t, uint32_t>> keyed;
        keyed.reserve(m);
        for (size_t i = 0; i < n; ++i)
            if (code[i] >= 0 && use[code[i]]) keyed.emplace_back(score_key(p[i]), static_cast<uint32_t>(i));
        std::sort(keyed.begin(), keyed.end());
        uint32_t r = 0;
        for (size_t k = 0; k < m; ++k) {
            if (k > 0 && keyed[k].first != keyed[k - 1].first) ++r;
            items[k] = item(keyed[k].second, r);
        }
    }
    std::vector<double> P(G, 0.0), N(G, 0.0), area(G, 0.0), tp(G, 0.0), fp(G, 0.0);
    std::vector<char> seen(G, 0);
    std::vector<int32_t> touched;
    for (size_t e = m; e > 0;) {
        size_t s0 = e;
        const uint32_t tie = items[e - 1].rank;
        while (s0 > 0 && items[s0 - 1].rank == tie) {
            const Item& it = items[--s0];
            const bool positive = it.g < 0;
            const int32_t g = positive ? ~it.g : it.g;
            if (!seen[g]) {
                seen[g] = 1;
                touched.push_back(g);
            }
            (positive ? tp : fp)[g] += it.w;
        }
        for (int32_t g : touched) {
            area[g] += fp[g] * (P[g] + tp[g] / 2);
            P[g] += tp[g];
            N[g] += fp[g];
            tp[g] = fp[g] = 0.0;
            seen[g] = 0;
        }
        touched.clear();
        e = s0;
    }
    for (size_t g = 0; g < G; ++g)
        if (use[g] && P[g] > 0 && N[g] > 0) out[g] = area[g] / (P[g] * N[g]);
    return out;
}

const char* CLASS_DOC =
    "Base of the segment (slicing) tests: cuts a split into segments along one or two features, scores\n"
    "every segment, flags the weak ones and draws the result.\n\n"
    "Parameters\n"
    "----------\n"
    "dataset : TabularDataSet\n    The data set under test.\n"
    "model : ModelBase or list of ModelBase\n    The model under test, or the models of a comparison.\n";

const char* RUN_DOC =
    "Evaluate the segments of one slicing.\n\n"
    "Returns\n"
    "-------\n"
    "tuple\n    (records, table, options): one record per segment with its \"Weakness\" flag, the table sorted\n"
    "    worst segment first, the chart options.\n";

// The per-row detail of a segment record, left out of the table (compared as text without
// encoding it, so any key will do).
bool detail_key(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) return false;
    for (const char* n : {"Sample_ID", "Sample_Dataset", "Segment_Info", "Weakness"})
        if (PyUnicode_CompareWithASCIIString(key.ptr(), n) == 0) return true;
    return false;
}

// f(**a, **b) with Python's rule for a keyword given twice.
py::dict merged(const std::string& func, py::dict a, py::dict b) {
    py::dict out;
    for (auto it : a) out[it.first] = it.second;
    for (auto it : b) {
        if (out.contains(it.first))
            raise(PyExc_TypeError, func + "() got multiple values for keyword argument '" + py::str(it.first).cast<std::string>() + "'");
        out[it.first] = it.second;
    }
    return out;
}

// What a `_metric_score_func` scorer reads, as float64 arrays (predictions column-major), when the
// segments can be scored natively; nullopt for other scorers, keywords or values numpy cannot read.
struct Native {
    M m = M::None;
    DArr y, p, w;  // a default array_t is an empty array, not a null handle: test has_w, not w
    bool has_w = false;
    size_t rows = 0, ncol = 0;
    Cols cols() const { return Cols{y.data(), p.data(), has_w ? w.data() : nullptr, rows}; }
};

std::optional<Native> native_of(py::object score_func, py::dict kwargs) {
    py::object metric = py::getattr(score_func, "segment_metric", py::none());
    Native nt;
    nt.m = metric.is_none() || !PyUnicode_Check(metric.ptr()) ? M::None : metric_id(metric.cast<std::string>());
    if (nt.m == M::None || !kwargs.contains("y") || !kwargs.contains("prediction")) return std::nullopt;
    for (auto it : kwargs) {
        std::string k = py::str(it.first);
        if (k != "y" && k != "prediction" && k != "sample_weight") return std::nullopt;
    }
    try {
        py::module_ n = numpy();
        nt.y = DArr::ensure(n.attr("ravel")(n.attr("asarray")(kwargs["y"], py::arg("dtype") = "float64")));
        py::object pa = n.attr("asarray")(kwargs["prediction"], py::arg("dtype") = "float64");
        const int nd = pa.attr("ndim").cast<int>();
        if (nd == 1) pa = pa.attr("reshape")(1, -1);
        else pa = pa.attr("T");
        nt.p = DArr::ensure(n.attr("ascontiguousarray")(pa));
        py::object wobj = kwargs.contains("sample_weight") ? py::object(kwargs["sample_weight"]) : py::object(py::none());
        nt.has_w = !wobj.is_none();
        if (nt.has_w) nt.w = DArr::ensure(n.attr("ravel")(n.attr("asarray")(wobj, py::arg("dtype") = "float64")));
        if (!nt.y || !nt.p || (nd != 1 && nd != 2) || (nt.has_w && !nt.w)) return std::nullopt;
        nt.rows = static_cast<size_t>(nt.y.size());
        if (static_cast<size_t>(nt.p.shape(1)) != nt.rows || (nt.has_w && static_cast<size_t>(nt.w.size()) != nt.rows)) return std::nullopt;
        nt.ncol = static_cast<size_t>(nt.p.shape(0));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        return std::nullopt;
    }
    return nt;
}

// Scores of all segments: one native pass for `_metric_score_func` scorers (`native`, from native_of;
// `scored`, when the grouping already summed them), else one scorer call per non-empty segment through
// `_evaluate_segment`.
std::vector<double> score_segments(py::object self, py::object score_func, const Groups& groups, py::dict kwargs,
                                   std::vector<py::object>& idx_arrays, const Codes* codes = nullptr,
                                   const std::optional<Native>* prepared = nullptr, const BlockScorer* scored = nullptr) {
    idx_arrays = groups.arrays;
    std::vector<double> scores(groups.size(), NaN);
    std::optional<Native> own;
    if (!prepared) own = native_of(score_func, kwargs);
    const std::optional<Native>& native = prepared ? *prepared : own;
    bool ok = native.has_value();
    if (ok) {
        const Native& nt = *native;
        int64_t maxrow = -1;
        for (auto& g : groups)
            if (!g.empty()) maxrow = std::max(maxrow, g.back());
        if (maxrow >= static_cast<int64_t>(nt.rows)) ok = false;
        if (scored && codes && codes->size() != nt.rows) ok = false;
    }
    if (ok) {
        const Native& nt = *native;
        const M m = nt.m;
        try {
            const Cols c = nt.cols();
            const size_t ncol = nt.ncol;
            std::vector<std::vector<std::optional<double>>> res(groups.size(), std::vector<std::optional<double>>(ncol));
            {
                py::gil_scoped_release nogil;
                if (scored) {
                    scored->finish(res);
                } else if (codes && codes->size() == nt.rows) {
                    for (size_t k = 0; k < ncol; ++k) {
                        auto col = m == M::AUC ? auc_all(c, k, *codes, groups.size()) : rows_metric(m, c, k, *codes, groups.size());
                        for (size_t g = 0; g < groups.size(); ++g) res[g][k] = col[g];
                    }
                } else {
                    for (size_t g = 0; g < groups.size(); ++g)
                        if (!groups[g].empty())
                            for (size_t k = 0; k < ncol; ++k) res[g][k] = seg_metric(m, c, k, groups[g]);
                }
            }
            py::object scorer = score_func.attr("scorer");
            for (size_t g = 0; g < groups.size(); ++g) {
                if (groups[g].empty()) continue;
                double total = 0.0;
                for (size_t k = 0; k < ncol; ++k) {
                    double v;
                    if (res[g][k]) {
                        v = *res[g][k];
                    } else {
                        py::object ix = idx_arrays[g];
                        py::object pc = nt.p[py::int_(k)];
                        py::object ws = nt.has_w ? py::object(py::reinterpret_borrow<py::object>(nt.w)[ix]) : py::object(py::none());
                        v = scorer(py::reinterpret_borrow<py::object>(nt.y)[ix], pc[ix], py::arg("sample_weight") = ws).cast<double>();
                    }
                    total += v;
                }
                scores[g] = total / static_cast<double>(ncol);
            }
            return scores;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        }
    }
    py::object evaluate = self.attr("_evaluate_segment");
    for (size_t g = 0; g < groups.size(); ++g) {
        py::dict kw = merged("_evaluate_segment", py::dict(py::arg("score_func") = score_func, py::arg("sample_idx") = idx_arrays[g]), kwargs);
        py::tuple r = evaluate(**kw);
        scores[g] = r[1].cast<double>();
    }
    return scores;
}

// Rows grouped by their codes (`fill` writes them block by block, see group_rows) and, for a one-pass
// metric the arrays allow, every segment's sums taken in the same round.
struct Grouped {
    Groups groups;
    std::optional<Native> native;
    std::optional<BlockScorer> scorer;
    std::vector<double> score(py::object self, const Args& a, std::vector<py::object>& idx_arrays, const Codes& code) const {
        return score_segments(self, a["score_func"], groups, a["score_func_kwargs"], idx_arrays, &code, &native,
                              scorer ? &*scorer : nullptr);
    }
};

Grouped group_and_sum(const Args& a, const Codes& code, size_t G, const std::function<void(size_t, size_t)>& fill = {}) {
    Grouped out;
    out.native = native_of(a["score_func"], a["score_func_kwargs"]);
    std::function<void(size_t, size_t, size_t)> also;
    if (out.native && out.native->rows == code.size() && BlockScorer::one_pass(out.native->m)) {
        const Native& nt = *out.native;
        out.scorer = BlockScorer{nt.m, nt.cols(), nt.ncol, G, std::vector<Acc>(blocks_for(code.size(), G).count)};
        BlockScorer* sc = &*out.scorer;
        const int32_t* cp = code.data();
        also = [sc, cp](size_t k, size_t from, size_t to) { sc->block(k, cp, from, to); };
    }
    out.groups = group_rows(code, G, fill, also);
    return out;
}

// The comparison charts: f(scores, labels) for every model in `scores`, its labels from `labels`.
void each_model(const Args& a, const std::function<void(py::object, py::object)>& f) {
    py::object labels = a["labels"];
    for (auto item : a["scores"].attr("items")()) {
        py::object kv = py::reinterpret_borrow<py::object>(item);
        py::object lab = labels[kv[py::int_(0)]];
        f(kv[py::int_(1)], lab);
    }
}

// A list of arrays as one flat array.
py::object flat(const py::list& l) { return numpy().attr("array")(l).attr("ravel")(); }

py::object chart_name(py::object self, py::object name) { return name.is_none() ? self.attr("name") : name; }

void hide(py::object fig, const char* axis, const char* attr, py::object value) { py::list(fig.attr(axis))[0].attr(attr) = value; }

py::object grid_line(py::object scores, long long grid_size) {
    py::module_ n = numpy();
    py::object gx = n.attr("linspace")(0, 1, grid_size);
    size_t k = py::len(scores);
    py::array_t<double, py::array::c_style | py::array::forcecast> inner(n.attr("linspace")(0, 1, k + 1)[py::slice(1, -1, 1)]);
    py::array_t<double, py::array::c_style | py::array::forcecast> g(gx);
    const lorimet::kernels::Bins bins(std::vector<double>(inner.data(), inner.data() + inner.size()));
    py::array_t<int64_t> idx(g.size());
    lorimet::kernels::digitize(g.data(), g.size(), bins, lorimet::kernels::NanBin::Numpy, idx.mutable_data());
    return py::make_tuple(gx, idx);
}

py::list layout_1d() {
    return py::list(py::make_tuple(py::make_tuple(py::make_tuple(0, 10), py::make_tuple(0, 6)),
                                   py::make_tuple(py::make_tuple(0, 10), py::make_tuple(6.5, 9))));
}

py::object finish_1d(py::object main, py::object ticks, py::object counts, py::object feature_name, py::object name, bool split2,
                     bool legend) {
    py::object s = sk();
    py::object dens = s.attr("bar_chart")(py::arg("x") = ticks, py::arg("y") = counts, py::arg("orient") = "vertical");
    dens.attr("set_xaxis")(py::arg("axis_name") = feature_name, py::arg("axisLabel_rotate") = 20);
    if (split2) dens.attr("set_yaxis")(py::arg("axis_name") = "Counts", py::arg("splitNumber") = 2);
    else dens.attr("set_yaxis")(py::arg("axis_name") = "Counts");
    dens.attr("set_tooltip")(py::arg("precision") = 0);
    py::list grid;
    grid.append(10);
    grid.append(10);
    py::list figs;
    figs.append(main);
    figs.append(dens);
    py::list pos = layout_1d();
    py::object combine = s.attr("SubPlots")(figs, py::arg("subplots_grid") = grid, py::arg("subplots_position") = pos);
    combine.attr("set_title")(name);
    if (legend) combine.attr("set_legend")();
    return combine.attr("render")();
}

void main_settings(py::object main, py::object metric, py::object threshold, bool hline_last) {
    main.attr("set_yaxis")(py::arg("axis_name") = metric);
    hide(main, "xAxis", "show", py::bool_(false));
    hide(main, "yAxis", "axisLine", py::dict(py::arg("show") = false));
    auto hline = [&] {
        if (!threshold.is_none()) main.attr("add_hline")(threshold, py::arg("line_type") = "dashed", py::arg("color") = "red");
    };
    if (!hline_last) hline();
    main.attr("set_tooltip")(py::arg("precision") = 4);
    if (hline_last) hline();
}

// ---- charts --------------------------------------------------------------------------------------

py::object visualize_1d_categorical(const Args& a) {
    py::object main = sk().attr("bar_chart")(py::arg("x") = a["ticks"], py::arg("y") = a["scores"], py::arg("orient") = "vertical");
    main_settings(main, a["metric"], a["threshold"], false);
    return finish_1d(main, a["ticks"], a["counts"], a["feature_name"], a["name"], true, false);
}

py::object visualize_1d_numerical(const Args& a) {
    py::tuple gi = grid_line(a["scores"], a.int_("grid_size"));
    py::object gy = a["scores"][gi[1]];
    py::object main = sk().attr("line_chart")(gi[0], gy);
    main.attr("set_xaxis")(py::arg("lim") = py::list(py::make_tuple(0, 1)));
    main_settings(main, a["metric"], a["threshold"], false);
    return finish_1d(main, a["ticks"], a["counts"], a["feature_name"], a["name"], true, false);
}

py::object visualize_2d(const Args& a) {
    py::object s = sk();
    py::object mainplot = s.attr("Figure")();
    py::object fig = s.attr("heatmap")(py::arg("data") = a["scores"]);
    py::list colors(late("lorimet.skorvi.plot.config", "DEFAULT_SQUENCIAL_PALETTE"));
    colors.append("#eeeeee");
    fig.attr("set_color_scale")(py::arg("color") = colors, py::arg("calculable") = true);
    mainplot.attr("add")(fig);
    hide(mainplot, "xAxis", "show", py::bool_(false));
    hide(mainplot, "yAxis", "show", py::bool_(false));
    mainplot.attr("set_color_scale")(py::arg("calculable") = true, py::arg("map_range") = a["map_range"]);
    mainplot.attr("set_tooltip")(py::arg("precision") = 4);
    py::object ticks = a["ticks"], counts = a["counts"], names = a["feature_names"];
    py::object bottom = s.attr("bar_chart")(py::arg("x") = ticks[py::int_(0)], py::arg("y") = counts[py::int_(0)],
                                            py::arg("orient") = "vertical", py::arg("bar_width") = "100%");
    bottom.attr("set_xaxis")(py::arg("axis_name") = names[py::int_(0)], py::arg("axisLabel_rotate") = 20);
    hide(bottom, "yAxis", "show", py::bool_(false));
    bottom.attr("set_tooltip")(py::arg("precision") = 0);
    py::object left = s.attr("bar_chart")(py::arg("x") = ticks[py::int_(1)], py::arg("y") = counts[py::int_(1)],
                                          py::arg("orient") = "horizontal", py::arg("bar_width") = "100%");
    left.attr("set_yaxis")(py::arg("axis_name") = names[py::int_(1)], py::arg("nameLocation") = "start", py::arg("nameGap") = 5);
    hide(left, "xAxis", "show", py::bool_(false));
    left.attr("set_tooltip")(py::arg("precision") = 0);
    py::list figs;
    figs.append(mainplot);
    figs.append(left);
    figs.append(bottom);
    auto P = [](double l, double r, double t, double b) { return py::make_tuple(py::make_tuple(l, r), py::make_tuple(t, b)); };
    py::list pos;
    pos.append(P(3.5, 10, 0, 6.5));
    pos.append(P(1, 3, 0, 6.5));
    pos.append(P(3.5, 10, 7, 9));
    py::list grid;
    grid.append(10);
    grid.append(10);
    py::object combine = s.attr("SubPlots")(figs, py::arg("subplots_grid") = grid, py::arg("subplots_position") = pos);
    std::string title = py::str(a["name"]).cast<std::string>() + " with Metric " + py::str(a["metric"]).cast<std::string>();
    combine.attr("set_title")(title);
    return combine.attr("render")();
}

py::object visualize_1d_categorical_multi(const Args& a) {
    py::list xs, ys, ls;
    each_model(a, [&](py::object score, py::object lab) {
        xs.append(a["ticks"]);
        ys.append(score);
        ls.append(lab);
    });
    py::object main = sk().attr("bar_chart")(py::arg("x") = flat(xs), py::arg("y") = flat(ys), py::arg("label") = flat(ls),
                                             py::arg("orient") = "vertical");
    main_settings(main, a["metric"], a["threshold"], true);
    return finish_1d(main, a["ticks"], a["counts"], a["feature_name"], a["name"], false, true);
}

py::object visualize_1d_numerical_multi(const Args& a) {
    py::list xs, ys, ls;
    each_model(a, [&](py::object score, py::object lab) {
        py::tuple gi = grid_line(score, a.int_("grid_size"));
        xs.append(gi[0]);
        ys.append(score[gi[1]]);
        ls.append(lab[gi[1]]);
    });
    py::object main = sk().attr("line_chart")(flat(xs), flat(ys), py::arg("label") = flat(ls));
    main.attr("set_xaxis")(py::arg("lim") = py::list(py::make_tuple(0, 1)));
    main_settings(main, a["metric"], a["threshold"], true);
    return finish_1d(main, a["ticks"], a["counts"], a["feature_name"], a["name"], false, true);
}

// ---- segment scoring -----------------------------------------------------------------------------

py::object evaluate_segment(const Args& a) {
    py::object idx = a["sample_idx"];
    py::object shape = py::getattr(idx, "shape", py::none());
    py::ssize_t count = shape.is_none() ? py::len(idx) : py::tuple(shape)[0].cast<py::ssize_t>();
    if (count == 0) return py::make_tuple(0, numpy().attr("nan"));
    py::dict kw = a["score_func_kwargs"];
    return py::make_tuple(count, a["score_func"](idx, **kw));
}

py::dict record(py::dict descr, py::object metric, size_t count, double score, py::object idx, py::object dataset, py::dict info) {
    py::dict r = descr;
    r["Size"] = py::int_(count);
    r[metric] = py::float_(score);
    r["Sample_ID"] = idx;
    r["Sample_Dataset"] = dataset;
    r["Segment_Info"] = info;
    return r;
}

py::object eval_1d_categorical(const Args& a) {
    py::object self = a.self(), X = a["X"];
    py::object feature = a["features"][py::int_(0)];
    py::object j = a["features_idx"][py::int_(0)];
    py::list cats(a["bins_dict"][feature]);
    py::object name = a["name"];
    size_t K = py::len(cats);
    // A float64 matrix's column is read in place; any other column as a float64 copy (nullopt: no numbers).
    py::object Xa = numpy().attr("asarray")(X);
    std::optional<ColumnView> view = float64_column(Xa, j);
    std::optional<std::vector<double>> col;
    if (!view) col = numeric_column(X, j);
    const bool numeric = view || col;
    bool all_numbers = true;
    for (auto c : cats) all_numbers &= is_real_number(c);
    Groups groups;
    std::vector<double> scores;
    std::vector<py::object> idx_arrays;
    bool with_missing = false;
    // Distinct number categories: the segment code of every row, then the rows and the scores of every
    // segment in one pass each (a category listed twice puts its rows in two segments: the lists below).
    std::vector<double> keys;
    bool distinct = numeric && all_numbers;
    if (distinct)
        for (size_t k = 0; k < K && distinct; ++k) {
            double v = py::float_(cats[k]).cast<double>();
            v = v == 0 ? 0.0 : v;
            distinct = std::find(keys.begin(), keys.end(), v) == keys.end() || std::isnan(v);
            keys.push_back(v);
        }
    if (distinct) {
        const size_t nrows = view ? static_cast<size_t>(view->n) : col->size();
        const char* xbase = view ? view->base : reinterpret_cast<const char*>(col->data());
        const py::ssize_t xstride = view ? view->stride : static_cast<py::ssize_t>(sizeof(double));
        Codes code(nrows);
        std::unordered_map<double, int32_t> where;
        for (size_t k = 0; k < K; ++k)
            if (!std::isnan(keys[k])) where.emplace(keys[k], static_cast<int32_t>(k));
        // Small non-negative integer categories (codes) are looked up in a table, others in the hash.
        std::vector<int32_t> table;
        bool small = true;
        for (double v : keys) small = small && (std::isnan(v) || (v >= 0 && v < 65536 && v == std::floor(v)));
        if (small) {
            table.assign(1, -1);
            for (size_t k = 0; k < K; ++k)
                if (!std::isnan(keys[k])) {
                    const size_t at = static_cast<size_t>(keys[k]);
                    if (at >= table.size()) table.resize(at + 1, -1);
                    table[at] = static_cast<int32_t>(k);
                }
        }
        int32_t* out = code.data();
        const int32_t missing_code = static_cast<int32_t>(K);
        const double top = static_cast<double>(table.size());
        auto fill = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                double v;
                std::memcpy(&v, xbase + static_cast<py::ssize_t>(i) * xstride, sizeof(double));
                int32_t c = -1;
                if (std::isnan(v)) {
                    c = missing_code;
                } else if (small) {
                    // a cast there and back, not floor (a call on SSE2): v lies below 65536 here
                    if (v >= 0 && v < top) {
                        const auto at = static_cast<size_t>(v);
                        if (static_cast<double>(at) == v) c = table[at];
                    }
                } else {
                    auto it = where.find(v == 0 ? 0.0 : v);
                    if (it != where.end()) c = it->second;
                }
                out[i] = c;
            }
        };
        Grouped gr = group_and_sum(a, code, K + 1, fill);
        with_missing = !gr.groups[K].empty();
        if (!with_missing) {
            gr.groups.arrays.pop_back();
            gr.groups.spans.pop_back();
        }
        scores = gr.score(self, a, idx_arrays, code);
        groups = std::move(gr.groups);
    } else {
        std::vector<Idx> lists(K);
        Idx missing;
        if (view) col = numeric_column(X, j);
        if (col && all_numbers) {
            std::unordered_map<double, std::vector<size_t>> where;
            for (size_t k = 0; k < K; ++k) {
                double v = py::float_(cats[k]).cast<double>();
                if (!std::isnan(v)) where[v == 0 ? 0.0 : v].push_back(k);
            }
            for (size_t i = 0; i < col->size(); ++i) {
                double v = (*col)[i];
                if (std::isnan(v)) {
                    missing.push_back(static_cast<int64_t>(i));
                    continue;
                }
                auto it = where.find(v == 0 ? 0.0 : v);
                if (it != where.end())
                    for (size_t k : it->second) lists[k].push_back(static_cast<int64_t>(i));
            }
        } else {
            py::object c = column_of(X, j);
            for (size_t k = 0; k < K; ++k) {
                py::array_t<int64_t> nz = numpy().attr("flatnonzero")(c.attr("__eq__")(cats[k]));
                lists[k].assign(nz.data(), nz.data() + nz.size());
            }
            if (col)
                for (size_t i = 0; i < col->size(); ++i)
                    if (std::isnan((*col)[i])) missing.push_back(static_cast<int64_t>(i));
        }
        // Rows with a missing value form a segment of their own instead of vanishing from every segment.
        with_missing = !missing.empty();
        if (with_missing) lists.push_back(missing);
        groups = to_groups(lists);
        scores = score_segments(self, a["score_func"], groups, a["score_func_kwargs"], idx_arrays);
    }
    py::list res;
    py::list segs;
    for (size_t g = 0; g < groups.size(); ++g) {
        py::object seg = g < K ? py::object(cats[g]) : py::object(py::str(MISSING));
        py::dict d;
        d["Feature"] = feature;
        d["Segment"] = seg;
        py::dict info;
        info[feature] = seg;
        res.append(record(d, a["metric"], groups[g].size(), scores[g], idx_arrays[g], a["dataset"], info));
        if (g < K) segs.append(seg);
    }
    py::module_ n = numpy();
    // The chart names the categories; the records keep their codes.
    py::object labels = lorimet::interp::code_labels(self.attr("dataset"), a["dataset"], X, j, feature, segs);
    py::object ticks = labels.is_none() ? n.attr("array")(segs).attr("astype")(builtin("str")) : n.attr("array")(labels, py::arg("dtype") = "str");
    if (with_missing) ticks = n.attr("append")(ticks, MISSING);
    std::vector<double> counts;
    for (auto& g : groups) counts.push_back(static_cast<double>(g.size()));
    py::object options = self.attr("_visualize_1D_categorical")(
        py::arg("scores") = py::array_t<double>(scores.size(), scores.data()), py::arg("ticks") = ticks,
        py::arg("counts") = n.attr("array")(py::cast(counts)).attr("astype")("int64"), py::arg("threshold") = a["threshold"],
        py::arg("feature_name") = feature, py::arg("name") = chart_name(self, name), py::arg("metric") = a["metric"]);
    return py::make_tuple(res, options);
}

py::object eval_1d_numerical(const Args& a) {
    py::object self = a.self(), X = a["X"];
    py::object feature = a["features"][py::int_(0)];
    py::object j = a["features_idx"][py::int_(0)];
    py::object bins = a["bins_dict"][feature];
    std::vector<double> edges = edges_of(bins, feature);
    size_t K = edges.size() - 1;
    require_segments(std::to_string(K), static_cast<double>(K));
    // A float64 matrix's column is binned block by block as the rows are grouped; any other column first.
    py::object Xa = numpy().attr("asarray")(X);
    Codes code;
    Grouped gr;
    if (auto view = float64_column(Xa, j)) {
        const lorimet::kernels::Bins inner(std::vector<double>(edges.begin() + 1, edges.end() - 1));
        code.resize(static_cast<size_t>(view->n));
        gr = group_and_sum(a, code, K + 1, [&](size_t from, size_t to) {
            lorimet::kernels::Strided<double> part{view->base + static_cast<py::ssize_t>(from) * view->stride, view->stride,
                                                   static_cast<std::ptrdiff_t>(to - from)};
            lorimet::kernels::digitize(part, inner, lorimet::kernels::NanBin::Code, code.data() + from, static_cast<int64_t>(K));
        });
    } else {
        auto coded = digitize_column(X, j, edges, static_cast<int64_t>(K));
        if (!coded) raise(PyExc_TypeError, "The values of numerical feature " + py::repr(feature).cast<std::string>() + " are no numbers.");
        code = std::move(*coded);
        gr = group_and_sum(a, code, K + 1);
    }
    Groups& groups = gr.groups;
    bool with_missing = !groups[K].empty();
    if (!with_missing) {
        groups.arrays.pop_back();
        groups.spans.pop_back();
    }
    std::vector<py::object> idx_arrays;
    std::vector<double> scores = gr.score(self, a, idx_arrays, code);
    py::list res, ticks;
    py::object NUMERICAL = constant("NUMERICAL");
    for (size_t g = 0; g < groups.size(); ++g) {
        py::dict d;
        d["Feature"] = feature;
        py::dict part;
        part["type"] = NUMERICAL;
        if (g < K) {
            d["Segment"] = segment_label(bins, g, K);
            part["lower"] = bins[py::int_(g)];
            part["upper"] = bins[py::int_(g + 1)];
        } else {
            d["Segment"] = MISSING;
            part["lower"] = NaN;
            part["upper"] = NaN;
        }
        ticks.append(d["Segment"]);
        py::dict info;
        info[feature] = part;
        res.append(record(d, a["metric"], groups[g].size(), scores[g], idx_arrays[g], a["dataset"], info));
    }
    std::vector<int64_t> counts;
    for (auto& g : groups) counts.push_back(static_cast<int64_t>(g.size()));
    py::module_ n = numpy();
    py::object options = self.attr("_visualize_1D_numerical")(
        py::arg("scores") = py::array_t<double>(scores.size(), scores.data()), py::arg("ticks") = n.attr("array")(ticks),
        py::arg("counts") = py::array_t<int64_t>(counts.size(), counts.data()), py::arg("threshold") = a["threshold"],
        py::arg("feature_name") = feature, py::arg("name") = chart_name(self, a["name"]), py::arg("metric") = a["metric"]);
    return py::make_tuple(res, options);
}

// One feature of a two-feature slicing: its segments (categories, or bins between edges) and the
// segment of every row; a row with a missing value is in the extra segment `len`.
struct Axis {
    py::object feature, j, bins, type, ticks;
    std::vector<double> edges;
    Codes code;
    size_t len = 0;
    bool categorical = false, with_missing = false;
};

// Every cell keeps a record: refused before any row is coded when the cells cannot fit.
void require_cells(const Axis (&ax)[2], py::handle CATEGORICAL) {
    double cells = 1.0;
    std::string counts;
    for (int k = 0; k < 2; ++k) {
        Py_ssize_t len = PyObject_Length(ax[k].bins.ptr());
        if (len < 0) PyErr_Clear();
        double segs = std::max<double>(1.0, static_cast<double>(len) - (py_eq(ax[k].type, CATEGORICAL) ? 0.0 : 1.0));
        cells *= segs;
        counts += (k ? " x " : "") + std::to_string(static_cast<long long>(segs));
    }
    require_segments(counts, cells);
}

// The segment of every row along axis k, its tick labels, and whether a segment of missing values is there.
void code_axis(Axis& A, int k, py::handle X, py::handle NUMERICAL, py::handle CATEGORICAL, py::object ds, py::object split) {
    A.categorical = py_eq(A.type, CATEGORICAL);
    if (k == 1 && !A.categorical && !py_eq(A.type, NUMERICAL))
        raise(PyExc_ValueError, "Feature " + py::repr(A.feature).cast<std::string>() + " is neither numerical nor categorical; it cannot be sliced.");
    size_t nrows = py::len(numpy().attr("asarray")(X));
    if (A.categorical) {
        py::list cats(A.bins);
        A.len = py::len(cats);
        py::dict mapped;
        for (size_t c = 0; c < A.len; ++c) mapped[cats[c]] = py::int_(c);
        py::object col = column_of(X, A.j);
        auto numcol = numeric_column(X, A.j);
        A.code.assign(nrows, 0);
        py::list vals(col.attr("tolist")());
        for (size_t i = 0; i < nrows; ++i) {
            if (numcol && std::isnan((*numcol)[i])) {
                A.code[i] = static_cast<int64_t>(A.len);
                A.with_missing = true;
                continue;
            }
            py::object v = vals[i];
            if (!mapped.contains(v)) {
                PyErr_SetObject(PyExc_KeyError, v.ptr());
                throw py::error_already_set();
            }
            A.code[i] = mapped[v].cast<int64_t>();
        }
        // Ticks (and the cells' Segment labels) name the categories where the data set's rows show them.
        py::object labels = lorimet::interp::code_labels(ds, split, py::reinterpret_borrow<py::object>(X), A.j, A.feature, A.bins);
        A.ticks = labels.is_none() ? numpy().attr("array")(A.bins).attr("astype")(builtin("str")) : numpy().attr("array")(labels, py::arg("dtype") = "str");
        if (A.with_missing) A.ticks = numpy().attr("append")(A.ticks, MISSING);
    } else {
        A.edges = edges_of(A.bins, A.feature);
        A.len = A.edges.size() - 1;
        auto coded = digitize_column(X, A.j, A.edges, static_cast<int64_t>(A.len));
        if (!coded) raise(PyExc_TypeError, "The values of numerical feature " + py::repr(A.feature).cast<std::string>() + " are no numbers.");
        A.code = std::move(*coded);
        A.with_missing = has_missing(A.code, static_cast<int64_t>(A.len));
        py::list t;
        for (size_t s = 0; s < A.len; ++s) t.append(segment_label(A.bins, s, A.len));
        if (A.with_missing) t.append(MISSING);
        A.ticks = t;
    }
}

// Segment s of an axis as the record's Segment_Info keeps it; a null object for a feature of any other type.
py::object segment_part(const Axis& A, size_t s, py::handle NUMERICAL, py::handle CATEGORICAL) {
    py::dict p;
    bool missing = s >= A.len;
    if (py_eq(A.type, NUMERICAL)) {
        p["type"] = NUMERICAL;
        p["lower"] = missing ? py::object(py::float_(NaN)) : py::object(A.bins[py::int_(s)]);
        p["upper"] = missing ? py::object(py::float_(NaN)) : py::object(A.bins[py::int_(s + 1)]);
        return p;
    }
    if (py_eq(A.type, CATEGORICAL)) {
        p["type"] = CATEGORICAL;
        p["value"] = missing ? py::object(py::float_(NaN)) : py::object(py::int_(s));
        return p;
    }
    return py::object();
}

// The colour range of the heat map: from just beyond the best cell to the threshold, or none.
py::object map_range_of(py::handle mat, py::object threshold, py::object score_sign) {
    if (threshold.is_none()) return py::none();
    py::module_ n = numpy();
    if (truthy(score_sign.attr("__gt__")(0))) return py::list(py::make_tuple(n.attr("nanmin")(mat) - py::float_(0.1), threshold));
    return py::list(py::make_tuple(threshold, n.attr("nanmax")(mat) + py::float_(0.1)));
}

py::object eval_2d(const Args& a) {
    py::object self = a.self(), X = a["X"];
    py::object types = self.attr("dataset").attr("feature_types");
    py::object NUMERICAL = constant("NUMERICAL"), CATEGORICAL = constant("CATEGORICAL");
    Axis ax[2];
    for (int k = 0; k < 2; ++k) {
        Axis& A = ax[k];
        A.feature = a["features"][py::int_(k)];
        A.j = a["features_idx"][py::int_(k)];
        A.bins = a["bins_dict"][A.feature];
        A.type = types[A.j];
    }
    require_cells(ax, CATEGORICAL);
    for (int k = 0; k < 2; ++k) code_axis(ax[k], k, X, NUMERICAL, CATEGORICAL, self.attr("dataset"), a["dataset"]);
    size_t L1 = ax[0].len + ax[0].with_missing, L2 = ax[1].len + ax[1].with_missing;
    if (L1 * L2 > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        raise(PyExc_ValueError, "Too many segments: " + std::to_string(L1) + " x " + std::to_string(L2) + ".");
    Codes cell(ax[0].code.size());
    {
        py::gil_scoped_release nogil;
        const int32_t *c1 = ax[0].code.data(), *c2 = ax[1].code.data();
        int32_t* out = cell.data();
        const auto width = static_cast<int32_t>(L2);
        lorimet::kernels::for_row_blocks(static_cast<std::ptrdiff_t>(cell.size()), static_cast<std::ptrdiff_t>(cell.size()) * 4, 1 << 15, 8,
                                         [&](std::ptrdiff_t from, std::ptrdiff_t to) {
                                             for (std::ptrdiff_t i = from; i < to; ++i) out[i] = c1[i] * width + c2[i];
                                         });
    }
    Groups groups = group_rows(cell, L1 * L2);
    std::vector<py::object> idx_arrays;
    std::vector<double> scores = score_segments(self, a["score_func"], groups, a["score_func_kwargs"], idx_arrays, &cell);
    py::list res;
    for (size_t s1 = 0; s1 < L1; ++s1)
        for (size_t s2 = 0; s2 < L2; ++s2) {
            size_t g = s1 * L2 + s2;
            py::dict d;
            d["Feature1"] = ax[0].feature;
            d["Segment1"] = ax[0].ticks[py::int_(s1)];
            d["Feature2"] = ax[1].feature;
            d["Segment2"] = ax[1].ticks[py::int_(s2)];
            py::dict info;
            py::object p1 = segment_part(ax[0], s1, NUMERICAL, CATEGORICAL), p2 = segment_part(ax[1], s2, NUMERICAL, CATEGORICAL);
            if (p1) info[ax[0].feature] = p1;
            if (p2) info[ax[1].feature] = p2;
            res.append(record(d, a["metric"], groups[g].size(), scores[g], idx_arrays[g], a["dataset"], info));
        }
    py::array_t<double> mat({static_cast<py::ssize_t>(L1), static_cast<py::ssize_t>(L2)});
    std::copy(scores.begin(), scores.end(), mat.mutable_data());
    py::object map_range = map_range_of(mat, a["threshold"], a["score_sign"]);
    // Rows per segment of each axis: the cells' sizes summed along the other axis.
    std::vector<double> c1(L1, 0.0), c2(L2, 0.0);
    for (size_t s1 = 0; s1 < L1; ++s1)
        for (size_t s2 = 0; s2 < L2; ++s2) {
            const auto size = static_cast<double>(groups[s1 * L2 + s2].size());
            c1[s1] += size;
            c2[s2] += size;
        }
    py::list ticks, counts;
    ticks.append(ax[0].ticks);
    ticks.append(ax[1].ticks);
    counts.append(py::array_t<double>(c1.size(), c1.data()));
    counts.append(py::array_t<double>(c2.size(), c2.data()));
    py::object options = self.attr("_visualize_2D")(py::arg("scores") = mat, py::arg("ticks") = ticks, py::arg("counts") = counts,
                                                     py::arg("map_range") = map_range, py::arg("feature_names") = a["features"],
                                                     py::arg("name") = chart_name(self, a["name"]), py::arg("metric") = a["metric"]);
    return py::make_tuple(res, options);
}

py::object identify_segment(const Args& a) {
    py::object res = a["res_value"], sign = a["score_sign"], thr = a["threshold"], key = a["score_key"];
    for (auto r : res) {
        bool weak = true;
        if (!thr.is_none()) weak = truthy((py::object(r[key]) * sign).attr("__le__")(thr * sign));
        r["Weakness"] = weak ? "Yes" : "No";
    }
    // The table is the records without their per-row detail: built without those keys
    // directly rather than built whole and then dropped column by column.
    py::list slim;
    for (auto r : res) {
        py::dict d;
        // Owned (key, value) pairs: storing a key hashes it, which may run Python code
        // that changes the record.
        for (auto item : items_of(r)) {
            py::object kv = py::reinterpret_borrow<py::object>(item);
            py::object key = kv[py::int_(0)];
            if (detail_key(key)) continue;
            d[key] = kv[py::int_(1)];
        }
        slim.append(d);
    }
    py::object table = pandas().attr("DataFrame")(slim);
    return table.attr("sort_values")(key, py::arg("ascending") = truthy(sign.attr("__gt__")(0)));
}

// The table of one categorical feature shows its categories by name: a row's label is its record's
// position, so its category is listed at that position (later positions: the missing values' segment).
py::object named_segments(py::object self, const Args& a, py::object feature, py::object j, py::object table) {
    py::dict bins = a["bins_dict"];
    if (!bins.contains(feature) || !py::hasattr(table, "columns") || !truthy(table.attr("columns").attr("__contains__")("Segment")))
        return table;
    py::list cats(bins[feature]);
    py::object labels = lorimet::interp::code_labels(self.attr("dataset"), a["dataset"], a["X"], j, feature, cats);
    if (labels.is_none()) return table;
    py::list at = table.attr("index").attr("tolist")();
    py::list shown = table["Segment"].attr("tolist")();
    for (size_t r = 0; r < py::len(at); ++r) {
        py::object i = at[r];
        if (PyLong_Check(i.ptr()) && i.cast<long long>() >= 0 && i.cast<long long>() < static_cast<long long>(py::len(cats)))
            shown[r] = py::list(labels)[i];
    }
    table = table.attr("copy")();
    table["Segment"] = pandas().attr("Series")(shown, py::arg("index") = table.attr("index"), py::arg("dtype") = "object");
    return table;
}

// One or two distinct features (None left out of the indices) choose the evaluation; then the weak
// segments are flagged.
py::object run(const Args& a) {
    py::object self = a.self();
    py::list features;
    for (auto f : a["features"])
        if (!contains(features, f)) features.append(f);
    py::list names(self.attr("dataset").attr("feature_names"));
    py::list fidx;
    for (auto f : features)
        if (!f.is_none()) fidx.append(names.attr("index")(f));
    py::dict kw;
    kw["X"] = a["X"];
    kw["dataset"] = a["dataset"];
    kw["features"] = features;
    kw["features_idx"] = fidx;
    kw["bins_dict"] = a["bins_dict"];
    kw["metric"] = a["metric"];
    kw["threshold"] = a["threshold"];
    const char* fname;
    size_t nf = py::len(features);
    if (nf == 1) {
        if (py::len(fidx) != 1) raise(PyExc_ValueError, "Slicing needs a feature name, got None.");
        py::object t = py::list(self.attr("dataset").attr("feature_types"))[fidx[0]];
        if (py_eq(t, constant("CATEGORICAL"))) fname = "_eval_1D_categorical";
        else if (py_eq(t, constant("NUMERICAL"))) fname = "_eval_1D_numerical";
        else raise(PyExc_ValueError, "Feature " + py::repr(features[0]).cast<std::string>() +
                                         " is neither numerical nor categorical; it cannot be sliced.");
    } else if (nf == 2) {
        fname = "_eval_2D";
        kw["score_sign"] = a["score_sign"];
    } else {
        raise(PyExc_ValueError, "Slicing takes one or two distinct features, got " + std::to_string(nf) + ".");
    }
    kw["score_func"] = a["score_func"];
    py::dict all = merged(fname, kw, a["score_func_kwargs"]);
    py::tuple r = self.attr(fname)(**all);
    py::object res_value = r[0], options = r[1];
    py::object table = self.attr("_identify_segment")(py::arg("res_value") = res_value, py::arg("score_sign") = a["score_sign"],
                                                      py::arg("threshold") = a["threshold"], py::arg("score_key") = a["metric"]);
    if (fname == std::string("_eval_1D_categorical")) table = named_segments(self, a, features[0], fidx[0], table);
    return py::make_tuple(res_value, table, options);
}

// ---- segment scorers -----------------------------------------------------------------------------

// The scorer's call on one segment's rows, a matrix of predictions scored column by column and averaged.
py::object score_rows(const Args& b, py::object scorer) {
    py::module_ n = numpy();
    py::object idx = b["sample_idx"];
    py::object y = n.attr("ravel")(n.attr("asarray")(b["y"]))[idx];
    py::object p = n.attr("asarray")(b["prediction"]);
    py::object w = b["sample_weight"];
    py::object ws = w.is_none() ? w : n.attr("ravel")(n.attr("asarray")(w))[idx];
    if (p.attr("ndim").cast<int>() == 1) return scorer(y, p[idx], py::arg("sample_weight") = ws);
    double total = 0.0;
    size_t k = py::tuple(p.attr("shape"))[1].cast<size_t>();
    py::object all = py::slice(py::none(), py::none(), py::none());
    for (size_t c = 0; c < k; ++c) total += scorer(y, p[py::make_tuple(all, c)][idx], py::arg("sample_weight") = ws).cast<double>();
    return py::float_(total / static_cast<double>(k));
}

// The scorer carries its metric name (`segment_metric`): score_segments reads it to score every
// segment natively, and calls `scorer` only where scikit-learn must decide.
py::object metric_score_func(const Args& a) {
    std::string metric = a.str("metric");
    if (metric_id(metric) == M::None)
        raise(PyExc_ValueError, "Invalid metric name encountered. metric=" + py::repr(a["metric"]).cast<std::string>() +
                                    " is not one of 'MSE', 'MAE', 'R2', 'ACC', 'AUC', 'F1', 'LogLoss', 'Brier'.");
    static const std::unordered_map<std::string, const char*> scorer_name = {
        {"MSE", "safe_mean_squared_error"}, {"MAE", "safe_mean_absolute_error"}, {"R2", "safe_r2_score"},
        {"ACC", "safe_accuracy_score"},     {"AUC", "safe_roc_auc_score"},       {"F1", "safe_f1_score"},
        {"LogLoss", "safe_log_loss"},       {"Brier", "safe_brier_score_loss"}};
    py::object scorer = late("lorimet.factsheet.utils.metric_lookup", scorer_name.at(metric));
    py::object f = make_function(MODNAME, Sig("_metric_score_func.<locals>.score_func",
                                              {arg("sample_idx"), arg("y"), arg("prediction"), arg("sample_weight", py::none())}),
                                 [scorer](const Args& b) { return score_rows(b, scorer); }, "Score of one segment's rows.");
    f.attr("segment_metric") = metric;
    f.attr("scorer") = scorer;
    return f;
}

}  // namespace

PYBIND11_MODULE(slicing_core, m) {
    m.doc() = "The slicing engine shared by the segment tests.";
    py::object base = late("lorimet.factsheet.base", "TestBase");
    m.attr("TestBase") = base;
    ClassBuilder cb(m, "SlicingTestBase", py::make_tuple(base), CLASS_DOC);

    cb.method("__init__", {arg("dataset"), arg("model")}, [base](const Args& a) {
        base.attr("__init__")(a.self(), py::arg("dataset") = a["dataset"], py::arg("model") = a["model"]);
        return py::object(py::none());
    });

    // ---- charts ----------------------------------------------------------------------------------
    cb.staticmethod("_visualize_1D_categorical",
                    {arg("scores"), arg("ticks"), arg("counts"), arg("feature_name"), arg("name"), arg("threshold", py::none()),
                     arg("metric", py::none(), T::Str)},
                    visualize_1d_categorical, "Bars of the segment scores above the segment counts.");
    cb.staticmethod("_visualize_1D_numerical",
                    {arg("scores"), arg("ticks"), arg("counts"), arg("feature_name"), arg("name"), arg("grid_size", 1000, T::Int),
                     arg("threshold", py::none()), arg("metric", py::none(), T::Str)},
                    visualize_1d_numerical, "Step line of the bin scores (each bin an equal share of the axis) above the bin counts.");
    cb.staticmethod("_visualize_2D",
                    {arg("scores"), arg("ticks"), arg("counts"), arg("feature_names"), arg("name"), arg("map_range", py::none()),
                     arg("metric", py::none(), T::Str)},
                    visualize_2d, "Heat map of the cell scores with the segment counts of each feature beside it.");
    cb.staticmethod("_visualize_1D_categorical_multi",
                    {arg("scores"), arg("ticks"), arg("counts"), arg("labels"), arg("feature_name"), arg("name"), arg("threshold", py::none()),
                     arg("metric", py::none(), T::Str)},
                    visualize_1d_categorical_multi, "Side-by-side bars of several models' segment scores above the segment counts.");
    cb.staticmethod("_visualize_1D_numerical_multi",
                    {arg("scores"), arg("ticks"), arg("counts"), arg("labels"), arg("feature_name"), arg("name"),
                     arg("grid_size", 1000, T::Int), arg("threshold", py::none()), arg("metric", py::none(), T::Str)},
                    visualize_1d_numerical_multi, "Step lines of several models' bin scores above the bin counts.");

    // ---- segment scoring -------------------------------------------------------------------------
    cb.staticmethod("_evaluate_segment", {arg("score_func"), arg("sample_idx"), varkw("score_func_kwargs")}, evaluate_segment,
                    "Score of one segment: (count, score), NaN without a call for an empty segment.");

    const std::vector<Param> eval_params = {arg("X"), arg("dataset"), arg("features"), arg("features_idx"), arg("bins_dict"),
                                            arg("metric"), arg("threshold"), arg("score_func"), arg("name", py::none(), T::Str),
                                            varkw("score_func_kwargs")};
    cb.method("_eval_1D_categorical", eval_params, eval_1d_categorical);
    cb.method("_eval_1D_numerical", eval_params, eval_1d_numerical);
    std::vector<Param> eval2d = {arg("X"), arg("dataset"), arg("features"), arg("features_idx"), arg("bins_dict"), arg("metric"),
                                 arg("threshold"), arg("score_sign"), arg("score_func"), arg("name", py::none(), T::Str),
                                 varkw("score_func_kwargs")};
    cb.method("_eval_2D", eval2d, eval_2d);

    cb.staticmethod("_identify_segment", {arg("res_value"), arg("score_sign"), arg("threshold"), arg("score_key")}, identify_segment,
                    "Flag the weak segments in place and return the table sorted worst first.");
    cb.method("_run",
              {arg("X"), arg("dataset"), arg("features"), arg("bins_dict"), arg("metric"), arg("threshold"), arg("score_sign"),
               arg("score_func"), varkw("score_func_kwargs")},
              run, RUN_DOC);
    cb.finish();

    // A segment scorer for a metric name: scores y and prediction (one column, or the mean over the
    // columns of a prediction matrix) on the segment's rows; `_run` evaluates it for every segment in
    // one native pass.
    def(m, "_metric_score_func", {arg("metric", T::Str)}, metric_score_func,
        "Segment scorer of a metric name, evaluated natively for all segments by the slicing engine.");
}
