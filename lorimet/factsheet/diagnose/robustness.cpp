// RobustnessTest: perturb chosen features at one or more noise levels, score the model on every
// perturbed copy and rank the samples whose predictions move most. The random draws come from
// numpy's generators (so results are reproducible from the arguments); copying, adding noise,
// re-ranking and the per-sample gaps run natively over the float64 feature matrix.
#include "lorimet/py.hpp"
#include "lorimet/model_test.hpp"
#include "lorimet/kernels/fill.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/user_checks.hpp"

#include <numpy/random/distributions.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

using DArr = tk::DArr;
using I64 = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

const char* RUN_DOC =
    "Robustness test.\n\n"
    "Parameters\n"
    "----------\n"
    "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data set to be tested.\n"
    "metric : str, default=None\n"
    "    The performance metric. If None, we calculate the MSE is used for regression; AUC for classification.\n\n"
    "    - Regression: \"MSE\", \"MAE\", \"R2\"\n"
    "    - Classification: \"AUC\", \"ACC\", \"F1\", \"LogLoss\", \"Brier\"\n"
    "n_repeats : int, default=10\n"
    "    The number of perturbation repetition.\n"
    "perturb_features : str or list or tuple, default=None\n"
    "    Feature names used for perturbation. If None, all features will be perturbed.\n"
    "perturb_method : {\"normal\", \"quantile\"}, default=\"normal\"\n"
    "    The perturbation method of numerical features.\n"
    "noise_levels : float or int or list or tuple, default=0.1\n"
    "    The perturbation level.\n"
    "threshold : float, default=0.1\n"
    "    The ratio of worst robustness samples.\n"
    "random_state : int, default=0\n"
    "    The random seed for reproducibility.\n\n"
    "Returns\n"
    "-------\n"
    "ValidationResult\n"
    "    Robustness result.\n";

const char* CLASS_DOC =
    "Robustness test: how a model's performance and predictions react to noise in its inputs.\n\n"
    "Parameters\n"
    "----------\n"
    "dataset : TabularDataSet\n    The data set under test.\n"
    "model : ModelBase\n    The fitted model under test.\n";

// A writable float64 2-D array whose column can be changed in place, or nullopt.
struct Col {
    char* base;
    py::ssize_t stride, n;
    double& operator[](py::ssize_t i) const { return *reinterpret_cast<double*>(base + i * stride); }
};
std::optional<Col> native_column(py::handle X, long long fidx) {
    if (!py::isinstance<py::array>(X)) return std::nullopt;
    py::array a = py::reinterpret_borrow<py::array>(X);
    if (a.ndim() != 2 || !a.dtype().is(py::dtype::of<double>()) || !a.writeable()) return std::nullopt;
    py::ssize_t p = a.shape(1);
    if (fidx < 0) fidx += p;
    if (fidx < 0 || fidx >= p) return std::nullopt;  // numpy reports the index error
    return Col{static_cast<char*>(a.mutable_data()) + fidx * a.strides(1), a.strides(0), a.shape(0)};
}

py::object all_rows() { return py::slice(py::none(), py::none(), py::none()); }
py::object rng_of(py::handle seed) { return tk::np().attr("random").attr("default_rng")(seed); }
py::ssize_t n_rows(py::handle X) { return py::tuple(X.attr("shape"))[0].cast<py::ssize_t>(); }

py::object perturb_normal(py::object X, py::object fidx, py::object level, py::object seed, py::object scale = py::object()) {
    py::module_ np = tk::np();
    py::ssize_t n = n_rows(X);
    py::object rng = rng_of(seed);
    py::object key = py::make_tuple(all_rows(), fidx);
    if (!scale) scale = np.attr("nanstd")(X[key], py::arg("ddof") = 1);
    auto col = PyLong_Check(fidx.ptr()) ? native_column(X, fidx.cast<long long>()) : std::nullopt;
    if (!col) {
        py::object noise = rng.attr("normal")(py::arg("loc") = 0, py::arg("scale") = level * scale, py::arg("size") = py::make_tuple(n, 1));
        py::object block = py::make_tuple(all_rows(), py::slice(fidx, fidx + py::int_(1), py::none()));
        X[block] = py::object(X[block]) + noise;
        return X;
    }
    DArr noise = DArr::ensure(rng.attr("normal")(py::arg("loc") = 0, py::arg("scale") = level * scale, py::arg("size") = n));
    const double* z = noise.data();
    {
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) (*col)[i] = (*col)[i] + z[i];
    }
    return X;
}

