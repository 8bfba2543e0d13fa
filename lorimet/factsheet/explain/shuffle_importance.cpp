// ShuffleImportanceExplainer: permutation feature importance. The shuffles are scikit-learn's own
// (same seeds, same cumulative in-place shuffles per feature), so the importances equal
// sklearn.inspection.permutation_importance; the columns are permuted natively in one working copy
// of the sample instead of one copy per feature, and only the model's `score` runs in Python. A plain
// scikit-learn forest is walked natively (its own float32 comparisons and tree-order sums, so the same
// predictions) and only its metric runs in Python, so threads do not wait on each other's predict.
// A regressor scored by scikit-learn's own RegressorMixin.score has its predict called as that score
// would, and the R^2 of the predictions taken natively in numpy's order (the same bits).
#include "lorimet/py.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/model_test.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "lorimet/kernels/fill.hpp"
#include "lorimet/kernels/forest.hpp"
#include "lorimet/kernels/pairwise_sum.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

using I64 = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

const std::string RUN_DOC = tk::run_doc(
    "Get permutation feature importance.",
    {"dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
     "    The data set used for calculating the explanation results.\n",
     "sample_size : int, default=5000\n"
     "    Number of random samples for speeding up the calculation.\n",
     "n_repeats : int, default=10\n"
     "    The number of repetitions.\n",
     "random_state : int, default=0\n"
     "    The random seed of permutation.\n"},
    "    The permutation feature importance result.\n");

bool plain_int(py::handle h) { return PyLong_CheckExact(h.ptr()); }

namespace kern = lorimet::kernels;

// A fitted single-output RandomForest/ExtraTrees regressor or classifier whose predict and score are
// scikit-learn's own, read into node arrays; its score is the metric of the walked predictions.
struct NativeForest {
    std::vector<kern::FlatTree> trees;
    int64_t width = 1;
    bool classifier = false;
    py::object classes, metric;
    std::optional<kern::ForestPaths> paths;  // of the unpermuted sample, when they fit
};

// Per-thread buffers the walked predictions go to (written without the interpreter lock).
struct ForestOut {
    py::array_t<double> pred;
    py::array_t<int64_t> idx;
    ForestOut(py::ssize_t n, int64_t width) : pred(static_cast<py::ssize_t>(n * width)), idx(n) {}
    // `changed`: the one feature X differs in from the unpermuted sample, or -1.
    void predict(const NativeForest& f, const double* X, py::ssize_t n, py::ssize_t p, py::ssize_t changed = -1) {
        if (changed >= 0 && f.paths)
            kern::forest_mean_changed(f.trees, f.width, X, n, p, *f.paths, changed, pred.mutable_data());
        else
            kern::forest_mean(f.trees, f.width, X, n, p, pred.mutable_data());
        if (f.classifier) kern::row_argmax(pred.data(), n, f.width, idx.mutable_data());
    }
    double score(const NativeForest& f, py::handle y) {
        py::object r = f.classifier ? f.metric(y, f.classes.attr("take")(idx, py::arg("axis") = 0)) : f.metric(y, pred);
        return py::float_(r).cast<double>();
    }
};

bool same(py::handle cls, const char* name, py::handle fn) {
    return py::hasattr(cls, name) && py::object(cls.attr(name)).ptr() == fn.ptr();
}

