// CategoricalEncoding: ordinal codes for categorical features, fitted on one split, with the same
// step interface as the other preprocessing steps (config, column layouts, transform, inverse).
#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

namespace {

py::module_ pd() { return pandas(); }
py::module_ np() { return numpy(); }

py::list sorted_categories(py::object values) {
    py::object s = pd().attr("Series")(values);
    py::list vals = py::list(s.attr("dropna")().attr("unique")());
    try {
        return py::list(builtin("sorted")(vals));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return py::list(builtin("sorted")(vals, py::arg("key") = builtin("str")));
    }
}

py::object as_frame(py::object data, py::object columns) {
    if (py::isinstance(data, pd().attr("DataFrame"))) return data.attr("reindex")(py::arg("columns") = columns);
    return pd().attr("DataFrame")(data, py::arg("columns") = columns);
}

}  // namespace

PYBIND11_MODULE(encoding, m) {
    Step step(m, "CategoricalEncoding", "data_preprocess_encoding", "Encoding of categorical features.");
    step.state([](py::object self) {
        self.attr("fitted_") = false;
        self.attr("method_") = "ordinal";
    });
    ClassBuilder& cb = step.builder();

    cb.method("run", {arg("features", py::none()), arg("dataset", "main", T::Str), arg("method", "ordinal", T::Str)},
        [](const Args& a) {
            py::object self = a.self();
            py::object ds = self.attr("dataset");
            py::dict inputs;
            inputs["dataset"] = a["dataset"];
            inputs["features"] = a["features"];
            inputs["method"] = a["method"];
            py::object features = a["features"];
            py::list all = ds.attr("all_feature_names");
            if (features.is_none()) {
                py::list types = ds.attr("all_feature_types");
                py::object target = ds.attr("target_feature_name");
                std::string cat = py::str(late("lorimet.utils.constants", "CATEGORICAL"));
                py::list chosen;
                for (size_t j = 0; j < py::len(all); ++j)
                    if (py::str(types[j]).cast<std::string>() == cat && !py_eq(all[j], target)) chosen.append(all[j]);
                features = chosen;
            } else if (py::isinstance<py::str>(features)) {
                features = py::make_tuple(features);
            }
            py::list selected = py::list(features);
            std::string method = a.str("method");
            if (method != "ordinal" && method != "onehot")
                raise(PyExc_ValueError, "Unsupported encoding method '" + method + "'; use 'ordinal' or 'onehot'.");
            self.attr("method_") = a["method"];
            py::dict config;
            py::list out_names;
            self.attr("config") = config;
            self.attr("all_feature_names_out_") = out_names;
            self.attr("all_feature_names_in_") = py::list(all);
            py::object data = ds.attr("get_data")(py::arg("dataset") = a["dataset"]);
            for (size_t j = 0; j < py::len(all); ++j) {
                py::object name = all[j];
                if (!contains(selected, name)) {
                    out_names.append(name);
                    continue;
                }
                py::object col = data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
                py::dict entry;
                entry["fidx"] = py::int_(j);
                entry["encoder"] = sorted_categories(col);
                py::list fo;
                if (method == "ordinal") {
                    fo.append(name);
                } else {
                    for (auto c : py::list(entry["encoder"])) {
                        py::str col(py::str(name).cast<std::string>() + "_" + py::str(c).cast<std::string>());
                        if (contains(fo, col) || (contains(all, col) && !py_eq(col, name)))
                            raise(PyExc_ValueError, "One-hot column " + py::repr(col).cast<std::string>() + " is not a unique name.");
                        fo.append(col);
                    }
                }
                entry["feature_names_out"] = fo;
                config[name] = entry;
                for (auto c : fo) out_names.append(c);
            }
            self.attr("fitted_") = true;
            py::dict parts;
            parts["value"] = config;
            return result(self, inputs, parts);
        },
        "Encode categorical features.\n\n"
        "Parameters\n----------\nfeatures : str, tuple or list of str, default=None\n"
        "    One feature name, or a tuple or list of names; None selects every categorical feature but the target.\n"
        "dataset : str, default=\"main\"\n    The split whose categories fit the encoding: \"main\", \"train\" or \"test\".\n"
        "method : str, default=\"ordinal\"\n"
        "    \"ordinal\": each category becomes its position among the split's categories in sorted order;\n"
        "    missing values and categories the split does not hold become NaN.\n"
        "    \"onehot\": one 0/1 column per category, named feature + \"_\" + category; missing values and\n"
        "    categories the split does not hold set no column.\n\n"
        "Returns\n-------\nValidationResult");

    cb.method("transform", {arg("data")}, [](const Args& a) {
        py::object self = a.self();
        py::object frame = as_frame(a["data"], self.attr("all_feature_names_in_"));
        py::dict out;
        bool onehot = py::str(self.attr("method_")).cast<std::string>() == "onehot";
        for (auto pair : items_of(self.attr("config"))) {
            struct { py::object first, second; } item{py::reinterpret_borrow<py::tuple>(pair)[0], py::reinterpret_borrow<py::tuple>(pair)[1]};
            py::object codes = pd().attr("Categorical")(frame[item.first], py::arg("categories") = item.second["encoder"]).attr("codes");
            if (onehot) {
                py::list names = item.second["feature_names_out"];
                auto cv = view<int64_t>(np().attr("asarray")(codes, py::arg("dtype") = "int64"));
                auto k = static_cast<py::ssize_t>(py::len(names));
                // The configuration is a public attribute: its names and categories must still agree.
                if (k != static_cast<py::ssize_t>(py::len(item.second["encoder"])))
                    raise(PyExc_ValueError, "The encoding of '" + std::string(py::str(item.first)) +
                                                "' names a different number of output columns than it has categories.");
                auto n = static_cast<py::ssize_t>(cv.data().size());
                py::array_t<double> mat({n, k});
                double* o = mat.mutable_data();
                std::fill(o, o + n * k, 0.0);
                // Missing values and unknown categories get no column set.
                for (py::ssize_t i = 0; i < n; ++i)
                    if (cv.data()[i] >= 0 && cv.data()[i] < k) o[i * k + cv.data()[i]] = 1.0;
                out[item.first] = pd().attr("DataFrame")(mat, py::arg("columns") = names, py::arg("index") = frame.attr("index"));
                continue;
            }
            py::object f = np().attr("asarray")(codes, py::arg("dtype") = "float64");
            f = np().attr("where")(f.attr("__lt__")(0), np().attr("nan"), f);
            py::dict cols;
            cols[item.first] = f;
            out[item.first] = pd().attr("DataFrame")(cols, py::arg("index") = frame.attr("index"));
        }
        return py::object(out);
    }, "Ordinal codes of the encoded features: a dict from feature name to a one-column data frame.");

    cb.method("inverse_transform", {arg("transformed_data")}, [](const Args& a) {
        py::object self = a.self();
        py::object frame = as_frame(a["transformed_data"], self.attr("all_feature_names_out_"));
        py::dict out;
        bool onehot = py::str(self.attr("method_")).cast<std::string>() == "onehot";
        for (auto pair : items_of(self.attr("config"))) {
            struct { py::object first, second; } item{py::reinterpret_borrow<py::tuple>(pair)[0], py::reinterpret_borrow<py::tuple>(pair)[1]};
            py::list cats = item.second["encoder"];
            if (onehot) {
                py::list names = item.second["feature_names_out"];
                py::object block = frame[names].attr("apply")(pd().attr("to_numeric"), py::arg("errors") = "coerce");
                py::array_t<double, py::array::c_style | py::array::forcecast> mat(block.attr("to_numpy")(py::arg("dtype") = "float64"));
                auto k = static_cast<py::ssize_t>(py::len(names));
                auto n = static_cast<py::ssize_t>(py::len(block));
                if (mat.ndim() != 2 || mat.shape(0) != n || mat.shape(1) != k || k > static_cast<py::ssize_t>(py::len(cats)))
                    raise(PyExc_ValueError, "The encoded columns of '" + std::string(py::str(item.first)) +
                                                "' do not match its categories.");
                const double* v = mat.data();
                py::list values;
                for (py::ssize_t i = 0; i < n; ++i) {
                    py::ssize_t best = -1;
                    double top = 0.0;
                    for (py::ssize_t j = 0; j < k; ++j)
                        if (v[i * k + j] > top) top = v[i * k + j], best = j;
                    if (best < 0) values.append(np().attr("nan"));
                    else values.append(cats[static_cast<size_t>(best)]);
                }
                py::dict cols;
                cols[item.first] = values;
                out[item.first] = pd().attr("DataFrame")(cols, py::arg("index") = frame.attr("index"));
                continue;
            }
            py::object codes = pd().attr("to_numeric")(frame[item.first], py::arg("errors") = "coerce").attr("to_numpy")(py::arg("dtype") = "float64");
            auto v = view<double>(codes);
            py::list values;
            py::ssize_t k = static_cast<py::ssize_t>(py::len(cats));
            for (double c : v.data()) {
                if (std::isnan(c) || c < 0 || c >= static_cast<double>(k) || c != std::floor(c)) values.append(np().attr("nan"));
                else values.append(cats[static_cast<size_t>(c)]);
            }
            py::dict cols;
            cols[item.first] = values;
            out[item.first] = pd().attr("DataFrame")(cols, py::arg("index") = frame.attr("index"));
        }
        return py::object(out);
    }, "Categories back from ordinal codes: a dict from feature name to a one-column data frame.");
    step.finish();
}
