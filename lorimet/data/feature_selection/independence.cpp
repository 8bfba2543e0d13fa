// FeatureSelectIndependence: forward-backward selection with early dropping over randomized
// conditional independence tests (random Fourier features of Gaussian kernels). The per-row work
// (standardisation, kernel widths, features, product covariances) runs natively.
#include <cstring>

#include "lorimet/kernels/rff.hpp"
#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;
namespace kernels = lorimet::kernels;

namespace {

using Mat = py::array_t<double, py::array::c_style | py::array::forcecast>;
// Module and class name under which the functions below find their own class again at run time.
const char* const MOD = "lorimet.data.feature_selection.independence";
const char* const CLS = "FeatureSelectIndependence";

// The search steps call each other through the Python class rather than directly, so a static
// method replaced on the class is used by the steps that depend on it.
py::object cls() { return late(MOD, CLS); }

// Converts to a row-major block of doubles, the layout the kernels read through a raw pointer. A
// one-dimensional input is refused, since it does not say whether it is a row or a column.
Mat matrix(py::handle x) {
    Mat m(numpy().attr("asarray")(x, py::arg("dtype") = "float64"));
    if (m.ndim() != 2) raise(PyExc_ValueError, "Expected a two-dimensional matrix of samples by features.");
    return m;
}

// Flattens any shape to one column, so a vector of n values and an n by 1 matrix give the same
// result. A 3 by 2 input would become 6 by 1.
Mat column(py::handle x) { return Mat(numpy().attr("reshape")(numpy().attr("asarray")(x, py::arg("dtype") = "float64"), py::make_tuple(-1, 1))); }

// The output array is created while the interpreter lock is held; the kernel then works on plain
// buffers without it.
Mat normalized(const Mat& x) {
    const py::ssize_t n = x.shape(0), d = x.shape(1);
    Mat out({n, d});
    py::gil_scoped_release nogil;
    kernels::standardize(x.data(), n, d, out.mutable_data());
    return out;
}

// The median distance between rows, used as the width of the Gaussian kernel so that it follows
// the scale of the data.
double width(const Mat& v) {
    py::gil_scoped_release nogil;
    return kernels::median_pair_distance(v.data(), v.shape(0), v.shape(1));
}

// Maps n rows of d columns to n rows of random cosine features, whose inner products approximate a
// Gaussian kernel of width sigma. For 100 by 3 input and 25 features, w is 25 by 3, b has 25
// phases and the output is 100 by 25.
Mat fourier(const Mat& x, py::object n_fourier, double sigma, py::object random_state) {
    // The median distance is 0 when more than half of the row pairs coincide; dividing by it would
    // make the weights infinite.
    if (sigma == 0.0) sigma = 1.0;
    const py::ssize_t n = x.shape(0), d = x.shape(1);
    // An integer seed restarts the same stream on each call. The weights are drawn before the
    // phases, and swapping the two draws would change the features for a given seed.
    py::object rng = numpy().attr("random").attr("default_rng")(random_state);
    Mat w(rng.attr("normal")(0.0, 1.0, py::make_tuple(n_fourier, d)).attr("__mul__")(1.0 / sigma));
    Mat b(rng.attr("uniform")(0.0, 1.0, n_fourier).attr("__mul__")(2.0 * M_PI));
    const py::ssize_t f = b.size();
    Mat out({n, f});
    {
        py::gil_scoped_release nogil;
        kernels::fourier_features(x.data(), n, d, w.data(), b.data(), f, out.mutable_data());
    }
    return out;
}

// Standardised Fourier features of a standardised block. A forward step tests every candidate given
// the same selection, and every pass tests the same candidates again, so the same features are asked
// for again and again: recent ones are kept, keyed by the seed, the feature count and the block's
// exact contents.
struct Cached {
    // A copy of the input block, compared byte by byte on lookup. A hash alone could confuse two
    // blocks.
    std::vector<double> block;
    py::ssize_t rows = 0, cols = 0;
    long long seed = 0, n_fourier = 0;
    // Handed out without copying the data, so callers must treat the features they receive as
    // read-only.
    Mat features;
};
// One list for the whole process, oldest entry first. It is read and changed only while the
// interpreter lock is held, as it has no lock of its own.
std::vector<Cached>& cache() {
    static std::vector<Cached>* c = new std::vector<Cached>();  // never destroyed: holds arrays past interpreter teardown
    return *c;
}

// Returns standardised Fourier features of v, from the cache where possible. The kernel width is
// not part of the key because it follows from the block's contents.
Mat block_features(const Mat& v, py::object n_fourier, py::object random_state) {
    // Only plain Python integers can serve as a key. With None or a generator as random_state each
    // call must draw anew, so a stored result would be wrong; such calls skip the cache.
    const bool keyed = PyLong_CheckExact(random_state.ptr()) && PyLong_CheckExact(n_fourier.ptr());
    long long seed = 0, nf = 0;
    if (keyed) {
        try {
            seed = random_state.cast<long long>();
            nf = n_fourier.cast<long long>();
        } catch (py::cast_error&) {
            // An integer too large for 64 bits cannot be stored in the key, but NumPy may still
            // accept it as a seed, so the features are computed without the cache.
            return normalized(fourier(v, n_fourier, width(v), random_state));
        }
    }
    const py::ssize_t rows = v.shape(0), cols = v.shape(1);
    const size_t bytes = static_cast<size_t>(rows * cols) * sizeof(double);
    if (keyed) {
        // Rows and columns are compared before the bytes: this keeps the byte comparison within
        // both buffers and tells a 2 by 3 block from a 3 by 2 block with the same numbers.
        for (auto& e : cache())
            if (e.seed == seed && e.n_fourier == nf && e.rows == rows && e.cols == cols && std::memcmp(e.block.data(), v.data(), bytes) == 0)
                return e.features;
    }
    Mat f = normalized(fourier(v, n_fourier, width(v), random_state));
    if (keyed) {
        auto& c = cache();
        // At most about 64 MB of blocks and features are kept; the oldest go first.
        auto held = [&] {
            size_t b = 0;
            for (auto& e : c) b += (e.block.size() + static_cast<size_t>(e.features.size())) * sizeof(double);
            return b;
        };
        // The size the new entry would add. A block of 1000 rows and one column with 5 features
        // takes 8000 + 40000 = 48000 bytes, so roughly 1400 such entries fit.
        const size_t mine = bytes + static_cast<size_t>(f.size()) * sizeof(double);
        while (!c.empty() && held() + mine > (size_t(64) << 20)) c.erase(c.begin());
        // An entry above the whole limit is returned without being kept.
        if (mine > (size_t(64) << 20)) return f;
        Cached e;
        // The contents are copied because v's buffer belongs to the caller and may be changed or
        // freed later.
        e.block.assign(v.data(), v.data() + rows * cols);
        e.rows = rows, e.cols = cols, e.seed = seed, e.n_fourier = nf, e.features = f;
        c.push_back(std::move(e));
    }
    return f;
}

// Tells whether a block varies at all. A constant variable cannot depend on anything, and the
// tests answer it with p-value 1 and statistic 0 without further work.
bool spread(const Mat& v) {
    double var = numpy().attr("var")(v).cast<double>();
    return var > 0;  // NaN counts as no spread
}

py::object mm(py::handle a, py::handle b) { return numpy().attr("matmul")(a, b); }

// Sample covariance between the columns of a and the columns of b: both are centred, and the
// product is divided by n - 1. Blocks of n by 5 and n by 25 give a 5 by 25 matrix.
py::object cross_cov(const Mat& a, const Mat& b) {
    const double r = static_cast<double>(a.shape(0));
    py::object ca = numpy().attr("subtract")(a, numpy().attr("mean")(a, py::arg("axis") = 0));
    py::object cb = numpy().attr("subtract")(b, numpy().attr("mean")(b, py::arg("axis") = 0));
    return mm(numpy().attr("transpose")(ca), cb).attr("__truediv__")(r - 1.0);
}

// Under independence the statistic behaves like a weighted sum of chi-square variables, with the
// eigenvalues of the product covariance as weights. The p-value is the upper tail of that sum at
// stat.
py::tuple p_value(const Mat& rx, const Mat& ry, bool centre, double stat) {
    const py::ssize_t n = rx.shape(0), a = rx.shape(1), b = ry.shape(1);
    // One row and column per pair of features, so 5 and 5 features need 25 by 25 entries. Doubling
    // both counts makes the matrix sixteen times as large.
    Mat cov({a * b, a * b});
    {
        py::gil_scoped_release nogil;
        kernels::product_covariance(rx.data(), ry.data(), n, a, b, centre, cov.mutable_data());
    }
    // eigvalsh returns the eigenvalues in rising order; they are turned to falling order here.
    py::object eig = numpy().attr("flip")(numpy().attr("linalg").attr("eigvalsh")(cov));
    // A covariance has no truly negative eigenvalues, but rounding can produce tiny ones, and the
    // approximations need positive weights.
    eig = eig[eig.attr("__gt__")(0)];
    py::object cdf;
    try {
        // The first approximation can fail on some sets of weights; the second then takes over.
        // Interrupts such as KeyboardInterrupt are not derived from Exception and are passed on.
        cdf = late("momentchi2", "lpb4")(eig, stat);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        cdf = late("momentchi2", "hbe")(eig, stat);
    }
    double pval = 1.0 - py::float_(cdf).cast<double>();
    // The approximated distribution can come out slightly above 1, which would give a negative
    // p-value.
    if (pval < 0) pval = 0.0;
    return py::make_tuple(pval, stat);
}

// Tests x against y without a condition: both are standardised and mapped to random features, and
// the statistic grows with the covariance between the two feature sets.
py::object rit(const Args& a) {
    Mat x = column(a["x"]), y = column(a["y"]);
    if (!spread(x) || !spread(y)) return py::make_tuple(1, 0);
    x = normalized(x);
    y = normalized(y);
    Mat fx = block_features(x, a["n_fourier2"], a["random_state"]);
    Mat fy = block_features(y, a["n_fourier2"], a["random_state"]);
    const double r = static_cast<double>(py::len(a["x"]));
    py::object cxy = cross_cov(fx, fy);
    // The row count times the sum of squared covariances: 200 rows and a sum of 0.05 give 10.
    double stat = r * numpy().attr("sum")(numpy().attr("square")(cxy)).cast<double>();
    return p_value(fx, fy, true, stat);
}

// Tests x against y once the part that z explains is taken out of both feature sets. Without a
// usable z it falls back to the unconditional test.
py::object independence(const Args& a) {
    Mat x = column(a["x"]), y = column(a["y"]);
    if (a["z"].is_none())
        return cls().attr("rit")(x, y, py::arg("n_fourier2") = a["n_fourier2"], py::arg("random_state") = a["random_state"]);
    Mat z = matrix(a["z"]);
    // Constant columns of z explain nothing and are dropped before the kernel width is measured.
    py::object keep = numpy().attr("std")(z, py::arg("axis") = 0).attr("__gt__")(0);
    z = Mat(z[py::make_tuple(py::slice(py::none(), py::none(), py::none()), keep)]);
    // No column is left, either because all were constant or because the condition was empty, as
    // in the first round of a search that starts with nothing selected.
    if (z.shape(1) == 0) return cls().attr("rit")(x, y, py::arg("random_state") = a["random_state"]);
    if (!spread(x) || !spread(y)) return py::make_tuple(1, 0);
    if (z.shape(0) != x.shape(0) || y.shape(0) != x.shape(0)) raise(PyExc_ValueError, "x, y and z need the same number of rows.");
    x = normalized(x);
    y = normalized(y);
    z = normalized(z);
    // The features on the y side are built from y and z together, so with two columns in z this
    // block has three. The part that z alone explains is removed again below.
    Mat ya(numpy().attr("hstack")(py::make_tuple(y, z)));
    Mat fz = block_features(z, a["n_fourier"], a["random_state"]);
    Mat fx = block_features(x, a["n_fourier2"], a["random_state"]);
    Mat fy = block_features(ya, a["n_fourier2"], a["random_state"]);
    const double r = static_cast<double>(py::len(a["x"]));
    py::object cxy = cross_cov(fx, fy), czz = cross_cov(fz, fz), cxz = cross_cov(fx, fz), czy = cross_cov(fz, fy);
    // A tiny value on the diagonal steadies the inverse when the features of z are nearly linear
    // combinations of each other.
    py::object eye = numpy().attr("eye")(fz.shape(1)).attr("__mul__")(1e-10);
    py::object iczz = numpy().attr("linalg").attr("pinv")(czz.attr("__add__")(eye));
    // Shared by both regressions below, so the large product is computed once.
    py::object zi = mm(fz, iczz);
    // What is left of the x features after their linear prediction from the z features; the next
    // line does the same for the y side.
    Mat rx(numpy().attr("subtract")(fx, mm(zi, numpy().attr("transpose")(cxz))));
    Mat ry(numpy().attr("subtract")(fy, mm(zi, czy)));
    // The covariance of x and y less the part that runs through z. With the default counts the
    // shapes are 5 by 25, 25 by 25 and 25 by 5, which gives 5 by 5 like cxy.
    py::object cxy_z = numpy().attr("subtract")(cxy, mm(cxz, mm(iczz, czy)));
    double stat = r * numpy().attr("sum")(numpy().attr("square")(cxy_z)).cast<double>();
    // The residuals are passed without centring, unlike the features in the unconditional test.
    return p_value(rx, ry, false, stat);
}

// NaN marks features that a step did not test. It compares false with any threshold, and the
// labelling in run relies on that.
py::object nan_vector(py::ssize_t p) { return numpy().attr("full")(p, numpy().attr("nan")); }

// The int64 type matters for an empty list: NumPy would make it a float array, which cannot be
// used as an index. With it, an empty list gives a matrix of n rows and no columns.
py::object columns(py::object X, py::list idx) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), numpy().attr("asarray")(idx, py::arg("dtype") = "int64"))];
}