// The forest when the estimator is one we can walk with the same results, else nothing (the model's
// own score is then called). X must hold only values that stay finite as float32 (sklearn refuses the
// rest, and NaN would take the trees' missing-value branches).
std::optional<NativeForest> read_forest(py::handle est, const double* X, py::ssize_t n, py::ssize_t p) {
    for (py::ssize_t i = 0; i < n * p; ++i)
        if (!std::isfinite(static_cast<float>(X[i]))) return std::nullopt;
    try {
        py::module_ forest = py::module_::import("sklearn.ensemble._forest");
        py::module_ base = py::module_::import("sklearn.base");
        py::module_ tree = py::module_::import("sklearn.tree._classes");
        py::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(est.ptr()));
        NativeForest f;
        py::object tree_cls = tree.attr("BaseDecisionTree");
        const char* tree_fn = "predict";
        if (same(cls, "predict", forest.attr("ForestRegressor").attr("predict")) &&
            same(cls, "score", base.attr("RegressorMixin").attr("score"))) {
            f.metric = py::module_::import("sklearn.metrics").attr("r2_score");
        } else if (same(cls, "predict", forest.attr("ForestClassifier").attr("predict")) &&
                   same(cls, "predict_proba", forest.attr("ForestClassifier").attr("predict_proba")) &&
                   same(cls, "score", base.attr("ClassifierMixin").attr("score"))) {
            f.classifier = true;
            f.metric = py::module_::import("sklearn.metrics").attr("accuracy_score");
            tree_cls = tree.attr("DecisionTreeClassifier");
            tree_fn = "predict_proba";
        } else {
            return std::nullopt;
        }
        // Methods set on the instance itself would be called instead of the class's.
        if (py::hasattr(est, "__dict__")) {
            py::dict d = est.attr("__dict__");
            for (const char* k : {"predict", "predict_proba", "score", "_validate_X_predict"})
                if (d.contains(k)) return std::nullopt;
        }
        if (!py::hasattr(est, "estimators_") || !py::hasattr(est, "n_outputs_") || !py::hasattr(est, "n_features_in_")) return std::nullopt;
        if (!PyLong_CheckExact(est.attr("n_outputs_").ptr()) || est.attr("n_outputs_").cast<long long>() != 1) return std::nullopt;
        if (!PyLong_CheckExact(est.attr("n_features_in_").ptr()) || est.attr("n_features_in_").cast<long long>() != p) return std::nullopt;
        if (f.classifier) {
            f.classes = est.attr("classes_");
            py::object nc = est.attr("n_classes_");
            if (!PyLong_CheckExact(nc.ptr())) return std::nullopt;
            f.width = nc.cast<int64_t>();
            if (f.width < 1) return std::nullopt;
        }
        py::list estimators = builtin("list")(est.attr("estimators_"));
        if (py::len(estimators) == 0) return std::nullopt;
        py::object own_fn = tree_cls.attr(tree_fn);
        for (py::handle e : estimators) {
            py::handle ecls = reinterpret_cast<PyObject*>(Py_TYPE(e.ptr()));
            if (!py::isinstance(e, tree_cls) || !same(ecls, tree_fn, own_fn)) return std::nullopt;
            if (py::hasattr(e, "__dict__") && py::dict(e.attr("__dict__")).contains(tree_fn)) return std::nullopt;
            py::object t = e.attr("tree_");
            I64 left = I64::ensure(t.attr("children_left")), right = I64::ensure(t.attr("children_right")),
                feat = I64::ensure(t.attr("feature"));
            auto thr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(t.attr("threshold"));
            auto val = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(t.attr("value"));
            if (!left || !right || !feat || !thr || !val) {
                PyErr_Clear();
                return std::nullopt;
            }
            const py::ssize_t m = left.size();
            if (left.ndim() != 1 || right.ndim() != 1 || feat.ndim() != 1 || thr.ndim() != 1 || right.size() != m || feat.size() != m ||
                thr.size() != m || val.ndim() != 3 || val.shape(0) != m || val.shape(1) != 1 || val.shape(2) < f.width)
                return std::nullopt;
            kern::FlatTree ft;
            ft.nodes.resize(static_cast<size_t>(m));
            ft.values.resize(static_cast<size_t>(m * f.width));
            const double* v = val.data();
            for (py::ssize_t k = 0; k < m; ++k) {
                ft.nodes[k] = {left.data()[k], right.data()[k], feat.data()[k], thr.data()[k]};
                for (int64_t c = 0; c < f.width; ++c) {
                    double x = v[k * val.shape(2) + c];
                    if (!std::isfinite(x)) return std::nullopt;
                    ft.values[k * f.width + c] = x;
                }
            }
            if (!kern::walkable(ft, p, f.width)) return std::nullopt;
            f.trees.push_back(std::move(ft));
        }
        // The paths of every row in every tree take 12 bytes each; past 1 GiB every row is walked anew.
        bool small_nodes = true;
        for (const auto& t : f.trees) small_nodes = small_nodes && t.nodes.size() < (size_t{1} << 31);
        if (small_nodes && 12.0 * static_cast<double>(f.trees.size()) * static_cast<double>(n) <= double(1 << 30)) {
            f.paths.emplace();
            py::gil_scoped_release nogil;
            kern::forest_paths(f.trees, X, n, p, *f.paths);
        }
        return f;
    } catch (py::error_already_set&) {
        return std::nullopt;
    } catch (py::builtin_exception&) {  // an attribute of an unexpected type: the model's own score decides
        return std::nullopt;
    }
}

