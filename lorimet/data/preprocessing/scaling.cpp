// NumericalScaling: one fitted scikit-learn transformer per chosen feature, kept for transform and
// inverse_transform of later data.
#include "lorimet/prep_step.hpp"

using namespace lorimet::prep;

namespace {

// Fits one scikit-learn transformer for each selected numerical feature and keeps it, with the
// output column names, in that feature's entry. The run builds the transformer from the method
// name, turns the feature's column into numbers and fits on it. The two transforms later read the
// same entry: one goes from the raw column to the output columns, the other back. Both depend on
// an entry that a run has filled.
py::object same_names(const Args& a) { return py::list(a["input_features"]); }

// `m` serves only the function transforms, which take their naming callback from the class in this
// module. It is looked up when a run fits, by which time the class is defined.
py::object make_transformer(py::module_ m, const std::string& method, const Run& r) {
    py::module_ np = numpy();
    if (method == "standardize") return late("sklearn.preprocessing", "StandardScaler")();
    if (method == "minmax") return late("sklearn.preprocessing", "MinMaxScaler")(py::arg("feature_range") = r["minmax_range"]);
    // The fixed seed makes repeated fits on the same rows give the same quantiles, even where
    // scikit-learn subsamples them.
    if (method == "quantile")
        return late("sklearn.preprocessing", "QuantileTransformer")(py::arg("n_quantiles") = r["n_quantiles"], py::arg("random_state") = 0);
    // One flag picks both the function and its inverse, so the pair stays matched. Without
    // `feature_names_out` a FunctionTransformer offers no `get_feature_names_out`, which the run
    // calls after fitting.
    if (method == "log1p" || method == "square") {
        py::object names = m.attr("NumericalScaling").attr("_trans_feature_names_out");
        bool log = method == "log1p";
        return late("sklearn.preprocessing", "FunctionTransformer")(
            py::arg("func") = np.attr(log ? "log1p" : "square"), py::arg("inverse_func") = np.attr(log ? "expm1" : "sqrt"),
            py::arg("feature_names_out") = names);
    }
    // An unknown method is refused here, while a feature is being fitted, and not when the
    // arguments are read.
    raise(PyExc_ValueError, "No transformer was built for the scaling method '" + method +
                                "'; use \"standardize\", \"minmax\", \"quantile\", \"log1p\" or \"square\".");
}

// The feature's column as numbers; text that does not read as numbers is refused naming the feature.
py::object numbers_of(py::object sub, py::handle name) {
    try {
        return as_numbers(std::move(sub));
    } catch (py::error_already_set& e) {
        // Only the two conversion errors are reworded; anything else, such as a KeyboardInterrupt,
        // passes through unchanged.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        raise(PyExc_ValueError, "feature " + py::repr(name).cast<std::string>() + " holds values that are not numbers (" +
                                    py::str(e.value()).cast<std::string>() + "); only numerical features can be scaled.");
    }
}

// Selecting with a one-name list keeps the frame two-dimensional, as scikit-learn transformers
// require.
py::object scaled(py::object, py::object frame, py::object name, py::object entry) {
    py::list cols;
    cols.append(name);
    return frame_of_values(entry["scaler"].attr("transform")(numbers_of(frame[cols], name)), entry["feature_names_out"]);
}

// Columns are looked up by the fitted output names, and the result goes back under the raw feature
// name.
py::object unscaled(py::object, py::object frame, py::object name, py::object entry) {
    py::list cols;
    cols.append(name);
    return frame_of_values(entry["scaler"].attr("inverse_transform")(as_numbers(frame[py::list(entry["feature_names_out"])])), cols);
}

}  // namespace

PYBIND11_MODULE(scaling, m) {
    Step step = define(m, "NumericalScaling", "data_preprocess_scaling", "Scale numerical features.");
    // The run callback outlives this init function, so it captures its own handle to the module.
    py::module_ mod = m;
    step.run(
        {arg("features", py::none()), arg("dataset", "main", T::Str), arg("method", "minmax", T::Str),
         nullable(arg("minmax_range", py::make_tuple(0, 1), T::Tuple)), arg("n_quantiles", 1000, T::Int)},
        [mod](const Run& r) {
            std::string method = r.a.str("method");
            return fit_features(r, Select::Numerical, [&](Feature& f) {
                py::object tr = make_transformer(mod, method, r);
                // Fitting converts the column through the same helper as `scaled`, so both refuse
                // text with the same message.
                tr.attr("fit")(numbers_of(column_frame(f.data, f.j, f.name), f.name));
                // Stored only after the fit succeeded, so an entry never receives an unfitted
                // scaler from here.
                f.entry["scaler"] = tr;
                return py::list(tr.attr("get_feature_names_out")());
            });
        },
        step.doc("features : str, tuple or list of str, default=None\n"
                 "    Features to scale; None selects every numerical feature.\n"
                 "dataset : str, default=\"main\"\n"
                 "    The split whose values fit the transforms (means, standard deviations, minima, maxima, quantiles).\n"
                 "method : str, default=\"minmax\"\n"
                 "    One of\n"
                 "\n"
                 "    - \"standardize\": Standardize features by removing the mean and scaling to unit variance.\n"
                 "    - \"minmax\": Transform features by scaling each feature to a given range.\n"
                 "    - \"quantile\": Transform features using quantiles information.\n"
                 "    - \"log1p\": Natural logarithm of one plus the feature.\n"
                 "    - \"square\": Square of the feature.\n"
                 "minmax_range : tuple of two numbers, default=(0, 1)\n"
                 "    Target range of \"minmax\".\n"
                 "n_quantiles : int, default=1000\n"
                 "    Number of quantiles of \"quantile\"; when the split has fewer rows, the number of rows is used instead.\n",
                 "\n\nThis step can only be called once. If it is called twice, then the first call will be overwritten."));

    // `make_transformer` finds this callback on the class by name, so the two must be renamed
    // together.
    step.builder().staticmethod("_trans_feature_names_out", {arg("transformer"), arg("input_features")}, same_names,
                                "The output column names of a function transform: its input names unchanged.");
    per_feature(step.builder(), "transform", "data", "all_feature_names_in_", scaled,
                      "Scaled features: a dict from feature name to a data frame of its output columns.");
    per_feature(step.builder(), "inverse_transform", "transformed_data", "all_feature_names_out_", unscaled,
                      "Raw values back from scaled ones: a dict from feature name to a one-column data frame.");
    step.finish();
}
