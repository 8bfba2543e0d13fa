// Tree walks of the linear-leaf unwrappers (node-array trees and LightGBM model dumps) and the
// B-spline basis of the gated-tree purification.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

using Arr = pw::Arr;
using Idx = py::array_t<long long, py::array::c_style | py::array::forcecast>;
Arr as_double(py::handle a) { return pw::as_double(a); }
// Converting through numpy first lets plain Python lists, such as those of tree_record, serve as
// node arrays; the result is contiguous, so its data pointer can be indexed directly.
Idx as_index(py::handle a) { return Idx::ensure(numpy().attr("asarray")(a, py::arg("dtype") = "int64")); }

// B-spline basis functions of `degree` on knots t at x (The NURBS Book, A2.2), into row[0..k).
void basis_row(const double* t, long m, long degree, double x, double* row) {
    const long k = m - degree - 1;
    const double lo = t[degree], hi = t[k];
    // When all knots of the usable range coincide there is no interval to evaluate on. The first
    // function then takes the whole weight, so the row still sums to 1.
    if (!(hi > lo)) {
        row[0] = 1.0;
        return;
    }
    // A missing value has to leave before the clamp and the knot search, because comparisons with
    // NaN give no usable position. The whole row becomes NaN rather than looking like a valid
    // basis.
    if (std::isnan(x)) {
        for (long j = 0; j < k; ++j) row[j] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    x = std::clamp(x, lo, hi);
    // Span: t[span] <= x < t[span + 1], the last non-empty span at the right end.
    long span = static_cast<long>(std::upper_bound(t, t + m, x) - t) - 1;
    // At the right end the search runs past the last knot. For knots 0,0,0,1,2,2,2, degree 2 and x
    // = 2 it gives 6, and the clamp brings it to 3, the interval from 1 to 2. The loop below steps
    // back over empty intervals left by repeated knots.
    span = std::clamp(span, degree, k - 1);
    while (span > degree && !(t[span] < t[span + 1])) --span;
    std::vector<double> N(degree + 1, 0.0), left(degree + 1), right(degree + 1);
    N[0] = 1.0;
    // Each pass raises the degree by one in place, with saved carrying the part of one function
    // that belongs to the next. For knots 0,0,1,1, degree 1 and x = 0.25, left is 0.25 and right
    // is 0.75, so N ends as 0.75 and 0.25.
    for (long j = 1; j <= degree; ++j) {
        left[j] = x - t[span + 1 - j];
        right[j] = t[span + j] - x;
        double saved = 0.0;
        for (long r = 0; r < j; ++r) {
            double den = right[r + 1] + left[j - r];
            double temp = den != 0.0 ? N[r] / den : 0.0;
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
    // The computed values belong to consecutive columns ending at the span: degree 2 and span 3
    // fill columns 1 to 3.
    for (long r = 0; r <= degree; ++r) row[span - degree + r] = N[r];
}

const char* GLM_DOC =
    "Leaf records of one tree whose leaves hold linear models.\n\n"
    "Parameters\n"
    "----------\n"
    "tree : dict\n"
    "    \"coef\" (nodes x features), \"intercept\" (one per node), \"threshold\", \"feature\",\n"
    "    \"children_left\" and \"children_right\" (a negative left child marks a leaf; a row goes left when\n"
    "    its value is at most the threshold).\n"
    "node_id : int, default=0\n    The node the walk starts from.\n"
    "rule : dict, default=None\n    Bounds already set above `node_id`, by split key.\n"
    "lr : float, default=1.0\n    The weight of the tree in the model's sum; applied to coefficients and intercepts.\n\n"
    "Returns\n"
    "-------\n"
    "list of dict\n"
    "    One record per leaf, left before right: \"splits\" (split key \"f<index>\" to \"lower\" and \"upper\"),\n"
    "    \"coef\" and \"intercept\" (the leaf's contribution as the model sums its trees).\n";

const char* LGBM_DOC =
    "Leaf records of one tree of a LightGBM model dump.\n\n"
    "Parameters\n"
    "----------\n"
    "tree : dict\n    The tree's root node (\"tree_structure\" of the dump).\n"
    "rule : dict, default=None\n    Bounds already set above the node, by split key.\n"
    "lr : float, default=1.0\n"
    "    The tree's shrinkage. The dump's leaf values and linear coefficients already carry it, so it is\n"
    "    not applied again.\n"
    "n_features : int, default=None\n    The number of input features (the length of every \"coef\").\n\n"
    "Returns\n"
    "-------\n"
    "list of dict\n"
    "    One record per leaf, left before right: \"splits\", \"coef\" (the leaf's linear coefficients, zero\n"
    "    for features outside its model) and \"intercept\" (its constant term).\n";

const char* BASIS_DOC =
    "B-spline basis matrix.\n\n"
    "Parameters\n"
    "----------\n"
    "column : array of shape (n, 1) or (n,)\n    The values; those outside the knots' range take the basis at the nearest end.\n"
    "degree : int\n    The spline degree.\n"
    "knot_vector : array\n    The full (clamped) knot vector.\n\n"
    "Returns\n"
    "-------\n"
    "ndarray of shape (n, len(knot_vector) - degree - 1)\n";

py::object search_nodes_glmtree(const Args& a) {
    py::object tree = a["tree"];
    // NodeArrays receives bare pointers into these arrays, so they have to stay alive as locals
    // until the walk is over.
    Idx left = as_index(tree["children_left"]), right = as_index(tree["children_right"]), feature = as_index(tree["feature"]);
    Arr threshold = as_double(tree["threshold"]);
    Arr coef = as_double(tree["coef"]);
    // tree_record supplies the intercepts as a column of shape (nodes, 1); flattening makes them
    // indexable by node and lets the size check count nodes.
    Arr icpt = as_double(numpy().attr("asarray")(tree["intercept"], py::arg("dtype") = "float64").attr("reshape")(-1));
    const py::ssize_t n = left.size();
    // The walk and the leaf callback index raw memory by node number, so unequal lengths must be
    // caught before any pointer is used.
    if (right.size() != n || feature.size() != n || threshold.size() != n || icpt.size() != n)
        raise(PyExc_ValueError, "The node lists of the tree differ in length.");
    if (coef.ndim() != 2 || coef.shape(0) != n) raise(PyExc_ValueError, "The tree needs one coefficient row per node.");
    const py::ssize_t p = coef.shape(1);
    const double lr = a.flt("lr");
    const double *C = coef.data(), *I = icpt.data();
    py::list leaves;
    walk_nodes(NodeArrays{left.data(), right.data(), feature.data(), threshold.data(), n}, a.int_("node_id"), a["rule"],
               [&](long long node, const Rule& rule) {
                   // The node's coefficients are copied before scaling, since the array may share
                   // memory with the caller's tree. With p = 3, node 2 takes entries 6 to 8.
                   std::vector<double> c(C + node * p, C + (node + 1) * p);
                   for (auto& v : c) v *= lr;
                   py::dict rec;
                   rec["splits"] = leaf_splits(rule);
                   rec["coef"] = pw::vec(c);
                   rec["intercept"] = I[node] * lr;
                   leaves.append(rec);
               });
    return leaves;
}

// Works in two passes: the walk gathers sparse leaves, then each is widened to a full coefficient
// vector. The width may be known only after the last leaf, and all vectors must have the same one.
py::object search_nodes_lgbm(const Args& a) {
    long long p = a.is_none("n_features") ? -1 : a.int_("n_features");
    struct Leaf {
        Rule rule;
        std::vector<std::pair<long long, double>> coef;
        double intercept;
    };
    std::vector<Leaf> out;
    long long max_feature = -1;
    walk_dump(
        a["tree"], read_rule(a["rule"]),
        [&](py::object node, const Rule& rule) {
            Leaf leaf{rule, {}, 0.0};
            // The constant of a linear model marks a linear leaf and takes precedence over
            // leaf_value, which is read just for leaves without such a model. A linear leaf may
            // list no features and is then a constant.
            if (node.contains("leaf_const")) {
                leaf.intercept = node["leaf_const"].cast<double>();
                py::list fs = node.contains("leaf_features") ? py::list(node["leaf_features"]) : py::list();
                py::list cs = node.contains("leaf_coeff") ? py::list(node["leaf_coeff"]) : py::list();
                if (fs.size() != cs.size()) raise(PyExc_ValueError, "A leaf lists a different number of features than coefficients.");
                for (size_t k = 0; k < fs.size(); ++k) {
                    long long f = fs[k].cast<long long>();
                    // The index is later used to address the vector, where a negative number would
                    // write in front of it.
                    if (f < 0) raise(PyExc_ValueError, "A leaf's linear model names a negative feature.");
                    max_feature = std::max(max_feature, f);
                    leaf.coef.emplace_back(f, cs[k].cast<double>());
                }
            } else {
                leaf.intercept = node["leaf_value"].cast<double>();
            }
            out.push_back(std::move(leaf));
        },
        [](py::object, long long f, double thr, const Rule& rule) { return std::make_pair(narrowed(rule, f, thr, true), narrowed(rule, f, thr, false)); },
        "LightGBM trees with categorical splits cannot be unwrapped.");
    // Without a given count, the largest feature named sets the width: index 4 gives 5 columns. If
    // no leaf names a feature, the width is 0 and the vectors are empty.
    if (p < 0) p = max_feature + 1;
    // This can fail just for a count given by the caller, and it keeps the writes below inside the
    // vector.
    if (max_feature >= p) raise(PyExc_ValueError, "A leaf's linear model names a feature beyond n_features.");
    py::list leaves;
    for (auto& leaf : out) {
        std::vector<double> c(static_cast<size_t>(p), 0.0);
        // Features outside the leaf's model keep their zero; a feature listed twice has its
        // coefficients summed.
        for (auto& [f, v] : leaf.coef) c[f] += v;
        py::dict rec;
        rec["splits"] = leaf_splits(leaf.rule);
        rec["coef"] = pw::vec(c);
        rec["intercept"] = leaf.intercept;
        leaves.append(rec);
    }
    return leaves;
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "Tree walks and spline basis of the linear-leaf unwrappers.";

    def(m, "search_nodes_glmtree", {arg("tree"), arg("node_id", 0, T::Int), arg("rule", py::none()), arg("lr", 1.0, T::Float)},
        search_nodes_glmtree, GLM_DOC);

    def(m, "search_nodes_lgbm", {arg("tree"), arg("rule", py::none()), arg("lr", 1.0, T::Float), nullable(arg("n_features", py::none(), T::Int))},
        search_nodes_lgbm, LGBM_DOC);

    def(m, "create_basis", {arg("column"), arg("degree", T::Int), arg("knot_vector")}, [](const Args& a) -> py::object {
        Arr x = as_double(numpy().attr("asarray")(a["column"], py::arg("dtype") = "float64").attr("reshape")(-1));
        Arr t = as_double(numpy().attr("asarray")(a["knot_vector"], py::arg("dtype") = "float64").attr("reshape")(-1));
        const long degree = static_cast<long>(a.int_("degree"));
        const long mk = static_cast<long>(t.size());
        if (degree < 0) raise(PyExc_ValueError, "degree must not be negative.");
        // With this many knots there are at least degree + 1 functions, so the span clamp in
        // basis_row has a valid range. Degree 3 needs 8 knots and then gives 4 functions. Testing
        // degree against mk first also avoids doubling a huge degree.
        if (degree >= mk || mk < 2 * (degree + 1)) raise(PyExc_ValueError, "The knot vector is too short for the degree.");
        // Written as a negated comparison so that a NaN knot is refused as well; equal neighbours
        // are allowed, as clamped ends need them.
        for (long i = 1; i < mk; ++i)
            if (!(t.data()[i] >= t.data()[i - 1])) raise(PyExc_ValueError, "The knot vector must be ascending.");
        const long k = mk - degree - 1;
        const py::ssize_t n = x.size();
        py::array_t<double> B({n, static_cast<py::ssize_t>(k)});
        double* out = B.mutable_data();
        // A new numpy array is not initialised, and basis_row leaves the columns outside the span
        // untouched.
        std::fill(out, out + n * k, 0.0);
        const double *xp = x.data(), *tp = t.data();
        {
            // The loop runs without the interpreter lock, so it may touch just the raw pointers
            // taken beforehand; no Python object may be used inside this block.
            py::gil_scoped_release nogil;
            for (py::ssize_t i = 0; i < n; ++i) basis_row(tp, mk, degree, xp[i], out + i * k);
        }
        return B;
    }, BASIS_DOC);
}