py::object perturb_quantile(py::object X, py::object fidx, py::object level, py::object seed) {
    py::module_ np = tk::np();
    py::ssize_t n = n_rows(X);
    py::object rng = rng_of(seed);
    py::object key = py::make_tuple(all_rows(), fidx);
    py::object column = X[key];
    py::object sorted_x = np.attr("sort")(column);
    py::object shuffle_idx = np.attr("arange")(n);
    rng.attr("shuffle")(shuffle_idx);
    py::object order = np.attr("argsort")(X[py::make_tuple(shuffle_idx, fidx)]);
    double nl = PyFloat_AsDouble(level.ptr());
    if (nl == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    DArr u = DArr::ensure(rng.attr("uniform")(-0.5, 0.5, py::arg("size") = py::make_tuple(n)));
    I64 ord = I64::ensure(order), sh = I64::ensure(shuffle_idx);
    std::vector<int64_t> pick(static_cast<size_t>(n));
    bool undefined = false;
    {
        const double* up = u.data();
        const int64_t* op = ord.data();
        py::gil_scoped_release nogil;
        const double dn = static_cast<double>(n);
        std::vector<double> q(static_cast<size_t>(n), 0.0);
        for (py::ssize_t k = 0; k < n; ++k) q[op[k]] = static_cast<double>(k) / dn;
        double lo = 0.0, hi = n > 0 ? static_cast<double>(n - 1) / dn : 0.0;
        for (py::ssize_t k = 0; k < n; ++k) {
            double v = q[k] + nl * up[k];
            v = std::min(std::max(v, lo), hi);
            if (std::isnan(v)) {
                undefined = true;
                break;
            }
            pick[k] = static_cast<int64_t>(std::nearbyint(v * dn));
        }
    }
    if (undefined) raise(PyExc_ValueError, "noise_level gives no quantile shift: " + py::repr(level).cast<std::string>() + ".");
    auto col = PyLong_Check(fidx.ptr()) ? native_column(X, fidx.cast<long long>()) : std::nullopt;
    if (!col) {
        py::object picks = py::array_t<int64_t>(n, pick.data());
        X[py::make_tuple(shuffle_idx, fidx)] = sorted_x[picks];
        return X;
    }
    DArr sx = DArr::ensure(sorted_x);
    const double* s = sx.data();
    const int64_t* shp = sh.data();
    {
        py::gil_scoped_release nogil;
        for (py::ssize_t k = 0; k < n; ++k) (*col)[shp[k]] = s[pick[k]];
    }
    return X;
}

py::object perturb_categorical(py::object X, py::object fidx, py::object level, py::object seed) {
    py::module_ np = tk::np();
    py::ssize_t n = n_rows(X);
    py::object rng = rng_of(seed);
    py::object one = py::float_(1.0);
    py::object p = truthy(one.attr("__lt__")(level)) ? one : level;
    py::object probs = py::make_tuple(one - p, p);
    py::object picked = rng.attr("choice")(2, n, py::arg("replace") = true, py::arg("p") = py::list(probs));
    py::object noise_idx = np.attr("where")(picked.attr("__eq__")(1))[py::int_(0)];
    py::object key = py::make_tuple(all_rows(), fidx);
    py::object drawn = rng.attr("choice")(X[key], py::len(noise_idx), py::arg("replace") = true);
    X[py::make_tuple(noise_idx, fidx)] = drawn;
    return X;
}

// n_repeats of the repeat method (any integer, numpy's too), with a message naming it.
long long repeats_of(py::handle r) {
    if (PyBool_Check(r.ptr()) || !PyIndex_Check(r.ptr())) raise_arg_type("n_repeats", "int", r);
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(r.ptr()));
    if (!i) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow) raise(PyExc_OverflowError, "n_repeats is too large.");
    return v;
}

// The row count of X for weighing the work; 1 when X does not tell it (the work itself then decides).
py::ssize_t rows_or_one(py::handle X) {
    py::object shape = py::getattr(X, "shape", py::none());
    if (PyTuple_Check(shape.ptr()) && py::len(shape) > 0 && PyLong_Check(shape[py::int_(0)].ptr())) {
        long long v = PyLong_AsLongLong(shape[py::int_(0)].ptr());
        if (v == -1 && PyErr_Occurred()) PyErr_Clear();
        return v > 0 ? static_cast<py::ssize_t>(v) : 1;
    }
    return 1;
}

// Every repeat of every level keeps its predictions (an array and the value's list of floats, about
// 40 bytes a row): refused before the first model call when that cannot fit.
void require_repeats(py::handle given, long long reps, long long levels, py::ssize_t rows) {
    const double bytes = static_cast<double>(reps) * static_cast<double>(std::max<long long>(levels, 1)) *
                         (40.0 * static_cast<double>(std::max<py::ssize_t>(rows, 1)) + 200.0);
    lorimet::budget::require("n_repeats", py::repr(given).cast<std::string>(), bytes, "the predictions of every repeat");
}

