// The XGBoost model wrappers, interpretable through the tree-ensemble effect mixin.
#include "lorimet/model_wrapper.hpp"

using namespace lorimet::wrappers;

PYBIND11_MODULE(xgb, m) {
    m.doc() = "XGBoost model wrappers.";
    for (const Variant& v : {
             Variant{"LoXGBRegressor", "LoSKLearnRegressor", "XGBRegressor",
                     "Wraps XGBoost's XGBRegressor; keyword arguments other than `name` go to the XGBoost estimator."},
             Variant{"LoXGBClassifier", "LoSKLearnClassifier", "XGBClassifier",
                     "Wraps XGBoost's XGBClassifier; keyword arguments other than `name` go to the XGBoost estimator."},
         }) {
        std::string estimator = v.estimator;
        // XGBoost is imported when a model is made, not when lorimet.models is.
        add_variant(m, v, tree_effects_mixin(), {varkw("kwargs")}, [estimator](const Args& a) { return late("xgboost", estimator.c_str())(**a["kwargs"]); });
    }
}
