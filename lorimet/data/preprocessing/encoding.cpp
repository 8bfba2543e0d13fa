// CategoricalEncoding: ordinal codes for categorical features, fitted on one split, with the same
// step interface as the other preprocessing steps (config, column layouts, transform, inverse).
#include "lorimet/prep_step.hpp"

using namespace lorimet::prep;

namespace {

// Returns the distinct non-missing values in a fixed order. That order defines the encoding,
// because a category's position is its ordinal code and its one-hot column.
py::list sorted_categories(py::object values) {
    py::object s = pandas().attr("Series")(values);
    // Missing values are dropped before sorting: NaN compares false with everything, which would
    // make the order unreliable, and it must not become a category.
    py::list vals = py::list(s.attr("dropna")().attr("unique")());
    try {
        return py::list(builtin("sorted")(vals));
    } catch (py::error_already_set& e) {
        // Just the failure to compare values of different types is handled; other errors raised
        // during the sort go on to the caller.
        if (!e.matches(PyExc_TypeError)) throw;
        // Mixed types are ordered by their text, while the values keep their types: 10, "a" and 2
        // sort as 10, 2, "a", since "10" comes before "2" as text.
        return py::list(builtin("sorted")(vals, py::arg("key") = builtin("str")));
    }
}

// The method is held once on the step, not per feature, so encoded and decoded take the same
// branch for every feature.
bool onehot(py::object self) { return py::str(self.attr("method_")).cast<std::string>() == "onehot"; }

// The one-hot names of a feature's categories, feature + "_" + category, each a new column name.
py::list onehot_names(const Feature& f, py::list categories) {
    py::list fo;
    for (auto c : categories) {
        py::str col(py::str(f.name).cast<std::string>() + "_" + py::str(c).cast<std::string>());
        // Distinct categories can share a text: 1 and "1" of feature X both give "X_1", and the
        // second is refused. So is a name that another existing column already has.
        if (contains(fo, col) || (contains(f.names, col) && !py_eq(col, f.name)))
            raise(PyExc_ValueError, "One-hot column " + py::repr(col).cast<std::string>() + " is not a unique name.");
        fo.append(col);
    }
    return fo;
}

py::object encoded(py::object self, py::object frame, py::object name, py::object entry) {
    // Categorical gives each value its position in the fitted list, and -1 if it is missing or not
    // in the list. With categories a, b, c, the value c gets 2 and z gets -1.
    py::object codes = pandas().attr("Categorical")(frame[name], py::arg("categories") = entry["encoder"]).attr("codes");
    if (!onehot(self)) {
        // The codes are integers and can't hold NaN, so they are widened to float64 before -1 is
        // replaced.
        py::object f = numpy().attr("asarray")(codes, py::arg("dtype") = "float64");
        f = numpy().attr("where")(f.attr("__lt__")(0), numpy().attr("nan"), f);
        return named_column(f, name, frame.attr("index"));
    }
    py::list names = entry["feature_names_out"];
    // pandas picks the integer width of the codes by the number of categories; converting to int64
    // gives the view one fixed element type.
    auto cv = view<int64_t>(numpy().attr("asarray")(codes, py::arg("dtype") = "int64"));
    auto k = static_cast<py::ssize_t>(py::len(names));
    // The configuration is a public attribute: its names and categories must still agree.
    if (k != static_cast<py::ssize_t>(py::len(entry["encoder"])))
        raise(PyExc_ValueError, "The encoding of '" + std::string(py::str(name)) +
                                    "' names a different number of output columns than it has categories.");
    auto n = static_cast<py::ssize_t>(cv.data().size());
    py::array_t<double> mat({n, k});
    double* o = mat.mutable_data();
    // The new array's memory is not initialised, so it is zeroed before the ones are set. Cells
    // are stored row by row: with three columns, row 2 and code 1 is element 7.
    std::fill(o, o + n * k, 0.0);
    // Missing values and unknown categories get no column set.
    for (py::ssize_t i = 0; i < n; ++i)
        if (cv.data()[i] >= 0 && cv.data()[i] < k) o[i * k + cv.data()[i]] = 1.0;
    return frame_of_values(mat, names, frame.attr("index"));
}

// Reverses encoded through the same category list. Input that matches no category becomes NaN and
// raises no error, in both branches.
py::object decoded(py::object self, py::object frame, py::object name, py::object entry) {
    py::list cats = entry["encoder"];
    py::list values;
    if (onehot(self)) {
        py::list names = entry["feature_names_out"];
        // Cells that can't be read as numbers become NaN, which loses every comparison in the
        // search below and so never selects a category.
        py::object block = frame[names].attr("apply")(pandas().attr("to_numeric"), py::arg("errors") = "coerce");
        py::array_t<double, py::array::c_style | py::array::forcecast> mat(block.attr("to_numpy")(py::arg("dtype") = "float64"));
        auto k = static_cast<py::ssize_t>(py::len(names));
        auto n = static_cast<py::ssize_t>(py::len(block));
        // Selecting by name can return extra columns when the frame repeats a name, which would
        // break the row-by-row indexing. More names than categories would let the chosen position
        // run past the end of the list.
        if (mat.ndim() != 2 || mat.shape(0) != n || mat.shape(1) != k || k > static_cast<py::ssize_t>(py::len(cats)))
            raise(PyExc_ValueError, "The encoded columns of '" + std::string(py::str(name)) + "' do not match its categories.");
        const double* v = mat.data();
        for (py::ssize_t i = 0; i < n; ++i) {
            py::ssize_t best = -1;
            // Starting at zero with a strict comparison means a row without a positive cell
            // decodes to missing, and a tie goes to the first column: 0.2, 0.7, 0.7 gives position
            // 1.
            double top = 0.0;
            for (py::ssize_t j = 0; j < k; ++j)
                if (v[i * k + j] > top) top = v[i * k + j], best = j;
            if (best < 0) values.append(numpy().attr("nan"));
            else values.append(cats[static_cast<size_t>(best)]);
        }
        return named_column(values, name, frame.attr("index"));
    }
    py::object codes = pandas().attr("to_numeric")(frame[name], py::arg("errors") = "coerce").attr("to_numpy")(py::arg("dtype") = "float64");
    auto v = view<double>(codes);
    py::ssize_t k = static_cast<py::ssize_t>(py::len(cats));
    for (double c : v.data()) {
        // The NaN, range and whole-number tests come before the cast to an index, which would be
        // undefined for NaN or negative input. With three categories, 2.0 gives the last one,
        // while 3.0 and 1.5 give NaN.
        if (std::isnan(c) || c < 0 || c >= static_cast<double>(k) || c != std::floor(c)) values.append(numpy().attr("nan"));
        else values.append(cats[static_cast<size_t>(c)]);
    }
    return named_column(values, name, frame.attr("index"));
}

}  // namespace