bool known_method(py::handle m) { return py_eq(m, py::str("normal")) || py_eq(m, py::str("quantile")); }

[[noreturn]] void bad_method(py::handle m) {
    raise(PyExc_ValueError, "perturb_method must be \"normal\" or \"quantile\", got " + py::repr(m).cast<std::string>() + ".");
}

// The methods as this module defines them; a subclass that replaces one is always called through it.
py::object& original(const char* name) {
    static std::map<std::string, py::object>* originals = new std::map<std::string, py::object>();
    return (*originals)[name];
}
bool is_original(py::handle cls, const char* name) {
    py::object f = py::getattr(cls, name, py::none());
    return original(name) && f.is(original(name));
}
bool bound_original(py::handle self, const char* name) {
    py::object bound = py::getattr(self, name, py::none());
    return original(name) && py::getattr(bound, "__func__", py::none()).is(original(name));
}

// numpy's public random C library: a bit generator's bitgen_t from its capsule and the standard
// normal fill Generator.standard_normal runs over it, so the draws are numpy's own stream.
using BitGen = bitgen_t;

// One normal perturbation of every feature at once: the same draws as the feature-by-feature path
// (a generator per (seed, column), loc + scale * standard normal), but the copy of X and the noise of
// all columns are written in one row-major pass, and the columns' draws (independent streams) may run
// side by side. A plan holds what the draws need; nullopt when the inputs are not the plain case
// (then the general path decides).
struct NormalPlan {
    py::array A;
    const char* xb = nullptr;  // A's data and strides, read once with the GIL held
    py::ssize_t rs = 0, cs = 0;
    py::ssize_t n = 0, p = 0;
    std::vector<py::ssize_t> cols;
    std::vector<double> sc;
    std::vector<py::object> rngs;  // PCG64 bit generators behind `gens`, kept alive with the plan
    std::vector<BitGen*> gens;
};

std::optional<NormalPlan> plan_normal(py::object X, py::object features, py::object level, py::object seed, py::dict& scales,
                                      py::object names, py::object types, py::object NUM) {
    py::module_ np = tk::np();
    if (!py::type::of(X).is(np.attr("ndarray"))) return std::nullopt;
    NormalPlan P;
    P.A = py::reinterpret_borrow<py::array>(X);
    if (P.A.ndim() != 2 || !P.A.dtype().is(py::dtype::of<double>())) return std::nullopt;
    P.n = P.A.shape(0);
    P.p = P.A.shape(1);
    P.xb = static_cast<const char*>(P.A.data());
    P.rs = P.A.strides(0);
    P.cs = P.A.strides(1);
    py::object seq = np.attr("random").attr("SeedSequence");
    for (auto f : features) {
        py::object fidx = names.attr("index")(f);
        if (!PyLong_CheckExact(fidx.ptr())) return std::nullopt;
        py::ssize_t j = fidx.cast<py::ssize_t>();
        if (j < 0 || j >= P.p || std::find(P.cols.begin(), P.cols.end(), j) != P.cols.end()) return std::nullopt;
        if (!py_eq(types[fidx], NUM)) return std::nullopt;
        if (!scales.contains(fidx)) scales[fidx] = np.attr("nanstd")(X[py::make_tuple(all_rows(), fidx)], py::arg("ddof") = 1);
        py::object s = level * scales[fidx];
        if (!PyFloat_Check(s.ptr())) return std::nullopt;  // np.float64 and float; anything else goes the general way
        double v = PyFloat_AsDouble(s.ptr());
        if (!(v >= 0) || std::signbit(v)) return std::nullopt;  // numpy words the error of a negative scale
        P.cols.push_back(j);
        P.sc.push_back(v);
        // Only the bit generator is needed: default_rng wraps the same PCG64.
        py::object ss = seq(seed, py::arg("spawn_key") = py::make_tuple(fidx));
        P.rngs.push_back(np.attr("random").attr("PCG64")(ss));
    }
    for (auto& r : P.rngs) {
        py::object cap = r.attr("capsule");
        auto* g = static_cast<BitGen*>(PyCapsule_GetPointer(cap.ptr(), "BitGenerator"));
        if (!g) throw py::error_already_set();
        P.gens.push_back(g);
    }
    return P;
}

