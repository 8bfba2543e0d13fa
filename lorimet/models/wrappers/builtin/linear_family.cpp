// The built-in linear models: elastic net and logistic regression on raw feature matrices, with one
// one-hot block per categorical feature (its first category the all-zero reference level), their
// per-feature effects and their interpreter.
#include "lorimet/model_wrapper.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using lorimet::wrappers::flat_target;

namespace {

// The import path under which encode and fit look up wrapper_func, so it must match where this
// module is installed.
const char* const MOD = "lorimet.models.wrappers.builtin.linear_family";

py::module_ pd() { return pandas(); }

// Indexing with a one-element list keeps the result two-dimensional, n rows by 1 column, which is
// the shape that both the DataFrame constructor and the encoder need. A bare index would give a
// flat vector.
py::object column(py::object data, py::object fidx) {
    py::list cols;
    cols.append(fidx);
    return data[py::make_tuple(builtin("slice")(py::none()), cols)];
}

// Walks the table in insertion order, which is feature order, so the output columns line up with
// coef_. A numeric feature followed by one with three categories gives 1 + 3 = 4 columns, and
// extract_model_info relies on that layout to cut the coefficients.
py::object transform(py::object encoders, py::object data) {
    data = numpy().attr("asarray")(data);
    py::list blocks;
    for (auto item : py::dict(encoders)) {
        py::dict entry = py::reinterpret_borrow<py::dict>(item.second);
        py::object names = entry["feature_names_out"];
        py::object enc = entry["encoder"];
        py::object col = column(data, entry["fidx"]);
        if (enc.is_none()) {
            blocks.append(pd().attr("DataFrame")(col, py::arg("columns") = names));
        } else {
            // Encoded from a frame under the feature's name, as the encoder was fitted.
            py::list fname;
            fname.append(item.first);
            py::object dense = enc.attr("transform")(pd().attr("DataFrame")(col, py::arg("columns") = fname)).attr("toarray")();
            // The reference column is zeroed, not dropped, so the width still matches
            // feature_names_out. With three categories the second becomes [0, 1, 0] and the first
            // [0, 0, 0]. A category unseen in fit is also all zeros, so it scores like the
            // reference level.
            dense[py::make_tuple(builtin("slice")(py::none()), 0)] = 0;
            blocks.append(pd().attr("DataFrame")(dense, py::arg("columns") = names));
        }
    }
    // pandas refuses to concatenate an empty list, so a table without features yields a frame with
    // no columns but the right number of rows.
    if (py::len(blocks) == 0) return pd().attr("DataFrame")(py::arg("index") = builtin("range")(py::len(data)));
    // Joining on axis 1 aligns by index. Each block has the default 0..n-1 index, so rows stay
    // matched.
    return pd().attr("concat")(blocks, py::arg("axis") = 1);
}

// Raw feature matrix checked as scikit-learn checks inputs (2-D, not sparse, not empty), values unchanged.
py::object raw_matrix(py::object X) {
    // A dtype of None keeps string and mixed columns from being converted to numbers, and the
    // finiteness switch lets missing values through to the encoder and the estimator.
    return late("sklearn.utils", "check_array")(X, py::arg("dtype") = py::none(), py::arg("force_all_finite") = false);
}

void require_fitted(py::object self) {
    // Reads the instance's own dictionary, so a class attribute or a __getattr__ hook cannot make
    // an unfitted model look fitted.
    py::object d = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!PyDict_GetItemString(d.ptr(), "encoders_")) {
        PyErr_SetString(late("sklearn.exceptions", "NotFittedError").ptr(),
                        ("This " + py::str(py::type::of(self).attr("__name__")).cast<std::string>() +
                         " instance is not fitted yet. Call 'fit' with appropriate arguments before using this estimator.").c_str());
        throw py::error_already_set();
    }
}

