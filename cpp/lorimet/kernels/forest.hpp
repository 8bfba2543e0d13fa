// Averaged predictions of a forest of node-array trees (children, split feature, threshold, leaf
// values), with scikit-learn's arithmetic: each value compared as a float32 widened to double, the
// trees' leaf values summed per row in tree order, then divided by the number of trees.
#pragma once
#include <cstdint>
#include <vector>

namespace lorimet::kernels {

struct ForestNode {
    int64_t left, right, feature;
    double threshold;
};

struct FlatTree {
    std::vector<ForestNode> nodes;
    std::vector<double> values;  // n_nodes x width
};

// A tree is walkable when every child index lies past its parent and inside the tree (so a walk
// ends), leaves have no children, and split features lie inside [0, p).
inline bool walkable(const FlatTree& t, int64_t p, int64_t width) {
    const int64_t m = static_cast<int64_t>(t.nodes.size());
    if (m == 0 || static_cast<int64_t>(t.values.size()) != m * width) return false;
    for (int64_t k = 0; k < m; ++k) {
        const ForestNode& nd = t.nodes[k];
        if (nd.left == -1 && nd.right == -1) continue;
        if (nd.left <= k || nd.right <= k || nd.left >= m || nd.right >= m) return false;
        if (nd.feature < 0 || nd.feature >= p) return false;
    }
    return true;
}

inline int64_t leaf_of(const FlatTree& t, const double* row) {
    const ForestNode* nodes = t.nodes.data();
    int64_t k = 0;
    while (nodes[k].left != -1) {
        const ForestNode& nd = nodes[k];
        const double x = static_cast<double>(static_cast<float>(row[nd.feature]));
        k = x <= nd.threshold ? nd.left : nd.right;
    }
    return k;
}

// out (n x width) = mean over trees of each row's leaf values; X is n x p, row-major.
inline void forest_mean(const std::vector<FlatTree>& trees, int64_t width, const double* X, int64_t n, int64_t p, double* out) {
    for (int64_t i = 0; i < n * width; ++i) out[i] = 0.0;
    for (const FlatTree& t : trees)
        for (int64_t i = 0; i < n; ++i) {
            const double* v = t.values.data() + leaf_of(t, X + i * p) * width;
            double* o = out + i * width;
            for (int64_t c = 0; c < width; ++c) o[c] += v[c];
        }
    const double count = static_cast<double>(trees.size());
    for (int64_t i = 0; i < n * width; ++i) out[i] /= count;
}

// Each row's leaf in each tree (trees x n) and the features its path splits on (bit j for feature
// j < 64), so that a change to one feature need only walk the rows whose path reads it.
struct ForestPaths {
    std::vector<int32_t> leaf;
    std::vector<uint64_t> used;
};

inline void forest_paths(const std::vector<FlatTree>& trees, const double* X, int64_t n, int64_t p, ForestPaths& out) {
    out.leaf.assign(trees.size() * static_cast<size_t>(n), 0);
    out.used.assign(trees.size() * static_cast<size_t>(n), 0);
    for (size_t t = 0; t < trees.size(); ++t) {
        const ForestNode* nodes = trees[t].nodes.data();
        for (int64_t i = 0; i < n; ++i) {
            const double* row = X + i * p;
            int64_t k = 0;
            uint64_t used = 0;
            while (nodes[k].left != -1) {
                const ForestNode& nd = nodes[k];
                if (nd.feature < 64) used |= uint64_t{1} << nd.feature;
                const double x = static_cast<double>(static_cast<float>(row[nd.feature]));
                k = x <= nd.threshold ? nd.left : nd.right;
            }
            out.leaf[t * n + i] = static_cast<int32_t>(k);
            out.used[t * n + i] = used;
        }
    }
}

// forest_mean of X that differs from the rows `paths` were taken on in feature j alone: rows whose
// path does not read j keep their leaf, the rest are walked again. The same sums in the same order.
inline void forest_mean_changed(const std::vector<FlatTree>& trees, int64_t width, const double* X, int64_t n, int64_t p,
                                const ForestPaths& paths, int64_t j, double* out) {
    for (int64_t i = 0; i < n * width; ++i) out[i] = 0.0;
    const uint64_t bit = j < 64 ? uint64_t{1} << j : 0;
    for (size_t t = 0; t < trees.size(); ++t) {
        const FlatTree& tree = trees[t];
        const int32_t* leaf = paths.leaf.data() + t * n;
        const uint64_t* used = paths.used.data() + t * n;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t k = (bit && !(used[i] & bit)) ? leaf[i] : leaf_of(tree, X + i * p);
            const double* v = tree.values.data() + k * width;
            double* o = out + i * width;
            for (int64_t c = 0; c < width; ++c) o[c] += v[c];
        }
    }
    const double count = static_cast<double>(trees.size());
    for (int64_t i = 0; i < n * width; ++i) out[i] /= count;
}

// Index of the first largest value of each row of an n x width matrix.
inline void row_argmax(const double* m, int64_t n, int64_t width, int64_t* out) {
    for (int64_t i = 0; i < n; ++i) {
        const double* r = m + i * width;
        int64_t best = 0;
        for (int64_t c = 1; c < width; ++c)
            if (r[c] > r[best]) best = c;
        out[i] = best;
    }
}

}  // namespace lorimet::kernels
