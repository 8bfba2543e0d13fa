// InterpretLinearTreeBase: drives the unwrapping of trees with a linear model in each leaf (flattening,
// rearrangement, optional purification) and evaluates piecewise-linear effect records on new rows.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

// A record's array as (rows, cols) with broadcasting to the grid: a dimension of 1 repeats.
struct Table {
    // Held by value so that the buffer at() reads stays alive as long as the table does.
    pw::Arr a;
    long rows = 1, cols = 1;
    // Indexes row by row and does no range check; table() makes sure beforehand that the sizes
    // fit. With 3 rows and 1 column, at(2, 4) reads element 2 * 1 + 0 = 2, the one value that
    // holds for the whole row.
    double at(long r, long c) const { return a.data()[(rows == 1 ? 0 : r) * cols + (cols == 1 ? 0 : c)]; }
};
// Accepts a matrix, or a vector when the grid has a single column, and checks it against K1 by K2
// intervals.
Table table(py::handle v, long K1, long K2) {
    Table t{pw::as_double(v)};
    if (t.a.ndim() == 2) {
        t.rows = static_cast<long>(t.a.shape(0));
        t.cols = static_cast<long>(t.a.shape(1));
    } else if (t.a.ndim() == 1 && K2 == 1) {
        t.rows = static_cast<long>(t.a.shape(0));
    } else {
        raise(PyExc_ValueError, "An effect record's arrays do not match its splits.");
    }
    // Each dimension must be 1 or match the grid exactly: with K1 = 4, 1 or 4 rows pass and 3 are
    // refused. Without this, at() would read past the buffer.
    if ((t.rows != 1 && t.rows != K1) || (t.cols != 1 && t.cols != K2))
        raise(PyExc_ValueError, "An effect record's arrays do not match its splits.");
    return t;
}

// Value of one piecewise-linear record on every row of X, added to out.
void add_record(py::handle rec, const pw::Arr& X, bool right_include, double* out) {
    std::vector<long long> key = record_columns(rec, X);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    const double* x = X.data();
    if (key.size() == 1) {
        pw::Arr s = pw::as_double(rec["splits"]);
        // n edges bound n - 1 intervals, so a record needs at least two edges; the edges 0, 1, 5,
        // 9 give K = 3.
        const long K = static_cast<long>(s.size()) - 1;
        if (K < 1) raise(PyExc_ValueError, "An effect record has no intervals.");
        Table coef = table(rec["coef"], K, 1), icpt = table(rec["intercept"], K, 1);
        const long long j = key[0];
        // Everything that touches Python or can raise is done above; the loop uses raw buffers
        // only. Declared last, the guard is destroyed first, so the GIL is held again when the
        // arrays above are released.
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) {
            double v = x[i * p + j];
            long k = pw::interval(s.data(), K, v, right_include);
            out[i] += icpt.at(k, 0) + coef.at(k, 0) * v;
        }
    } else if (key.size() == 2) {
        pw::Arr s1 = pw::as_double(rec["splits1"]), s2 = pw::as_double(rec["splits2"]);
        const long K1 = static_cast<long>(s1.size()) - 1, K2 = static_cast<long>(s2.size()) - 1;
        if (K1 < 1 || K2 < 1) raise(PyExc_ValueError, "An effect record has no intervals.");
        Table c1 = table(rec["coef1"], K1, K2), c2 = table(rec["coef2"], K1, K2), icpt = table(rec["intercept"], K1, K2);
        const long long a = key[0], b = key[1];
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) {
            double xa = x[i * p + a], xb = x[i * p + b];
            long r = pw::interval(s1.data(), K1, xa, right_include), c = pw::interval(s2.data(), K2, xb, right_include);
            // The row's cell fixes three numbers: with an intercept of 1, coefficients 2 and 3,
            // and values 4 and 5, the record adds 1 + 8 + 15 = 24.
            out[i] += icpt.at(r, c) + c1.at(r, c) * xa + c2.at(r, c) * xb;
        }
    }
}

