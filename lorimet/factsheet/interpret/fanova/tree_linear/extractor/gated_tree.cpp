// InterpretGatedTree: unwrapper of gated trees, weighted sums of one-split trees whose two leaves each
// hold a linear model and whose split is a logistic gate on the split feature.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

// The pieces meet through the record dicts: rearrange() writes them with keys named like the
// arguments of pred_func_gated_tree(), effects_purification() replaces them with spline records
// for the two gam functions, and record_value() picks the function that fits the layout.
const char* CLASS_DOC =
    "Functional-ANOVA unwrapper of gated trees.\n\n"
    "1. Collect all segments (leaves) with their linear coefficients, intercepts and the gate temperature.\n"
    "2. Aggregate them into pairwise interactions: every split feature forms an interaction with each\n"
    "   other feature, and the split feature's own coefficient term and the intercept are shared evenly\n"
    "   among those interactions; the result is the raw interactions in the group \"interactions\".\n"
    "3. Purify every raw interaction into main effects and a residual interaction by fitting an additive\n"
    "   spline surrogate of the two features to the raw interaction's output; the fitted parts become main\n"
    "   effects (a main effect sums the parts of all interactions that involve its feature) and the\n"
    "   residual becomes the purified interaction, stored in place of the raw one.\n\n"
    "The effects are evaluated differently from the LightGBM linear-tree and GLM-tree unwrappers, so this\n"
    "class has its own effect predictions.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The fitted gated-tree model wrapper.\n"
    "feature_names : list of str\n    The input feature names.\n"
    "feature_types : list of str\n    The input feature types.\n"
    "purification : bool, default=True\n    Whether the raw interactions are purified into main effects and residual interactions.\n"
    "sample_size : int, default=1000\n    The number of synthetic rows the purification fits its surrogates on.\n";

// These settings are also written into the purified records, apart from the seed, knot count and
// penalty, which matter only while fitting.
constexpr unsigned long long SEED = 0;
constexpr long DEGREE = 2;
constexpr long INTERIOR_KNOTS = 10;
constexpr double RIDGE_ALPHA = 0.01;

// A tensor has to leave the autograd graph and the device before NumPy can read it; anything
// without `detach` is converted directly.
py::object plain(py::handle t) {
    py::object o = py::reinterpret_borrow<py::object>(t);
    if (py::hasattr(o, "detach")) return o.attr("detach")().attr("cpu")().attr("numpy")();
    return numpy().attr("asarray")(o);
}

// Each branch raises e to a non-positive power, so the exponential stays between 0 and 1. With the
// second form alone, z = 800 would give inf / inf, which is NaN.
inline double sigmoid(double z) {
    if (z >= 0) return 1.0 / (1.0 + std::exp(-z));
    double e = std::exp(z);
    return e / (1.0 + e);
}

// Soft membership of x in the segment from `lower` to `upper`; an infinite bound drops its factor.
// The two leaves of one split get weights that sum to 1: with the threshold at 2, T = 0.5 and x =
// 3, sigmoid(2) is about 0.881, so the right leaf gets 0.881 and the left 0.119. At the threshold
// both get 0.5.
inline double gate(double x, double lower, double upper, double T) {
    if (lower == -pw::INF) return 1.0 - sigmoid((x - upper) / T);
    if (upper == pw::INF) return sigmoid((x - lower) / T);
    return sigmoid((x - lower) / T) * (1.0 - sigmoid((x - upper) / T));
}

// Returns `v` as a matrix of `cols` columns. A negative `cols` accepts any width, and a vector is
// accepted only where a single column is wanted.
pw::Arr matrix2(py::handle v, long cols, const char* what) {
    pw::Arr a = pw::as_double(v);
    if (a.ndim() == 1 && cols == 1) a = pw::as_double(numpy().attr("asarray")(a).attr("reshape")(-1, 1));
    if (a.ndim() != 2 || (cols > 0 && a.shape(1) != cols)) raise(PyExc_ValueError, std::string("The table ") + what + " has the wrong shape.");
    return a;
}

