// FeatureSelectBoostedShuffle: features ranked by the permutation importance of a small boosted-tree
// model, normalised to sum to one, and selected above a threshold.
#include "lorimet/memory_budget.hpp"
#include "lorimet/ranking_step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

// The run picks a model for the task, weighs the memory the scores need, fits, shuffles each
// feature in turn and turns the mean score losses into shares of one. The shared ranking code then
// finishes the run.
PYBIND11_MODULE(boosted_shuffle, m) {
    Step step(m, "FeatureSelectBoostedShuffle", "data_fs_boosted_shuffle",
              "Select important features by fitting a XGB model and then rank the importance based on permutation feature importance.");
    step.run(
        {arg("dataset", "train", T::Str), arg("n_repeats", 10, T::Int), arg("threshold", 0.1, T::Float), arg("random_state", 0, T::Int)},
        [](const Run& r) {
            const Args& a = r.a;
            py::object ds = r.ds;
            py::object task = ds.attr("task_type");
            // Stays None unless the task type matches one of the two constants, which is how an
            // unsupported task is caught before any data is fetched.
            py::object model = py::none();
            // A depth of 2 limits each path through a tree to two splits, so the 500 trees stay
            // small.
            if (py_eq(task, late("lorimet.utils.constants", "REGRESSION")))
                model = late("lorimet.models.wrappers.xgb", "LoXGBRegressor")(py::arg("max_depth") = 2, py::arg("n_estimators") = 500);
            if (py_eq(task, late("lorimet.utils.constants", "CLASSIFICATION")))
                model = late("lorimet.models.wrappers.xgb", "LoXGBClassifier")(py::arg("max_depth") = 2, py::arg("n_estimators") = 500);
            if (model.is_none())
                raise(PyExc_ValueError, "The data set's task type " + py::repr(task).cast<std::string>() +
                                            " is neither regression nor classification; no model can be fitted.");
            py::tuple xy = ds.attr("get_X_y_data")(py::arg("dataset") = a["dataset"]);
            // Every repeat's score of every feature is kept (a float object and its array slot): weighed
            // before the model is fitted.
            Py_ssize_t p = PyObject_Length(ds.attr("feature_names").ptr());
            if (p < 0) PyErr_Clear(), p = 1;
            // With 10 repeats and 20 features the estimate is 40 * 10 * 20 = 8000. The product is
            // taken in double, so a huge n_repeats cannot overflow an integer.
            lorimet::budget::require("n_repeats", std::to_string(a.int_("n_repeats")),
                                     40.0 * static_cast<double>(a.int_("n_repeats")) * static_cast<double>(std::max<Py_ssize_t>(p, 1)),
                                     "the scores of every repeat");
            model.attr("fit")(xy[0], xy[1]);
            // The importance is measured on the same rows the model was fitted on. ravel flattens
            // the target column to one dimension.
            py::object pi = late("sklearn.inspection", "permutation_importance")(
                py::arg("estimator") = model, py::arg("X") = xy[0], py::arg("y") = numpy().attr("ravel")(xy[1]),
                py::arg("n_repeats") = a["n_repeats"], py::arg("random_state") = a["random_state"]);
            auto mean = view<double>(pi.attr("importances_mean"));
            // Copied out of the view, so the clipping below leaves scikit-learn's result as it
            // was.
            std::vector<double> imp(mean.data().begin(), mean.data().end());
            double total = 0;
            for (double& v : imp) {
                // A negative mean (shuffling helped the score) or a NaN counts as no importance.
                // Means of 0.3, -0.1 and 0.1 become 0.3, 0 and 0.1 with total 0.4, hence shares of
                // 0.75, 0 and 0.25.
                v = v > 0 ? v : 0.0;
                total += v;
            }
            // All importances zero: 0 / 0 leaves every feature unselected (NaN).
            for (double& v : imp) v = total > 0 ? v / total : std::nan("");
            return lorimet::ranking::finish_run(r, imp, "Feature Selection (BOOSTED-SHUFFLE)");
        },
        run_doc("Select important features by fitting a XGB model and then rank the importance based on permutation feature importance.",
                "dataset : {\"main\", \"train\", \"test\"}, default=\"train\"\n    The data set used for selecting features.\n"
                "n_repeats : int, default=10\n    The number of repetitions.\n"
                "threshold : float, default=0.1\n    The threshold of important features. The feature importance is normalized and the sum of all features is 1.\n"
                "random_state : int, default=0\n    The seed for controlling the randomness in subsampling.\n",
                "    The importance of each covariate."));
    step.finish();
}