const char* CLASS_DOC =
    "Base of the unwrappers of trees with a linear model in each leaf.\n\n"
    "`fit(X)` records the shape and range of X (`n_features_in_`, `min_`, `max_`, `unique_`), takes the\n"
    "leaf records of all trees from the subclass's `_leaf_flatting()` (kept as `leaf_nodes_`), lets its\n"
    "`_leaf_rearrangement()` write the effect groups into `effects_`, and, with `purification`, runs the\n"
    "subclass's `_effects_purification()` where it has one. A failing fit leaves the previous results in\n"
    "place.\n\n"
    "Effects are piecewise linear: a main effect of feature j is intercept[k] + coef[k] * x_j on interval k\n"
    "of its \"splits\"; an interaction of features a and b is intercept[r, c] + coef1[r, c] * x_a +\n"
    "coef2[r, c] * x_b on cell (r, c) of \"splits1\" x \"splits2\" (a dimension of length 1 holds for every\n"
    "interval). A row lies in the interval (lower, upper].\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The fitted model wrapper.\n"
    "feature_names : list of str\n    The input feature names.\n"
    "feature_types : list of str\n    The input feature types.\n"
    "purification : bool, default=True\n    Whether to run the subclass's purification.\n"
    "sample_size : int, default=1000\n    The number of rows the purification samples.\n";

py::object fit(const Args& a) {
    py::object self = a.self();
    pw::Arr X = pw::as_matrix(a["X"]);
    const py::ssize_t p = X.shape(1);
    py::module_ np = numpy();
    // A shallow copy is enough for the rollback, because the steps below bind new objects to these
    // attributes instead of changing the old ones.
    py::dict before = py::dict(self.attr("__dict__")).attr("copy")();
    try {
        self.attr("n_features_in_") = p;
        self.attr("min_") = np.attr("nanmin")(X, py::arg("axis") = 0);
        self.attr("max_") = np.attr("nanmax")(X, py::arg("axis") = 0);
        py::list uniq;
        for (py::ssize_t j = 0; j < p; ++j)
            uniq.append(np.attr("unique")(X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]));
        self.attr("unique_") = uniq;
        // A new dict, not a cleared one: the previous effects stay intact in `before` until the
        // fit succeeds.
        self.attr("effects_") = py::dict();
        // The steps from here on depend on their order: flattening supplies the leaves,
        // rearrangement turns them into effect groups, and purification rewrites those groups.
        // `intercept_` is set before purification because a subclass may replace it there.
        py::tuple flat = py::tuple(self.attr("_leaf_flatting")());
        if (flat.size() != 2) raise(PyExc_ValueError, "_leaf_flatting must return (leaves, intercept).");
        self.attr("leaf_nodes_") = flat[0];
        self.attr("intercept_") = py::float_(flat[1]);
        self.attr("_leaf_rearrangement")();
        if (truthy(self.attr("purification")) && py::hasattr(self, "_effects_purification")) self.attr("_effects_purification")();
    } catch (...) {
        // Nothing of a failed fit stays: the attributes return to what they were.
        py::dict now = self.attr("__dict__");
        for (const char* k : {"n_features_in_", "min_", "max_", "unique_", "effects_", "leaf_nodes_", "intercept_"}) {
            // An attribute that did not exist before is removed again, so an object that was never
            // fitted does not look fitted after a failure.
            if (before.contains(k)) now[k] = before[k];
            else if (now.contains(k)) now.attr("pop")(k);
        }
        throw;
    }
    return self;
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Driver base of the linear-leaf tree unwrappers.";
    ClassBuilder cb(m, "InterpretLinearTreeBase", py::tuple(), CLASS_DOC);
    // A class attribute, so a subclass can choose the other side for values that lie exactly on an
    // edge by setting its own.
    cb.attr("RIGHT_INCLUDE", py::bool_(true));
    init_storing(cb, unwrapper_params(false));

    cb.method("fit", {arg("X")}, fit);

    effect_evaluation(cb, [](py::handle self) -> RecordAdder {
        // Read from the object's type, so a subclass's setting wins while one set on the instance
        // is ignored. The flag is copied into the returned function, which then needs no further
        // lookup per record.
        const bool ri = truthy(py::type::of(self).attr("RIGHT_INCLUDE"));
        return [ri](py::handle rec, const pw::Arr& X, double* out) { add_record(rec, X, ri, out); };
    });
    cb.finish();
}