// Slicing from j to j + 1 instead of indexing keeps the result two-dimensional, n rows by 1
// column.
py::object column(py::handle X, long long j) {
    return numpy().attr("asarray")(X, py::arg("dtype") = "float64")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::slice(j, j + 1, 1))];
}

// Works on a copy, so the stored record never holds on to the rows it was evaluated on. The
// remaining keys become keyword arguments, so they must match the called method's argument names.
py::dict with_inputs(py::handle X, py::handle rec) {
    py::dict kw = builtin("dict")(rec);
    kw["inputs"] = X;
    return kw;
}

py::array_t<double> zeros(py::ssize_t n) {
    py::array_t<double> z(n);
    std::fill(z.mutable_data(), z.mutable_data() + n, 0.0);
    return z;
}

// Each end is repeated DEGREE + 1 times around the evenly spaced interior knots. From 0 to 11 this
// gives 0, 0, 0, then 1 to 10, then 11, 11, 11: 3 + 10 + 3 = 16 entries.
py::object knot_vector(double lo, double hi) {
    py::list t;
    for (long i = 0; i <= DEGREE; ++i) t.append(lo);
    // linspace includes both ends, hence two more points than interior knots; the loop below takes
    // indices 1 to 10 and leaves the ends out.
    py::object inner = numpy().attr("linspace")(lo, hi, INTERIOR_KNOTS + 2);
    for (long i = 1; i <= INTERIOR_KNOTS; ++i) t.append(inner[py::int_(i)]);
    for (long i = 0; i <= DEGREE; ++i) t.append(hi);
    return numpy().attr("asarray")(t, py::arg("dtype") = "float64");
}