// The shared entry for prediction and for predict_effect. The width is compared with that seen in
// fit because transform picks columns by position: without the check, extra columns would be
// ignored without a word.
py::object encode(py::object self, py::object X) {
    require_fitted(self);
    X = raw_matrix(X);
    py::ssize_t got = py::tuple(X.attr("shape"))[1].cast<py::ssize_t>();
    py::ssize_t want = self.attr("n_features_in_").cast<py::ssize_t>();
    if (got != want)
        raise(PyExc_ValueError, "X has " + std::to_string(got) + " features, but " + py::str(py::type::of(self).attr("__name__")).cast<std::string>() +
                                    " is expecting " + std::to_string(want) + " features as input.");
    return late(MOD, "wrapper_func")(self.attr("encoders_"))(X);
}

}  // namespace

PYBIND11_MODULE(linear_family, m) {
    m.doc() = "Built-in linear models with categorical encoding and per-feature effects.";
    register_function_type(m);
    py::object NUMERICAL = late("lorimet.utils.constants", "NUMERICAL");
    py::object CATEGORICAL = late("lorimet.utils.constants", "CATEGORICAL");
    py::object add_docs = late("lorimet.utils.helper", "add_docs");

    // The returned function holds a reference to the encoder table, not a copy, so later changes
    // to that dictionary show in its output.
    def(m, "wrapper_func", {arg("encoders")}, [](const Args& a) -> py::object {
        py::object encoders = a["encoders"];
        return make_function(MOD, Sig("wrapper_func.<locals>.transform", {arg("data")}),
                             [encoders](const Args& b) { return transform(encoders, b["data"]); },
                             "Encode a raw feature matrix into the table the linear estimator uses.");
    }, "Return the function that encodes raw feature matrices with the encoder table `encoders`.");

    ClassBuilder base(m, "LoLinearFamilyBase", py::tuple(), "Shared encoding, effects and interpretation of the built-in linear models.");
    // The arguments are stored as given, None included. Defaults are worked out in fit and kept
    // under the names with a trailing underscore, so refitting on a matrix of another width makes
    // new ones.
    base.method("__init__", {arg("feature_names", py::none()), arg("feature_types", py::none())}, [](const Args& a) {
        a.self().attr("feature_names") = a["feature_names"];
        a.self().attr("feature_types") = a["feature_types"];
        return py::object(py::none());
    });
    // Needs n_features_in_, which fit sets just before the call. It returns the encoder table, the
    // output column names and the categories, the last two as lists in feature order.
    base.method("_encode_categorical", {arg("X")}, [NUMERICAL, CATEGORICAL](const Args& a) -> py::object {
        py::object self = a.self();
        py::object X = numpy().attr("asarray")(a["X"]);
        py::ssize_t p = self.attr("n_features_in_").cast<py::ssize_t>();
        // The fitted lists are deep copies, so changing them leaves the caller's own lists alone.
        py::object deepcopy = late("copy", "deepcopy");
        py::list names;
        // With three columns and no names given, the features are called X0, X1 and X2.
        if (self.attr("feature_names").is_none())
            for (py::ssize_t i = 0; i < p; ++i) names.append(py::str("X" + std::to_string(i)));
        else
            names = py::list(deepcopy(self.attr("feature_names")));
        py::list types;
        if (self.attr("feature_types").is_none())
            for (py::ssize_t i = 0; i < p; ++i) types.append(NUMERICAL);
        else
            types = py::list(deepcopy(self.attr("feature_types")));
        self.attr("feature_names_") = names;
        self.attr("feature_types_") = types;
        py::dict table;
        py::list categories, outs;
        size_t n = std::min(py::len(names), py::len(types));
        for (size_t fidx = 0; fidx < n; ++fidx) {
            py::object name = names[fidx];
            py::object enc = py::none(), cats = py::none();
            py::list out;
            if (py_eq(types[fidx], CATEGORICAL)) {
                enc = late("sklearn.preprocessing", "OneHotEncoder")(py::arg("handle_unknown") = "ignore");
                py::list fname;
                fname.append(name);
                // Fitting on a frame with the feature's name makes the output names carry it: a
                // feature "color" with the category "blue" gives "color_blue".
                enc.attr("fit")(pd().attr("DataFrame")(column(X, py::int_(fidx)), py::arg("columns") = fname));
                out = py::list(enc.attr("get_feature_names_out")());
                cats = py::list(enc.attr("categories_")[py::int_(0)]);
            } else {
                // A numeric feature keeps one column under its own name. Its encoder stays None,
                // which transform takes as the sign to pass the values through.
                out.append(name);
            }
            py::dict entry;
            entry["fidx"] = py::int_(fidx);
            entry["encoder"] = enc;
            entry["feature_names_out"] = out;
            table[name] = entry;
            categories.append(cats);
            outs.append(out);
        }
        return py::make_tuple(table, outs, categories);
    });
    // Scores a copy of X in which the other columns are zero, so other numeric features drop out
    // of the dot product. With two numeric features, coefficients [2, 0.5] and a row [3, 10], fidx
    // 0 turns the row into [3, 0] and gives 6.
    base.method("predict_effect", {arg("fidx"), arg("X")}, [](const Args& a) -> py::object {
        py::object self = a.self();
        py::object X = numpy().attr("asarray")(a["X"]);
        py::object XX = numpy().attr("zeros_like")(X);
        py::object idx = py::make_tuple(builtin("slice")(py::none()), a["fidx"]);
        XX[idx] = X[idx];
        py::object table = encode(self, XX);
        // Blocks taken from a string or mixed matrix can have object dtype, hence the explicit
        // conversion to float64 before the product.
        return numpy().attr("dot")(table.attr("to_numpy")(py::arg("dtype") = "float64"), self.attr("coef_"));
    }, "The contribution of the feature at column `fidx` to each row's linear score (no intercept).");
    base.method("extract_model_info", {arg("X")}, [](const Args& a) {
        py::object self = a.self();
        require_fitted(self);
        py::object X = numpy().attr("asarray")(a["X"]);
        py::ssize_t p = py::tuple(X.attr("shape"))[1].cast<py::ssize_t>();
        py::object means = numpy().attr("zeros")(p);
        py::list names = self.attr("feature_names_"), types = self.attr("feature_types_");
        py::list outs = self.attr("feature_names_out_list_"), cats = self.attr("categories_list_");
        py::object coef = self.attr("coef_");
        py::ssize_t offset = 0;
        py::dict records;
        for (size_t fidx = 0; fidx < py::len(names); ++fidx) {
            py::ssize_t n = py::len(outs[fidx]);
            py::dict rec;
            py::list f;
            f.append(py::int_(fidx));
            rec["fidx"] = f;
            rec["type"] = types[fidx];
            rec["categories"] = cats[fidx];
            // Each feature owns the next n coefficients. Output widths of 1, 3 and 1 give the
            // slices 0:1, 1:4 and 4:5. The slice is a numpy view, so writing to a record's coefs
            // would also change coef_.
            rec["coefs"] = coef[builtin("slice")(offset, offset + n)];
            rec["feature_names_out"] = outs[fidx];
            records[names[fidx]] = rec;
            offset += n;
            // Every feature costs one full encoding of X, so the time grows with both the rows and
            // the number of features.
            means[py::int_(fidx)] = numpy().attr("mean")(self.attr("predict_effect")(py::int_(fidx), X));
        }
        // Results are stored after the loop has finished, so an error inside it leaves those of an
        // earlier call in place.
        self.attr("main_effect_mean_") = means;
        py::dict effects;
        effects["main_effect"] = records;
        self.attr("lorimet_effects_") = effects;
        return py::object(py::none());
    }, "Per-feature effect records (``lorimet_effects_``) and mean contributions (``main_effect_mean_``) on X.");
    // Extraction runs on every call and replaces records made earlier from another matrix, before
    // the interpreter receives the model.
    base.method("interpret", {arg("dataset")}, [](const Args& a) -> py::object {
        py::object self = a.self();
        self.attr("extract_model_info")(py::arg("X") = a["dataset"].attr("train_x"));
        return late("lorimet.factsheet.interpret.linear_family.base", "InterpretLinearFamily")(py::arg("model") = self,
                                                                                              py::arg("dataset") = a["dataset"]);
    }, "Extract the effects on the data set's training features and return the linear interpreter.");
    py::object base_cls = base.finish();

    struct Wrapped {
        const char* cls;
        const char* generic;
        const char* estimator;
        bool classifier;
    };
    const Wrapped wrapped[] = {
        {"LoElasticNet", "LoSKLearnRegressor", "ElasticNet", false},
        {"LoLogisticRegression", "LoSKLearnClassifier", "LogisticRegression", true},
    };
    for (const auto& s : wrapped) {
        py::object generic = late("lorimet.models.wrappers.sklearn", s.generic);
        py::object est_cls = late("sklearn.linear_model", s.estimator);
        // The generic wrapper comes first in Python's method lookup, so its line of classes wins
        // over the shared base, and methods defined below win over both.
        ClassBuilder cb(m, s.cls, py::make_tuple(generic, base_cls));
        // Both parent initialisers are called by name. Arguments the signature does not name go to
        // the estimator: alpha=0.1 reaches ElasticNet, while the first three positional arguments
        // are name, feature_names and feature_types.
        cb.method("__init__",
                  {arg("name", py::none(), T::Str), arg("feature_names", py::none()), arg("feature_types", py::none()), varargs("args"),
                   varkw("kwargs")},
                  [generic, base_cls, est_cls](const Args& a) {
                      py::object self = a.self();
                      base_cls.attr("__init__")(self, py::arg("feature_names") = a["feature_names"], py::arg("feature_types") = a["feature_types"]);
                      py::object est = est_cls(*a["args"], **a["kwargs"]);
                      generic.attr("__init__")(self, py::arg("name") = a["name"], py::arg("estimator") = est);
                      return py::object(py::none());
                  });
        // The order matters: the column count must be set before _encode_categorical reads it, and
        // the table must exist before the matrix is encoded for the estimator.
        cb.method("fit", {arg("X"), arg("y"), arg("sample_weight", py::none())}, [](const Args& a) -> py::object {
            py::object self = a.self();
            py::object X = raw_matrix(a["X"]);
            self.attr("n_features_in_") = py::tuple(X.attr("shape"))[1];
            py::tuple enc = self.attr("_encode_categorical")(X);
            self.attr("encoders_") = enc[0];
            self.attr("feature_names_out_list_") = enc[1];
            self.attr("categories_list_") = enc[2];
            py::object est = self.attr("estimator");
            est.attr("fit")(late(MOD, "wrapper_func")(self.attr("encoders_"))(X), flat_target(a["y"]), a["sample_weight"]);
            // Read from the estimator itself: the wrapper's own coef_ would still hold an earlier fit's.
            self.attr("coef_") = numpy().attr("ravel")(est.attr("coef_"));
            // ElasticNet gives a plain number for a flat target and a binary LogisticRegression a
            // one-element array; ravel turns both into a one-element array.
            self.attr("intercept_") = numpy().attr("ravel")(est.attr("intercept_"));
            return self;
        });
        cb.method("predict", {arg("X")}, [](const Args& a) -> py::object {
            return a.self().attr("estimator").attr("predict")(encode(a.self(), a["X"]));
        });
        // The generic classifier's predict_proba hands X straight to the estimator, which was
        // trained on encoded columns, so it is overridden here to encode first.
        if (s.classifier) {
            cb.method("predict_proba", {arg("X")}, [](const Args& a) -> py::object {
                return a.self().attr("estimator").attr("predict_proba")(encode(a.self(), a["X"]));
            });
            cb.method("decision_function", {arg("X")}, [](const Args& a) -> py::object {
                return a.self().attr("estimator").attr("decision_function")(encode(a.self(), a["X"]));
            });
        }
        py::object cls = cb.finish();
        m.attr(s.cls) = add_docs(est_cls.attr("__doc__"))(cls);
    }
}
