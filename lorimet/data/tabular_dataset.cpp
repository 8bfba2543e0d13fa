// TabularDataSet: the data set users hold. It adds no data of its own; every analysis method checks
// its argument types and hands all its arguments by keyword to one of six components.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* const CLS = "TabularDataSet";
const char* const MOD = "lorimet.data.tabular_dataset";

struct P {
    const char* name;
    T type;
    py::object def;  // null: required
    bool none_ok;
};

P req(const char* n, T t) { return {n, t, py::object(), false}; }
template <class V>
P opt(const char* n, T t, V&& d, bool none_ok = false) {
    py::object o = to_object(std::forward<V>(d));
    return {n, t, o, none_ok || o.is_none()};
}

struct Forward {
    const char* method;
    const char* component;   // private member, e.g. "__explorer"
    const char* target;      // component method
    const char* step_module; // whose run documentation the method carries
    const char* step_class;
    std::vector<P> params;
};

py::object method_from(const Forward& f) {
    std::vector<Param> ps{arg("self")};
    for (auto& p : f.params) {
        if (!p.def) ps.push_back(arg(p.name));
        else ps.push_back(arg(p.name, p.def));
    }
    std::vector<P> params = f.params;
    std::string component = f.component, target = f.target;
    Body body = [params, component, target](const Args& a) -> py::object {
        std::vector<py::object> vals(params.size());
        for (size_t i = 0; i < params.size(); ++i) vals[i] = a[params[i].name];
        // Floats are converted first, then the exact-type tests run in parameter order.
        // A value without a float conversion raises the conversion's own error, not the argument message.
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i].type != T::Float || PyFloat_CheckExact(vals[i].ptr())) continue;
            double d = PyFloat_AsDouble(vals[i].ptr());
            if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            vals[i] = py::float_(d);
        }
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].type != T::Float && params[i].type != T::Any) vals[i] = check_arg(params[i].name, params[i].type, vals[i], params[i].none_ok);
        py::dict kw;
        for (size_t i = 0; i < params.size(); ++i) kw[py::str(params[i].name)] = vals[i];
        py::object comp = get_private(a.self(), CLS, component);
        return comp.attr(target.c_str())(**kw);
    };
    return make_function(MOD, Sig(std::string(CLS) + "." + f.method, std::move(ps), true), std::move(body));
}

}  // namespace