// Effect groups from the leaf table.
void rearrange(py::object self, const LeafTable& table) {
    const long long p = self.attr("n_features_in_").cast<long long>();
    py::object temperature = self.attr("model").attr("nn_temperature");
    const auto& leaves = table.leaves;
    auto name_of = [&](long long j) { return table.name_of(j); };
    // The segments of one split feature `s` as parallel tables, one row per leaf. Every record
    // made from the group refers to these same arrays, so changing one in place would change them
    // all.
    struct Group {
        long long s;
        py::object split_all, coef_all, intercept_all;
    };
    std::vector<Group> gs;
    for (auto& [row, members] : table.groups) {
        // A one-split tree bounds each of its leaves on one feature. A leaf without a bound or
        // with bounds on two features cannot be expressed by the single gate evaluated later.
        if (row.first == "none" || row.second != "none")
            raise(PyExc_ValueError, "Every leaf of a gated tree must be bounded by exactly one split feature.");
        long long s = pw::key_index(row.first);
        name_of(s);
        py::array_t<double> split({static_cast<py::ssize_t>(members.size()), static_cast<py::ssize_t>(2)});
        py::array_t<double> coef({static_cast<py::ssize_t>(members.size()), static_cast<py::ssize_t>(p)});
        py::array_t<double> icpt({static_cast<py::ssize_t>(members.size()), static_cast<py::ssize_t>(1)});
        for (size_t k = 0; k < members.size(); ++k) {
            const pw::LeafRec& l = leaves[members[k]];
            // Must come before the copy below, which writes into a row of exactly p numbers.
            if (static_cast<long long>(l.coef.size()) != p) raise(PyExc_ValueError, "A leaf's coefficients differ in length from the features.");
            const pw::Bounds& bd = pw::bounds_of(l, row.first);
            split.mutable_data()[k * 2] = bd.lower;
            split.mutable_data()[k * 2 + 1] = bd.upper;
            std::copy(l.coef.begin(), l.coef.end(), coef.mutable_data() + k * p);
            icpt.mutable_data()[k] = l.intercept;
        }
        gs.push_back({s, split, coef, icpt});
    }
    py::dict inters;
    // The split feature appears in p - 1 interactions, so its own coefficient and the intercept
    // are divided by that number and come back whole when the interactions are summed. With p = 4
    // each of the three interactions carries one third.
    const double share = static_cast<double>(p - 1);
    for (auto& g : gs) {
        for (long long i = 0; i < p; ++i) {
            // A feature forms no pair with itself, so with a single feature the loop creates no
            // interaction and `share`, then 0, is never used as a divisor.
            if (i == g.s) continue;
            py::list pair;
            py::list div;
            // The pair is put in ascending order so that splits on either of its features land
            // under the same name. The divisors follow that order, with the intercept's last: for
            // p = 6, a split on 2 paired with 5 gives 5, 1, 5, and a split on 5 paired with 2
            // gives 1, 5, 5. The partner's coefficient is divided by 1 because this group uses it
            // in one interaction only.
            if (g.s < i) {
                pair.append(g.s);
                pair.append(i);
                div.append(share), div.append(1.0), div.append(share);
            } else {
                pair.append(i);
                pair.append(g.s);
                div.append(1.0), div.append(share), div.append(share);
            }
            py::str name(name_of(pair[0].cast<long long>()) + " & " + name_of(pair[1].cast<long long>()));
            py::dict rec;
            rec["split_fidx"] = g.s;
            rec["split_all"] = g.split_all;
            rec["coef_all"] = g.coef_all;
            rec["intercept_all"] = g.intercept_all;
            rec["temperature"] = temperature;
            rec["denominator_list"] = div;
            // The pair was already opened by a group that splits on its other feature; the new
            // record joins the list and the evaluation sums both.
            if (inters.contains(name)) {
                py::object entry = inters[name];
                rec["fidx"] = entry["fidx"];
                entry["func_kwargs_list"].attr("append")(rec);
            } else {
                rec["fidx"] = pair;
                py::dict entry;
                entry["fidx"] = pair;
                py::list lst;
                lst.append(rec);
                entry["func_kwargs_list"] = lst;
                inters[name] = entry;
            }
        }
    }
    // Records keep the key order fidx, split_fidx, ... of the evaluation's arguments.
    for (auto item : inters)
        for (auto rec : py::reinterpret_borrow<py::object>(item.second)["func_kwargs_list"]) {
            py::dict r = py::reinterpret_borrow<py::dict>(rec);
            py::dict ordered;
            for (const char* k : {"fidx", "split_fidx", "split_all", "coef_all", "intercept_all", "temperature", "denominator_list"}) ordered[k] = r[k];
            // Emptied and refilled in place, because the entry's list holds this very dict;
            // binding a new one here would leave the list with the old order.
            r.clear();
            for (auto kv : ordered) r[kv.first] = kv.second;
        }
    // The main-effect group is empty at this stage: every term sits inside an interaction until
    // purification extracts the main effects.
    publish_effects(self.attr("effects_"), py::dict(), inters);
}