// RegressorMixin.score is r2_score(y, self.predict(X)). The model's predict makes every prediction;
// the numerator of r2_score is summed natively in numpy's order, its denominator (the same at every call)
// is taken once with numpy's own calls. Predictions outside float arrays of finite values, one per row,
// go to r2_score itself (which raises what it raises).
struct NativeR2 {
    py::object predict, r2, y;
    py::object ndarray;
    std::vector<double> yd;
    double den = 0;
    py::ssize_t n = 0;
    bool on = true;

    std::optional<double> native(py::handle pred, std::vector<double>& squares) const {
        if (!on || !pred.get_type().is(ndarray)) return std::nullopt;
        py::array pa = py::reinterpret_borrow<py::array>(pred);
        const py::dtype dt = pa.dtype();
        if (!(pa.ndim() == 1 || (pa.ndim() == 2 && pa.shape(1) == 1)) || pa.shape(0) != n || dt.kind() != 'f' ||
            !(dt.itemsize() == 8 || dt.itemsize() == 4))
            return std::nullopt;
        auto pd = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(pred);
        if (!pd) {
            PyErr_Clear();
            return std::nullopt;
        }
        const double* p = pd.data();
        for (py::ssize_t i = 0; i < n; ++i)
            if (!std::isfinite(p[i])) return std::nullopt;
        const double num = kern::squared_error_sum(yd.data(), p, n, squares);
        if (num == 0) return 1.0;
        if (den == 0) return 0.0;
        return 1.0 - num / den;
    }
    double score(py::handle X, std::vector<double>& squares) const {
        py::object pred = predict(X);
        if (std::optional<double> s = native(pred, squares)) return *s;
        return py::float_(r2(y, pred)).cast<double>();
    }
};

// The native R^2 when the estimator's score is RegressorMixin's own and y is a finite numeric vector.
std::optional<NativeR2> read_r2(py::handle est, py::handle y, py::ssize_t n) {
    try {
        py::module_ np = tk::np();
        py::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(est.ptr()));
        if (!same(cls, "score", py::module_::import("sklearn.base").attr("RegressorMixin").attr("score"))) return std::nullopt;
        if (py::hasattr(est, "__dict__") && py::dict(est.attr("__dict__")).contains("score")) return std::nullopt;
        NativeR2 s;
        s.ndarray = np.attr("ndarray");
        if (n < 2 || !y.get_type().is(s.ndarray)) return std::nullopt;
        py::array ya = py::reinterpret_borrow<py::array>(y);
        const char kind = ya.dtype().kind();
        if (ya.ndim() != 1 || ya.shape(0) != n || !((kind == 'f' && ya.dtype().itemsize() == 8) || kind == 'i' || kind == 'u'))
            return std::nullopt;
        auto yd = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(y);
        if (!yd) {
            PyErr_Clear();
            return std::nullopt;
        }
        s.yd.assign(yd.data(), yd.data() + n);
        for (double v : s.yd)
            if (!std::isfinite(v)) return std::nullopt;
        // The denominator as r2_score takes it: y as a column, less its average, squared and summed.
        py::object yt = ya.attr("reshape")(-1, 1);
        py::object dev = yt.attr("__sub__")(np.attr("average")(yt, py::arg("axis") = 0));
        py::object den = dev.attr("__pow__")(2).attr("sum")(py::arg("axis") = 0, py::arg("dtype") = np.attr("float64"));
        s.den = den.attr("__getitem__")(0).cast<double>();
        s.predict = est.attr("predict");
        s.r2 = late("sklearn.metrics", "r2_score");
        s.y = py::reinterpret_borrow<py::object>(y);
        s.n = n;
        return s;
    } catch (py::error_already_set&) {
        return std::nullopt;
    } catch (py::builtin_exception&) {
        return std::nullopt;
    }
}

