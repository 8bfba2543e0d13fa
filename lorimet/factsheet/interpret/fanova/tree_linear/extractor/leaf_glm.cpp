// InterpretBGLMTree: unwrapper of (boosted) trees with a generalised linear model in each leaf. Every
// leaf's linear model is spread over the pairs its split feature forms with the other features.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

const char* CLASS_DOC =
    "Functional-ANOVA unwrapper of GLM trees: a tree, or a boosted sequence of trees, whose leaves each\n"
    "hold a linear model over all input features.\n\n"
    "Each leaf's rule bounds one feature (its split feature). The leaves of one split feature are merged\n"
    "into a piecewise-linear function on the intervals of that feature; that function is spread over the\n"
    "pairs the feature forms with every other feature: the split feature's own slope and the interval\n"
    "constants are shared evenly among its pairs, each partner's slope goes whole into its pair. Every\n"
    "part of the model ends in the interaction group.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The fitted GLM-tree model.\n"
    "feature_names : list of str\n    The input feature names.\n"
    "feature_types : list of str\n    The input feature types.\n"
    "purification : bool, default=True\n    Passed to the base.\n"
    "sample_size : int, default=1000\n    Passed to the base.\n"
    "is_boost : bool, default=True\n    Whether the model is a boosted sequence of trees (else one tree).\n";

// Turns the tree's node dictionary into parallel lists, one entry per node, which leaf_flatting
// hands to search_nodes_glmtree. A node is known from here on by its position in these lists, so
// both branches must append to all six lists, or the later entries shift against each other.
py::dict tree_record(py::object tree, py::ssize_t n) {
    py::module_ np = numpy();
    py::list coef_rows, icpt, thr, feat, left, right;
    py::object nodes = tree.attr("tree_");
    // Positions follow the iteration order of the items, while child links come from the nodes'
    // ids less one. The node with id k must therefore be the k-th item, or the links would point
    // at the wrong rows.
    for (auto item : nodes.attr("items")()) {
        py::object node = py::reinterpret_borrow<py::tuple>(item)[1];
        if (truthy(node["is_leaf"])) {
            py::object est = node["estimator"];
            // Flattening accepts a coefficient array of shape (1, n) as well as (n,), so the
            // length check sees the number of coefficients.
            py::object c = np.attr("asarray")(est.attr("coef_"), py::arg("dtype") = "float64").attr("reshape")(-1);
            if (py::len(c) != static_cast<size_t>(n))
                raise(PyExc_ValueError, "A leaf model has " + std::to_string(py::len(c)) + " coefficients for " + std::to_string(n) + " features.");
            coef_rows.append(c);
            icpt.append(pw::one_number(est.attr("intercept_")));
            // The walk takes a negative left child as the mark of a leaf, so the -2 in the child
            // lists ends the descent. In the threshold and feature lists it just fills the leaf's
            // place.
            thr.append(-2);
            feat.append(-2);
            left.append(-2);
            right.append(-2);
        } else {
            // An inner node has no model, but the search demands one coefficient row per node, so
            // zeros keep the row numbers equal to the node positions.
            coef_rows.append(np.attr("zeros")(n));
            icpt.append(0.0);
            thr.append(node["threshold"]);
            feat.append(node["feature"]);
            // Ids count from 1 and positions from 0: a left child with id 2 is found in row 1.
            left.append(py::int_(node["left_child_id"]) - py::int_(1));
            right.append(py::int_(node["right_child_id"]) - py::int_(1));
        }
    }
    py::dict rec;
    rec["coef"] = np.attr("vstack")(coef_rows);
    rec["intercept"] = np.attr("asarray")(icpt, py::arg("dtype") = "float64").attr("reshape")(-1, 1);
    rec["threshold"] = thr;
    rec["feature"] = feat;
    rec["children_left"] = left;
    rec["children_right"] = right;
    return rec;
}

struct PerFeature {
    long long j;
    pw::Grid g;                // K intervals, width n (coefficients) ...
    std::vector<double> icpt;  // ... and K constants
};

