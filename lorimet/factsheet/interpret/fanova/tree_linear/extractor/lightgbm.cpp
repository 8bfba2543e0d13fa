// InterpretLGBMLinear: unwrapper of LightGBM models grown with linear leaves. Each leaf adds its linear
// term to the main effect of the one feature its path splits on, or to the interaction of the two.
#include "lorimet/tree_unwrap.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::trees;

namespace {

const char* CLASS_DOC =
    "Functional-ANOVA unwrapper of LightGBM models with linear leaves.\n\n"
    "A leaf whose path splits on one feature adds its term (constant plus slope on that feature) to the\n"
    "feature's main effect; a leaf whose path splits on two features adds its term to the pair's\n"
    "interaction; a tree that never split adds its constant to the intercept. Effects are piecewise\n"
    "linear on the intervals of the thresholds.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The fitted model wrapper; its `booster_` is read.\n"
    "feature_names : list of str\n    The input feature names.\n"
    "feature_types : list of str\n    The input feature types.\n"
    "purification : bool, default=True\n    Passed to the base.\n"
    "sample_size : int, default=1000\n    Passed to the base.\n";

// Finds the booster on the model itself or one level down in a wrapped estimator. The model's own
// booster wins over a nested one.
py::object booster_of(py::object model) {
    if (py::hasattr(model, "booster_")) return model.attr("booster_");
    for (const char* k : {"estimator", "estimator_"})
        if (py::hasattr(model, k) && py::hasattr(model.attr(k), "booster_")) return model.attr(k).attr("booster_");
    // Reached just when no lookup succeeded, so this access fails with Python's usual attribute
    // error, which names the missing booster_.
    return model.attr("booster_");
}

// Effect groups from the leaf table.
void rearrange(py::object self, const LeafTable& table) {
    const long n = static_cast<long>(self.attr("n_features_in_").cast<py::ssize_t>());
    const auto& leaves = table.leaves;
    // The coefficients are indexed by feature number below without further checks, so a short
    // vector has to be refused before grouping starts.
    for (auto& l : leaves)
        if (static_cast<long>(l.coef.size()) != n) raise(PyExc_ValueError, "A leaf's coefficients differ in length from the features.");
    auto name_of = [&](long long j) { return table.name_of(j); };
    std::vector<std::pair<std::string, std::pair<long long, pw::Grid>>> mains;
    std::vector<std::pair<std::string, std::pair<std::array<long long, 2>, pw::Grid>>> inters;
    Unsplit unsplit(n);
    // Adds a grid to the main effect of feature j, or opens a new effect at the end of the list.
    // Split groups and the slopes of unsplit trees both pass through here, so a feature ends with
    // one record whatever the number of sources.
    auto add_main = [&](long long j, const pw::Grid& g) {
        std::string name = name_of(j);
        auto it = std::find_if(mains.begin(), mains.end(), [&](auto& e) { return e.first == name; });
        if (it == mains.end()) mains.push_back({name, {j, g}});
        else it->second.second = pw::add(it->second.second, g);
    };
    for (auto& [row, members] : table.groups) {
        if (row.first == "none" && row.second == "none") {
            for (size_t i : members) unsplit.add(leaves[i]);
            continue;
        }
        if (row.second == "none") {
            long long j = pw::key_index(row.first);
            // The key comes from a leaf's splits and may name a feature beyond n; the check keeps
            // coef[j] inside the vector.
            if (j >= n) raise(PyExc_IndexError, "index out of range");
            std::vector<pw::Member> ms;
            for (size_t i : members) {
                const pw::Bounds& b = pw::bounds_of(leaves[i], row.first);
                // Just the slope on j and the constant are taken. This relies on LightGBM fitting
                // a leaf's linear model on features of the leaf's own path, as a coefficient on
                // another feature would not enter the effect.
                ms.push_back(pw::Member{b.lower, b.upper, -pw::INF, pw::INF, {leaves[i].coef[j], leaves[i].intercept}});
            }
            add_main(j, pw::accumulate(ms, 2, false));
            continue;
        }
        long long ja = pw::key_index(row.first), jb = pw::key_index(row.second);
        if (ja >= n || jb >= n) raise(PyExc_IndexError, "index out of range");
        std::vector<pw::Member> ms;
        for (size_t i : members) {
            const pw::Bounds& ba = pw::bounds_of(leaves[i], row.first);
            const pw::Bounds& bb = pw::bounds_of(leaves[i], row.second);
            // The leaf becomes a rectangle over both features with three values: slope on the
            // first, slope on the second, constant. Bounds and slopes must keep the same order, as
            // linear_pair_record later receives the indices in that order too.
            ms.push_back(pw::Member{ba.lower, ba.upper, bb.lower, bb.upper, {leaves[i].coef[ja], leaves[i].coef[jb], leaves[i].intercept}});
        }
        // Unlike add_main, this does not look for an earlier entry, so a pair must arrive in a
        // single group. Of two entries with one name, the dictionary filled below would keep just
        // the last.
        inters.push_back({name_of(ja) + " & " + name_of(jb), {{ja, jb}, pw::accumulate(ms, 3, true)}});
    }
    // Slopes from leaves without a rule hold over the feature's whole range. As an undivided cell,
    // a slope of 0.5 added to a main effect with slopes 1.0 and 2.0 on two intervals gives 1.5 and
    // 2.5. This runs after the groups, so new effects of this kind come last.
    for (long w = 0; w < n; ++w) {
        if (unsplit.slopes[w] == 0.0) continue;
        pw::Grid g;
        g.width = 2;
        g.v = {unsplit.slopes[w], 0.0};
        add_main(w, g);
    }

    py::dict main_group, inter_group;
    for (auto& [name, e] : mains) main_group[py::str(name)] = linear_main_record(e.first, e.second);
    for (auto& [name, e] : inters) inter_group[py::str(name)] = linear_pair_record(e.first[0], e.first[1], e.second);
    publish_effects(self.attr("effects_"), main_group, inter_group);
    // The constants of unsplit leaves depend on no feature, which is why the cells above carry 0.0
    // and the sum is added here once.
    add_to_intercept(self, unsplit.intercept);
}

// The model dump; a booster whose dump is not JSON (linear leaves fitted on infinite values hold NaN
// constants, written as "nan") is refused with what to do about it.
py::object model_dump(py::object booster) {
    try {
        return single_output_dump(booster);
    } catch (py::error_already_set& e) {
        // Just a JSON parsing failure is reworded; any other Python error passes on unchanged, so
        // its cause is not hidden behind advice about infinite values.
        if (!e.matches(late("json", "JSONDecodeError"))) throw;
        raise(PyExc_ValueError, "The LightGBM model's dump cannot be read (" + py::str(e.value()).cast<std::string>() +
                                    "): some of its linear leaves hold values that are not numbers, as leaves fitted on "
                                    "infinite feature values do. Replace the infinite cells of the features with finite values "
                                    "and refit the model.");
    }
}

// Linear leaves and missing values: LightGBM sends a missing value down a branch of its own and gives
// the row its leaf's constant instead of the linear model, which no piecewise-linear effect of the
// feature expresses. A split that routes missing values names the feature.
void refuse_missing_branches(py::object self, py::object dump) {
    py::list names = py::list(self.attr("feature_names"));
    auto name_of = [&](long long f) {
        // The index is tested against the name list first, so a dump that names an unlisted
        // feature still gets a readable message instead of a second error.
        return f >= 0 && f < static_cast<long long>(names.size()) ? py::repr(names[static_cast<size_t>(f)]).cast<std::string>()
                                                                  : "of index " + std::to_string(f);
    };
    for (auto info : dump["tree_info"]) {
        // This walk exists for its split callback alone: the leaf callback is empty and the state
        // handed down is a dummy 0, since no bounds are needed to judge a split.
        walk_dump(
            py::reinterpret_borrow<py::object>(info)["tree_structure"], 0, [](py::object, int) {},
            [&](py::object node, long long f, double, int) {
                // A node without the entry counts as having no missing values. Any type other than
                // "None" is refused, so both "NaN" and "Zero" splits end the unwrapping.
                std::string missing = node.contains("missing_type") ? py::str(node["missing_type"]).cast<std::string>() : "None";
                if (missing != "None")
                    raise(PyExc_ValueError, "Feature " + name_of(f) +
                                                " has missing values in the data the LightGBM model was fitted on: a row with a "
                                                "missing value takes a branch of its own and its leaf's constant instead of the "
                                                "linear model, which the effects of linear leaves cannot express. Fill the missing "
                                                "cells of the feature (for instance with the data set's impute_missing) and refit "
                                                "the model.");
                return std::make_pair(0, 0);
            },
            "LightGBM trees with categorical splits cannot be unwrapped.");
    }
}

// Reads the dump once, checks it, then collects the leaves of each tree in dump order. The check
// comes first so that no leaf record is built from a model the effects cannot express.
py::object leaf_flatting(const Args& a) {
    py::object self = a.self();
    py::object dump = model_dump(booster_of(self.attr("model")));
    refuse_missing_branches(self, dump);
    py::object search = linear_tree_utils("search_nodes_lgbm");
    py::object p = self.attr("n_features_in_");
    py::list leaves;
    for (auto info : dump["tree_info"]) {
        py::object entry = py::reinterpret_borrow<py::object>(info);
        py::object root = entry["tree_structure"];
        // The shrinkage is passed for the search's signature; the dump's values already contain
        // it, and scaling by it again would shrink each tree twice.
        py::object lr = entry["shrinkage"];
        // Each tree starts from a fresh empty rule and gets the same feature count, so the
        // coefficient vectors of all trees have equal length, as rearrange requires.
        for (auto leaf : py::list(search(root, py::arg("rule") = py::dict(), py::arg("lr") = lr, py::arg("n_features") = p)))
            leaves.append(leaf);
    }
    return py::make_tuple(leaves, 0);
}

// A row with a missing cell of a feature the effects read: LightGBM reads it as 0 at a split, and a leaf
// whose linear model meets it gives its constant alone, which no effect expresses.
py::object check_missing(const Args& a) {
    py::object self = a.self();
    pw::Arr X = pw::as_matrix(a["X"]);
    const py::ssize_t n = X.shape(0), p = X.shape(1);
    // A feature may occur in a main effect and several interactions; the set makes its column be
    // scanned once. Its ascending order also decides which feature is named when several have
    // gaps: the one with the lowest index.
    std::set<long long> used;
    each_record(self, [&](py::object rec) {
        for (long long j : effect_key(rec["fidx"])) used.insert(j);
        return false;
    });
    const double* x = X.data();
    for (long long j : used) {
        // An index outside the columns of X would read another row's cell or run past the buffer,
        // so it is passed over.
        if (j < 0 || j >= p) continue;
        for (py::ssize_t i = 0; i < n; ++i) {
            // Cells lie row after row: with p = 3, row 2 of feature 1 is x[7]. The first missing
            // cell found ends the check with an error.
            if (!std::isnan(x[i * p + j])) continue;
            py::list names = py::list(self.attr("feature_names"));
            std::string name = j < static_cast<long long>(names.size()) ? py::repr(names[static_cast<size_t>(j)]).cast<std::string>()
                                                                         : std::to_string(j);
            raise(PyExc_ValueError, "The row holds a missing value of feature " + name +
                                        ": a linear leaf that meets a missing value gives its constant alone, which the "
                                        "effects cannot express, so its effect scores would be wrong. Fill the missing cells "
                                        "of the feature (for instance with the data set's impute_missing), or explain a row "
                                        "without missing cells in it.");
        }
    }
    // Reaching this point means the effects' columns within X hold no missing cell; a gap in a
    // column no effect reads is accepted.
    return py::none();
}

}  // namespace

PYBIND11_MODULE(lightgbm, m) {
    m.doc() = "Unwrapper of LightGBM models with linear leaves.";
    linear_unwrapper(m, "InterpretLGBMLinear", CLASS_DOC, leaf_flatting, "Leaf records of every tree of the model dump, and the constant 0.",
                     rearrange, "Add every leaf's linear term to the main effect or interaction of the features its path splits on.", {},
                     [](ClassBuilder& cb) {
                         cb.method("_check_missing", {arg("X")}, check_missing,
                                   "Refuse rows of X holding a missing value of a feature the effects read, naming the feature.");
                     });
}