// importances_mean of sklearn's permutation_importance(estimator, X, y, n_repeats, random_state),
// scored with the estimator's own `score`. Inputs the native form does not cover go to sklearn.
py::object permutation_means(py::object estimator, py::object X, py::object y, py::object n_repeats, py::object random_state) {
    py::module_ np = tk::np();
    bool native = py::isinstance<py::array>(X) && plain_int(n_repeats) && tk::int_value(n_repeats, "n_repeats") >= 1 &&
                  (random_state.is_none() || plain_int(random_state));
    if (native) {
        py::array a = py::reinterpret_borrow<py::array>(X);
        native = a.ndim() == 2 && a.dtype().is(py::dtype::of<double>()) && a.shape(0) > 0 && a.shape(1) > 0 &&
                 !(PyObject_HasAttrString(X.ptr(), "iloc"));
    }
    if (!native) {
        py::object pi = late("sklearn.inspection", "permutation_importance");
        return pi(py::arg("estimator") = estimator, py::arg("X") = X, py::arg("y") = y, py::arg("n_repeats") = n_repeats,
                  py::arg("random_state") = random_state)
            .attr("importances_mean");
    }
    long long reps = tk::int_value(n_repeats, "n_repeats");
    py::object rs = late("sklearn.utils", "check_random_state")(random_state);
    py::object seed = rs.attr("randint")(py::int_(np.attr("iinfo")(np.attr("int32")).attr("max")) + py::int_(1));
    // One working copy; a feature's column is permuted in it, then put back.
    py::array_t<double, py::array::c_style> work = py::array_t<double, py::array::c_style>::ensure(np.attr("array")(X, py::arg("dtype") = "float64", py::arg("order") = "C", py::arg("copy") = true));
    const py::ssize_t n = work.shape(0), p = work.shape(1);
    // Every repeat's shuffle is kept: reps * n indices, and reps differences per feature, must fit in
    // memory (and in size_t, or the buffer would come out short).
    lorimet::budget::require("n_repeats", std::to_string(reps), 8.0 * static_cast<double>(reps) * static_cast<double>(n + p),
                             "the shuffles of every repeat");
    if (static_cast<unsigned long long>(reps) > std::numeric_limits<size_t>::max() / sizeof(int64_t) / static_cast<size_t>(n))
        raise(PyExc_MemoryError, "n_repeats=" + std::to_string(reps) + " shuffles of " + std::to_string(n) + " rows do not fit in memory.");
    py::object score = estimator.attr("score");
    double* w = work.mutable_data();
    // The model scores our working copy itself; a score that reallocates it (resize with
    // refcheck=False) would leave `w` pointing at freed memory, so every call is checked.
    auto unchanged = [&]() {
        if (work.data() != w || work.ndim() != 2 || work.shape(0) != n || work.shape(1) != p)
            raise(PyExc_RuntimeError, "The model's score changed the size of the array it was given.");
    };
    std::optional<NativeForest> forest = read_forest(estimator, w, n, p);
    std::optional<NativeR2> r2s;
    if (!forest) r2s = read_r2(estimator, y, n);
    std::vector<double> squares;
    std::optional<ForestOut> out0;
    if (forest) out0.emplace(n, forest->width);
    // The scoring of the working copy `w`: the walked forest's metric, the model's predict and the
    // native R^2, else the model's score.
    py::ssize_t changed = -1;
    auto score_main = [&]() {
        if (forest) {
            {
                py::gil_scoped_release nogil;
                out0->predict(*forest, w, n, p, changed);
            }
            return out0->score(*forest, y);
        }
        double s = r2s ? r2s->score(work, squares) : py::float_(score(work, y)).cast<double>();
        unchanged();
        return s;
    };
    double baseline;
    bool short_calls = false;
    // How long the model's own call takes: short calls are mostly the interpreter's work, which threads
    // would only queue for (slower than one thread), so they are made on one thread.
    const auto started = std::chrono::steady_clock::now();
    if (r2s) {
        // The baseline is r2_score's own figure; should the native one differ from it, r2_score scores all.
        py::object pred = r2s->predict(work);
        const auto took = std::chrono::steady_clock::now() - started;
        unchanged();
        std::optional<double> mine = r2s->native(pred, squares);
        baseline = py::float_(r2s->r2(y, pred)).cast<double>();
        if (!mine || std::memcmp(&*mine, &baseline, sizeof(double)) != 0) r2s->on = false;
        short_calls = took < std::chrono::milliseconds(2);
    } else {
        baseline = score_main();
        short_calls = !forest && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(2);
    }

    // The shuffles: every feature starts a fresh RandomState(seed) and shuffles one index array in place.
    py::object gen = np.attr("random").attr("RandomState")(seed);
    py::object idx = np.attr("arange")(n);
    std::vector<int64_t> shuffles(static_cast<size_t>(reps * n));
    for (long long r = 0; r < reps; ++r) {
        gen.attr("shuffle")(idx);
        I64 cur = I64::ensure(idx);
        std::memcpy(shuffles.data() + r * n, cur.data(), sizeof(int64_t) * static_cast<size_t>(n));
    }
    py::array_t<double> diffs({p, static_cast<py::ssize_t>(reps)});
    double* dp = diffs.mutable_data();
    const unsigned threads = short_calls ? 1u : std::min<unsigned>(lorimet::kernels::thread_budget(8), static_cast<unsigned>(std::min<py::ssize_t>(p, 64)));
    if (threads <= 1) {
        std::vector<double> saved(static_cast<size_t>(n)), tmp(static_cast<size_t>(n));
        for (py::ssize_t j = 0; j < p; ++j) {
            {
                py::gil_scoped_release nogil;
                for (py::ssize_t i = 0; i < n; ++i) saved[i] = w[i * p + j];
            }
            for (long long r = 0; r < reps; ++r) {
                {
                    py::gil_scoped_release nogil;
                    const int64_t* s = shuffles.data() + r * n;
                    for (py::ssize_t i = 0; i < n; ++i) tmp[i] = w[s[i] * p + j];
                    for (py::ssize_t i = 0; i < n; ++i) w[i * p + j] = tmp[i];
                }
                changed = j;
                double sc = score_main();
                dp[j * reps + r] = baseline - sc;
            }
            py::gil_scoped_release nogil;
            for (py::ssize_t i = 0; i < n; ++i) w[i * p + j] = saved[i];
        }
        return np.attr("mean")(diffs, py::arg("axis") = 1);
    }
    // Several features at once, as scikit-learn's n_jobs: each thread scores its own copy of the sample
    // (the model's prediction releases the interpreter lock while it works), features taken in turn.
    // The shuffles and the arithmetic are those of the one-thread road, so the importances are the same.
    // A walked forest predicts without the lock, so only its metric waits for it.
    std::vector<py::array_t<double, py::array::c_style>> copies;
    std::vector<double*> bases;
    std::vector<ForestOut> outs;
    for (unsigned t = 0; t < threads; ++t) {
        copies.push_back(py::array_t<double, py::array::c_style>::ensure(np.attr("array")(work, py::arg("copy") = true)));
        bases.push_back(copies.back().mutable_data());
        if (forest) outs.emplace_back(n, forest->width);
    }
    std::atomic<py::ssize_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_lock;
    auto worker = [&](unsigned t) {
        double* mine = bases[t];
        py::array_t<double, py::array::c_style>& arr = copies[t];
        std::vector<double> saved(static_cast<size_t>(n)), tmp(static_cast<size_t>(n)), sq;
        try {
            for (py::ssize_t j = next++; j < p && !failed; j = next++) {
                for (py::ssize_t i = 0; i < n; ++i) saved[i] = mine[i * p + j];
                for (long long r = 0; r < reps && !failed; ++r) {
                    const int64_t* s = shuffles.data() + r * n;
                    for (py::ssize_t i = 0; i < n; ++i) tmp[i] = mine[s[i] * p + j];
                    for (py::ssize_t i = 0; i < n; ++i) mine[i * p + j] = tmp[i];
                    if (forest) {
                        outs[t].predict(*forest, mine, n, p, j);
                        py::gil_scoped_acquire gil;
                        dp[j * reps + r] = baseline - outs[t].score(*forest, y);
                        continue;
                    }
                    py::gil_scoped_acquire gil;
                    double sc = r2s ? r2s->score(arr, sq) : py::float_(score(arr, y)).cast<double>();
                    if (arr.data() != mine || arr.ndim() != 2 || arr.shape(0) != n || arr.shape(1) != p)
                        raise(PyExc_RuntimeError, "The model's score changed the size of the array it was given.");
                    dp[j * reps + r] = baseline - sc;
                }
                for (py::ssize_t i = 0; i < n; ++i) mine[i * p + j] = saved[i];
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(error_lock);
            if (!first_error) first_error = std::current_exception();
            failed = true;
        }
    };
    {
        py::gil_scoped_release nogil;
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker, t);
        worker(0);
    }
    if (first_error) std::rethrow_exception(first_error);
    return np.attr("mean")(diffs, py::arg("axis") = 1);
}