// Tests feature i against y given the features in cond. An empty cond is passed as a matrix
// without columns, which leads to the unconditional test.
py::tuple test_one(py::object X, py::object y, long long i, py::list cond, const Args& a) {
    py::list one;
    one.append(i);
    return cls().attr("independence")(py::arg("x") = columns(X, one), py::arg("y") = y, py::arg("z") = columns(X, cond),
                                      py::arg("n_fourier") = a["n_fourier"], py::arg("n_fourier2") = a["n_fourier2"],
                                      py::arg("random_state") = a["random_state"]);
}

// The selection is copied, because the searches go on changing their list; without the copy every
// record would show the final selection.
py::dict record(py::list selected, py::object pv, py::object st) {
    py::dict r;
    r["selected"] = builtin("list")(selected);
    r["p-value"] = pv;
    r["statistic"] = st;
    return r;
}

// Repeats one round until no candidate is left: test all candidates given the current selection,
// drop those that fail, add the strongest of the rest. Dropped features do not return within this
// pass.
py::object forward(const Args& a) {
    py::object X = numpy().attr("asarray")(a["x"], py::arg("dtype") = "float64");
    if (X.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "x must be a two-dimensional matrix.");
    const py::ssize_t p = py::tuple(X.attr("shape"))[1].cast<py::ssize_t>();
    py::list selected = a["selected"];
    const double threshold = a.flt("threshold");
    std::vector<long long> cand;
    // Candidates are in rising order and leave out what is already selected.
    for (py::ssize_t i = 0; i < p; ++i)
        if (!contains(selected, py::int_(i))) cand.push_back(i);
    py::list logs;
    while (!cand.empty()) {
        py::array_t<double> pv(nan_vector(p)), st(nan_vector(p));
        // Sorting gives the same conditioning block for the same set of features, whatever order
        // they were chosen in. The cache compares exact contents, so this is what lets it find the
        // block again.
        py::list cond = py::list(builtin("sorted")(selected));
        for (long long i : cand) {
            py::tuple r = test_one(X, a["y"], i, cond, a);
            pv.mutable_at(i) = py::float_(r[0]).cast<double>();
            st.mutable_at(i) = py::float_(r[1]).cast<double>();
        }
        // With a threshold of 0.01, p-values of 0.001, 0.2 and 0.01 keep the first and the third;
        // the limit itself passes. A NaN p-value fails.
        std::vector<long long> kept;
        for (long long i : cand)
            if (pv.at(i) <= threshold) kept.push_back(i);
        // A round in which nothing passes ends the search and leaves no record.
        if (kept.empty()) break;
        long long best = kept[0];
        // The largest statistic wins, not the smallest p-value, as strong features can share a
        // p-value of 0. On a tie the lowest index stays.
        for (long long i : kept)
            if (st.at(i) > st.at(best)) best = i;
        selected.append(best);
        logs.append(record(selected, pv, st));
        // The next round starts from the survivors without the chosen one, so the list shrinks by
        // at least one each time and the loop must end.
        cand.clear();
        for (long long i : kept)
            if (i != best) cand.push_back(i);
    }
    return py::make_tuple(selected, logs);
}