// Effect groups from the leaf table.
void rearrange(py::object self, const LeafTable& table) {
    const long n = static_cast<long>(self.attr("n_features_in_").cast<py::ssize_t>());
    const auto& leaves = table.leaves;
    auto name_of = [&](long long j) { return table.name_of(j); };
    Unsplit unsplit(n);
    std::vector<std::pair<std::string, PerFeature>> raw;  // in row order; a repeated name replaces in place
    for (auto& [row, members] : table.groups) {
        if (row.first == "none" && row.second == "none") {
            for (size_t i : members) unsplit.add(leaves[i]);
            continue;
        }
        if (row.second != "none") continue;  // rules on two features are not part of this decomposition
        long long j = pw::key_index(row.first);
        std::string name = name_of(j);
        // The split feature's own slope is read from the leaves' coefficients below.
        if (j >= n) raise(PyExc_IndexError, "index out of range");
        std::vector<pw::Member> ms;
        for (size_t i : members) {
            const pw::Bounds& b = pw::bounds_of(leaves[i], row.first);
            std::vector<double> vals = leaves[i].coef;
            // The constant travels as one more value behind the n coefficients, so merging treats
            // slopes and constant alike, and column n of the grid is the constant.
            vals.push_back(leaves[i].intercept);
            ms.push_back(pw::Member{b.lower, b.upper, -pw::INF, pw::INF, std::move(vals)});
        }
        pw::Grid g = pw::accumulate(ms, n + 1, false);
        PerFeature pf{j, g, {}};
        auto it = std::find_if(raw.begin(), raw.end(), [&](auto& e) { return e.first == name; });
        if (it != raw.end()) it->second = pf;
        else raw.emplace_back(name, pf);
    }

    // Pairs, in the order of their first formation; each is a grid of (coef1, coef2, intercept).
    std::vector<std::pair<std::string, std::pair<std::array<long long, 2>, pw::Grid>>> pairs;
    // Feature j takes part in n - 1 pairs. With n = 4, an own slope of 0.6 and a constant of 0.3
    // put 0.2 and 0.1 into each of three pairs, which sum back to the leaf's values.
    const double share = static_cast<double>(n - 1);
    for (auto& [fname, pf] : raw) {
        const long long j = pf.j;
        const pw::Grid& g = pf.g;
        const long K = g.K1();
        for (long long q = 0; q < n; ++q) {
            if (q == j) continue;
            pw::Grid cell;
            cell.width = 3;
            std::array<long long, 2> fidx;
            // A pair is always stored with the smaller index first. The split points of j go to
            // the axis j holds in that order and the other axis stays undivided, so the cell has K
            // intervals either way.
            if (j < q) {
                fidx = {j, q};
                cell.s1 = g.s1;
            } else {
                fidx = {q, j};
                cell.s2 = g.s1;
            }
            cell.v.assign(static_cast<size_t>(K * 3), 0.0);
            for (long k = 0; k < K; ++k) {
                double own = g.at(k, 0, j) / share, partner = g.at(k, 0, q), icpt = g.at(k, 0, n) / share;
                // Slot 0 is the slope on the pair's first feature and slot 1 on its second, so own
                // and partner slopes trade places when j is the larger index.
                cell.v[k * 3 + 0] = j < q ? own : partner;
                cell.v[k * 3 + 1] = j < q ? partner : own;
                cell.v[k * 3 + 2] = icpt;
            }
            std::string pname = name_of(fidx[0]) + " & " + name_of(fidx[1]);
            // When features 0 and 1 both split, their pair is formed twice, once divided along the
            // first axis and once along the second. The two grids have to be added, since
            // replacing one would lose a share of the model.
            auto it = std::find_if(pairs.begin(), pairs.end(), [&](auto& e) { return e.first == pname; });
            if (it == pairs.end()) pairs.push_back({pname, {fidx, cell}});
            else it->second.second = pw::add(it->second.second, cell);
        }
    }

    py::dict mains, inters;
    // Main effects come from leaves without any rule alone. Each is a single undivided cell with a
    // slope and a zero constant, because the constants of those leaves go to the intercept at the
    // end.
    for (long w = 0; w < n; ++w) {
        if (unsplit.slopes[w] == 0.0) continue;
        pw::Grid g;
        g.width = 2;
        g.v = {unsplit.slopes[w], 0.0};
        mains[py::str(name_of(w))] = linear_main_record(w, g);
    }
    for (auto& [pname, e] : pairs) inters[py::str(pname)] = linear_pair_record(e.first[0], e.first[1], e.second);
    publish_effects(self.attr("effects_"), mains, inters);
    add_to_intercept(self, unsplit.intercept);
}

py::object leaf_flatting(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::ssize_t n = self.attr("n_features_in_").cast<py::ssize_t>();
    py::list trees, rates;
    if (truthy(self.attr("is_boost"))) {
        trees = py::list(model.attr("estimators_"));
        py::object lr = model.attr("learning_rates_");
        // The rates are read by tree position, so they stay parallel to the trees; a single tree
        // gets weight 1.0.
        for (size_t t = 0; t < trees.size(); ++t) rates.append(lr[py::int_(t)]);
    } else {
        trees.append(model);
        rates.append(1.0);
    }
    py::list records;
    for (auto t : snapshot(trees)) records.append(tree_record(py::reinterpret_borrow<py::object>(t), n));
    py::object search = linear_tree_utils("search_nodes_glmtree");
    py::list leaves;
    // The search multiplies coefficients and intercept by its lr argument: at a rate of 0.1, a
    // leaf slope of 2.0 counts as 0.2.
    for (size_t t = 0; t < records.size(); ++t) append_leaves(leaves, search, records[t], rates[t]);
    return py::make_tuple(leaves, 0);
}

}  // namespace

PYBIND11_MODULE(leaf_glm, m) {
    m.doc() = "Unwrapper of boosted GLM trees.";
    linear_unwrapper(m, "InterpretBGLMTree", CLASS_DOC, leaf_flatting, "Leaf records of every tree, in model order, and the constant 0.",
                     rearrange, "Group the leaves by split feature and spread each feature's piecewise-linear function over its pairs.",
                     {arg("is_boost", true)});
}