// The draws of a plan with native generators: no Python, any thread.
void draw_native(const NormalPlan& P, double* z, unsigned max_threads) {
    const size_t k = P.cols.size();
    const py::ssize_t n = P.n;
    unsigned threads = static_cast<std::ptrdiff_t>(k) * n >= (1 << 16) ? std::min<unsigned>(max_threads, static_cast<unsigned>(k)) : 1;
    lorimet::kernels::share_tasks(static_cast<std::ptrdiff_t>(k), threads > 1 ? threads - 1 : 0,
                                  [&](std::ptrdiff_t c) { random_standard_normal_fill(P.gens[c], n, z + c * n); }, [] {});
}

// The plan's draws into z (columns one after another), without the GIL: the generators are this
// plan's own objects, no other thread reaches them.
void draw_normal(const NormalPlan& P, double* z, unsigned max_threads) {
    py::gil_scoped_release nogil;
    draw_native(P, z, max_threads);
}

// The plan's source rows (row-major, `src` or, when null, the plan's array) with the drawn noise added
// to its columns, into `o`: no Python, any thread.
void apply_into(const NormalPlan& P, const double* z, const double* src, double* o) {
    const py::ssize_t n = P.n, p = P.p;
    const size_t k = P.cols.size();
    for (py::ssize_t i = 0; i < n; ++i) {
        double* orow = o + i * p;
        if (src) {
            std::memcpy(orow, src + i * p, static_cast<size_t>(p) * sizeof(double));
        } else {
            const char* row = P.xb + i * P.rs;
            for (py::ssize_t c = 0; c < p; ++c) std::memcpy(orow + c, row + c * P.cs, sizeof(double));
        }
        for (size_t c = 0; c < k; ++c) orow[P.cols[c]] = orow[P.cols[c]] + (0.0 + P.sc[c] * z[c * n + i]);
    }
}

// A fresh C-ordered copy of X with the drawn noise added to the plan's columns, in one pass.
py::object apply_normal(const NormalPlan& P, const double* z) {
    py::array_t<double> out({P.n, P.p});
    double* o = out.mutable_data();
    py::gil_scoped_release nogil;
    apply_into(P, z, nullptr, o);
    return py::object(out);
}

std::optional<py::object> perturb_normal_all(py::object X, py::object features, py::object level, py::object seed, py::dict* scales,
                                             py::object names, py::object types, py::object NUM, std::vector<double>& scratch) {
    py::dict own;
    auto P = plan_normal(X, features, level, seed, scales ? *scales : own, names, types, NUM);
    if (!P) return std::nullopt;
    scratch.resize(P->cols.size() * static_cast<size_t>(P->n));
    draw_normal(*P, scratch.data(), lorimet::kernels::thread_budget(8));
    return apply_normal(*P, scratch.data());
}

// Within one set of repeats X is the same unperturbed matrix, so each column's standard deviation is
// computed once (`scales`, keyed by column) instead of once per repeat.
py::object perturb(py::object self, py::object X, py::object features, py::object method, py::object level, py::object seed,
                   py::dict* scales = nullptr, std::vector<double>* scratch = nullptr) {
    if (!known_method(method)) bad_method(method);
    py::object ds = self.attr("dataset");
    py::object names = ds.attr("feature_names");
    py::object types = ds.attr("feature_types");
    py::object NUM = tk::constant("NUMERICAL"), CAT = tk::constant("CATEGORICAL");
    py::object cls = py::type::of(self);
    features = py::list(features);  // walked twice when the one-pass form declines
    if (py_eq(method, py::str("normal")) && is_original(cls, "_perturb_normal")) {
        std::vector<double> own_scratch;
        auto done = perturb_normal_all(X, features, level, seed, scales, names, types, NUM, scratch ? *scratch : own_scratch);
        if (done) return *done;
    }
    py::object X_new = X.attr("copy")();
    py::object seq = tk::np().attr("random").attr("SeedSequence");
    for (auto f : features) {
        py::object fidx = names.attr("index")(f);
        py::object t = types[fidx];
        py::dict kw;
        kw["X"] = X_new;
        kw["fidx"] = fidx;
        kw["noise_level"] = level;
        kw["random_state"] = seed;
        if (py_eq(t, NUM)) {
            if (py_eq(method, py::str("normal"))) {
                // Each feature gets noise of its own: a generator per (seed, column), never one draw shared.
                kw["random_state"] = seq(seed, py::arg("spawn_key") = py::make_tuple(fidx));
                if (scales && is_original(cls, "_perturb_normal")) {
                    if (!scales->contains(fidx))
                        (*scales)[fidx] = tk::np().attr("nanstd")(X_new[py::make_tuple(all_rows(), fidx)], py::arg("ddof") = 1);
                    X_new = perturb_normal(X_new, fidx, level, kw["random_state"], (*scales)[fidx]);
                } else {
                    X_new = cls.attr("_perturb_normal")(**kw);
                }
            } else {
                X_new = cls.attr("_perturb_quantile")(**kw);
            }
        } else if (py_eq(t, CAT)) {
            X_new = cls.attr("_perturb_categorical")(**kw);
        }
    }
    return X_new;
}