// Tests each selected feature once given all the others and removes it if it is no longer needed.
// This undoes early choices that later ones made redundant.
py::object backward(const Args& a) {
    py::object X = numpy().attr("asarray")(a["x"], py::arg("dtype") = "float64");
    if (X.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "x must be a two-dimensional matrix.");
    const py::ssize_t p = py::tuple(X.attr("shape"))[1].cast<py::ssize_t>();
    py::list selected = a["selected"];
    // A separate list in reverse order, latest choice first. Walking over selected itself would
    // skip entries when one is removed.
    py::list order = builtin("list")(builtin("reversed")(selected));
    py::list logs;
    for (auto h : order) {
        long long i = h.cast<long long>();
        py::list others;
        for (auto s : selected)
            if (s.cast<long long>() != i) others.append(s);
        py::tuple r = test_one(X, a["y"], i, others, a);
        double pval = py::float_(r[0]).cast<double>();
        // Removal needs a p-value strictly above the threshold, the exact opposite of the forward
        // rule; a NaN keeps the feature. Only removals are recorded.
        if (pval > a.flt("threshold")) {
            py::array_t<double> pv(nan_vector(p)), st(nan_vector(p));
            pv.mutable_at(i) = pval;
            st.mutable_at(i) = py::float_(r[1]).cast<double>();
            // Takes effect at once: the features still to be tested are conditioned on the reduced
            // selection.
            selected.attr("remove")(h);
            logs.append(record(selected, pv, st));
        }
    }
    return py::make_tuple(selected, logs);
}

