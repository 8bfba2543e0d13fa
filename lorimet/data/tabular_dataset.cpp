// TabularDataSet: the data set users hold. It adds no data of its own; every analysis method checks
// its argument types and hands all its arguments by keyword to one of six components.
#include "lorimet/py.hpp"
#include "lorimet/user_checks.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

const char* const CLS = "TabularDataSet";
const char* const MOD = "lorimet.data.tabular_dataset";

struct P {
    std::string name;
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

// A parameter the method checks itself: its type; None passes where the default is None or where
// `none_ok` says so. Parameters without a check are handed on unchecked.
struct Check {
    const char* name;
    T type;
    bool none_ok = false;
};

struct Forward {
    const char* method;
    const char* component;   // private member, e.g. "__explorer"
    const char* target;      // component method
    const char* step_module; // whose run documentation the method carries
    const char* step_class;
    std::vector<Check> checks;
    // The parameters, only where they differ from the step's run on purpose; otherwise the run's own
    // names, order and defaults are the method's.
    std::vector<P> own = {};
};

// The method's parameters: its own list, or the step's run signature with the method's checks.
std::vector<P> params_of(const Forward& f) {
    if (!f.own.empty()) return f.own;
    py::object inspect = py::module_::import("inspect");
    py::object empty = inspect.attr("Parameter").attr("empty");
    py::object sig = inspect.attr("signature")(late(f.step_module, f.step_class).attr("run"));
    std::vector<P> out;
    size_t checked = 0;
    bool first = true;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        if (first) {  // self
            first = false;
            continue;
        }
        std::string name = py::str(p.attr("name"));
        const Check* c = nullptr;
        for (const Check& k : f.checks)
            if (name == k.name) c = &k;
        checked += c != nullptr;
        py::object def = p.attr("default");
        if (def.is(empty)) out.push_back({name, c ? c->type : T::Any, py::object(), false});
        else out.push_back({name, c ? c->type : T::Any, def, (c && c->none_ok) || def.is_none()});
    }
    if (checked != f.checks.size())
        raise(PyExc_RuntimeError, std::string(CLS) + "." + f.method + " checks a parameter that " + f.step_class + ".run does not have.");
    return out;
}

// The exploration steps take columns of the data by name: a name the data lacks is refused with the
// argument, the name and the columns there are.
void check_columns(py::handle self, const std::vector<P>& params, const std::vector<py::object>& vals) {
    py::object columns = py::reinterpret_borrow<py::object>(self).attr("all_feature_names");
    if (py::len(columns) == 0) return;  // no data yet: the step says so
    std::string what = "a column of the data set " + py::repr(self.attr("name")).cast<std::string>();
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string& n = params[i].name;
        if (n == "feature" || n == "features" || n == "feature_x" || n == "feature_y" || n == "feature_z" || n == "feature_color")
            if (!vals[i].is_none()) lorimet::checks::require_names(columns, vals[i], n.c_str(), what);
    }
}

py::object method_from(const Forward& f) {
    std::vector<P> params = params_of(f);
    std::vector<Param> ps{arg("self")};
    for (auto& p : params) {
        if (!p.def) ps.push_back(arg(p.name.c_str()));
        else ps.push_back(arg(p.name.c_str(), p.def));
    }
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
        if (component == "__explorer") check_columns(a.self(), params, vals);
        py::dict kw;
        for (size_t i = 0; i < params.size(); ++i) kw[py::str(params[i].name)] = vals[i];
        py::object comp = get_private(a.self(), CLS, component);
        return comp.attr(target.c_str())(**kw);
    };
    return make_function(MOD, Sig(std::string(CLS) + "." + f.method, std::move(ps), true), std::move(body));
}

