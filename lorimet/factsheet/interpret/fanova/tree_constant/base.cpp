// InterpretConstantTreeBase: turns the leaf rules of a constant-leaf tree ensemble into an intercept,
// piecewise-constant main effects and pairwise interactions on interval grids, purifies them under the
// fitted data, and evaluates them on new rows.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

py::module_ np() { return py::module_::import("numpy"); }

using Arr = py::array_t<double, py::array::c_style | py::array::forcecast>;

Arr as_double(py::handle a) { return Arr::ensure(np().attr("asarray")(a, py::arg("dtype") = "float64")); }

Arr as_matrix(py::handle X) {
    Arr m = as_double(X);
    if (m.ndim() != 2) raise(PyExc_ValueError, "X must be a two-dimensional array of rows and features.");
    return m;
}

py::object effect_names() { return late("lorimet.factsheet.interpret.fanova.constants", "EFFECT_NAME"); }

// Interval of x among ascending boundaries s[0..K] (s[0] = -inf, s[K] = +inf). With right_include the
// intervals are (s[k], s[k+1]], else [s[k], s[k+1]).
inline long interval(const double* s, long K, double x, bool right_include) {
    const double* e = s + K + 1;
    long k = right_include ? static_cast<long>(std::lower_bound(s, e, x) - s) - 1 : static_cast<long>(std::upper_bound(s, e, x) - s) - 1;
    return std::clamp(k, 0L, K - 1);
}

inline double cast_input(double x, bool f32) { return f32 ? static_cast<double>(static_cast<float>(x)) : x; }

struct Main {
    long long j;
    std::vector<double> splits;  // K + 1
    std::vector<double> values;  // K
};
struct Inter {
    long long a, b;
    std::vector<double> s1, s2;
    std::vector<double> values;  // K1 x K2, row-major
};

struct Member1 {
    double lo, up, v;
};
struct Member2 {
    double lo1, up1, lo2, up2, v;
};

std::vector<double> boundaries(std::vector<double> vals) {
    vals.push_back(-INF);
    vals.push_back(INF);
    std::sort(vals.begin(), vals.end());
    vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
    return vals;
}

long position(const std::vector<double>& s, double v) {
    auto it = std::lower_bound(s.begin(), s.end(), v);
    if (it == s.end() || *it != v) raise(PyExc_ValueError, "A leaf bound is not a number.");
    return static_cast<long>(it - s.begin());
}

// Difference-array accumulation of interval members.
Main build_main(long long j, const std::vector<Member1>& ms) {
    std::vector<double> b;
    for (auto& m : ms) b.insert(b.end(), {m.lo, m.up});
    Main out{j, boundaries(std::move(b)), {}};
    const long K = static_cast<long>(out.splits.size()) - 1;
    std::vector<double> diff(K + 1, 0.0);
    for (auto& m : ms) {
        diff[position(out.splits, m.lo)] += m.v;
        diff[position(out.splits, m.up)] -= m.v;
    }
    out.values.assign(K, 0.0);
    double run = 0.0;
    for (long k = 0; k < K; ++k) out.values[k] = (run += diff[k]);
    return out;
}

Inter build_inter(long long a, long long b, const std::vector<Member2>& ms) {
    std::vector<double> b1, b2;
    for (auto& m : ms) {
        b1.insert(b1.end(), {m.lo1, m.up1});
        b2.insert(b2.end(), {m.lo2, m.up2});
    }
    Inter out{a, b, boundaries(std::move(b1)), boundaries(std::move(b2)), {}};
    const long K1 = static_cast<long>(out.s1.size()) - 1, K2 = static_cast<long>(out.s2.size()) - 1;
    std::vector<double> d((K1 + 1) * (K2 + 1), 0.0);
    auto at = [&](long r, long c) -> double& { return d[r * (K2 + 1) + c]; };
    for (auto& m : ms) {
        long r0 = position(out.s1, m.lo1), r1 = position(out.s1, m.up1);
        long c0 = position(out.s2, m.lo2), c1 = position(out.s2, m.up2);
        at(r0, c0) += m.v;
        at(r1, c0) -= m.v;
        at(r0, c1) -= m.v;
        at(r1, c1) += m.v;
    }
    for (long r = 0; r <= K1; ++r)
        for (long c = 0; c <= K2; ++c) {
            if (r > 0) at(r, c) += at(r - 1, c);
            if (c > 0) at(r, c) += at(r, c - 1);
            if (r > 0 && c > 0) at(r, c) -= at(r - 1, c - 1);
        }
    out.values.assign(K1 * K2, 0.0);
    for (long r = 0; r < K1; ++r)
        for (long c = 0; c < K2; ++c) out.values[r * K2 + c] = at(r, c);
    return out;
}