// Raw interaction of features fidx[0] and fidx[1]: the segments' coefficients and intercepts are
// averaged with the gate weights of the split feature, then applied as one linear model with the
// shares divided out.
py::object pred_func_gated_tree(const Args& a) {
    pw::Arr X = pw::as_matrix(a["inputs"]);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    std::vector<long long> f = effect_key(a["fidx"]);
    if (f.size() != 2) raise(PyExc_ValueError, "fidx must hold two feature indices.");
    long long s = py::int_(a["split_fidx"]).cast<long long>();
    pw::Arr split = matrix2(a["split_all"], 2, "split_all");
    pw::Arr coef = matrix2(a["coef_all"], -1, "coef_all");
    pw::Arr icpt = matrix2(a["intercept_all"], 1, "intercept_all");
    const py::ssize_t K = coef.shape(0), pc = coef.shape(1);
    // Only the first K rows are read, K being the number of coefficient rows, so the other two
    // tables may be longer but not shorter.
    if (split.shape(0) < K || icpt.shape(0) < K) raise(PyExc_ValueError, "The segment tables differ in length.");
    // The loop reads raw buffers, so each index is checked against both the rows and the
    // coefficient table. Negative indices are refused and do not count from the end.
    for (long long j : {f[0], f[1], s})
        if (j < 0 || j >= p || j >= pc) raise(PyExc_IndexError, "index out of range");
    std::vector<double> d;
    for (auto v : a["denominator_list"]) d.push_back(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>());
    if (d.size() != 3) raise(PyExc_ValueError, "denominator_list must hold three divisors.");
    const double T = py::float_(a["temperature"]).cast<double>();
    py::array_t<double> out(n);
    double* o = out.mutable_data();
    const double *x = X.data(), *sp = split.data(), *cp = coef.data(), *ip = icpt.data();
    const long long fa = f[0], fb = f[1];
    {
        // The inner block ends the guard's scope, so the GIL is held again before the result is
        // handed back.
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n; ++i) {
            const double xs = x[i * p + s];
            double ca = 0.0, cbv = 0.0, ic = 0.0;
            for (py::ssize_t k = 0; k < K; ++k) {
                // The gate depends on the split feature alone, so one weight serves both
                // coefficients and the intercept of a segment.
                double g = gate(xs, sp[k * 2], sp[k * 2 + 1], T);
                ca += g * cp[k * pc + fa];
                cbv += g * cp[k * pc + fb];
                ic += g * ip[k];
            }
            // With gates 0.119 and 0.881 and first coefficients 1 and 2, `ca` is 1.881; a divisor
            // of 3 and a value of 3 then make the first term 1.881.
            o[i] = ca / d[0] * x[i * p + fa] + cbv / d[1] * x[i * p + fb] + ic / d[2];
        }
    }
    return out;
}

// One spline part of a main effect. Subtracting `mean`, the part's average over the purification
// sample, centres it; the same amount was added to the model's intercept.
py::object predict_func_1d_gam(const Args& a) {
    long long j = py::int_(a["fidx"]).cast<long long>();
    py::object B = linear_tree_utils("create_basis")(column(a["inputs"], j), a["degree"], a["knot_vector"]);
    py::object coef = numpy().attr("asarray")(a["coef"], py::arg("dtype") = "float64").attr("reshape")(-1);
    return B.attr("__matmul__")(coef) - a["mean"];
}

// Recomputes the raw interaction on the given rows and subtracts the uncentred spline fit, which
// leaves what the two main effects and the intercept do not explain.
py::object predict_func_2d_gam(const Args& a) {
    py::object self = a.self(), X = a["inputs"];
    py::object raw = py::float_(0.0);
    for (auto rec : a["func_kwargs_gated_tree"]) raw = raw + self.attr("_pred_func_gated_tree")(**with_inputs(X, rec));
    std::vector<long long> f = effect_key(a["fidx"]);
    if (f.size() != 2) raise(PyExc_ValueError, "fidx must hold two feature indices.");
    py::object create = linear_tree_utils("create_basis");
    py::object B1 = create(column(X, f[0]), a["degree"], a["knot_vector1"]);
    py::object B2 = create(column(X, f[1]), a["degree"], a["knot_vector2"]);
    // The first feature's basis columns come first, in the same order as in the fit, because
    // `coef` is one vector over both blocks.
    py::object B = numpy().attr("hstack")(py::make_tuple(B1, B2));
    py::object coef = numpy().attr("asarray")(a["coef"], py::arg("dtype") = "float64").attr("reshape")(-1);
    py::object surrogate = B.attr("__matmul__")(coef) + a["intercept"];
    py::object r = raw - surrogate;
    if (py::isinstance<py::float_>(r)) r = numpy().attr("full")(py::len(X), r);
    return r;
}