// Each pass starts again with all features not yet selected, so one dropped early in a pass gets
// another chance given the larger selection.
py::object forward_k(const Args& a) {
    py::list sel, logs;
    for (long long k = 0; k < a.int_("n_forwards"); ++k) {
        // The pass receives a copy of the selection. If it appended to sel itself, the length
        // comparison below could not tell that something was added.
        py::tuple r = cls().attr("forward")(a["x"], a["y"], builtin("list")(sel), py::arg("n_fourier") = a["n_fourier"],
                                            py::arg("n_fourier2") = a["n_fourier2"], py::arg("threshold") = a["threshold"],
                                            py::arg("random_state") = a["random_state"]);
        for (auto l : py::list(r[1])) logs.append(l);
        // A pass that added nothing would give the same result again, so the remaining passes are
        // skipped.
        if (py::len(r[0]) == py::len(sel)) break;
        sel = r[0];
    }
    return py::make_tuple(sel, logs);
}

// Runs the forward passes, then the backward pass on their selection. The logs are joined in that
// order, so the steps read as they happened.
py::object fbedk(const Args& a) {
    py::tuple f = cls().attr("forward_k")(a["x"], a["y"], py::arg("n_forwards") = a["n_forwards"], py::arg("n_fourier") = a["n_fourier"],
                                          py::arg("n_fourier2") = a["n_fourier2"], py::arg("threshold") = a["threshold"],
                                          py::arg("random_state") = a["random_state"]);
    py::tuple b = cls().attr("backward")(a["x"], a["y"], f[0], py::arg("n_fourier") = a["n_fourier"], py::arg("n_fourier2") = a["n_fourier2"],
                                         py::arg("threshold") = a["threshold"], py::arg("random_state") = a["random_state"]);
    py::list logs = builtin("list")(f[1]);
    for (auto l : py::list(b[1])) logs.append(l);
    return py::make_tuple(b[0], logs);
}

