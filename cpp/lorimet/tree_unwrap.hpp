// What the tree unwrappers share: leaf rules (the bounds a path sets on each feature), the walks of
// node-array trees and of LightGBM model dumps, effect keys and effect records, and the unwrapper
// classes' constructors and effect evaluation.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attribute_init.hpp"
#include "interval_grid.hpp"
#include "py.hpp"

namespace lorimet::trees {
namespace py = pybind11;
using namespace lorimet::py;
namespace pw = lorimet::pw;

// ---- leaf rules -----------------------------------------------------------------------------------

struct Bound {
    long long feature;
    double lower, upper;
};
using Rule = std::vector<Bound>;

// The feature index of a split key "f<index>".
inline long long rule_key_index(const std::string& key) {
    if (key.size() < 2) raise(PyExc_ValueError, "Split key '" + key + "' carries no feature index.");
    try {
        return std::stoll(key.substr(1));
    } catch (const std::exception&) {
        raise(PyExc_ValueError, "Split key '" + key + "' carries no feature index.");
    }
}

// Bounds by split key ({"f<j>": {"lower": ..., "upper": ...}}); None sets none.
inline Rule read_rule(py::handle rule) {
    Rule r;
    if (rule.is_none()) return r;
    py::dict d = builtin("dict")(rule);  // a private copy: nothing called below can change it
    for (auto item : d) {
        std::string key = py::str(item.first);
        long long j = rule_key_index(key);
        py::object b = py::reinterpret_borrow<py::object>(item.second);
        r.push_back({j, b["lower"].cast<double>(), b["upper"].cast<double>()});
    }
    return r;
}

// The keys of leaf records, made and hashed once: a walk builds thousands of records.
struct LeafKeys {
    py::object lower, upper, splits, value;
    std::vector<py::object> feature;  // "f<j>" by j, grown on demand
    PyObject* split_key(long long j) {
        if (j < 0 || j > 100000) return nullptr;
        while (static_cast<long long>(feature.size()) <= j)
            feature.push_back(py::str("f" + std::to_string(feature.size())));
        return feature[static_cast<size_t>(j)].ptr();
    }
};
inline LeafKeys& leaf_keys() {
    // Left alive at exit: the interpreter may be gone by the time statics are destroyed.
    static LeafKeys* k = new LeafKeys{py::str("lower"), py::str("upper"), py::str("splits"), py::str("value"), {}};
    return *k;
}

// d[key] = a new float, failing as Python would.
inline void set_float(PyObject* d, PyObject* key, double v) {
    py::object f = py::reinterpret_steal<py::object>(PyFloat_FromDouble(v));
    if (!f || PyDict_SetItem(d, key, f.ptr()) < 0) throw py::error_already_set();
}

inline py::dict leaf_splits(const Rule& r) {
    LeafKeys& k = leaf_keys();
    py::dict splits;
    for (auto& b : r) {
        py::dict rec;
        set_float(rec.ptr(), k.lower.ptr(), b.lower);
        set_float(rec.ptr(), k.upper.ptr(), b.upper);
        PyObject* key = k.split_key(b.feature);
        py::object made;
        if (!key) {
            made = py::str("f" + std::to_string(b.feature));
            key = made.ptr();
        }
        if (PyDict_SetItem(splits.ptr(), key, rec.ptr()) < 0) throw py::error_already_set();
    }
    return splits;
}

// The rule of a child: the parent's with the split's bound on `feature` (left: x <= threshold).
inline Rule narrowed(const Rule& r, long long feature, double threshold, bool left) {
    Rule out = r;
    for (auto& b : out)
        if (b.feature == feature) {
            if (left) b.upper = std::min(b.upper, threshold);
            else b.lower = std::max(b.lower, threshold);
            return out;
        }
    out.push_back(left ? Bound{feature, -pw::INF, threshold} : Bound{feature, threshold, pw::INF});
    return out;
}

// ---- walks ----------------------------------------------------------------------------------------

// A tree as parallel node arrays of n nodes; a negative left child marks a leaf.
struct NodeArrays {
    const long long *left, *right, *feature;
    const double* threshold;
    py::ssize_t n;
};

// Leaves of the subtree at `start`, left before right, each with its rule. Child ids are checked and
// no more than n nodes are visited, so arrays that do not form a tree raise instead of looping.
template <class OnLeaf>
inline void walk_nodes(const NodeArrays& t, long long start, py::handle rule, OnLeaf on_leaf) {
    if (start < 0 || start >= t.n) raise(PyExc_IndexError, "node_id lies outside the tree.");
    std::vector<std::pair<long long, Rule>> stack{{start, read_rule(rule)}};
    py::ssize_t visits = 0;
    while (!stack.empty()) {
        auto [node, r] = std::move(stack.back());
        stack.pop_back();
        if (++visits > t.n) raise(PyExc_ValueError, "The children of the tree do not form a tree.");
        const long long L = t.left[node], R = t.right[node], F = t.feature[node];
        if (L < 0) {
            on_leaf(node, r);
            continue;
        }
        if (L >= t.n || R < 0 || R >= t.n || F < 0) raise(PyExc_ValueError, "Node " + std::to_string(node) + " points outside the tree.");
        stack.emplace_back(R, narrowed(r, F, t.threshold[node], false));
        stack.emplace_back(L, narrowed(r, F, t.threshold[node], true));
    }
}

// Leaf records ({"splits": ..., "value": leaf value * lr}) of one constant-leaf tree given as a mapping of
// node arrays "value", "feature", "threshold", "children_left" and "children_right", walked from
// `node_id` under `rule`, appended to `leaves`, left before right.
inline void constant_tree_leaves(py::list& leaves, py::handle tree, long long node_id, py::handle rule, double lr) {
    using Dbl = py::array_t<double, py::array::c_style | py::array::forcecast>;
    using Idx = py::array_t<long long, py::array::c_style | py::array::forcecast>;
    auto dbl = [](py::handle a) {
        Dbl r = Dbl::ensure(a);
        if (!r) throw py::error_already_set();
        return r;
    };
    auto idx = [](py::handle a) {
        Idx r = Idx::ensure(a);
        if (!r) throw py::error_already_set();
        return r;
    };
    Idx left = idx(tree["children_left"]), right = idx(tree["children_right"]), feature = idx(tree["feature"]);
    Dbl threshold = dbl(tree["threshold"]), value = dbl(tree["value"]);
    const py::ssize_t n = left.size();
    if (right.size() != n || feature.size() != n || threshold.size() != n)
        raise(PyExc_ValueError, "The node arrays of the tree differ in length.");
    // The first number of each node's values (one row per node).
    if (value.ndim() < 1 || value.shape(0) != n || (n > 0 && value.size() % n != 0))
        raise(PyExc_ValueError, "The tree has a different number of values than nodes.");
    const py::ssize_t stride = n > 0 ? value.size() / n : 1;
    if (stride < 1) raise(PyExc_ValueError, "The tree has no values.");
    const double* V = value.data();
    LeafKeys& k = leaf_keys();
    walk_nodes(NodeArrays{left.data(), right.data(), feature.data(), threshold.data(), n}, node_id, rule,
               [&](long long node, const Rule& r) {
                   py::dict rec;
                   py::dict splits = leaf_splits(r);
                   if (PyDict_SetItem(rec.ptr(), k.splits.ptr(), splits.ptr()) < 0) throw py::error_already_set();
                   set_float(rec.ptr(), k.value.ptr(), V[node * stride] * lr);
                   if (PyList_Append(leaves.ptr(), rec.ptr()) < 0) throw py::error_already_set();
               });
}

// No LightGBM tree is deeper than its leaf count allows (at most 131072 leaves).
constexpr size_t MAX_DUMP_DEPTH = size_t{1} << 17;
constexpr size_t MAX_DUMP_NODES = 10'000'000;

// Nodes of one tree of a LightGBM model dump (nested mappings: "leaf_value" at leaves; "decision_type",
// "split_feature", "threshold", "left_child" and "right_child" at splits), left before right. Every node
// carries a state: `on_split(node, feature, threshold, state)` gives the (left, right) states of its
// children, `on_leaf(node, state)` takes a leaf. A dump deeper than any tree (one that contains itself)
// raises RecursionError.
template <class S, class OnLeaf, class OnSplit>
inline void walk_dump(py::object root, S init, OnLeaf on_leaf, OnSplit on_split, const char* categorical_message) {
    struct Item {
        py::object node;
        S state;
        size_t depth;
    };
    std::vector<Item> stack;
    stack.push_back({std::move(root), std::move(init), 0});
    size_t visits = 0;
    while (!stack.empty()) {
        Item it = std::move(stack.back());
        stack.pop_back();
        if (++visits > MAX_DUMP_NODES) raise(PyExc_ValueError, "The dumped tree is too large.");
        if (it.depth > MAX_DUMP_DEPTH) raise(PyExc_RecursionError, "The dumped tree is deeper than any LightGBM tree; it may contain itself.");
        py::object node = it.node;
        if (node.contains("leaf_value")) {
            on_leaf(node, it.state);
            continue;
        }
        std::string decision = py::str(node["decision_type"]);
        if (decision != "<=") raise(PyExc_ValueError, categorical_message);
        long long f = node["split_feature"].cast<long long>();
        double thr = node["threshold"].cast<double>();
        std::pair<S, S> children = on_split(node, f, thr, it.state);
        stack.push_back({node["right_child"], std::move(children.second), it.depth + 1});
        stack.push_back({node["left_child"], std::move(children.first), it.depth + 1});
    }
}

// (feature, value a missing cell acts as) of every split of a scikit-learn tree: -inf where it sends
// missing values to the lower branch, +inf where to the upper one. Trees without that record add none.
inline void note_missing(py::object t, py::list& routes) {
    if (!py::hasattr(t, "missing_go_to_left")) return;
    py::list left = py::list(t.attr("children_left").attr("tolist")()), feat = py::list(t.attr("feature").attr("tolist")()),
             go = py::list(t.attr("missing_go_to_left").attr("tolist")());
    for (size_t k = 0; k < left.size() && k < feat.size() && k < go.size(); ++k)
        if (py::int_(left[k]).cast<long long>() >= 0) routes.append(py::make_tuple(feat[k], truthy(go[k]) ? -pw::INF : pw::INF));
}

// The model dump of a LightGBM booster with one output.
inline py::object single_output_dump(py::object booster) {
    py::object dump = booster.attr("dump_model")();
    if (dump.contains("num_class") && py::int_(dump["num_class"]).cast<long long>() > 1)
        raise(PyExc_ValueError, "Multi-class LightGBM models cannot be unwrapped.");
    return dump;
}

// The walks and bases of the two unwrapper families' utils modules, looked up at each call.
inline py::object constant_leaf_search() { return late("lorimet.factsheet.interpret.fanova.tree_constant.utils", "search_nodes"); }
inline py::object linear_tree_utils(const char* name) { return late("lorimet.factsheet.interpret.fanova.tree_linear.utils", name); }

// The leaf records `search` (a node-array walk of a utils module) finds in `tree`, appended to leaves.
inline void append_leaves(py::list& leaves, py::object search, py::object tree, py::object lr) {
    for (auto leaf : search(py::arg("tree") = tree, py::arg("node_id") = 0, py::arg("rule") = py::dict(), py::arg("lr") = lr)) leaves.append(leaf);
}

// ---- effect records -------------------------------------------------------------------------------

inline py::object effect_names() { return late("lorimet.factsheet.interpret.fanova.constants", "EFFECT_NAME"); }

// Feature indices of an effect: an int, or a list or tuple of them.
inline std::vector<long long> effect_key(py::handle fidx) {
    std::vector<long long> key;
    if (PyLong_Check(fidx.ptr()) || py::isinstance(fidx, numpy().attr("integer"))) {
        key.push_back(py::int_(py::reinterpret_borrow<py::object>(fidx)).cast<long long>());
        return key;
    }
    for (auto v : fidx) key.push_back(py::int_(py::reinterpret_borrow<py::object>(v)).cast<long long>());
    return key;
}

// The feature indices of a record, each checked to be a column of X.
inline std::vector<long long> record_columns(py::handle rec, const pw::Arr& X) {
    std::vector<long long> key = effect_key(rec["fidx"]);
    for (long long j : key)
        if (j < 0 || j >= X.shape(1)) raise(PyExc_IndexError, "An effect refers to a column that X does not have.");
    return key;
}

inline py::list fidx_list(std::initializer_list<long long> ids) {
    py::list l;
    for (long long j : ids) l.append(j);
    return l;
}

// The main-effect and interaction groups written into `effects` under their names.
inline void publish_effects(py::object effects, py::object mains, py::object inters) {
    py::object en = effect_names();
    effects[en[py::int_(1)]] = mains;
    effects[en[py::int_(2)]] = inters;
}

// fn(record) for every effect record of `self.effects_`, group by group, until fn returns true. Owned
// copies are walked: evaluating a record calls back into Python, which may change the groups.
inline void each_record(py::handle self, const std::function<bool(py::object)>& fn) {
    for (auto group : items_of(py::dict(self.attr("effects_"))))
        for (auto item : items_of(py::dict(py::reinterpret_borrow<py::tuple>(group)[1])))
            if (fn(py::reinterpret_borrow<py::tuple>(item)[1])) return;
}

// Records of piecewise-linear effects: a main effect's grid holds (coef, intercept) on each interval,
// an interaction's grid (coef1, coef2, intercept) on each cell.
inline py::dict linear_main_record(long long j, const pw::Grid& g) {
    py::dict rec;
    rec["fidx"] = fidx_list({j});
    rec["splits"] = pw::vec(g.s1);
    rec["coef"] = pw::layer(g, 0, true);
    rec["intercept"] = pw::layer(g, 1, true);
    return rec;
}
inline py::dict linear_pair_record(long long a, long long b, const pw::Grid& g) {
    py::dict rec;
    rec["fidx"] = fidx_list({a, b});
    rec["splits1"] = pw::vec(g.s1);
    rec["splits2"] = pw::vec(g.s2);
    rec["coef1"] = pw::layer(g, 0, false);
    rec["coef2"] = pw::layer(g, 1, false);
    rec["intercept"] = pw::layer(g, 2, false);
    return rec;
}

// Leaf records of `self.leaf_nodes_` (read from an owned copy: reading calls back into Python),
// grouped by their split keys, with the feature names they are reported under.
struct LeafTable {
    std::vector<pw::LeafRec> leaves;
    pw::Groups groups;
    py::list names;
    std::string name_of(long long j) const {
        if (j < 0 || j >= static_cast<long long>(names.size())) raise(PyExc_IndexError, "list index out of range");
        return py::str(names[static_cast<size_t>(j)]).cast<std::string>();
    }
};
// Empty when the unwrapper has no leaves.
inline std::optional<LeafTable> leaf_table(py::handle self) {
    py::list leaf_list = py::list(self.attr("leaf_nodes_"));
    if (leaf_list.empty()) return std::nullopt;
    LeafTable t;
    t.names = py::list(self.attr("feature_names"));
    for (auto l : snapshot(leaf_list)) t.leaves.push_back(pw::read_leaf(l, true));
    t.groups = pw::group_leaves(t.leaves);
    return t;
}

// Leaves that never split: their constants go to the intercept, their slopes to main effects.
struct Unsplit {
    double intercept = 0.0;
    std::vector<double> slopes;
    explicit Unsplit(long n) : slopes(static_cast<size_t>(std::max(0L, n)), 0.0) {}
    void add(const pw::LeafRec& leaf) {
        if (leaf.coef.size() != slopes.size()) raise(PyExc_ValueError, "A leaf's coefficients differ in length from the features.");
        intercept += leaf.intercept;
        for (size_t w = 0; w < slopes.size(); ++w) slopes[w] += leaf.coef[w];
    }
};

// `_leaf_rearrangement` of a linear-leaf unwrapper: `fn` writes the effect groups from the leaf table;
// an unwrapper without leaves keeps its effects as they are.
inline void leaf_rearrangement(ClassBuilder& cb, std::function<void(py::object, const LeafTable&)> fn, const char* doc) {
    cb.action("_leaf_rearrangement", {}, [fn](const Args& a) {
        py::object self = a.self();
        if (auto table = leaf_table(self)) fn(self, *table);
    }, doc);
}

// `self.intercept_` plus what the leaves that never split add to it.
inline void add_to_intercept(py::handle self, double extra) {
    if (extra != 0.0) self.attr("intercept_") = py::float_(self.attr("intercept_")).cast<double>() + extra;
}

// ---- unwrapper classes ----------------------------------------------------------------------------

// The two bases an unwrapper is built on.
inline py::object constant_tree_base() {
    return py::module_::import("lorimet.factsheet.interpret.fanova.tree_constant.base").attr("InterpretConstantTreeBase");
}
inline py::object linear_tree_base() {
    return py::module_::import("lorimet.factsheet.interpret.fanova.tree_linear.base").attr("InterpretLinearTreeBase");
}

// Constructor parameters of the unwrappers; `tolerance` belongs to the constant-leaf families.
inline std::vector<Param> unwrapper_params(bool tolerance) {
    std::vector<Param> p{arg("model"), arg("feature_names"), arg("feature_types"), arg("purification", true)};
    if (tolerance) p.push_back(arg("tolerance", 0.001));
    p.push_back(arg("sample_size", 1000));
    return p;
}

// A constructor that hands the base's arguments to the base class's, after keeping the class's `own`
// arguments as attributes.
inline void forward_init(ClassBuilder& cb, py::object base, std::vector<Param> params, std::vector<Param> own = {}) {
    const size_t n_base = params.size();
    params.insert(params.end(), own.begin(), own.end());
    cb.action("__init__", std::move(params), [base, n_base](const Args& a) {
        py::object self = a.self();
        const auto& ps = a.sig().params;
        for (size_t i = 1 + n_base; i < ps.size(); ++i) self.attr(py::str(ps[i].name)) = a[i];
        py::dict kw;
        for (size_t i = 1; i <= n_base; ++i) kw[py::str(ps[i].name)] = a[i];
        base.attr("__init__")(self, **kw);
    });
}

// How a model compares inputs with its thresholds: a value equal to a threshold goes to the lower
// branch (right_include), inputs are compared at single precision (float32).
struct Thresholds {
    bool right_include, float32;
};

// A constant-leaf unwrapper class on `base`: its threshold comparison (where given), the base's
// constructor and its own `_leaf_flatting` (where given).
inline py::object constant_unwrapper(py::module_ m, const char* name, const char* doc, py::object base, std::optional<Thresholds> cmp,
                                     Body leaf_flatting = nullptr, const char* flatting_doc = nullptr) {
    ClassBuilder cb(m, name, py::make_tuple(base), doc);
    if (cmp) {
        cb.attr("RIGHT_INCLUDE", py::bool_(cmp->right_include));
        cb.attr("FLOAT32", py::bool_(cmp->float32));
    }
    forward_init(cb, base, unwrapper_params(true));
    if (leaf_flatting) cb.method("_leaf_flatting", {}, std::move(leaf_flatting), flatting_doc);
    return cb.finish();
}

// A linear-leaf unwrapper class on the linear-leaf base: the base's constructor (with the class's `own`
// arguments kept first), its `_leaf_flatting` and its rearrangement; `more` adds what else it has.
inline py::object linear_unwrapper(py::module_ m, const char* name, const char* doc, Body leaf_flatting, const char* flatting_doc,
                                   std::function<void(py::object, const LeafTable&)> rearrange, const char* rearrange_doc,
                                   std::vector<Param> own = {}, const std::function<void(ClassBuilder&)>& more = nullptr) {
    py::object base = linear_tree_base();
    ClassBuilder cb(m, name, py::make_tuple(base), doc);
    forward_init(cb, base, unwrapper_params(false), std::move(own));
    if (more) more(cb);
    cb.method("_leaf_flatting", {}, std::move(leaf_flatting), flatting_doc);
    leaf_rearrangement(cb, std::move(rearrange), rearrange_doc);
    return cb.finish();
}

// How one effect record adds its values on the rows of X to out; made once per call for `self`.
using RecordAdder = std::function<void(py::handle rec, const pw::Arr& X, double* out)>;

// `_predict_effect` and `_predict_raw_effects` of a base whose records `adder_of(self)` evaluates.
inline void effect_evaluation(ClassBuilder& cb, std::function<RecordAdder(py::handle self)> adder_of) {
    cb.method("_predict_effect", {arg("fidx"), arg("X")}, [adder_of](const Args& a) -> py::object {
        py::object self = a.self();
        pw::Arr X = pw::as_matrix(a["X"]);
        std::vector<long long> key = effect_key(a["fidx"]);
        py::array_t<double> out(X.shape(0));
        std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0.0);
        RecordAdder add = adder_of(self);
        each_record(self, [&](py::object rec) {
            if (effect_key(rec["fidx"]) != key) return false;
            add(rec, X, out.mutable_data());
            return true;
        });
        return out;
    }, "Value of the effect with feature indices `fidx` (an int, a list or a tuple) on every row of X;\nzeros when the model has no such effect.");

    cb.method("_predict_raw_effects", {arg("X")}, [adder_of](const Args& a) -> py::object {
        py::object self = a.self();
        pw::Arr X = pw::as_matrix(a["X"]);
        py::array_t<double> out(X.shape(0));
        std::fill(out.mutable_data(), out.mutable_data() + out.size(), py::float_(self.attr("intercept_")).cast<double>());
        RecordAdder add = adder_of(self);
        each_record(self, [&](py::object rec) {
            add(rec, X, out.mutable_data());
            return false;
        });
        return out;
    }, "Intercept plus every effect on every row of X: the model's raw output rebuilt from the decomposition.");
}

}  // namespace lorimet::trees