// The analysis methods: each takes its step's run parameters (names, order, defaults) and checks the
// types listed; explore_2d, explore_3d and explore_umap differ from their runs on purpose and keep
// their own lists.
std::vector<Forward> forwards() {
    py::object none = py::none();
    const T S = T::Str, I = T::Int, F = T::Float;
    return {
        {"summary", "__explorer", "summary", "lorimet.data.exploration.summary", "DataSummary", {{"dataset", S}}},
        {"eda_1d", "__explorer", "eda_1d", "lorimet.data.exploration.eda1d", "EDA1D",
         {{"feature", S}, {"dataset", S}, {"plot_type", S}, {"bins", I}, {"sample_size", I}, {"random_state", I}}},
        // No sample_method: the data set's rows are always drawn at random.
        {"explore_2d", "__explorer", "explore_2d", "lorimet.data.exploration.explore2d", "Explore2D", {},
         {req("feature_x", S), req("feature_y", S), opt("feature_color", S, none), opt("dataset", S, "main"), opt("sample_size", I, none),
          opt("smoother_order", I, none), opt("random_state", I, 0)}},
        {"explore_3d", "__explorer", "explore_3d", "lorimet.data.exploration.explore3d", "Explore3D", {},
         {req("feature_x", S), req("feature_y", S), req("feature_z", S), opt("feature_color", S, none), opt("dataset", S, "main"),
          opt("sample_size", I, 1000), opt("random_state", I, 0)}},
        {"explore_correlation", "__explorer", "explore_correlation", "lorimet.data.exploration.explore_correlation", "ExploreCorrelation",
         {{"dataset", S}, {"sample_size", I}, {"random_state", I}}},
        {"explore_pca", "__explorer", "explore_pca", "lorimet.data.exploration.explore_pca", "ExplorePCA",
         {{"n_components", I}, {"dataset", S}, {"sample_size", I}, {"categorical_encoding", S}, {"random_state", I}}},
        // Two components by default, as the method documents; the step's own run defaults to three.
        {"explore_umap", "__explorer", "explore_umap", "lorimet.data.exploration.explore_umap", "ExploreUMAP", {},
         {opt("features", T::Any, none), opt("n_neighbors", I, 15), opt("n_components", I, 2), opt("metric", S, "euclidean"),
          opt("dataset", S, "main"), opt("sample_size", I, none), opt("categorical_encoding", S, "ordinal"), opt("random_state", I, 0)}},
        {"impute_missing", "__preprocessing", "impute_missing", "lorimet.data.preprocessing.gap_filling", "DataImputation",
         {{"dataset", S}, {"method", S}}},
        {"scale_numerical", "__preprocessing", "scale_numerical", "lorimet.data.preprocessing.scaling", "NumericalScaling",
         {{"dataset", S}, {"method", S}, {"minmax_range", T::Tuple, true}, {"n_quantiles", I}}},
        {"bin_numerical", "__preprocessing", "bin_numerical", "lorimet.data.preprocessing.binning", "NumericalBinning",
         {{"dataset", S}, {"method", S}}},
        {"encode_categorical", "__preprocessing", "encode_categorical", "lorimet.data.preprocessing.encoding", "CategoricalEncoding",
         {{"dataset", S}, {"method", S}}},
        {"feature_select_corr", "__feature_selection", "feature_select_corr", "lorimet.data.feature_selection.correlation", "FeatureSelectCORR",
         {{"dataset", S}, {"threshold", F}, {"random_state", I}}},
        {"feature_select_boosted_shuffle", "__feature_selection", "feature_select_boosted_shuffle",
         "lorimet.data.feature_selection.boosted_shuffle", "FeatureSelectBoostedShuffle",
         {{"dataset", S}, {"n_repeats", I}, {"threshold", F}, {"random_state", I}}},
        {"feature_select_independence", "__feature_selection", "feature_select_independence", "lorimet.data.feature_selection.independence",
         "FeatureSelectIndependence",
         {{"dataset", S}, {"threshold", F}, {"n_fourier", I}, {"n_fourier2", I}, {"n_forwards", I}, {"random_state", I}}},
        {"detect_outlier_pca", "__outlier_detection", "detect_outlier_pca", "lorimet.data.outlier_detection.pca", "ODPCA",
         {{"dataset", S}, {"threshold", F}, {"cumulative_variance_threshold", F}, {"method", S}, {"alpha", F}, {"random_state", I}}},
        {"detect_outlier_random_partition", "__outlier_detection", "detect_outlier_random_partition",
         "lorimet.data.outlier_detection.random_partition", "ODRandomPartition", {{"dataset", S}, {"threshold", F}, {"n_estimators", I}}},
        {"detect_outlier_cluster_factor", "__outlier_detection", "detect_outlier_cluster_factor",
         "lorimet.data.outlier_detection.cluster_factor", "ODClusterFactor",
         {{"dataset", S}, {"threshold", F}, {"method", S}, {"n_clusters", I}, {"cluster_threshold", F}, {"random_state", I}}},
        {"subsample_random", "__subsampling", "subsample_random", "lorimet.data.subsampling.random", "SubsampleRandom",
         {{"dataset", S}, {"stratify", S}, {"random_state", I}}},
        {"data_drift_test", "__data_testing", "run", "lorimet.data.data_tests.data_drift", "DataDriftTest",
         {{"dataset1", S}, {"dataset2", S}, {"name1", S}, {"name2", S}, {"distance_metric", S}, {"psi_method", S}, {"psi_bins", I}}},
    };
}

py::object preprocessor(py::handle self) { return get_private(self, CLS, "__preprocessing"); }