// Values of `m` on the finer boundaries `fine` (which contain all of m's).
void regrid(Main& m, const std::vector<double>& fine) {
    std::vector<double> vals(fine.size() - 1);
    const long K = static_cast<long>(m.splits.size()) - 1;
    for (size_t k = 0; k + 1 < fine.size(); ++k) {
        long old = static_cast<long>(std::upper_bound(m.splits.begin(), m.splits.end(), fine[k]) - m.splits.begin()) - 1;
        vals[k] = m.values[std::clamp(old, 0L, K - 1)];
    }
    m.splits = fine;
    m.values = std::move(vals);
}

double read_number(py::handle v) {
    if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    py::object a = np().attr("asarray")(v, py::arg("dtype") = "float64").attr("reshape")(-1);
    if (py::len(a) != 1) raise(PyExc_ValueError, "A leaf value must be a single number.");
    return a[py::int_(0)].cast<double>();
}

long long key_index(const std::string& key) {
    if (key.size() < 2) raise(PyExc_ValueError, "Split key '" + key + "' carries no feature index.");
    size_t used = 0;
    long long j = std::stoll(key.substr(1), &used);
    if (used != key.size() - 1 || j < 0) raise(PyExc_ValueError, "Split key '" + key + "' carries no feature index.");
    return j;
}

// Interaction rows/columns of the grid to ranges of intervals of the refined main-effect grid.
std::vector<std::pair<long, long>> ranges(const std::vector<double>& coarse, const std::vector<double>& fine) {
    std::vector<std::pair<long, long>> out;
    for (size_t r = 0; r + 1 < coarse.size(); ++r)
        out.emplace_back(position(fine, coarse[r]), position(fine, coarse[r + 1]));
    return out;
}

struct Fitted {
    double intercept = 0.0;
    std::map<long long, Main> mains;
    std::map<std::pair<long long, long long>, Inter> inters;
};

void purify(Fitted& f, const double* X, py::ssize_t n, py::ssize_t p, bool right_include, bool f32, double tolerance,
            int max_sweeps) {
    if (n == 0) return;
    for (auto& [key, it] : f.inters)
        for (long long j : {key.first, key.second})
            if (!f.mains.count(j)) f.mains[j] = Main{j, {-INF, INF}, {0.0}};
    for (auto& [j, m] : f.mains) {
        std::vector<double> all = m.splits;
        for (auto& [key, it] : f.inters) {
            if (key.first == j) all.insert(all.end(), it.s1.begin(), it.s1.end());
            if (key.second == j) all.insert(all.end(), it.s2.begin(), it.s2.end());
        }
        regrid(m, boundaries(std::move(all)));
    }
    // Interval of every row on every main-effect grid.
    std::map<long long, std::vector<long>> bins;
    for (auto& [j, m] : f.mains) {
        if (j >= p) raise(PyExc_ValueError, "X has fewer columns than the features the trees split on.");
        auto& b = bins[j];
        b.resize(n);
        const long K = static_cast<long>(m.splits.size()) - 1;
        for (py::ssize_t i = 0; i < n; ++i) b[i] = interval(m.splits.data(), K, cast_input(X[i * p + j], f32), right_include);
    }
    const double inv_n = 1.0 / static_cast<double>(n);
    for (auto& [key, it] : f.inters) {
        Main& ma = f.mains[key.first];
        Main& mb = f.mains[key.second];
        const long K1 = static_cast<long>(it.s1.size()) - 1, K2 = static_cast<long>(it.s2.size()) - 1;
        auto rr = ranges(it.s1, ma.splits), cr = ranges(it.s2, mb.splits);
        // Map main-grid bins to interaction rows/columns.
        std::vector<long> row_of(ma.values.size()), col_of(mb.values.size());
        for (long r = 0; r < K1; ++r)
            for (long k = rr[r].first; k < rr[r].second; ++k) row_of[k] = r;
        for (long c = 0; c < K2; ++c)
            for (long k = cr[c].first; k < cr[c].second; ++k) col_of[k] = c;
        std::vector<double> W(K1 * K2, 0.0), wr(K1, 0.0), wc(K2, 0.0);
        const auto& ba = bins[key.first];
        const auto& bb = bins[key.second];
        for (py::ssize_t i = 0; i < n; ++i) W[row_of[ba[i]] * K2 + col_of[bb[i]]] += inv_n;
        for (long r = 0; r < K1; ++r)
            for (long c = 0; c < K2; ++c) {
                wr[r] += W[r * K2 + c];
                wc[c] += W[r * K2 + c];
            }
        auto& V = it.values;
        for (int sweep = 0; sweep < max_sweeps; ++sweep) {
            double change = 0.0;
            for (long r = 0; r < K1; ++r) {
                if (wr[r] <= 0.0) continue;
                double s = 0.0;
                for (long c = 0; c < K2; ++c) s += W[r * K2 + c] * V[r * K2 + c];
                double mean = s / wr[r];
                if (mean == 0.0) continue;
                for (long c = 0; c < K2; ++c) V[r * K2 + c] -= mean;
                for (long k = rr[r].first; k < rr[r].second; ++k) ma.values[k] += mean;
                change = std::max(change, std::abs(mean));
            }
            for (long c = 0; c < K2; ++c) {
                if (wc[c] <= 0.0) continue;
                double s = 0.0;
                for (long r = 0; r < K1; ++r) s += W[r * K2 + c] * V[r * K2 + c];
                double mean = s / wc[c];
                if (mean == 0.0) continue;
                for (long r = 0; r < K1; ++r) V[r * K2 + c] -= mean;
                for (long k = cr[c].first; k < cr[c].second; ++k) mb.values[k] += mean;
                change = std::max(change, std::abs(mean));
            }
            if (change <= tolerance) break;
        }
        double mean = 0.0;
        for (long q = 0; q < K1 * K2; ++q) mean += W[q] * V[q];
        for (auto& v : V) v -= mean;
        f.intercept += mean;
    }
    for (auto& [j, m] : f.mains) {
        std::vector<double> w(m.values.size(), 0.0);
        for (long k : bins[j]) w[k] += inv_n;
        double mean = 0.0;
        for (size_t k = 0; k < w.size(); ++k) mean += w[k] * m.values[k];
        for (auto& v : m.values) v -= mean;
        f.intercept += mean;
    }
}

