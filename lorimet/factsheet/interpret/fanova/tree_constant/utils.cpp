// Walk of one constant-leaf tree, given as parallel node arrays, into leaf rules.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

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

py::object search_nodes(const Args& a) {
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
    const double* V = value.data();
    py::list leaves;
    walk_nodes(NodeArrays{left.data(), right.data(), feature.data(), threshold.data(), n}, a.int_("node_id"), a["rule"],
               [&](long long node, const Rule& rule) {
                   py::dict rec;
                   rec["splits"] = leaf_splits(rule);
                   rec["value"] = V[node * stride] * lr;
                   leaves.append(rec);
               });
    return leaves;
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
    def(m, "search_nodes", {arg("tree"), arg("node_id", 0, T::Int), arg("rule", py::none()), arg("lr", 1.0, T::Float)}, search_nodes, DOC);
}