// Rebuilds each gated tree as three node rows, the root and its two leaves, so that the
// linear-leaf tree walk can read it.
py::object leaf_flatting(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::object net = model.attr("net_");
    py::module_ np = numpy();
    py::object rates = plain(net.attr("output_layer").attr("weight")).attr("reshape")(-1);
    pw::Arr w = pw::as_double(plain(net.attr("w")));
    pw::Arr b = pw::as_double(np.attr("asarray")(plain(net.attr("b"))).attr("reshape")(-1));
    pw::Arr thr = pw::as_double(np.attr("asarray")(plain(net.attr("split_threshold"))).attr("reshape")(-1));
    py::list split_features = py::list(model.attr("split_feature_indice_list_"));
    py::list trees = py::list(model.attr("estimator").attr("estimators_"));
    if (w.ndim() != 2) raise(PyExc_ValueError, "The leaf coefficients must be a matrix of features by leaves.");
    const py::ssize_t p = w.shape(0), T = static_cast<py::ssize_t>(trees.size());
    // Two leaves per tree: tree t owns columns 2t and 2t + 1 of `w` and the same entries of `b`,
    // so tree 3 uses 6 and 7. These sizes must hold before the raw reads below.
    if (w.shape(1) < 2 * T || b.size() < 2 * T || thr.size() < T || static_cast<py::ssize_t>(split_features.size()) < T ||
        static_cast<py::ssize_t>(py::len(rates)) < T)
        raise(PyExc_ValueError, "The gated tree's parameters do not cover all of its trees.");
    py::list records;
    for (py::ssize_t t = 0; t < T; ++t) {
        // Row 0 is the root, which has no model of its own and stays zero; rows 1 and 2 are the
        // left and right leaf.
        py::array_t<double> coef({static_cast<py::ssize_t>(3), p});
        double* c = coef.mutable_data();
        for (py::ssize_t j = 0; j < p; ++j) {
            c[j] = 0.0;
            c[p + j] = w.data()[j * w.shape(1) + 2 * t];
            c[2 * p + j] = w.data()[j * w.shape(1) + 2 * t + 1];
        }
        py::list left, right;
        for (auto item : trees[t].attr("tree_").attr("items")()) {
            py::object node = py::reinterpret_borrow<py::tuple>(item)[1];
            bool leaf = truthy(node["is_leaf"]);
            // Child ids are lowered by one to become row positions, so a left child id of 2 points
            // to row 1; -2 marks a leaf. The lists follow the iteration order of `tree_`, which
            // must therefore be root, left, right to match the coefficient rows.
            left.append(leaf ? py::object(py::int_(-2)) : py::object(py::int_(node["left_child_id"]) - py::int_(1)));
            right.append(leaf ? py::object(py::int_(-2)) : py::object(py::int_(node["right_child_id"]) - py::int_(1)));
        }
        py::dict rec;
        rec["coef"] = coef;
        rec["intercept"] = pw::vec({0.0, b.data()[2 * t], b.data()[2 * t + 1]});
        // Only the root has a split; the -2 entries fill the leaf rows, as in scikit-learn's tree
        // arrays.
        rec["threshold"] = py::make_tuple(thr.data()[t], -2, -2);
        rec["feature"] = py::make_tuple(split_features[t], -2, -2);
        rec["children_left"] = left;
        rec["children_right"] = right;
        records.append(rec);
    }
    py::object search = linear_tree_utils("search_nodes_glmtree");
    py::list leaves;
    // The output layer's weight for the tree is passed along as its rate, the factor its leaf
    // records are scaled by.
    for (py::ssize_t t = 0; t < T; ++t) append_leaves(leaves, search, records[t], rates[py::int_(t)]);
    return py::make_tuple(leaves, 0);
}

