// Walk of one constant-leaf tree, given as parallel node arrays, into leaf rules.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

struct Bound {
    long long feature;
    double lower, upper;
};
using Rule = std::vector<Bound>;

using Dbl = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Idx = py::array_t<long long, py::array::c_style | py::array::forcecast>;
// Buffers straight from the given objects; a copy only where dtype or layout differ.
Dbl as_double(py::handle a) {
    Dbl r = Dbl::ensure(a);
    if (!r) throw py::error_already_set();
    return r;
}
Idx as_index(py::handle a) {
    Idx r = Idx::ensure(a);
    if (!r) throw py::error_already_set();
    return r;
}

Rule read_rule(py::handle rule) {
    Rule r;
    if (rule.is_none()) return r;
    py::dict d = builtin("dict")(rule);
    for (auto item : d) {
        std::string key = py::str(item.first);
        if (key.size() < 2) raise(PyExc_ValueError, "Split key '" + key + "' carries no feature index.");
        long long j = std::stoll(key.substr(1));
        py::object b = py::reinterpret_borrow<py::object>(item.second);
        r.push_back({j, b["lower"].cast<double>(), b["upper"].cast<double>()});
    }
    return r;
}

py::dict leaf_splits(const Rule& r) {
    py::dict splits;
    for (auto& b : r) {
        py::dict rec;
        rec["lower"] = b.lower;
        rec["upper"] = b.upper;
        splits[py::str("f" + std::to_string(b.feature))] = rec;
    }
    return splits;
}

Rule narrowed(const Rule& r, long long feature, double threshold, bool left) {
    Rule out = r;
    for (auto& b : out)
        if (b.feature == feature) {
            if (left) b.upper = std::min(b.upper, threshold);
            else b.lower = std::max(b.lower, threshold);
            return out;
        }
    const double inf = std::numeric_limits<double>::infinity();
    out.push_back(left ? Bound{feature, -inf, threshold} : Bound{feature, threshold, inf});
    return out;
}

const char* DOC =
    "Leaf rules of one tree.\n\n"
    "Parameters\n"
    "----------\n"
    "tree : dict\n"
    "    The node arrays \"value\", \"feature\", \"threshold\", \"children_left\" and \"children_right\"\n"
    "    (a negative left child marks a leaf).\n"
    "node_id : int, default=0\n"
    "    The node the walk starts from.\n"
    "rule : dict, default=None\n"
    "    Bounds already set above `node_id`, by split key.\n"
    "lr : float, default=1.0\n"
    "    The rate every leaf value is multiplied by.\n\n"
    "Returns\n"
    "-------\n"
    "list of dict\n"
    "    One record per leaf, left before right: \"splits\" (split key \"f<index>\" to its \"lower\" and\n"
    "    \"upper\" bound) and \"value\" (the leaf value times `lr`).\n";

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.doc() = "Tree walks of the constant-leaf unwrappers.";
    def(m, "search_nodes", {arg("tree"), arg("node_id", 0, T::Int), arg("rule", py::none()), arg("lr", 1.0, T::Float)},
        [](const Args& a) -> py::object {
            py::object tree = a["tree"];
            auto left = as_index(tree["children_left"]);
            auto right = as_index(tree["children_right"]);
            auto feature = as_index(tree["feature"]);
            auto threshold = as_double(tree["threshold"]);
            auto value = as_double(tree["value"]);
            const py::ssize_t n = left.size();
            if (right.size() != n || feature.size() != n || threshold.size() != n)
                raise(PyExc_ValueError, "The node arrays of the tree differ in length.");
            // The first number of each node's values (one row per node).
            if (value.ndim() < 1 || value.shape(0) != n || (n > 0 && value.size() % n != 0))
                raise(PyExc_ValueError, "The tree has a different number of values than nodes.");
            const py::ssize_t stride = n > 0 ? value.size() / n : 1;
            if (stride < 1) raise(PyExc_ValueError, "The tree has no values.");
            const double lr = a.flt("lr");
            long long start = a.int_("node_id");
            if (start < 0 || start >= n) raise(PyExc_IndexError, "node_id lies outside the tree.");

            const long long* L = left.data();
            const long long* R = right.data();
            const long long* F = feature.data();
            const double* T = threshold.data();
            const double* V = value.data();
            py::list leaves;
            std::vector<std::pair<long long, Rule>> stack{{start, read_rule(a["rule"])}};
            py::ssize_t visits = 0;
            while (!stack.empty()) {
                auto [node, rule] = std::move(stack.back());
                stack.pop_back();
                if (++visits > n) raise(PyExc_ValueError, "The children of the tree do not form a tree.");
                if (L[node] < 0) {
                    py::dict rec;
                    rec["splits"] = leaf_splits(rule);
                    rec["value"] = V[node * stride] * lr;
                    leaves.append(rec);
                    continue;
                }
                if (L[node] >= n || R[node] < 0 || R[node] >= n || F[node] < 0)
                    raise(PyExc_ValueError, "Node " + std::to_string(node) + " points outside the tree.");
                stack.emplace_back(R[node], narrowed(rule, F[node], T[node], false));
                stack.emplace_back(L[node], narrowed(rule, F[node], T[node], true));
            }
            return leaves;
        },
        DOC);
}