// One model call of a run: X itself (no level) or X perturbed at `level` with seed + `offset`.
struct Job {
    py::object level;
    long long offset = 0;
};

// The model's predictions for each job, in order. `scales` keeps each column's standard deviation
// across calls on the same X. Normal noise is added to a private snapshot of X taken at the first
// copy, so nothing the model does to X meanwhile changes the copies or makes them read freed memory;
// with more than one thread, the copy for job j+1 is drawn and written on a worker thread while the
// model predicts job j.
std::vector<py::object> predict_jobs(py::object self, py::object X, py::object predict, py::object features, py::object method,
                                     const std::vector<Job>& jobs, py::object seed, py::dict& scales) {
    features = py::list(features);
    std::vector<double> scratch;
    auto perturbed = [&](const Job& j) {
        return perturb(self, X, features, method, j.level, seed + py::int_(j.offset), &scales, &scratch);
    };
    const unsigned budget = lorimet::kernels::thread_budget(8);
    const bool planned = py_eq(method, py::str("normal")) && is_original(py::type::of(self), "_perturb_normal");
    bool threaded = planned && budget > 1;
    py::object names, types, NUM;
    if (planned) {
        py::object ds = self.attr("dataset");
        names = ds.attr("feature_names");
        types = ds.attr("feature_types");
        NUM = tk::constant("NUMERICAL");
    }
    std::vector<double> snap;
    py::ssize_t n = -1, p = -1;
    // The plan of job j when it can be drawn from the snapshot (taken at the first plan).
    std::optional<NormalPlan> early;
    size_t early_k = jobs.size();
    auto plan_for = [&](size_t k) -> std::optional<NormalPlan> {
        const Job& j = jobs[k];
        if (!planned || !j.level) return std::nullopt;
        std::optional<NormalPlan> P;
        if (k == early_k) {
            P = std::move(early);
            early_k = jobs.size();
        } else {
            P = plan_normal(X, features, j.level, seed + py::int_(j.offset), scales, names, types, NUM);
        }
        if (!P) return std::nullopt;
        if (n < 0) {
            n = P->n;
            p = P->p;
            snap.resize(static_cast<size_t>(n * p));
            py::gil_scoped_release nogil;
            for (py::ssize_t i = 0; i < n; ++i)
                for (py::ssize_t c = 0; c < p; ++c) std::memcpy(&snap[i * p + c], P->xb + i * P->rs + c * P->cs, sizeof(double));
        }
        if (P->n != n || P->p != p) return std::nullopt;
        scratch.resize(P->cols.size() * static_cast<size_t>(n));
        return P;
    };
    auto make = [&](size_t k) -> py::object {
        if (!jobs[k].level) return X;
        auto P = plan_for(k);
        if (!P) return perturbed(jobs[k]);
        py::array_t<double> out({n, p});
        double* o = out.mutable_data();
        py::gil_scoped_release nogil;
        draw_native(*P, scratch.data(), budget);
        apply_into(*P, scratch.data(), snap.data(), o);
        return out;
    };
    std::vector<py::object> preds;
    if (jobs.empty()) return preds;
    // The snapshot is X as the run begins, before the model has seen it.
    for (size_t k = 0; planned && k < jobs.size(); ++k)
        if (jobs[k].level) {
            early = plan_for(k);
            early_k = k;
            break;
        }
    // The next draws overlap a prediction only when they are worth a thread (2^16 cells or more):
    // smaller ones are drawn here in less time than a thread takes to start.
    if (n >= 0 && n * p < (1 << 16)) threaded = false;
    py::object cur = make(0);
    for (size_t k = 0; k < jobs.size(); ++k) {
        std::optional<NormalPlan> next;
        py::object X_next;
        std::jthread worker;  // declared last: joined before the plan and array it writes go
        if (threaded && k + 1 < jobs.size()) {
            next = plan_for(k + 1);
            if (next) {
                py::array_t<double> out({n, p});
                double* o = out.mutable_data();
                X_next = out;
                worker = std::jthread([plan = &*next, z = scratch.data(), src = snap.data(), o] {
                    draw_native(*plan, z, 1);
                    apply_into(*plan, z, src, o);
                });
            }
        }
        preds.push_back(predict(cur));
        if (worker.joinable()) {
            py::gil_scoped_release nogil;
            worker.join();
        }
        if (k + 1 < jobs.size()) cur = X_next ? X_next : make(k + 1);
    }
    return preds;
}

