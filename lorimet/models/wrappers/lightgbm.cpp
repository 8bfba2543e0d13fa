// The LightGBM model wrappers, interpretable through the tree-ensemble effect mixin: constant leaves,
// or linear leaves when the model is grown with linear_tree=True.
#include "lorimet/model_wrapper.hpp"

using namespace lorimet::wrappers;

PYBIND11_MODULE(lightgbm, m) {
    m.doc() = "LightGBM model wrappers.";
    for (const Variant& v : {
             Variant{"LoLGBMRegressor", "LoSKLearnRegressor", "LGBMRegressor",
                     "Wraps LightGBM's LGBMRegressor; keyword arguments other than `name` go to the LightGBM estimator.\n\n"
                     "`interpret(dataset)` decomposes the model into main effects and pairwise interactions on the raw-score\n"
                     "scale (constant leaves, or linear leaves with `linear_tree=True`); it needs `max_depth` at most 2."},
             Variant{"LoLGBMClassifier", "LoSKLearnClassifier", "LGBMClassifier",
                     "Wraps LightGBM's LGBMClassifier; keyword arguments other than `name` go to the LightGBM estimator.\n\n"
                     "`interpret(dataset)` decomposes a binary model into main effects and pairwise interactions of the\n"
                     "log-odds (constant leaves, or linear leaves with `linear_tree=True`); it needs `max_depth` at most 2."},
         }) {
        std::string estimator = v.estimator;
        // LightGBM is imported when a model is made, not when lorimet.models is.
        add_variant(m, v, tree_effects_mixin(), {varkw("kwargs")}, [estimator](const Args& a) { return late("lightgbm", estimator.c_str())(**a["kwargs"]); });
    }
}
