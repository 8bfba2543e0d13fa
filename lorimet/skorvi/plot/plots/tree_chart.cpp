// Tree chart: one or several tree diagrams, each in its own horizontal band.
#include "lorimet/chart.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::chart;

namespace {

// Splits the canvas height into one band per tree, in whole per cent, and gives each tree a series
// placed by its top and bottom margins. The orientation is checked before any tree is read.
py::object tree_chart(const Args& a) {
    one_of(a, "orient", {"horizontal", "vertical", "LR", "RL", "TB", "BT"});
    array_likes(a, {"tree_diagram"});
    py::object trees = a["tree_diagram"];
    // Only a Python list counts as several trees; a dict, or any other single object, is wrapped
    // as a list of one.
    if (!PyList_Check(trees.ptr())) {
        py::list one;
        one.append(trees);
        trees = one;
    }
    const long n = static_cast<long>(py::len(trees));
    if (n == 0) nothing_to_draw("tree_chart", "tree_diagram is an empty list");
    // About 10% of the height is shared among the gaps and 75% among the bands, both cut to whole
    // numbers. A single tree has no gap, which also avoids dividing by zero; from twelve trees on
    // the gap is 0.
    const long gap = n > 1 ? static_cast<long>(10.0 / static_cast<double>(n - 1)) : 0;
    const long band = static_cast<long>(75.0 / static_cast<double>(n));
    // More trees mean lower bands, so fewer levels start open: 2 for one or two trees, 1 for three
    // or four, 0 from five on. Deeper nodes can still be opened by clicking.
    const long depth = n < 3 ? 2 : (n <= 4 ? 1 : 0);
    py::list out;
    long i = 0;
    for (auto t : trees) {
        const long top = 15 + band * i + gap * i;
        // Bottom is measured from the lower edge. For three trees (band 25, gap 5) the tops are
        // 15, 45 and 75 and the bottoms 60, 30 and 0. Cutting to whole numbers keeps the last
        // bottom from going below 0.
        const long bottom = 85 - (band + band * i + gap * i);
        py::list data;
        data.append(t);
        py::dict label, leaves, leaf_label, emph;
        label["position"] = "left";
        label["verticalAlign"] = "middle";
        label["align"] = "right";
        label["fontSize"] = 9;
        label["color"] = "black";
        label["backgroundColor"] = "transparent";
        label["borderWidth"] = 0.3;
        label["borderColor"] = "black";
        label["padding"] = 2;
        // Leaves carry their text on the right and inner nodes on the left, which keeps labels off
        // the branches in a left-to-right tree.
        leaf_label["position"] = "right";
        leaf_label["verticalAlign"] = "middle";
        leaf_label["align"] = "left";
        leaves["label"] = leaf_label;
        emph["focus"] = "descendant";
        py::dict k_;
        k_["data"] = data;
        k_["top"] = std::to_string(top) + "%";
        k_["left"] = "15%";
        k_["right"] = "15%";
        k_["bottom"] = std::to_string(bottom) + "%";
        k_["symbolSize"] = 7;
        // Names count from 0 and tell the trees apart in the legend, which is shown only when
        // there are several.
        k_["name_"] = "tree: " + std::to_string(i);
        k_["initialTreeDepth"] = depth;
        k_["label"] = label;
        k_["edgeShape"] = a["edge_shape"];
        k_["orient"] = a["orient"];
        k_["leaves"] = leaves;
        k_["emphasis"] = emph;
        k_["expandAndCollapse"] = true;
        k_["animationDuration"] = 550;
        k_["animationDurationUpdate"] = 750;
        out.append(call(series("TreeTrace"), k_));
        ++i;
    }
    py::object fig = figure()(py::arg("series") = out);
    if (n > 1) fig.attr("set_legend")(py::arg("orient") = "horizontal");
    return fig;
}

}  // namespace

PYBIND11_MODULE(tree_chart, m) {
    m.doc() = "The tree chart: tree_chart(tree_diagram, ...) returns a Figure of one tree series per tree.";
    def(m, "tree_chart", {arg("tree_diagram"), arg("orient", "horizontal", T::Str), arg("edge_shape", "curve", T::Str)}, tree_chart,
        "One or several tree diagrams, each in its own horizontal band.\n\nParameters\n----------\ntree_diagram : dict or list of "
        "dict\norient : {\"horizontal\", \"vertical\", \"LR\", \"RL\", \"TB\", \"BT\"}\n    Direction the trees grow in.\n"
        "edge_shape : str\n\nReturns\n-------\nFigure");
}