py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}
py::array_t<double> to_array2(const std::vector<double>& v, py::ssize_t rows, py::ssize_t cols) {
    py::array_t<double> a({rows, cols});
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// (fidx) as a tuple of ints: an int, a list or a tuple.
std::vector<long long> effect_key(py::handle fidx) {
    std::vector<long long> key;
    if (PyLong_Check(fidx.ptr()) || py::isinstance(fidx, np().attr("integer"))) {
        key.push_back(py::int_(py::reinterpret_borrow<py::object>(fidx)).cast<long long>());
        return key;
    }
    for (auto v : fidx) key.push_back(py::int_(py::reinterpret_borrow<py::object>(v)).cast<long long>());
    return key;
}

std::vector<long long> record_key(py::handle rec) { return effect_key(rec["fidx"]); }

// Value of one effect record on every row of X.
void add_record(py::handle rec, const Arr& X, bool right_include, bool f32, double* out) {
    std::vector<long long> key = record_key(rec);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    for (long long j : key)
        if (j < 0 || j >= p) raise(PyExc_IndexError, "An effect refers to a column that X does not have.");
    const double* x = X.data();
    if (key.size() == 1) {
        Arr s = as_double(rec["splits"]), v = as_double(rec["values"]);
        const long K = static_cast<long>(s.size()) - 1;
        if (K < 1 || v.size() != K) raise(PyExc_ValueError, "An effect record's values do not match its splits.");
        const double *sp = s.data(), *vp = v.data();
        const long long j = key[0];
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) out[i] += vp[interval(sp, K, cast_input(x[i * p + j], f32), right_include)];
    } else if (key.size() == 2) {
        Arr s1 = as_double(rec["splits1"]), s2 = as_double(rec["splits2"]), v = as_double(rec["values"]);
        const long K1 = static_cast<long>(s1.size()) - 1, K2 = static_cast<long>(s2.size()) - 1;
        if (K1 < 1 || K2 < 1 || v.size() != K1 * K2) raise(PyExc_ValueError, "An effect record's values do not match its splits.");
        const double *p1 = s1.data(), *p2 = s2.data(), *vp = v.data();
        const long long a = key[0], b = key[1];
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) {
            long r = interval(p1, K1, cast_input(x[i * p + a], f32), right_include);
            long c = interval(p2, K2, cast_input(x[i * p + b], f32), right_include);
            out[i] += vp[r * K2 + c];
        }
    }
}

bool class_flag(py::handle self, const char* name) { return truthy(py::type::of(self).attr(name)); }

