// InterpretConstantTreeBase: turns the leaf rules of a constant-leaf tree ensemble into an intercept,
// piecewise-constant main effects and pairwise interactions on interval grids, purifies them under the
// fitted data, and evaluates them on new rows.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

using pw::Arr;
using pw::INF;
using pw::interval;
using pw::position;

inline double cast_input(double x, bool f32) { return f32 ? pw::single_precision(x) : x; }

// A piecewise-constant main effect: values[k] on (splits[k], splits[k + 1]].
struct Main {
    long long j;
    std::vector<double> splits;  // K + 1
    std::vector<double> values;  // K
};
// A piecewise-constant interaction on the cells of s1 x s2.
struct Inter {
    long long a, b;
    std::vector<double> s1, s2;
    std::vector<double> values;  // K1 x K2, row-major
};

// Values of `m` on the finer boundaries `fine` (which contain all of m's).
void regrid(Main& m, const std::vector<double>& fine) {
    std::vector<long> old = pw::coarse_index(m.splits, fine);
    std::vector<double> vals(fine.size() - 1);
    for (size_t k = 0; k < vals.size(); ++k) vals[k] = m.values[old[k]];
    m.splits = fine;
    m.values = std::move(vals);
}

// Feature index of a split key: "f<index>" with a non-negative decimal index.
long long key_index(const std::string& key) {
    if (key.size() < 2) raise(PyExc_ValueError, "Split key '" + key + "' carries no feature index.");
    size_t used = 0;
    long long j = -1;
    try {
        j = std::stoll(key.substr(1), &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != key.size() - 1 || j < 0) raise(PyExc_ValueError, "Split key '" + key + "' carries no feature index.");
    return j;
}

// A leaf read without calling into Python, when it is made of plain dicts, strings and floats as the
// walks build them; false sends it to the general reading (which also words any error).
bool read_plain_leaf(PyObject* leaf, double& v, std::vector<std::tuple<long long, double, double>>& b) {
    if (!PyDict_CheckExact(leaf)) return false;
    LeafKeys& k = leaf_keys();
    PyObject* value = PyDict_GetItemWithError(leaf, k.value.ptr());
    PyObject* splits = value ? PyDict_GetItemWithError(leaf, k.splits.ptr()) : nullptr;
    if (!value || !splits || !PyFloat_CheckExact(value) || !PyDict_CheckExact(splits)) {
        PyErr_Clear();
        return false;
    }
    v = PyFloat_AS_DOUBLE(value);
    b.clear();
    PyObject *key = nullptr, *rec = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(splits, &pos, &key, &rec)) {
        if (!PyUnicode_CheckExact(key) || !PyDict_CheckExact(rec)) return false;
        PyObject* lo = PyDict_GetItemWithError(rec, k.lower.ptr());
        PyObject* up = lo ? PyDict_GetItemWithError(rec, k.upper.ptr()) : nullptr;
        Py_ssize_t len = 0;
        const char* s = (lo && up) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
        if (!s || !PyFloat_CheckExact(lo) || !PyFloat_CheckExact(up)) {
            PyErr_Clear();
            return false;
        }
        // "f" and up to 15 digits; anything else takes the general reading.
        if (len < 2 || len > 16) return false;
        long long j = 0;
        for (Py_ssize_t c = 1; c < len; ++c) {
            if (s[c] < '0' || s[c] > '9') return false;
            j = j * 10 + (s[c] - '0');
        }
        b.emplace_back(j, PyFloat_AS_DOUBLE(lo), PyFloat_AS_DOUBLE(up));
    }
    return true;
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
        regrid(m, pw::boundaries(std::move(all)));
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
        // One centring pass along one axis: the weighted mean of every line moves to that axis's main effect.
        auto centre = [&](long outer, long inner, auto cell, const std::vector<double>& w, const std::vector<std::pair<long, long>>& span,
                          std::vector<double>& main) {
            double change = 0.0;
            for (long o = 0; o < outer; ++o) {
                if (w[o] <= 0.0) continue;
                double s = 0.0;
                for (long i = 0; i < inner; ++i) s += W[cell(o, i)] * V[cell(o, i)];
                double mean = s / w[o];
                if (mean == 0.0) continue;
                for (long i = 0; i < inner; ++i) V[cell(o, i)] -= mean;
                for (long k = span[o].first; k < span[o].second; ++k) main[k] += mean;
                change = std::max(change, std::abs(mean));
            }
            return change;
        };
        for (int sweep = 0; sweep < max_sweeps; ++sweep) {
            double change = centre(K1, K2, [K2](long r, long c) { return r * K2 + c; }, wr, rr, ma.values);
            change = std::max(change, centre(K2, K1, [K2](long c, long r) { return r * K2 + c; }, wc, cr, mb.values));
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

// Where a missing cell of a feature goes, by feature index: the value it acts as at every split on the
// feature (-inf: always the lower branch, +inf: always the upper one, LightGBM's 0 where no missing
// branch was learnt), or NaN where the splits send missing values different ways, which no effect can
// express. Features the model gave no such word on keep the plain lookup.
using MissingRoutes = std::map<long long, double>;

// The refusal of a row holding a missing cell of a feature whose splits send missing values different ways.
[[noreturn]] void refuse_missing(long long j, const py::list& names) {
    std::string name = j < static_cast<long long>(names.size()) ? py::repr(names[static_cast<size_t>(j)]).cast<std::string>() : std::to_string(j);
    raise(PyExc_ValueError,
          "The row holds a missing value of feature " + name +
              ", and the model's splits on that feature send missing values different ways, which the effects cannot "
              "express, so its effect scores would be wrong. Fill the missing cells of the feature (for instance with "
              "the data set's impute_missing) and refit the model, or explain a row without missing cells in it.");
}

// X with every missing cell of the key's columns replaced by the value it acts as; X itself when none is.
// A cell of a feature whose splits disagree keeps the plain lookup (the caller of one-row scores refuses it).
Arr routed(const Arr& X, const std::vector<long long>& key, const MissingRoutes& routes) {
    if (routes.empty()) return X;
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    const double* x = X.data();
    Arr out;
    double* o = nullptr;
    for (long long j : key) {
        auto r = routes.find(j);
        if (r == routes.end() || std::isnan(r->second)) continue;
        for (py::ssize_t i = 0; i < n; ++i) {
            if (!std::isnan(x[i * p + j])) continue;
            if (!o) {
                out = Arr(std::vector<py::ssize_t>{n, p});
                o = out.mutable_data();
                std::copy(x, x + n * p, o);
            }
            o[i * p + j] = r->second;
        }
    }
    return o ? out : X;
}

// Value of one effect record on every row of X.
void add_record(py::handle rec, const Arr& X_in, bool right_include, bool f32, const MissingRoutes& routes, double* out) {
    std::vector<long long> key = record_columns(rec, X_in);
    Arr X = routed(X_in, key, routes);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    const double* x = X.data();
    if (key.size() == 1) {
        Arr s = pw::as_double(rec["splits"]), v = pw::as_double(rec["values"]);
        const long K = static_cast<long>(s.size()) - 1;
        if (K < 1 || v.size() != K) raise(PyExc_ValueError, "An effect record's values do not match its splits.");
        const double *sp = s.data(), *vp = v.data();
        const long long j = key[0];
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) out[i] += vp[interval(sp, K, cast_input(x[i * p + j], f32), right_include)];
    } else if (key.size() == 2) {
        Arr s1 = pw::as_double(rec["splits1"]), s2 = pw::as_double(rec["splits2"]), v = pw::as_double(rec["values"]);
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

// The routes a fitted unwrapper noted (none for families that give no word on missing values).
MissingRoutes missing_routes(py::handle self) {
    MissingRoutes routes;
    py::object held = py::getattr(self, "_missing_routes", py::none());
    if (held.is_none()) return routes;
    for (auto& [k, v] : pw::dict_pairs(py::dict(held))) routes[py::int_(k).cast<long long>()] = py::float_(v).cast<double>();
    return routes;
}

// One route per feature from the (feature, value a missing cell acts as) of every split: the shared
// value, or NaN where two splits disagree.
py::dict merge_routes(py::object splits) {
    MissingRoutes routes;
    for (auto item : splits) {
        py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(item));
        const long long j = py::int_(t[0]).cast<long long>();
        const double v = py::float_(t[1]).cast<double>();
        auto [it, fresh] = routes.emplace(j, v);
        if (!fresh && !(it->second == v)) it->second = std::numeric_limits<double>::quiet_NaN();
    }
    py::dict out;
    for (auto& [j, v] : routes) out[py::int_(j)] = py::float_(v);
    return out;
}

constexpr int MAX_SWEEPS = 1000;

// The effects as the unwrapper publishes them: records by name, in the main-effect and interaction groups.
py::dict effect_records(const Fitted& f, const py::list& names) {
    py::dict mains, inters;
    for (auto& [j, me] : f.mains) {
        py::dict rec;
        rec["fidx"] = fidx_list({j});
        rec["splits"] = pw::vec(me.splits);
        rec["values"] = pw::vec(me.values);
        mains[names[j]] = rec;
    }
    for (auto& [k, it] : f.inters) {
        py::dict rec;
        rec["fidx"] = fidx_list({k.first, k.second});
        rec["splits1"] = pw::vec(it.s1);
        rec["splits2"] = pw::vec(it.s2);
        rec["values"] = pw::mat(it.values, static_cast<py::ssize_t>(it.s1.size()) - 1, static_cast<py::ssize_t>(it.s2.size()) - 1);
        inters[py::str(py::str(names[k.first]).cast<std::string>() + " & " + py::str(names[k.second]).cast<std::string>())] = rec;
    }
    py::dict effects;
    publish_effects(effects, mains, inters);
    return effects;
}

std::vector<double> numbers(py::handle a) {
    Arr v = pw::as_double(a);
    return std::vector<double>(v.data(), v.data() + v.size());
}

// The purification step alone, on the unpurified effects of a fitted unwrapper (`fit` with
// purification off): the same step `fit` runs, without the extraction in front of it.
py::object purify_step(const Args& a) {
    py::object u = a["unwrapper"];
    Arr X = pw::as_matrix(a["X"]);
    py::list names = py::list(u.attr("feature_names"));
    Fitted f;
    f.intercept = py::float_(u.attr("intercept_")).cast<double>();
    py::object en = effect_names();
    py::dict effects = py::dict(u.attr("effects_"));
    auto check = [&](long long j) {
        if (j < 0 || j >= static_cast<long long>(names.size())) raise(PyExc_ValueError, "An effect refers to a feature beyond the feature names.");
    };
    for (auto& [_, rec] : pw::dict_pairs(py::dict(effects[en[py::int_(1)]]))) {
        std::vector<long long> key = effect_key(rec["fidx"]);
        if (key.size() != 1) raise(PyExc_ValueError, "A main effect must refer to one feature.");
        check(key[0]);
        Main m{key[0], numbers(rec["splits"]), numbers(rec["values"])};
        if (m.splits.size() < 2 || m.values.size() + 1 != m.splits.size()) raise(PyExc_ValueError, "An effect record's values do not match its splits.");
        f.mains[key[0]] = std::move(m);
    }
    for (auto& [_, rec] : pw::dict_pairs(py::dict(effects[en[py::int_(2)]]))) {
        std::vector<long long> key = effect_key(rec["fidx"]);
        if (key.size() != 2 || key[0] == key[1]) raise(PyExc_ValueError, "An interaction must refer to two features.");
        check(key[0]);
        check(key[1]);
        Inter it{key[0], key[1], numbers(rec["splits1"]), numbers(rec["splits2"]), numbers(rec["values"])};
        if (it.s1.size() < 2 || it.s2.size() < 2 || it.values.size() != (it.s1.size() - 1) * (it.s2.size() - 1))
            raise(PyExc_ValueError, "An effect record's values do not match its splits.");
        f.inters[{key[0], key[1]}] = std::move(it);
    }
    const double tolerance = py::float_(u.attr("tolerance")).cast<double>();
    purify(f, X.data(), X.shape(0), X.shape(1), class_flag(u, "RIGHT_INCLUDE"), class_flag(u, "FLOAT32"), tolerance, MAX_SWEEPS);
    return py::make_tuple(f.intercept, effect_records(f, names));
}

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

py::object fit(const Args& a) {
    py::object self = a.self();
    Arr X = pw::as_matrix(a["X"]);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    py::list names = py::list(self.attr("feature_names"));
    const bool right_include = class_flag(self, "RIGHT_INCLUDE"), f32 = class_flag(self, "FLOAT32");
    const bool purification = truthy(self.attr("purification"));
    const double tolerance = py::float_(self.attr("tolerance")).cast<double>();

    if (py::hasattr(self, "_missing_splits")) py::delattr(self, "_missing_splits");
    py::tuple flat = py::tuple(self.attr("_leaf_flatting")());
    // The flattening of families whose splits route missing values notes each split's route.
    py::object noted = py::getattr(self, "_missing_splits", py::none());
    py::object routes = noted.is_none() ? py::object(py::none()) : py::object(merge_routes(noted));
    if (flat.size() != 2) raise(PyExc_ValueError, "_leaf_flatting must return (leaves, intercept).");
    py::list leaves = py::list(flat[0]);
    Fitted f;
    f.intercept = pw::one_number(flat[1], "A leaf value must be a single number.");
    std::map<long long, std::vector<pw::Member>> m1;
    std::map<std::pair<long long, long long>, std::vector<pw::Member>> m2;
    // Reading a leaf may call back into Python, which may change the list: walk an owned copy.
    std::vector<std::tuple<long long, double, double>> b;
    for (auto leaf : snapshot(leaves)) {
        double v = 0.0;
        if (!read_plain_leaf(leaf.ptr(), v, b)) {
            b.clear();
            v = pw::one_number(leaf["value"], "A leaf value must be a single number.");
            py::object raw_splits = leaf["splits"];
            py::dict splits = PyDict_CheckExact(raw_splits.ptr()) ? py::reinterpret_borrow<py::dict>(raw_splits) : py::dict(builtin("dict")(raw_splits));
            for (auto& [k, rec] : pw::dict_pairs(splits)) {
                const long long j = key_index(py::str(k));
                const double lower = rec["lower"].cast<double>(), upper = rec["upper"].cast<double>();
                b.emplace_back(j, lower, upper);
            }
        }
        std::sort(b.begin(), b.end());
        for (size_t k = 1; k < b.size(); ++k)
            if (std::get<0>(b[k]) == std::get<0>(b[k - 1])) raise(PyExc_ValueError, "A leaf bounds one feature twice.");
        for (auto& [j, lo, up] : b) {
            if (j >= static_cast<long long>(names.size()))
                raise(PyExc_ValueError, "The trees split on feature " + std::to_string(j) + ", beyond the " +
                                            std::to_string(names.size()) + " feature names given.");
            // Only a missing value reaches such a leaf: the model's branch for missing values.
            if (!(lo < up))
                raise(PyExc_ValueError, "A leaf covers an empty interval of feature " + std::to_string(j) + " (" +
                                            py::repr(names[static_cast<size_t>(j)]).cast<std::string>() +
                                            "): only a missing value reaches it, and the effects have no place for the "
                                            "model's branch of missing values. Fill the missing cells of the feature (for "
                                            "instance with the data set's impute_missing) and refit the model.");
        }
        if (b.empty()) {
            f.intercept += v;
        } else if (b.size() == 1) {
            m1[std::get<0>(b[0])].push_back(pw::Member{std::get<1>(b[0]), std::get<2>(b[0]), -INF, INF, {v}});
        } else if (b.size() == 2) {
            m2[{std::get<0>(b[0]), std::get<0>(b[1])}].push_back(
                pw::Member{std::get<1>(b[0]), std::get<2>(b[0]), std::get<1>(b[1]), std::get<2>(b[1]), {v}});
        } else {
            raise(PyExc_ValueError,
                  "A leaf is bounded by " + std::to_string(b.size()) +
                      " features; only main effects and pairwise interactions can be read off trees whose paths "
                      "split on at most two features (refit with max_depth <= 2).");
        }
    }
    for (auto& [j, ms] : m1) {
        pw::Grid g = pw::accumulate(ms, 1, false);
        f.mains.emplace(j, Main{j, g.s1, g.v});
    }
    for (auto& [k, ms] : m2) {
        pw::Grid g = pw::accumulate(ms, 1, true);
        f.inters.emplace(k, Inter{k.first, k.second, g.s1, g.s2, g.v});
    }
    if (purification) purify(f, X.data(), n, p, right_include, f32, tolerance, MAX_SWEEPS);
    py::dict effects = effect_records(f, names);
    // Published together, once everything above has succeeded.
    self.attr("n_features_in_") = p;
    self.attr("leaf_nodes_") = leaves;
    self.attr("effects_") = effects;
    self.attr("intercept_") = f.intercept;
    self.attr("_missing_routes") = routes;
    return self;
}

py::object check_missing(const Args& a) {
    MissingRoutes routes = missing_routes(a.self());
    Arr X = pw::as_matrix(a["X"]);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    const double* x = X.data();
    for (auto& [j, v] : routes) {
        if (!std::isnan(v) || j < 0 || j >= p) continue;
        for (py::ssize_t i = 0; i < n; ++i)
            if (std::isnan(x[i * p + j])) refuse_missing(j, py::list(a.self().attr("feature_names")));
    }
    return py::none();
}

py::object leaf_flatting(const Args& a) {
    std::string cls = py::str(py::type::of(a.self()).attr("__name__"));
    raise(PyExc_NotImplementedError, cls + " does not define _leaf_flatting.");
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Driver base of the constant-leaf tree unwrappers.";
    ClassBuilder cb(m, "InterpretConstantTreeBase", py::tuple(), CLASS_DOC);
    cb.attr("RIGHT_INCLUDE", py::bool_(true));
    cb.attr("FLOAT32", py::bool_(false));
    init_storing(cb, unwrapper_params(true));
    cb.method("_leaf_flatting", {}, leaf_flatting);
    cb.method("fit", {arg("X")}, fit);
    effect_evaluation(cb, [](py::handle self) -> RecordAdder {
        const bool ri = class_flag(self, "RIGHT_INCLUDE"), f32 = class_flag(self, "FLOAT32");
        MissingRoutes routes = missing_routes(self);
        return [ri, f32, routes](py::handle rec, const Arr& X, double* out) { add_record(rec, X, ri, f32, routes, out); };
    });
    cb.method("_check_missing", {arg("X")}, check_missing,
              "Refuse rows of X holding a missing value of a feature whose splits send missing values different\n"
              "ways (their effect scores would not add up to the model's output), naming the feature.");
    cb.finish();
    def(m, "_purify", {arg("unwrapper"), arg("X")}, purify_step,
        "The purification step of `fit` alone: (intercept, effects) of the unwrapper's unpurified effects\n"
        "made pure under the rows of X, the unwrapper left as it is.");
}