// Runs the search on the split, translates the chosen indices to names and turns each log record
// into one labelled step for the table and the chart.
py::object run(const Run& r) {
    const Args& a = r.a;
    py::object ds = r.ds;
    py::tuple xy = ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"]);
    py::object X = numpy().attr("asarray")(xy[0], py::arg("dtype") = "float64");
    py::object y = numpy().attr("asarray")(xy[1], py::arg("dtype") = "float64");
    py::tuple res = cls().attr("fbedk")(X, y, py::arg("threshold") = a["threshold"], py::arg("n_fourier") = a["n_fourier"],
                                        py::arg("n_fourier2") = a["n_fourier2"], py::arg("n_forwards") = a["n_forwards"],
                                        py::arg("random_state") = a["random_state"]);
    py::list names = ds.attr("feature_names");
    py::list sel_names;
    for (auto i : py::list(res[0])) sel_names.append(names[i]);
    py::list logs = res[1];
    py::dict value;
    value["step_logs"] = logs;
    value["selected"] = sel_names;
    const size_t p = py::len(names);
    const double threshold = a.flt("threshold");
    py::list rows;
    for (auto rec : logs) {
        auto pv = view<double>(rec["p-value"]);
        // Names and matrix columns are matched by position only, so a differing count is refused
        // before any label is assigned.
        if (pv.data().size() != p) raise(PyExc_ValueError, "The feature matrix needs one column per feature name.");
        py::list chosen = rec["selected"];
        py::list row;
        for (size_t j = 0; j < p; ++j) {
            // NaN compares false, so a feature that was not tested in this step, for example one
            // dropped earlier, is labelled "Pruned".
            const char* lab = pv.data()[j] <= threshold ? "Candidate" : "Pruned";
            // Has to come after the p-value check: a feature selected in an earlier step has NaN
            // here and would otherwise be shown as pruned.
            if (contains(chosen, py::int_(j))) lab = "Selected";
            row.append(lab);
        }
        rows.append(row);
    }
    py::object steps = pandas().attr("DataFrame")(rows, py::arg("columns") = names);
    py::object options = py::none();
    // Nothing selected and nothing pruned: no step to draw.
    if (py::len(rows) > 0) {
        py::list coded;
        for (auto row : rows) {
            py::list c;
            for (auto lab : row) {
                std::string l = py::str(lab);
                // The heat map needs numbers, so the three labels become evenly spaced values. A
                // row of "Selected", "Pruned", "Candidate" becomes -1, 1, 0.
                c.append(l == "Selected" ? -1.0 : l == "Candidate" ? 0.0 : 1.0);
            }
            coded.append(c);
        }
        py::object matrix = numpy().attr("asarray")(coded, py::arg("dtype") = "float64");
        py::object fig = late("lorimet.skorvi", "heatmap")(matrix);
        fig.attr("set_yaxis")(py::arg("data") = names);
        fig.attr("set_xaxis")("Steps");
        fig.attr("set_title")("Feature Selection (INDEPENDENCE)");
        options = rendered(fig);
    }
    // The rows were built one per step; the table shows one row per feature and one column per
    // step.
    py::object table = steps.attr("T");
    table.attr("index").attr("name") = "Names";
    table.attr("columns").attr("name") = "Steps";
    py::dict parts;
    parts["table"] = table;
    parts["value"] = value;
    parts["options"] = options;
    // The inputs in the run's own argument order (not sorted).
    return result(r.self, inputs_of(a, {"dataset", "threshold", "n_fourier", "n_fourier2", "n_forwards", "random_state"}), parts);
}