// Samples by repeats from one prediction per repeat.
py::object by_repeats(std::vector<py::object>::const_iterator from, std::vector<py::object>::const_iterator to) {
    py::list l;
    for (auto it = from; it != to; ++it) l.append(*it);
    return tk::np().attr("array")(l).attr("T");
}

std::vector<Job> repeats(py::object level, long long reps, std::vector<Job> jobs = {}) {
    for (long long i = 0; i < reps; ++i) jobs.push_back({level, i});
    return jobs;
}

// Column c of a float64 matrix as a list of floats (what tolist gives), built straight from the buffer.
py::object column_list(py::handle P, py::ssize_t c) {
    if (py::isinstance<py::array>(P)) {
        py::array a = py::reinterpret_borrow<py::array>(P);
        if (a.ndim() == 2 && a.dtype().is(py::dtype::of<double>()) && c < a.shape(1)) {
            const py::ssize_t n = a.shape(0), rs = a.strides(0);
            const char* base = static_cast<const char*>(a.data()) + c * a.strides(1);
            py::list out(n);
            for (py::ssize_t i = 0; i < n; ++i) {
                double v;
                std::memcpy(&v, base + i * rs, sizeof v);
                PyObject* f = PyFloat_FromDouble(v);
                if (!f) throw py::error_already_set();
                PyList_SET_ITEM(out.ptr(), i, f);
            }
            return out;
        }
    }
    return P[py::make_tuple(all_rows(), c)].attr("tolist")();
}

// Per-sample mean over the repeats of |column i - prediction|.
py::object mean_gaps(py::handle prediction_all, py::handle prediction) {
    py::module_ np = tk::np();
    py::object pa = np.attr("asarray")(prediction_all, py::arg("dtype") = "float64");
    if (pa.attr("ndim").cast<int>() != 2) pa = pa.attr("reshape")(n_rows(pa), -1);
    DArr P = DArr::ensure(np.attr("ascontiguousarray")(pa));
    DArr base = tk::doubles(prediction);
    py::ssize_t n = P.shape(0), r = P.shape(1);
    if (base.size() != n) {
        // Shapes that do not line up fail as numpy would.
        return np.attr("mean")(np.attr("abs")(pa - np.attr("ravel")(prediction).attr("reshape")(-1, 1)), py::arg("axis") = 1);
    }
    py::array_t<double> out(n);
    double* o = out.mutable_data();
    const double *pp = P.data(), *bp = base.data();
    {
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (py::ssize_t k = 0; k < r; ++k) s += std::abs(pp[i * r + k] - bp[i]);
            o[i] = s / static_cast<double>(r);
        }
    }
    return out;
}