// Permutation importances on a sample of the split, clipped at zero, and their bar chart.
py::object run(tk::Run& r) {
    py::module_ np = tk::np();
    tk::XYW d = r.split();
    py::ssize_t n = py::tuple(d.X.attr("shape"))[0].cast<py::ssize_t>();
    py::object rows;
    if (n > r.a.int_("sample_size"))
        rows = np.attr("random").attr("choice")(np.attr("arange")(n), r["sample_size"], py::arg("replace") = false);
    else
        rows = np.attr("arange")(n);
    py::object Xs = d.X[rows];
    py::object ys = np.attr("ravel")(d.y[rows]);
    py::object means = permutation_means(r.model, Xs, ys, r["n_repeats"], r["random_state"]);
    py::object names = np.attr("array")(r.ds.attr("feature_names"));
    py::object imp = np.attr("clip")(np.attr("array")(means), 0, np.attr("inf"));
    py::object order = np.attr("argsort")(imp);
    py::object options = r.self.attr("_visualize")(names[order], imp[order]);
    py::dict value;
    value["Name"] = names;
    value["Importance"] = imp;
    py::object table = tk::pd().attr("DataFrame")(value);
    return r.result(value, table, options);
}

}  // namespace

PYBIND11_MODULE(shuffle_importance, m) {
    tk::ModelTest t(m, {.module_doc = "Permutation feature importance.", .cls = "ShuffleImportanceExplainer",
                        .key = "explain_shuffle_importance", .classes = lorimet::model_output::Classes::Any});
    ClassBuilder& cb = t.builder();
    cb.staticmethod("_visualize", {arg("feature_names"), arg("feature_importance")}, [](const Args& a) -> py::object {
        py::object fig = tk::sk().attr("bar_chart")(py::arg("x") = a["feature_names"], py::arg("y") = a["feature_importance"],
                                                     py::arg("orient") = "horizontal");
        fig.attr("set_title")("Permutation Feature Importance");
        return tk::rendered(fig);
    }, "Horizontal bars of the importances, in the order given.");

    t.run_as("explain_shuffle_importance", {{"dataset", T::Str}, {"sample_size", T::Int}},
             run, RUN_DOC);
    t.finish();
}
