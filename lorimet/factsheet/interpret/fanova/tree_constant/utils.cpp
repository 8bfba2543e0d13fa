// Walk of one constant-leaf tree, given as parallel node arrays, into leaf rules.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

// Exposes to Python the same walk the scikit-learn unwrapper calls directly. constant_tree_leaves
// fills the list it is handed, so a fresh one is made for each call and the result shares nothing
// with earlier calls.
py::object search_nodes(const Args& a) {
    py::list leaves;
    constant_tree_leaves(leaves, a["tree"], a.int_("node_id"), a["rule"], a.flt("lr"));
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
    // The defaults walk a whole tree: start at node 0, no bounds from above, leaf values unscaled.
    // With `lr` = 0.5 a leaf value of 4.0 comes back as 2.0.
    def(m, "search_nodes", {arg("tree"), arg("node_id", 0, T::Int), arg("rule", py::none()), arg("lr", 1.0, T::Float)}, search_nodes, DOC);
}