py::object run_robustness(const Args& a) {
    py::object self = a.self();
    py::dict inputs = tk::inputs_sorted(a);
    py::module_ np = tk::np();
    py::object ds = self.attr("dataset");
    lorimet::checks::require_fitted(self.attr("model"), "model");
    tk::check_classes(ds, self.attr("model"), "diagnose_robustness", lorimet::model_output::Classes::Binary);
    // The dashboard's choice "All Features" asks for every feature (unless a feature has that name).
    py::object pf = a["perturb_features"];
    if (PyUnicode_Check(pf.ptr()) && py_eq(pf, py::str("All Features")) && !contains(py::list(ds.attr("feature_names")), pf))
        pf = py::none();
    lorimet::checks::require_features(ds, pf, "perturb_features");
    lorimet::checks::require_noise_levels(a["noise_levels"], "noise_levels");
    lorimet::checks::require_performance_metric(ds, a["metric"], "metric");
    py::object metric = a["metric"];
    if (metric.is_none())
        metric = tk::default_metric(self, ds.attr("task_type"), "REGRESSION_METRIC_DEFAULT", "CLASSIFICATION_METRIC_DEFAULT");

    py::list feats_in;
    if (pf.is_none()) feats_in = py::list(ds.attr("feature_names"));
    else if (PyUnicode_Check(pf.ptr())) feats_in.append(pf);
    else feats_in = py::list(pf);
    py::list features;
    for (auto f : feats_in)
        if (!contains(features, f)) features.append(f);

    py::object nl = a["noise_levels"];
    py::list levels;
    if (PyFloat_Check(nl.ptr()) || PyLong_Check(nl.ptr())) levels.append(nl);
    else if (PyList_Check(nl.ptr()) || PyTuple_Check(nl.ptr())) levels = py::list(nl);
    else raise(PyExc_TypeError, "noise_levels must be a number or a list or tuple of numbers, got " + tp_name(nl) + ".");

    long long reps = a.int_("n_repeats");
    if (reps < 1) raise(PyExc_ValueError, "n_repeats must be at least 1, got " + std::to_string(reps) + ".");
    if (py::len(levels) == 0) raise(PyExc_ValueError, "noise_levels must hold at least one level.");
    py::object method = a["perturb_method"];
    if (!known_method(method)) bad_method(method);

    py::tuple funcs = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(self.attr("model"), metric));
    if (py::len(funcs) != 3) raise(PyExc_ValueError, "get_scorer_funcs must give three items.");
    py::object scorer = funcs[1], predict_func = funcs[2];
    tk::XYW d = tk::xyw(ds, a["dataset"]);
    require_repeats(a["n_repeats"], reps, static_cast<long long>(py::len(levels)), rows_or_one(d.X));
    // With this module's own repeats, every model call of the run (X itself, then each level's
    // repeats) goes through one pipeline, so each perturbed copy is made while the model runs.
    const bool own_repeats = bound_original(self, "_repeat_perturb_pred") && bound_original(self, "_perturb");
    py::dict scales;  // each column's spread: the same X at every level
    std::vector<py::object> all_preds;
    py::object prediction;
    if (own_repeats) {
        std::vector<Job> jobs{{py::object(), 0}};
        for (auto level : levels) jobs = repeats(py::reinterpret_borrow<py::object>(level), reps, std::move(jobs));
        all_preds = predict_jobs(self, d.X, predict_func, features, method, jobs, a["random_state"], scales);
        prediction = all_preds[0];
    } else {
        prediction = predict_func(d.X);
    }
    py::object base_score = scorer(py::arg("y") = d.y, py::arg("prediction") = prediction, py::arg("sample_weight") = d.w);
    py::list scores_all, levels_all;
    scores_all.append(np.attr("repeat")(base_score, reps));
    levels_all.append(np.attr("repeat")(0.0, reps));

    py::dict value;
    py::object first_gaps;
    size_t next_pred = 1;
    for (auto level : levels) {
        py::object P;
        if (own_repeats) {
            P = by_repeats(all_preds.cbegin() + next_pred, all_preds.cbegin() + next_pred + reps);
            next_pred += reps;
        } else {
            P = self.attr("_repeat_perturb_pred")(py::arg("X") = d.X, py::arg("predict_func") = predict_func,
                                                  py::arg("n_repeats") = reps, py::arg("perturb_features") = features,
                                                  py::arg("perturb_method") = method, py::arg("noise_level") = level,
                                                  py::arg("random_state") = a["random_state"]);
        }
        py::object gaps = mean_gaps(P, prediction);
        if (!first_gaps) first_gaps = gaps;
        py::dict preds;
        py::list sc;
        for (long long i = 0; i < reps; ++i) {
            py::object col = P[py::make_tuple(all_rows(), i)];
            preds[py::str("Pred %d").attr("__mod__")(i)] = column_list(P, static_cast<py::ssize_t>(i));
            sc.append(scorer(py::arg("y") = d.y, py::arg("prediction") = col, py::arg("sample_weight") = d.w));
        }
        value[level] = preds;
        scores_all.append(np.attr("array")(sc));
        levels_all.append(np.attr("repeat")(level, reps));
    }

    py::object order = np.attr("argsort")(first_gaps)[py::slice(py::none(), py::none(), py::int_(-1))];
    py::ssize_t n = py::len(prediction);
    double k_real = a.flt("threshold") * static_cast<double>(n);
    if (!std::isfinite(k_real)) raise(PyExc_ValueError, "threshold must be a finite number.");
    py::int_ k(static_cast<long long>(std::trunc(k_real)));
    py::object worst = order[py::slice(py::none(), k, py::none())];
    py::object others = order[py::slice(k, py::none(), py::none())];
    py::dict info;
    info["dataset1"] = a["dataset"];
    info["dataset2"] = a["dataset"];
    info["sample_idx1"] = worst.attr("astype")(builtin("int")).attr("tolist")();
    info["sample_idx2"] = others.attr("astype")(builtin("int")).attr("tolist")();
    info["name1"] = "Worst";
    info["name2"] = "Remaining";
    value["data_info"] = info;

    py::object table = tk::pd().attr("DataFrame")(scores_all).attr("T");
    py::list cols;
    for (auto arr : levels_all) cols.append(builtin("float")(arr[py::int_(0)]));
    table.attr("columns") = cols;
    table.attr("index").attr("name") = "Repeats";
    table.attr("columns").attr("name") = "Noise Level";

    py::object options = self.attr("_visualize_robustness")(py::arg("scores") = np.attr("concatenate")(scores_all),
                                                            py::arg("noise_levels") = np.attr("concatenate")(levels_all),
                                                            py::arg("metric") = metric);
    return tk::result(self.attr("key"), ds.attr("name"), self.attr("model").attr("name"), inputs, value, table, options);
}

}  // namespace