// Builds the parameter list shared by the search methods. The order matters, because forward and
// backward are called with x, y and the selection by position.
std::vector<Param> search_params(bool with_selected, bool k) {
    std::vector<Param> ps = {arg("x"), arg("y")};
    if (with_selected) ps.push_back(arg("selected"));
    if (k) ps.push_back(arg("n_forwards", 2, T::Int));
    for (Param q : {arg("n_fourier", 25, T::Int), arg("n_fourier2", 5, T::Int), arg("threshold", 0.01, T::Float), arg("random_state", 0)})
        ps.push_back(q);
    return ps;
}

}  // namespace

// The run and the static methods share one class. The static methods are more than extras: the run
// reaches the search and the tests through them, so their names and parameters must fit the calls
// above.
PYBIND11_MODULE(independence, m) {
    Step step(m, "FeatureSelectIndependence", "data_fs_independence", "Select features by randomized conditional independence tests.");
    ClassBuilder& cb = step.builder();
    step.run({arg("dataset", "train", T::Str), arg("threshold", 1e-06, T::Float), arg("n_fourier", 25, T::Int), arg("n_fourier2", 5, T::Int),
              arg("n_forwards", 2, T::Int), arg("random_state", 0, T::Int)},
             run,
             run_doc("Select the Markov boundary of the target by forward-backward selection with early dropping over\n"
                     "randomized conditional independence tests.",
                     "dataset : {\"main\", \"train\", \"test\"}, default=\"train\"\n    The data set used for selecting features.\n"
                     "threshold : float, default=1e-6\n    The threshold of important features.\n"
                     "n_fourier : int, default=25\n    The number of Random Fourier Features for conditioning set.\n"
                     "n_fourier2 : int, default=5\n    The number of Random Fourier Features for non-conditioning set.\n"
                     "n_forwards : int, default=2\n    The number of forward repetition.\n"
                     "random_state : int, default=0\n    The seed for controlling the randomness in subsampling.\n",
                     "    The feature selection logs. When no feature passes the threshold, \"selected\" is empty, the\n"
                     "    table has no step column and there is no chart."));

    // A one-dimensional input comes back one-dimensional; it is treated as a single column in
    // between.
    cb.staticmethod("normalize", {arg("x")}, [](const Args& a) -> py::object {
        py::object arr = numpy().attr("asarray")(a["x"], py::arg("dtype") = "float64");
        if (arr.attr("ndim").cast<int>() == 1) return normalized(column(arr)).attr("ravel")();
        return normalized(matrix(arr));
    }, "Each column standardised by its mean and population standard deviation (a deviation of 0 counts as 1).");
    // Unlike the tests, this returns the features without standardising them, and with no
    // random_state each call draws new ones.
    cb.staticmethod("random_fourier_features", {arg("x"), arg("n_fourier", 25), arg("sigma", 1), arg("random_state", py::none())},
                    [](const Args& a) -> py::object {
                        Mat x = matrix(a["x"]);
                        return fourier(x, a["n_fourier"], a["sigma"].cast<double>(), a["random_state"]);
                    },
                    "Random Fourier features of a Gaussian kernel of width `sigma`: sqrt(2) cos(x w + b).");
    cb.staticmethod("rit", {arg("x"), arg("y"), arg("n_fourier2", 5), arg("random_state", 0)}, rit,
                    "Unconditional randomized independence test of x and y: (p-value, statistic).");
    cb.staticmethod("independence",
                    {arg("x"), arg("y"), arg("z", py::none()), arg("n_fourier", 25), arg("n_fourier2", 5), arg("random_state", 0)},
                    independence, "Randomized conditional independence test of x and y given z: (p-value, statistic).");
    cb.staticmethod("forward", search_params(true, false), forward, "One forward pass with early dropping: (selected, logs).");
    cb.staticmethod("forward_k", search_params(false, true), forward_k, "Up to n_forwards forward passes: (selected, logs).");
    cb.staticmethod("backward", search_params(true, false), backward, "The backward pass over the selection: (selected, logs).");
    cb.staticmethod("fbedk", search_params(false, true), fbedk,
                    "Forward-backward selection with early dropping.\n\n"
                    "Parameters\n----------\nx : ndarray of shape (n_samples, n_features)\ny : ndarray of shape (n_samples, 1)\n"
                    "n_forwards : int, default=2\nn_fourier : int, default=25\nn_fourier2 : int, default=5\n"
                    "threshold : float, default=1e-2\nrandom_state : int, default=0\n\n"
                    "Returns\n-------\nselected : list of int\n    The selected Markov boundary feature indices.\n"
                    "logs : list\n    The information about the feature selection process.");
    step.finish();
}