// The data set and its six components, each built with the data set.
void init_dataset(const Args& a) {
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
}

void add_analysis_methods(ClassBuilder& cb) {
    py::object add_docs = late("lorimet.utils.helper", "add_docs");
    for (const Forward& f : forwards()) {
        py::object fn = method_from(f);
        py::object doc = late(f.step_module, f.step_class).attr("run").attr("__doc__");
        cb.attr(f.method, add_docs(doc)(fn));
    }
}

void preprocess(const Args& a) {
    py::object self = a.self();
    py::object raw = self.attr("to_df")(py::arg("raw_data") = true);
    preprocessor(self).attr("preprocess")(raw);
    self.attr("_preprocess_data")();
}

void preprocess_extra_data(const Args& a) {
    py::object self = a.self();
    py::object comp = preprocessor(self);
    py::dict raw_extra = self.attr("raw_extra_data");
    // Transform every extra data set first and store only when all succeeded, so a failure
    // leaves none of them half transformed.
    std::vector<std::pair<py::object, py::object>> done;
    for (auto name : self.attr("get_extra_data_list")()) {
        py::object n = py::reinterpret_borrow<py::object>(name);
        done.emplace_back(n, comp.attr("transform")(raw_extra[n]));
    }
    for (auto& [n, data] : done) self.attr("_set_extra_data")(py::arg("name") = n, py::arg("data") = data);
}

void reset_preprocess(const Args& a) {
    py::object self = a.self();
    preprocessor(self).attr("reset")();
    self.attr("_set_data")();
    self.attr("_set_extra_data")();
}

void save_preprocessing(const Args& a) {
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
    preprocessor(self).attr("save")(file);
    self.attr("mlflow_client").attr("log_artifact")(a["run_id"], file);
}

void load_preprocessing(const Args& a) {
    py::object src = a["path_or_buf"];
    if (PyUnicode_Check(src.ptr()) && !truthy(src.attr("endswith")(".pkl"))) {
        // Mirror of save_preprocessing: a path given without the suffix finds the saved file.
        py::object with_suffix = src + py::str(".pkl");
        if (!truthy(late("os.path", "exists")(src)) && truthy(late("os.path", "exists")(with_suffix))) src = with_suffix;
    }
    preprocessor(a.self()).attr("load")(src);
}

// The preprocessing front: the recorded steps run on the data and the extra data, reset, saved and loaded.
void add_preprocessing_front(ClassBuilder& cb) {
    cb.method("get_preprocessor", {}, [](const Args& a) { return preprocessor(a.self()); }, "Get preprocessor.");
    cb.action("preprocess", {}, preprocess, "Preprocess the internal raw data and extra data based on existing settings.");
    cb.action("_preprocess_data", {}, preprocess_extra_data, "Transform every extra data set with the current preprocessing steps.");
    cb.method("transform", {arg("data")}, [](const Args& a) { return preprocessor(a.self()).attr("transform")(a["data"]); },
              "Convert raw data to the preprocessed scale.");
    cb.method("inverse_transform", {arg("data")},
              [](const Args& a) { return preprocessor(a.self()).attr("inverse_transform")(a["data"]); },
              "Convert preprocessed data to the raw scale.");
    cb.action("reset_preprocess", {}, reset_preprocess, "Remove all previous preprocess steps.");
    cb.action("save_preprocessing", {arg("path_or_buf"), arg("run_id", T::Str)}, save_preprocessing,
              "Save the preprocessing steps to file.\n\n"
              "Parameters\n----------\npath_or_buf : str or None\n"
              "    The file path without the \".pkl\" suffix, which is added; None saves to \"./<data set name>.pkl\".\n"
              "    The file holds the recorded steps as a JSON document.\n"
              "run_id : str\n    The tracking run that receives the file as an artifact.");
    cb.action("load_preprocessing", {arg("path_or_buf")}, load_preprocessing);
}

}  // namespace

PYBIND11_MODULE(tabular_dataset, m) {
    ClassBuilder cb(m, CLS, py::make_tuple(late("lorimet.data.base", "DataSetBase")),
                    "Tabular data set: load, type, split and register data, and run data analyses.\n\n"
                    "Parameters\n----------\nname : str, default=\"dataset\"\n    The data set's name.\n"
                    "experiment_name : str, default=\"default\"\n    The tracking experiment of the data-set registry.");
    cb.action("__init__", {arg("name", "dataset", T::Str), arg("experiment_name", "default", T::Str)}, init_dataset);
    add_analysis_methods(cb);
    add_preprocessing_front(cb);
    py::object cls = cb.finish();
    cls.attr("load_preprocessing").attr("__doc__") = py::none();
}