// Fits each raw interaction as spline(a) + spline(b) + intercept and splits it without loss: the
// centred splines go to the main effects, the constants to the intercept and the rest to the
// residual interaction, so the sum of all effects equals the raw sum on any row.
py::object effects_purification(const Args& a) {
    py::object self = a.self();
    py::module_ np = numpy();
    const long long p = self.attr("n_features_in_").cast<long long>();
    py::object n_obj = self.attr("sample_size");
    py::list types = py::list(self.attr("feature_types"));
    py::list names = py::list(self.attr("feature_names"));
    pw::Arr lo = pw::as_double(self.attr("min_")), hi = pw::as_double(self.attr("max_"));
    // Both arrays are read through raw pointers by feature index below, so they must cover all p
    // features.
    if (p < 0 || lo.size() < p || hi.size() < p) raise(PyExc_ValueError, "min_ and max_ must hold one value per feature.");
    py::object unique = self.attr("unique_");
    py::object categorical = late("lorimet.utils.constants", "CATEGORICAL");
    // A private stream: NumPy's legacy generator seeded with 0 draws what the process-wide one would after
    // seeding, without touching the process-wide state.
    py::object rng = np.attr("random").attr("RandomState")(SEED);
    py::list cols;
    // Each column is drawn independently, so the sample carries no correlation between features.
    // The columns share one generator, so a change in the order or kind of the draws changes every
    // later column and with it the fitted effects.
    for (long long i = 0; i < p; ++i) {
        if (!py_eq(types[i], categorical))
            cols.append(rng.attr("uniform")(lo.data()[i], hi.data()[i], n_obj));
        else
            cols.append(rng.attr("choice")(unique[py::int_(i)], n_obj, py::arg("replace") = true));
    }
    py::object X = np.attr("column_stack")(cols).attr("astype")("float64");
    const py::ssize_t n = py::len(X);

    py::object en = late("lorimet.factsheet.interpret.fanova.constants", "EFFECT_NAME");
    py::object effects = self.attr("effects_");
    py::object main_key = en[py::int_(1)], inter_key = en[py::int_(2)];
    py::dict old_main = effects.contains(main_key) ? py::dict(effects[main_key]) : py::dict();
    py::dict old_inter = effects.contains(inter_key) ? py::dict(effects[inter_key]) : py::dict();
    py::dict mains;
    // Copying and purifying call back into Python, which may change the groups: walk owned copies.
    for (auto entry : items_of(old_main)) {
        py::tuple item = py::reinterpret_borrow<py::tuple>(entry);
        py::dict rec = builtin("dict")(item[1]);
        // The list is copied as well, because add_main appends to it; otherwise the stored effects
        // would change before the final swap.
        if (rec.contains("func_kwargs_list")) rec["func_kwargs_list"] = py::list(rec["func_kwargs_list"]);
        mains[item[0]] = rec;
    }
    py::dict inters;
    // Starts from zero because leaf_flatting() reports a constant of 0; the whole intercept comes
    // from the fitted interactions.
    double intercept = 0.0;
    py::object create = linear_tree_utils("create_basis");
    py::object Ridge = late("sklearn.linear_model", "Ridge");
    // Adds one spline part to feature f's main effect, creating the record at the first one. A
    // feature that takes part in three interactions ends up with three parts, each with its own
    // mean, and the evaluation sums them.
    auto add_main = [&](long long f, py::object knots, py::object coef, double mean) {
        py::dict comp;
        comp["fidx"] = f;
        comp["degree"] = DEGREE;
        comp["knot_vector"] = knots;
        comp["coef"] = coef;
        comp["mean"] = mean;
        py::str key = py::str(names[f]);
        if (!mains.contains(key)) {
            py::dict rec;
            py::list fidx;
            fidx.append(f);
            rec["fidx"] = fidx;
            py::list lst;
            lst.append(comp);
            rec["func_kwargs_list"] = lst;
            mains[key] = rec;
        } else {
            mains[key]["func_kwargs_list"].attr("append")(comp);
        }
    };
    for (auto entry : items_of(old_inter)) {
        py::tuple item = py::reinterpret_borrow<py::tuple>(entry);
        py::object rec = item[1];
        py::object fidx = rec["fidx"];
        long long fa = py::int_(fidx[py::int_(0)]).cast<long long>(), fb = py::int_(fidx[py::int_(1)]).cast<long long>();
        if (fa < 0 || fa >= p || fb < 0 || fb >= p) raise(PyExc_IndexError, "index out of range");
        // Only the pair's columns are filled. The raw records read just these two, since the split
        // feature is one of them, so the zeros elsewhere never enter the result.
        py::object XX = np.attr("zeros")(py::make_tuple(n, p));
        auto all = py::slice(py::none(), py::none(), py::none());
        XX[py::make_tuple(all, fa)] = X[py::make_tuple(all, fa)];
        XX[py::make_tuple(all, fb)] = X[py::make_tuple(all, fb)];
        py::object k1 = knot_vector(lo.data()[fa], hi.data()[fa]), k2 = knot_vector(lo.data()[fb], hi.data()[fb]);
        py::object B1 = create(column(X, fa), DEGREE, k1), B2 = create(column(X, fb), DEGREE, k2);
        py::object y = py::float_(0.0);
        py::list raw_list = py::list(rec["func_kwargs_list"]);
        for (auto r : raw_list) y = y + self.attr("_pred_func_gated_tree")(**with_inputs(XX, r));
        // With an empty record list `y` is still the plain float it started as; the fit needs one
        // target per row.
        if (py::isinstance<py::float_>(y)) y = np.attr("full")(n, y);
        py::object B = np.attr("hstack")(py::make_tuple(B1, B2));
        // The small penalty keeps the solution unique even when the two blocks of basis columns
        // are linearly dependent; Ridge fits its intercept separately and does not penalise it.
        py::object model = Ridge(py::arg("alpha") = RIDGE_ALPHA).attr("fit")(B, y);
        py::object coef = np.attr("asarray")(model.attr("coef_"), py::arg("dtype") = "float64").attr("reshape")(-1);
        // The length of the transpose is the number of columns of B1, which is where the joint
        // coefficient vector passes from the first feature to the second.
        py::ssize_t k1n = py::len(B1.attr("T"));
        py::object c1 = coef[py::slice(0, k1n, 1)], c2 = coef[py::slice(k1n, py::len(coef), 1)];
        // These means are subtracted from the main effects and added to the intercept below, so
        // nothing is lost.
        double m1 = B1.attr("__matmul__")(c1).attr("mean")().cast<double>();
        double m2 = B2.attr("__matmul__")(c2).attr("mean")().cast<double>();
        add_main(fa, k1, c1, m1);
        add_main(fb, k2, c2, m2);
        double ic = py::float_(model.attr("intercept_")).cast<double>();
        py::dict kw;
        // The raw records stay with the purified interaction because the residual has no closed
        // form here: it is recomputed as raw minus surrogate on each call.
        kw["func_kwargs_gated_tree"] = raw_list;
        kw["fidx"] = fidx;
        kw["degree"] = DEGREE;
        kw["knot_vector1"] = k1;
        kw["knot_vector2"] = k2;
        kw["coef"] = coef;
        kw["intercept"] = ic;
        py::dict out;
        out["fidx"] = fidx;
        out["func_kwargs"] = kw;
        inters[item[0]] = out;
        // With a fitted intercept of 2.0 and means 0.4 and -0.1, this interaction adds 2.3; the
        // totals run over all interactions.
        intercept += ic + m1 + m2;
    }
    // Swapped in only once every interaction is purified.
    effects[main_key] = mains;
    effects[inter_key] = inters;
    self.attr("intercept_") = intercept;
    return py::none();
}

