// FeatureSelectCORR: features ranked and selected by their absolute association with the target.
#include "lorimet/ranking_step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

// The covariates and the target are joined into one matrix, and each covariate is then paired with
// the target to get one association value. The absolute values, in feature order, go to the shared
// ranking code.
PYBIND11_MODULE(correlation, m) {
    Step step(m, "FeatureSelectCORR", "data_fs_corr", "Select important features based on the correlation between covariates and response.");
    step.run(
        {arg("dataset", "train", T::Str), arg("threshold", 0.2, T::Float), arg("random_state", 0, T::Int)},
        [](const Run& r) {
            py::object ds = r.ds;
            py::tuple xy = ds.attr("get_X_y_data")(py::arg("dataset") = r["dataset"]);
            py::list names = ds.attr("feature_names");
            py::list types = ds.attr("feature_types");
            py::object target = ds.attr("target_feature_name");
            // The target goes last here, in the types and in the stacked matrix, so that position
            // j means the same column in all three.
            py::list all_names = names + py::list(py::make_tuple(target));
            // The target's type has to come from the full type list by its index, since
            // feature_types is extended here precisely because it covers the covariates alone.
            py::list all_types = types + py::list(py::make_tuple(py::list(ds.attr("all_feature_types"))[ds.attr("target_feature_index")]));
            py::object data = numpy().attr("hstack")(py::make_tuple(xy[0], xy[1]));
            py::object corr = late("lorimet.data.utils.correlation", "calculate_corr");
            std::vector<double> imp;
            for (auto f : names) {
                // Only two features are asked for at a time, so the entry at row 0, column 1 is
                // the covariate against the target.
                py::object table = corr(py::arg("data") = data, py::arg("features") = py::make_tuple(f, target),
                                        py::arg("feature_names") = all_names, py::arg("feature_types") = all_types);
                // The sign is dropped so that strong negative links rank as high as positive ones:
                // -0.6 becomes 0.6 and stands above the default threshold of 0.2. A NaN stays NaN.
                imp.push_back(std::fabs(table.attr("iloc")[py::make_tuple(0, 1)].cast<double>()));
            }
            return lorimet::ranking::finish_run(r, imp, "Feature Selection (Correlation)");
        },
        run_doc("Select important features based on the correlation between covariates and response.\n\n"
                "Absolute Pearson's correlation for two numerical features.\n"
                "Symmetric Theil's U correlation for two categorical features.\n"
                "Correlation ratio for numerical and categorical features.",
                "dataset : {\"main\", \"train\", \"test\"}, default=\"train\"\n    The data set used for selecting features.\n"
                "threshold : float, default=0.2\n    The threshold of important features.\n"
                "random_state : int, default=0\n    The seed for controlling the randomness in subsampling.\n",
                "    The correlation between each covariate and response."));
    step.finish();
}