PYBIND11_MODULE(robustness, m) {
    m.doc() = "Robustness of a model to perturbed inputs.";
    py::object base = tk::test_base();
    m.attr("TestBase") = base;
    ClassBuilder cb(m, "RobustnessTest", py::make_tuple(base), CLASS_DOC);

    cb.method("__init__", {arg("dataset"), arg("model")}, [base](const Args& a) {
        base.attr("__init__")(a.self(), a["dataset"], a["model"]);
        a.self().attr("key") = "diagnose_robustness";
        return py::object(py::none());
    });

    std::vector<Param> single = {arg("X"), arg("fidx"), arg("noise_level"), arg("random_state", 0)};
    cb.staticmethod("_perturb_normal", single,
                    [](const Args& a) { return perturb_normal(a["X"], a["fidx"], a["noise_level"], a["random_state"]); },
                    "Add normal noise of noise_level column standard deviations to column fidx, in place.");
    cb.staticmethod("_perturb_quantile", single,
                    [](const Args& a) { return perturb_quantile(a["X"], a["fidx"], a["noise_level"], a["random_state"]); },
                    "Shift the quantile ranks of column fidx by uniform offsets of width noise_level, in place.");
    cb.staticmethod("_perturb_categorical", single,
                    [](const Args& a) { return perturb_categorical(a["X"], a["fidx"], a["noise_level"], a["random_state"]); },
                    "Redraw a share noise_level of column fidx from its own values, in place.");

    cb.method("_perturb", {arg("X"), arg("perturb_features"), arg("perturb_method"), arg("noise_level"), arg("random_state", 0)},
              [](const Args& a) {
                  return perturb(a.self(), a["X"], a["perturb_features"], a["perturb_method"], a["noise_level"], a["random_state"]);
              },
              "A perturbed copy of X: every named feature perturbed once; X itself is not changed.");

    cb.method("_repeat_perturb_pred",
              {arg("X"), arg("predict_func"), arg("n_repeats"), arg("perturb_features"), arg("perturb_method"), arg("noise_level"),
               arg("random_state")},
              [](const Args& a) -> py::object {
                  py::object self = a.self();
                  py::list preds;
                  long long reps = repeats_of(a["n_repeats"]);
                  require_repeats(a["n_repeats"], reps, 1, rows_or_one(a["X"]));
                  bool ours = bound_original(self, "_perturb");
                  py::dict scales;
                  if (ours) {
                      auto preds = predict_jobs(self, a["X"], a["predict_func"], a["perturb_features"], a["perturb_method"],
                                                repeats(a["noise_level"], reps), a["random_state"], scales);
                      return by_repeats(preds.begin(), preds.end());
                  }
                  for (long long i = 0; i < reps; ++i) {
                      py::object Xp = self.attr("_perturb")(py::arg("X") = a["X"], py::arg("perturb_features") = a["perturb_features"],
                                                            py::arg("perturb_method") = a["perturb_method"],
                                                            py::arg("noise_level") = a["noise_level"],
                                                            py::arg("random_state") = a["random_state"] + py::int_(i));
                      preds.append(a["predict_func"](Xp));
                  }
                  return tk::np().attr("array")(preds).attr("T");
              },
              "Predictions on n_repeats perturbed copies of X (repeat i seeded with random_state + i): samples by repeats.");

    cb.staticmethod("_visualize_robustness", {arg("scores"), arg("noise_levels"), arg("metric")}, [](const Args& a) -> py::object {
        py::object fig = tk::sk().attr("box_chart")(py::arg("x") = a["noise_levels"], py::arg("y") = a["scores"],
                                                     py::arg("orient") = "vertical", py::arg("outliers") = true);
        fig.attr("set_xaxis")(py::arg("axis_name") = "Level of Perturbation", py::arg("axis_type") = "category");
        fig.attr("set_yaxis")(py::arg("axis_name") = a["metric"], py::arg("axis_type") = "value");
        fig.attr("set_title")("Perturbed Model Performance");
        return fig.attr("render")();
    }, "Box chart of the scores per perturbation level.");

    cb.method("run",
              {arg("dataset", "test", T::Str), arg("metric", py::none(), T::Str), arg("n_repeats", 10, T::Int),
               arg("perturb_features", py::none()), arg("perturb_method", "normal", T::Str), arg("noise_levels", 0.1),
               arg("threshold", 0.1, T::Float), arg("random_state", 0, T::Int)},
              run_robustness,
              RUN_DOC);
    py::object cls = cb.finish();
    for (const char* n : {"_perturb", "_perturb_normal", "_repeat_perturb_pred"}) original(n) = cls.attr(n);
}