// Value of one effect record on X.
py::object record_value(py::object self, py::object rec, py::object X, bool purified) {
    py::ssize_t n = py::len(X);
    std::vector<long long> key = effect_key(rec["fidx"]);
    py::object total = zeros(n);
    if (purified) {
        if (key.size() == 1) {
            for (auto r : rec["func_kwargs_list"]) total = total + self.attr("_predict_func_1d_gam")(**with_inputs(X, r));
        } else if (key.size() == 2) {
            total = total + self.attr("_predict_func_2d_gam")(**with_inputs(X, rec["func_kwargs"]));
        }
    } else {
        for (auto r : rec["func_kwargs_list"]) total = total + self.attr("_pred_func_gated_tree")(**with_inputs(X, r));
    }
    return total;
}

py::object predict_effect(const Args& a) {
    py::object self = a.self(), X = a["X"];
    std::vector<long long> key = effect_key(a["fidx"]);
    const bool purified = truthy(self.attr("purification"));
    // Stays null until a record with the same key turns up; the callback's true signals the match.
    py::object found;
    each_record(self, [&](py::object rec) {
        if (effect_key(rec["fidx"]) != key) return false;
        found = record_value(self, rec, X, purified);
        return true;
    });
    // A pair or feature without a stored effect contributes nothing, so it evaluates to zeros, one
    // per row.
    return found ? found : py::object(zeros(py::len(X)));
}

