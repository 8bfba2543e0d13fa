// NumericalScaling: one fitted scikit-learn transformer per chosen feature, kept for transform and
// inverse_transform of later data.
#include "lorimet/prep_step.hpp"
#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;
using namespace lorimet::prep;

namespace {

py::object same_names(const Args& a) { return py::list(a["input_features"]); }

py::object make_transformer(py::module_ m, const std::string& method, const Args& a) {
    py::module_ np = numpy();
    if (method == "standardize") return late("sklearn.preprocessing", "StandardScaler")();
    if (method == "minmax") return late("sklearn.preprocessing", "MinMaxScaler")(py::arg("feature_range") = a["minmax_range"]);
    if (method == "quantile")
        return late("sklearn.preprocessing", "QuantileTransformer")(py::arg("n_quantiles") = a["n_quantiles"], py::arg("random_state") = 0);
    if (method == "log1p" || method == "square") {
        py::object names = m.attr("NumericalScaling").attr("_trans_feature_names_out");
        bool log = method == "log1p";
        return late("sklearn.preprocessing", "FunctionTransformer")(
            py::arg("func") = np.attr(log ? "log1p" : "square"), py::arg("inverse_func") = np.attr(log ? "expm1" : "sqrt"),
            py::arg("feature_names_out") = names);
    }
    raise(PyExc_ValueError, "No transformer was built for the scaling method '" + method +
                                "'; use \"standardize\", \"minmax\", \"quantile\", \"log1p\" or \"square\".");
}

}  // namespace

PYBIND11_MODULE(scaling, m) {
    Step step(m, "NumericalScaling", "data_preprocess_scaling", "Scale numerical features.");
    step.state([](py::object self) { self.attr("fitted_") = false; });
    ClassBuilder& cb = step.builder();
    py::module_ mod = m;
    step.run(
        {arg("features", py::none()), arg("dataset", "main", T::Str), arg("method", "minmax", T::Str),
         nullable(arg("minmax_range", py::make_tuple(0, 1), T::Tuple)), arg("n_quantiles", 1000, T::Int)},
        [mod](const Args& a) {
            py::object self = a.self();
            py::object ds = self.attr("dataset");
            py::dict inputs = inputs_of(a, {"dataset", "features", "method", "minmax_range", "n_quantiles"});
            py::list features = chosen_features(ds, a["features"], true);
            py::list all = ds.attr("all_feature_names");
            py::list names_in(all);
            py::dict config;
            py::list names_out;
            py::object data = ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
            std::string method = a.str("method");
            for (size_t j = 0; j < py::len(names_in); ++j) {
                py::object name = names_in[j];
                if (!contains(features, name)) {
                    names_out.append(name);
                    continue;
                }
                py::object tr = make_transformer(mod, method, a);
                py::object col = column_frame(data, j, name);
                col = as_numbers(col);
                tr.attr("fit")(col);
                py::list fo(tr.attr("get_feature_names_out")());
                py::dict entry;
                entry["fidx"] = py::int_(j);
                entry["scaler"] = tr;
                entry["feature_names_out"] = fo;
                config[name] = entry;
                for (auto c : fo) names_out.append(c);
            }
            commit(self, config, names_in, names_out);
            py::dict parts;
            parts["value"] = config;
            return result(self, inputs, parts);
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

    cb.staticmethod("_trans_feature_names_out", {arg("transformer"), arg("input_features")}, same_names,
                    "The output column names of a function transform: its input names unchanged.");

    cb.method("transform", {arg("data")}, [](const Args& a) {
        py::object self = a.self();
        py::object frame = frame_of(a["data"], self.attr("all_feature_names_in_"));
        py::dict out;
        for (auto item : py::dict(self.attr("config"))) {
            py::list cols;
            cols.append(item.first);
            py::object res = item.second["scaler"].attr("transform")(as_numbers(frame[cols]));
            out[item.first] = pandas().attr("DataFrame")(res, py::arg("columns") = item.second["feature_names_out"]);
        }
        return py::object(out);
    }, "Scaled features: a dict from feature name to a data frame of its output columns.");

    cb.method("inverse_transform", {arg("transformed_data")}, [](const Args& a) {
        py::object self = a.self();
        py::object frame = frame_of(a["transformed_data"], self.attr("all_feature_names_out_"));
        py::dict out;
        for (auto item : py::dict(self.attr("config"))) {
            py::object res = item.second["scaler"].attr("inverse_transform")(as_numbers(frame[py::list(item.second["feature_names_out"])]));
            py::list cols;
            cols.append(item.first);
            out[item.first] = pandas().attr("DataFrame")(res, py::arg("columns") = cols);
        }
        return py::object(out);
    }, "Raw values back from scaled ones: a dict from feature name to a one-column data frame.");
    step.finish();
}