const char* CLASS_DOC =
    "Base of the constant-leaf tree unwrappers.\n\n"
    "A subclass supplies `_leaf_flatting()`, returning the leaf rules of all trees (records with \"splits\"\n"
    "and \"value\") and the model's constant, and the class attributes RIGHT_INCLUDE (a value equal to a\n"
    "threshold goes to the lower branch) and FLOAT32 (inputs are compared at single precision).\n\n"
    "`fit(X)` groups the leaves by the features their rules bound: none goes to the intercept, one to\n"
    "that feature's main effect, two to the pair's interaction; each effect is a piecewise-constant\n"
    "function on the interval grid of its thresholds. With `purification`, every interaction is made to\n"
    "have zero mean along each of its features under the rows of X (until the largest move is at most\n"
    "`tolerance`), the moved parts go to the main effects, and main effects and interactions are\n"
    "centred on those rows, their means going to the intercept. The sum of intercept and effects is the\n"
    "model's raw output in both cases.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The fitted model wrapper.\n"
    "feature_names : list of str\n    The input feature names.\n"
    "feature_types : list of str\n    The input feature types.\n"
    "purification : bool, default=True\n    Whether to purify the effects.\n"
    "tolerance : float, default=1e-3\n    Stopping threshold of the purification.\n"
    "sample_size : int, default=1000\n    Kept for the unwrapper interface; the purification uses every row of X.\n\n"
    "Attributes\n"
    "----------\n"
    "intercept_ : float\n    The intercept of the decomposition.\n"
    "effects_ : dict\n    The main-effect group and the interaction group, by group name.\n"
    "leaf_nodes_ : list\n    The leaf rules of the last fit.\n";

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Driver base of the constant-leaf tree unwrappers.";
    ClassBuilder cb(m, "InterpretConstantTreeBase", py::tuple(), CLASS_DOC);
    cb.attr("RIGHT_INCLUDE", py::bool_(true));
    cb.attr("FLOAT32", py::bool_(false));
    cb.method("__init__",
              {arg("model"), arg("feature_names"), arg("feature_types"), arg("purification", true), arg("tolerance", 1e-3),
               arg("sample_size", 1000)},
              [](const Args& a) {
                  py::object self = a.self();
                  for (const char* n : {"model", "feature_names", "feature_types", "purification", "tolerance", "sample_size"})
                      self.attr(n) = a[n];
                  return py::object(py::none());
              });

    cb.method("_leaf_flatting", {}, [](const Args& a) -> py::object {
        std::string cls = py::str(py::type::of(a.self()).attr("__name__"));
        raise(PyExc_NotImplementedError, cls + " does not define _leaf_flatting.");
    });

    cb.method("fit", {arg("X")}, [](const Args& a) -> py::object {
        py::object self = a.self();
        Arr X = as_matrix(a["X"]);
        const py::ssize_t n = X.shape(0), p = X.shape(1);
        py::list names = py::list(self.attr("feature_names"));
        const bool right_include = class_flag(self, "RIGHT_INCLUDE"), f32 = class_flag(self, "FLOAT32");
        const bool purification = truthy(self.attr("purification"));
        const double tolerance = py::float_(self.attr("tolerance")).cast<double>();

        py::tuple flat = py::tuple(self.attr("_leaf_flatting")());
        if (flat.size() != 2) raise(PyExc_ValueError, "_leaf_flatting must return (leaves, intercept).");
        py::list leaves = py::list(flat[0]);
        Fitted f;
        f.intercept = read_number(flat[1]);
        std::map<long long, std::vector<Member1>> m1;
        std::map<std::pair<long long, long long>, std::vector<Member2>> m2;
        for (auto leaf : leaves) {
            double v = read_number(leaf["value"]);
            std::vector<std::tuple<long long, double, double>> b;
            py::object raw_splits = leaf["splits"];
            py::dict splits = PyDict_CheckExact(raw_splits.ptr()) ? py::reinterpret_borrow<py::dict>(raw_splits) : py::dict(builtin("dict")(raw_splits));
            for (auto item : splits) {
                py::object rec = py::reinterpret_borrow<py::object>(item.second);
                b.emplace_back(key_index(py::str(item.first)), rec["lower"].cast<double>(), rec["upper"].cast<double>());
            }
            std::sort(b.begin(), b.end());
            for (size_t k = 1; k < b.size(); ++k)
                if (std::get<0>(b[k]) == std::get<0>(b[k - 1])) raise(PyExc_ValueError, "A leaf bounds one feature twice.");
            for (auto& [j, lo, up] : b) {
                if (j >= static_cast<long long>(names.size()))
                    raise(PyExc_ValueError, "The trees split on feature " + std::to_string(j) + ", beyond the " +
                                                std::to_string(names.size()) + " feature names given.");
                if (!(lo < up)) raise(PyExc_ValueError, "A leaf covers an empty interval of feature " + std::to_string(j) + ".");
            }
            if (b.empty()) {
                f.intercept += v;
            } else if (b.size() == 1) {
                m1[std::get<0>(b[0])].push_back({std::get<1>(b[0]), std::get<2>(b[0]), v});
            } else if (b.size() == 2) {
                m2[{std::get<0>(b[0]), std::get<0>(b[1])}].push_back(
                    {std::get<1>(b[0]), std::get<2>(b[0]), std::get<1>(b[1]), std::get<2>(b[1]), v});
            } else {
                raise(PyExc_ValueError,
                      "A leaf is bounded by " + std::to_string(b.size()) +
                          " features; only main effects and pairwise interactions can be read off trees whose paths "
                          "split on at most two features (refit with max_depth <= 2).");
            }
        }
        for (auto& [j, ms] : m1) f.mains.emplace(j, build_main(j, ms));
        for (auto& [k, ms] : m2) f.inters.emplace(k, build_inter(k.first, k.second, ms));
        if (purification) purify(f, X.data(), n, p, right_include, f32, tolerance, 1000);

        py::dict mains, inters;
        for (auto& [j, me] : f.mains) {
            py::dict rec;
            py::list fidx;
            fidx.append(j);
            rec["fidx"] = fidx;
            rec["splits"] = to_array(me.splits);
            rec["values"] = to_array(me.values);
            mains[names[j]] = rec;
        }
        for (auto& [k, it] : f.inters) {
            py::dict rec;
            py::list fidx;
            fidx.append(k.first);
            fidx.append(k.second);
            rec["fidx"] = fidx;
            rec["splits1"] = to_array(it.s1);
            rec["splits2"] = to_array(it.s2);
            rec["values"] = to_array2(it.values, static_cast<py::ssize_t>(it.s1.size()) - 1, static_cast<py::ssize_t>(it.s2.size()) - 1);
            inters[py::str(py::str(names[k.first]).cast<std::string>() + " & " + py::str(names[k.second]).cast<std::string>())] = rec;
        }
        py::object en = effect_names();
        py::dict effects;
        effects[en[py::int_(1)]] = mains;
        effects[en[py::int_(2)]] = inters;
        // Published together, once everything above has succeeded.
        self.attr("n_features_in_") = p;
        self.attr("leaf_nodes_") = leaves;
        self.attr("effects_") = effects;
        self.attr("intercept_") = f.intercept;
        return self;
    });

    cb.method("_predict_effect", {arg("fidx"), arg("X")}, [](const Args& a) -> py::object {
        py::object self = a.self();
        Arr X = as_matrix(a["X"]);
        std::vector<long long> key = effect_key(a["fidx"]);
        py::array_t<double> out(X.shape(0));
        std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0.0);
        const bool ri = class_flag(self, "RIGHT_INCLUDE"), f32 = class_flag(self, "FLOAT32");
        for (auto group : py::dict(self.attr("effects_")))
            for (auto item : py::dict(py::reinterpret_borrow<py::object>(group.second))) {
                py::object rec = py::reinterpret_borrow<py::object>(item.second);
                if (record_key(rec) != key) continue;
                add_record(rec, X, ri, f32, out.mutable_data());
                return out;
            }
        return out;
    }, "Value of the effect with feature indices `fidx` (an int, a list or a tuple) on every row of X;\nzeros when the model has no such effect.");

    cb.method("_predict_raw_effects", {arg("X")}, [](const Args& a) -> py::object {
        py::object self = a.self();
        Arr X = as_matrix(a["X"]);
        py::array_t<double> out(X.shape(0));
        const double c = py::float_(self.attr("intercept_")).cast<double>();
        std::fill(out.mutable_data(), out.mutable_data() + out.size(), c);
        const bool ri = class_flag(self, "RIGHT_INCLUDE"), f32 = class_flag(self, "FLOAT32");
        for (auto group : py::dict(self.attr("effects_")))
            for (auto item : py::dict(py::reinterpret_borrow<py::object>(group.second)))
                add_record(item.second, X, ri, f32, out.mutable_data());
        return out;
    }, "Intercept plus every effect on every row of X: the model's raw output rebuilt from the decomposition.");
    cb.finish();
}