py::object predict_raw_effects(const Args& a) {
    py::object self = a.self(), X = a["X"];
    const bool purified = truthy(self.attr("purification"));
    // Starts from a float array with one intercept per row, so the result has full length even
    // when there are no effects.
    py::object total = numpy().attr("ones")(py::len(X)) * self.attr("intercept_");
    each_record(self, [&](py::object rec) {
        total = total + record_value(self, rec, X, purified);
        // Returning false for each record keeps the walk going, since the sum needs all of them.
        return false;
    });
    return total;
}

}  // namespace

PYBIND11_MODULE(gated_tree, m) {
    m.doc() = "Unwrapper of gated trees.";
    linear_unwrapper(
        m, "InterpretGatedTree", CLASS_DOC, leaf_flatting, "Leaf records of every one-split tree, scaled by the tree's rate, and the constant 0.",
        rearrange, "Group the leaves by split feature and form the raw interactions of every split feature with every other feature.", {},
        [](ClassBuilder& cb) {
            // The argument names are part of the record format: stored dicts are unpacked into
            // these methods as keywords, so renaming an argument means renaming the key where the
            // record is written. The evaluation also looks the methods up on the object by these
            // names.
            cb.method("_pred_func_gated_tree",
                      {arg("inputs"), arg("fidx"), arg("split_fidx"), arg("split_all"), arg("coef_all"), arg("intercept_all"), arg("temperature"),
                       arg("denominator_list")},
                      pred_func_gated_tree, "Internal function for calculating the raw interaction outputs before purification.");
            cb.method("_predict_func_1d_gam", {arg("inputs"), arg("fidx"), arg("degree"), arg("knot_vector"), arg("coef"), arg("mean")},
                      predict_func_1d_gam, "Internal function for calculating the 1d main effect outputs after purification.");
            cb.method("_predict_func_2d_gam",
                      {arg("inputs"), arg("func_kwargs_gated_tree"), arg("fidx"), arg("degree"), arg("knot_vector1"), arg("knot_vector2"),
                       arg("coef"), arg("intercept")},
                      predict_func_2d_gam, "Internal function for calculating the 2d interaction outputs after purification.");
            cb.method("_predict_effect", {arg("fidx"), arg("X")}, predict_effect, "Get the raw prediction of given feature idx.");
            cb.method("_predict_raw_effects", {arg("X")}, predict_raw_effects, "Get the raw prediction using the unwrapped model.");
            // The base's fit() finds this method by its name and calls it only when `purification`
            // is on.
            cb.method("_effects_purification", {}, effects_purification,
                      "Split every raw interaction into centred spline main effects, an intercept and a residual interaction.");
        });
}