PYBIND11_MODULE(encoding, m) {
    Step step = define(m, "CategoricalEncoding", "data_preprocess_encoding", "Encoding of categorical features.");
    step.state([](py::object self) { self.attr("method_") = "ordinal"; });
    step.run(
        {arg("features", py::none()), arg("dataset", "main", T::Str), arg("method", "ordinal", T::Str)},
        [](const Run& r) {
            std::string method = r.a.str("method");
            // Checked before fitting starts, so an unknown method name leaves the fitted state as
            // it was.
            if (method != "ordinal" && method != "onehot")
                raise(PyExc_ValueError, "Unsupported encoding method '" + method + "'; use 'ordinal' or 'onehot'.");
            py::object res = fit_features(r, Select::CategoricalButTarget, [&](Feature& f) {
                py::list cats = sorted_categories(f.data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(f.j))]);
                // Stored for both methods, since encoded and decoded read the categories from this
                // entry whichever method is set.
                f.entry["encoder"] = cats;
                if (method == "ordinal") {
                    py::list fo;
                    fo.append(f.name);
                    return fo;
                }
                // This can raise on a name clash; the assignment of method_ below is then not
                // reached.
                return onehot_names(f, cats);
            });
            // Set with the rest of the fitted state: a refused run keeps the previous method.
            r.self.attr("method_") = r["method"];
            return res;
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

    // Both methods are served by the same pair of functions, which choose the branch from method_
    // at call time; a one-hot feature therefore yields a frame with one column per category.
    per_feature(step.builder(), "transform", "data", "all_feature_names_in_", encoded,
                      "Ordinal codes of the encoded features: a dict from feature name to a one-column data frame.", reindexed);
    per_feature(step.builder(), "inverse_transform", "transformed_data", "all_feature_names_out_", decoded,
                      "Categories back from ordinal codes: a dict from feature name to a one-column data frame.", reindexed);
    step.finish();
}