PYBIND11_MODULE(tabular_dataset, m) {
    py::object base = late("lorimet.data.base", "DataSetBase");
    py::object add_docs = late("lorimet.utils.helper", "add_docs");
    py::object nan = numpy().attr("nan");
    py::object none = py::none();

    const std::vector<Forward> forwards = {
        {"summary", "__explorer", "summary", "lorimet.data.exploration.summary", "DataSummary", {opt("dataset", T::Str, "main")}},
        {"eda_1d", "__explorer", "eda_1d", "lorimet.data.exploration.eda1d", "EDA1D",
         {req("feature", T::Str), opt("dataset", T::Str, "main"), opt("plot_type", T::Str, "density"), opt("bins", T::Int, 10),
          opt("sample_size", T::Int, none), opt("random_state", T::Int, 0)}},
        {"explore_2d", "__explorer", "explore_2d", "lorimet.data.exploration.explore2d", "Explore2D",
         {req("feature_x", T::Str), req("feature_y", T::Str), opt("feature_color", T::Str, none), opt("dataset", T::Str, "main"),
          opt("sample_size", T::Int, none), opt("smoother_order", T::Int, none), opt("random_state", T::Int, 0)}},
        {"explore_3d", "__explorer", "explore_3d", "lorimet.data.exploration.explore3d", "Explore3D",
         {req("feature_x", T::Str), req("feature_y", T::Str), req("feature_z", T::Str), opt("feature_color", T::Str, none),
          opt("dataset", T::Str, "main"), opt("sample_size", T::Int, 1000), opt("random_state", T::Int, 0)}},
        {"explore_correlation", "__explorer", "explore_correlation", "lorimet.data.exploration.explore_correlation", "ExploreCorrelation",
         {opt("features", T::Any, none), opt("dataset", T::Str, "main"), opt("sample_size", T::Int, none), opt("random_state", T::Int, 0)}},
        {"explore_pca", "__explorer", "explore_pca", "lorimet.data.exploration.explore_pca", "ExplorePCA",
         {opt("features", T::Any, none), opt("n_components", T::Int, none), opt("dataset", T::Str, "main"), opt("sample_size", T::Int, none),
          opt("categorical_encoding", T::Str, "ordinal"), opt("random_state", T::Int, 0)}},
        {"explore_umap", "__explorer", "explore_umap", "lorimet.data.exploration.explore_umap", "ExploreUMAP",
         {opt("features", T::Any, none), opt("n_neighbors", T::Int, 15), opt("n_components", T::Int, 2), opt("metric", T::Str, "euclidean"),
          opt("dataset", T::Str, "main"), opt("sample_size", T::Int, none), opt("categorical_encoding", T::Str, "ordinal"),
          opt("random_state", T::Int, 0)}},
        {"impute_missing", "__preprocessing", "impute_missing", "lorimet.data.preprocessing.gap_filling", "DataImputation",
         {opt("features", T::Any, none), opt("dataset", T::Str, "main"), opt("method", T::Str, "mean"), opt("missing_values", T::Any, nan),
          opt("fill_value", T::Any, none)}},
        {"scale_numerical", "__preprocessing", "scale_numerical", "lorimet.data.preprocessing.scaling", "NumericalScaling",
         {opt("features", T::Any, none), opt("dataset", T::Str, "main"), opt("method", T::Str, "minmax"),
          opt("minmax_range", T::Tuple, py::make_tuple(0, 1), true), opt("n_quantiles", T::Int, 1000)}},
        {"bin_numerical", "__preprocessing", "bin_numerical", "lorimet.data.preprocessing.binning", "NumericalBinning",
         {opt("features", T::Any, none), opt("dataset", T::Str, "main"), opt("method", T::Str, "uniform"), opt("bins", T::Any, 10)}},
        {"encode_categorical", "__preprocessing", "encode_categorical", "lorimet.data.preprocessing.encoding", "CategoricalEncoding",
         {opt("features", T::Any, none), opt("dataset", T::Str, "main"), opt("method", T::Str, "ordinal")}},
        {"feature_select_corr", "__feature_selection", "feature_select_corr", "lorimet.data.feature_selection.correlation", "FeatureSelectCORR",
         {opt("dataset", T::Str, "train"), opt("threshold", T::Float, 0.2), opt("random_state", T::Int, 0)}},
        {"feature_select_boosted_shuffle", "__feature_selection", "feature_select_boosted_shuffle",
         "lorimet.data.feature_selection.boosted_shuffle", "FeatureSelectBoostedShuffle",
         {opt("dataset", T::Str, "train"), opt("n_repeats", T::Int, 10), opt("threshold", T::Float, 0.1), opt("random_state", T::Int, 0)}},
        {"feature_select_independence", "__feature_selection", "feature_select_independence", "lorimet.data.feature_selection.independence",
         "FeatureSelectIndependence",
         {opt("dataset", T::Str, "train"), opt("threshold", T::Float, 1e-06), opt("n_fourier", T::Int, 25), opt("n_fourier2", T::Int, 5),
          opt("n_forwards", T::Int, 2), opt("random_state", T::Int, 0)}},
        {"detect_outlier_pca", "__outlier_detection", "detect_outlier_pca", "lorimet.data.outlier_detection.pca", "ODPCA",
         {opt("dataset", T::Str, "main"), opt("threshold", T::Float, 0.99), opt("cumulative_variance_threshold", T::Float, 0.9),
          opt("method", T::Str, "mahalanobis"), opt("sparse_pca", T::Any, false), opt("alpha", T::Float, 1.0), opt("random_state", T::Int, 0)}},
        {"detect_outlier_random_partition", "__outlier_detection", "detect_outlier_random_partition",
         "lorimet.data.outlier_detection.random_partition", "ODRandomPartition",
         {opt("dataset", T::Str, "main"), opt("threshold", T::Float, 0.99), opt("n_estimators", T::Int, 100)}},
        {"detect_outlier_cluster_factor", "__outlier_detection", "detect_outlier_cluster_factor",
         "lorimet.data.outlier_detection.cluster_factor", "ODClusterFactor",
         {opt("dataset", T::Str, "main"), opt("threshold", T::Float, 0.99), opt("method", T::Str, "kmeans"), opt("n_clusters", T::Int, 10),
          opt("cluster_threshold", T::Float, 0.1), opt("use_weights", T::Any, false), opt("random_state", T::Int, 0)}},
        {"subsample_random", "__subsampling", "subsample_random", "lorimet.data.subsampling.random", "SubsampleRandom",
         {opt("dataset", T::Str, "main"), opt("sample_size", T::Any, 0.2), opt("shuffle", T::Any, true), opt("stratify", T::Str, none),
          opt("random_state", T::Int, 0)}},
        {"data_drift_test", "__data_testing", "run", "lorimet.data.data_tests.data_drift", "DataDriftTest",
         {opt("dataset1", T::Str, "train"), opt("dataset2", T::Str, "test"), opt("sample_idx1", T::Any, none),
          opt("sample_idx2", T::Any, none), opt("name1", T::Str, none), opt("name2", T::Str, none),
          opt("distance_metric", T::Str, "PSI"), opt("psi_method", T::Str, "uniform"), opt("psi_bins", T::Int, 10)}},
    };

    ClassBuilder cb(m, CLS, py::make_tuple(base),
                    "Tabular data set: load, type, split and register data, and run data analyses.\n\n"
                    "Parameters\n----------\nname : str, default=\"dataset\"\n    The data set's name.\n"
                    "experiment_name : str, default=\"default\"\n    The tracking experiment of the data-set registry.");

    cb.action("__init__", {arg("name", "dataset", T::Str), arg("experiment_name", "default", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        py::object base_cls = late("lorimet.data.tabular_dataset", CLS).attr("__bases__")[py::int_(0)];
        base_cls.attr("__init__")(self, py::arg("name") = a["name"], py::arg("experiment_name") = a["experiment_name"]);
        const std::pair<const char*, const char*> comps[] = {
            {"__explorer", "lorimet.data.exploration.base:DataExplorer"},
            {"__preprocessing", "lorimet.data.preprocessing.base:Preprocessing"},
            {"__feature_selection", "lorimet.data.feature_selection.base:FeatureSelection"},
            {"__outlier_detection", "lorimet.data.outlier_detection.base:OutlierDetection"},
            {"__subsampling", "lorimet.data.subsampling.base:SubSampling"},
            {"__data_testing", "lorimet.data.data_tests.data_drift:DataDriftTest"},
        };
        for (auto& [member, where] : comps) {
            std::string w = where;
            auto colon = w.find(':');
            py::object cls = late(w.substr(0, colon).c_str(), w.substr(colon + 1).c_str());
            set_private(self, CLS, member, cls(py::arg("dataset") = self));
        }
        self.attr("_init_mlflow_settings")();
        self.attr("plot") = self.attr("eda_1d");
    });

    for (const Forward& f : forwards) {
        py::object fn = method_from(f);
        py::object doc = late(f.step_module, f.step_class).attr("run").attr("__doc__");
        cb.attr(f.method, add_docs(doc)(fn));
    }

    auto prep = [](py::handle self) { return get_private(self, CLS, "__preprocessing"); };

    cb.method("get_preprocessor", {}, [prep](const Args& a) { return prep(a.self()); }, "Get preprocessor.");

    cb.action("preprocess", {}, [prep](const Args& a) {
        py::object self = a.self();
        py::object raw = self.attr("to_df")(py::arg("raw_data") = true);
        prep(self).attr("preprocess")(raw);
        self.attr("_preprocess_data")();
    }, "Preprocess the internal raw data and extra data based on existing settings.");

    cb.action("_preprocess_data", {}, [prep](const Args& a) {
        py::object self = a.self();
        py::object comp = prep(self);
        py::dict raw_extra = self.attr("raw_extra_data");
        // Transform every extra data set first and store only when all succeeded, so a failure
        // leaves none of them half transformed.
        std::vector<std::pair<py::object, py::object>> done;
        for (auto name : self.attr("get_extra_data_list")()) {
            py::object n = py::reinterpret_borrow<py::object>(name);
            done.emplace_back(n, comp.attr("transform")(raw_extra[n]));
        }
        for (auto& [n, data] : done) self.attr("_set_extra_data")(py::arg("name") = n, py::arg("data") = data);
    }, "Transform every extra data set with the current preprocessing steps.");

    cb.method("transform", {arg("data")}, [prep](const Args& a) { return prep(a.self()).attr("transform")(a["data"]); },
              "Convert raw data to the preprocessed scale.");
    cb.method("inverse_transform", {arg("data")}, [prep](const Args& a) { return prep(a.self()).attr("inverse_transform")(a["data"]); },
              "Convert preprocessed data to the raw scale.");

    cb.action("reset_preprocess", {}, [prep](const Args& a) {
        py::object self = a.self();
        prep(self).attr("reset")();
        self.attr("_set_data")();
        self.attr("_set_extra_data")();
    }, "Remove all previous preprocess steps.");

    cb.action("save_preprocessing", {arg("path_or_buf"), arg("run_id", T::Str)}, [prep](const Args& a) {
        py::object self = a.self();
        py::object path = a["path_or_buf"];
        py::object file;
        // Suffix tests and joins stay Python string operations: paths may hold undecodable bytes.
        py::str pkl(".pkl");
        if (path.is_none()) {
            py::str name(self.attr("name"));
            // The name is joined to "./": it must stay a plain file name in that folder.
            bool bad = py::len(name) == 0 || py_eq(name, py::str("."));
            for (const std::string& part : {std::string(".."), std::string("/"), std::string("\\"), std::string(1, '\0')})
                bad = bad || contains(name, py::str(part));
            if (bad) {
                PyErr_Format(PyExc_ValueError, "The data set name '%U' cannot be used as a file name; give a path.", name.ptr());
                throw py::error_already_set();
            }
            file = py::str("./") + name + pkl;
        } else if (PyUnicode_Check(path.ptr()) && truthy(path.attr("endswith")(pkl))) {
            file = path;  // already carries the suffix
        } else {
            file = path + pkl;
        }
        prep(self).attr("save")(file);
        self.attr("mlflow_client").attr("log_artifact")(a["run_id"], file);
    }, "Save the preprocessing steps to file.\n\n"
       "Parameters\n----------\npath_or_buf : str or None\n"
       "    The file path without the \".pkl\" suffix, which is added; None saves to \"./<data set name>.pkl\".\n"
       "    The file holds the recorded steps as a JSON document.\n"
       "run_id : str\n    The tracking run that receives the file as an artifact.");

    cb.action("load_preprocessing", {arg("path_or_buf")}, [prep](const Args& a) {
        py::object src = a["path_or_buf"];
        if (PyUnicode_Check(src.ptr()) && !truthy(src.attr("endswith")(".pkl"))) {
            // Mirror of save_preprocessing: a path given without the suffix finds the saved file.
            py::object with_suffix = src + py::str(".pkl");
            if (!truthy(late("os.path", "exists")(src)) && truthy(late("os.path", "exists")(with_suffix))) src = with_suffix;
        }
        prep(a.self()).attr("load")(src);
    });
    py::object cls = cb.finish();
    cls.attr("load_preprocessing").attr("__doc__") = py::none();
}
