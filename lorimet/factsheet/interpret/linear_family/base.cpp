// InterpretLinearFamily: the interpreter of the built-in linear models on a data set: their coefficients
// (run_ei) and, through the one-sample linear feature importance test, each feature's share of one
// prediction.
#include "lorimet/attribute_init.hpp"
#include "lorimet/suite_params.hpp"
#include "lorimet/interpret_run.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

const char* CLASS_DOC =
    "Interpreter of a fitted built-in linear model (LoElasticNet, LoLogisticRegression) on a data set\n"
    "(`interpret(dataset)` of the linear models builds it).\n\n"
    "`run_ei` shows the fitted coefficients: one row per column the estimator is fitted on (a numerical\n"
    "feature, or one level of a categorical feature, its first level the reference whose coefficient is 0),\n"
    "largest absolute coefficient first.\n\n"
    "`run_sample_linear_fi` scores every feature of one sample as its coefficient times its (centred)\n"
    "value. The coefficient of a numerical feature is the model's; that of a categorical feature is the\n"
    "coefficient of the level the sample holds (its category code is the value it multiplies). The\n"
    "prediction is the model's raw output: the linear score, log-odds for the logistic regression.\n\n"
    "Parameters\n----------\nmodel : LoLinearFamilyBase\n"
    "    The fitted model; its ``lorimet_effects_`` are extracted by ``interpret``.\n"
    "dataset : TabularDataSet\n    The data set the model is interpreted on.";

// Returns the main-effect records, a mapping from the model's own feature name to a record. Both
// run_ei and the sample calculation walk it in its stored order, and the latter also relies on
// that order matching the encoded columns.
py::object effect_records(py::handle model) {
    py::object effects = py::getattr(model, "lorimet_effects_", py::none());
    // The type test comes first because contains is meaningful as a key test on a dictionary;
    // None, another type and a missing key all end in the same error.
    if (effects.is_none() || !PyDict_Check(effects.ptr()) || !effects.contains("main_effect"))
        raise(PyExc_ValueError, "The model's effects are not extracted: build the interpreter with the model's interpret(dataset).");
    return effects["main_effect"];
}

// The name shown for each of the model's features, in the model's order: the data set's feature names,
// as the tree interpreters show them (a model fitted on the data set's arrays calls its features X0, X1,
// ...), or the model's own names where the data set does not give one per feature.
std::vector<std::string> shown_names(py::handle self, const std::vector<std::string>& own) {
    py::object ds = py::getattr(self, "dataset", py::none());
    py::object names = ds.is_none() ? py::object(py::none()) : py::getattr(ds, "feature_names", py::none());
    // Containers other than a list or tuple, a NumPy array for example, are not used, and the
    // model's own names are shown.
    if (!PyList_Check(names.ptr()) && !PyTuple_Check(names.ptr())) return own;
    std::vector<std::string> out;
    for (auto n : py::tuple(names)) {
        // One entry that is not a string rejects the whole list, so shown names and own names are
        // not mixed.
        if (!PyUnicode_Check(n.ptr())) return own;
        out.push_back(py::str(n).cast<std::string>());
    }
    // Callers match the two lists by position, so a list of another length could not be assigned
    // to the features and is dropped.
    return out.size() == own.size() ? out : own;
}

// An encoded column's name under the feature's shown name: the feature itself, or feature + "_" + level.
py::object shown_column(py::handle column, const std::string& own, const std::string& shown) {
    // Works on the prefix: with own "X1" and shown "income", "X1" becomes "income" and "X1_3"
    // becomes "income_3". The underscore is part of the test, so "X10_3" is not taken for a level
    // of "X1" and comes back unchanged.
    std::string c = py::str(column).cast<std::string>();
    if (own == shown) return py::reinterpret_borrow<py::object>(column);
    if (c == own) return py::str(shown);
    if (c.rfind(own + "_", 0) == 0) return py::str(shown + c.substr(own.size()));
    return py::reinterpret_borrow<py::object>(column);
}

// The names `features` selects, in the model's order; None selects all.
std::vector<std::string> selected(py::handle features, const std::vector<std::string>& all) {
    if (features.is_none()) return all;
    std::vector<std::string> want;
    // Checks one requested name and collects it. A wrong type raises TypeError and an unknown name
    // ValueError, so what reaches the filter below is known to be in the model.
    auto take = [&](py::handle v) {
        if (!PyUnicode_Check(v.ptr()))
            raise(PyExc_TypeError, "features must be a feature name or a list or tuple of feature names, got an element of type " +
                                       py::str(py::type::of(v).attr("__name__")).cast<std::string>() + ".");
        std::string s = py::str(v).cast<std::string>();
        if (std::find(all.begin(), all.end(), s) == all.end()) raise(PyExc_ValueError, "features: the model has no feature '" + s + "'.");
        want.push_back(std::move(s));
    };
    // A bare string is one feature name; it is handled apart so that it is not walked letter by
    // letter.
    if (PyUnicode_Check(features.ptr())) {
        take(features);
    } else if (PyList_Check(features.ptr()) || PyTuple_Check(features.ptr())) {
        for (auto v : py::tuple(py::reinterpret_borrow<py::object>(features))) take(v);
    } else {
        raise(PyExc_TypeError, "features must be a feature name or a list or tuple of feature names, got " +
                                   py::str(py::type::of(features).attr("__name__")).cast<std::string>() + ".");
    }
    // An empty list or tuple is an error and not a request for everything, which is spelled None.
    if (want.empty()) raise(PyExc_ValueError, "features: select at least one feature, or None for all.");
    std::vector<std::string> out;
    // Walking the model's names, not the requested ones, gives the model's order and removes
    // repeated requests: asking for b, a, b from a model with a, b, c gives a, b.
    for (const auto& n : all)
        if (std::find(want.begin(), want.end(), n) != want.end()) out.push_back(n);
    return out;
}

// Sorts for itself, so callers may pass the coefficients in any order as long as names and
// coefficients line up.
py::object visualize_coef(const Args& a) {
    py::object coefs = numpy().attr("asarray")(a["coefs"], py::arg("dtype") = "float64");
    py::object order = abs_order(coefs);
    // The same index array is applied to names and values, which keeps every bar with its label.
    py::object names = numpy().attr("asarray")(a["feature_names"])[order];
    py::object fig = late("lorimet.skorvi", "bar_chart")(py::arg("x") = names, py::arg("y") = coefs[order], py::arg("orient") = "horizontal");
    fig.attr("set_title")("Coefficients");
    fig.attr("set_xaxis")(py::arg("axis_name") = "Coefficient");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// Collects one row per encoded column in three parallel lists, then sorts them for the table. The
// lists themselves stay in model order.
py::object run_ei(const Args& a) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"features"});
    py::object records = effect_records(self.attr("model"));
    std::vector<std::string> own;
    for (auto k : records) own.push_back(py::str(k).cast<std::string>());
    std::vector<std::string> all = shown_names(self, own);
    py::list feature, name, coef;
    for (const auto& f : selected(a["features"], all)) {
        // Goes from the shown name back to the model's own name by position, since the records are
        // keyed by the latter. With own names X0, X1 shown as age, income, "income" is at position
        // 1 and reads the record of X1.
        const std::string& o = own[static_cast<size_t>(std::find(all.begin(), all.end(), f) - all.begin())];
        py::object rec = records[py::str(o)];
        py::list outs(rec["feature_names_out"]);
        py::object c = numpy().attr("asarray")(rec["coefs"], py::arg("dtype") = "float64").attr("reshape")(-1);
        // Names and coefficients are paired by index in the loop below, so the two lengths have to
        // agree before it starts.
        if (py::len(c) != py::len(outs)) raise(PyExc_ValueError, "The effect record of '" + f + "' holds as many coefficients as encoded columns.");
        for (size_t k = 0; k < py::len(outs); ++k) {
            feature.append(py::str(f));
            name.append(shown_column(outs[k], o, f));
            // item() turns the NumPy scalar into a plain Python number, so the lists hold no array
            // types.
            coef.append(c[py::int_(k)].attr("item")());
        }
    }
    py::dict cols;
    cols["Feature"] = feature;
    cols["Name"] = name;
    cols["Coefficient"] = coef;
    py::object frame = pandas().attr("DataFrame")(cols);
    // Largest absolute coefficient first; equal sizes keep the model's column order.
    py::object order = numpy().attr("argsort")(-numpy().attr("abs")(numpy().attr("asarray")(coef, py::arg("dtype") = "float64")),
                                               py::arg("kind") = "stable");
    // The order holds positions, hence iloc; the index is then renumbered from 0 so that it
    // follows the sorted rows.
    py::object table = frame.attr("iloc")[order].attr("reset_index")(py::arg("drop") = true);
    py::dict value;
    // Read back from the sorted table, so value and table agree row by row.
    for (const char* k : {"Feature", "Name", "Coefficient"}) value[k] = table[k].attr("tolist")();
    // Receives the unsorted lists, which is fine because the chart function orders its own bars.
    // The call goes through self, so a subclass can replace the chart.
    py::object options = self.attr("_visualize_coef")(py::arg("feature_names") = name, py::arg("coefs") = coef);
    return model_result(self, "interpret_coef", inputs, value, table, options);
}

// The sample's local linear model: the coefficient each raw feature value multiplies, and each
// feature's contribution to the linear score, read off the row as the estimator sees it encoded.
py::object calculate_sample_linear_fi(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::object records = effect_records(model);
    py::object row = numpy().attr("asarray")(a["X"]);
    if (row.attr("ndim").cast<int>() != 1) raise(PyExc_ValueError, "X must be one feature row (one-dimensional).");
    // The row must have one value per effect record; the count is that of raw features, before
    // categories are spread over several encoded columns.
    const size_t p = py::len(records);
    if (py::len(row) != p)
        raise(PyExc_ValueError, "X has " + std::to_string(py::len(row)) + " features, but the model has " + std::to_string(p) + ".");
    // The encoder and the model both take a two-dimensional table, here one with a single row.
    py::object X = row.attr("reshape")(1, -1);
    py::object encoded = late("lorimet.models.wrappers.builtin.linear_family", "wrapper_func")(model.attr("encoders_"))(X);
    // Flattened to one vector in which each feature owns a run of neighbouring columns; offset in
    // the loop below marks where the current run starts.
    py::object e = encoded.attr("to_numpy")(py::arg("dtype") = "float64").attr("reshape")(-1);
    py::list names;
    std::vector<std::string> own;
    for (auto k : records) own.push_back(py::str(k).cast<std::string>());
    std::vector<std::string> shown = shown_names(self, own);
    // The arrays start uninitialised. The loop below visits the same p records that were counted
    // above and fills one slot for each.
    py::array_t<double> coefs(static_cast<py::ssize_t>(p)), scores(static_cast<py::ssize_t>(p));
    // j counts features and offset counts encoded columns. A numerical feature with 1 column
    // followed by a categorical one with 3 moves offset from 0 to 1 to 4. This works as long as
    // the records keep the order of the encoder's output.
    size_t j = 0, offset = 0;
    for (auto item : records.attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object rec = kv[1];
        names.append(py::str(shown[j]));
        py::object c = numpy().attr("asarray")(rec["coefs"], py::arg("dtype") = "float64").attr("reshape")(-1);
        const size_t n = py::len(c);
        // Stops before the dot product would read past the encoded vector, which happens when
        // records and encoders do not belong to the same fit.
        if (offset + n > static_cast<size_t>(py::len(e)))
            raise(PyExc_ValueError, "The model's effect records hold more coefficients than its encoded columns.");
        // The dot product of the feature's coefficients and its encoded columns. A numerical
        // coefficient 0.5 with encoded value 4 gives a score of 2 and keeps the coefficient 0.5. A
        // categorical feature with coefficients 0, 1.2, -0.3 encoded as 0, 1, 0 gives 1.2 as both
        // score and coefficient.
        double contribution = 0.0;
        for (size_t k = 0; k < n; ++k)
            contribution += c[py::int_(k)].cast<double>() * e[py::int_(offset + k)].cast<double>();
        // A numerical feature multiplies its own coefficient; a categorical one contributes the
        // coefficient of the level it holds (0 for the reference level and unseen values).
        coefs.mutable_data()[j] = rec["categories"].is_none() && n == 1 ? c[py::int_(0)].cast<double>() : contribution;
        scores.mutable_data()[j] = contribution;
        offset += n;
        ++j;
    }
    // The decision function is preferred because it gives the linear score, while predict of a
    // classifier would give a class label. Either one receives the raw row, not the encoded one.
    py::object raw = py::hasattr(model, "decision_function") ? model.attr("decision_function")(X) : model.attr("predict")(X);
    py::object prediction = numpy().attr("asarray")(raw, py::arg("dtype") = "float64").attr("reshape")(-1);
    // A decision function with one score per class is refused here, as the contributions describe
    // a single score.
    if (py::len(prediction) != 1) raise(PyExc_ValueError, "The model's raw output for one row is not one number.");
    // Contributions come before coefficients in the tuple, and both are in the order of the names.
    return py::make_tuple(names, scores, coefs, prediction);
}

// Kept at namespace scope so that the pointer taken by c_str() at registration stays valid
// afterwards.
const std::string RUN_EI_DOC =
    run_doc("Interpret the coefficients of a linear model.",
            "features : str, tuple or list, default=None\n    The features whose coefficients are shown; None shows all.\n",
            "    key \"interpret_coef\"; `value` and `table` hold, per encoded column (a numerical feature or one\n"
            "    level of a categorical feature), the feature, the column name and the estimator's coefficient,\n"
            "    largest absolute coefficient first; `options` a horizontal bar chart of the coefficients.\n");

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Interpreter of the built-in linear models.";
    // Imported when this module loads because the class below needs its base class object at
    // creation.
    py::object lfi = py::module_::import("lorimet.factsheet.interpret.fanova.sample_linear_fi").attr("LocalLinearFeatureImportance");
    ClassBuilder cb(m, "InterpretLinearFamily", py::make_tuple(lfi), CLASS_DOC);
    init_storing(cb, {arg("model"), arg("dataset")});
    cb.method("calculate_sample_linear_fi", {arg("X")}, calculate_sample_linear_fi,
              "Feature names, their contributions, the coefficients of the row's local linear model (aligned with the\n"
              "row) and the model's raw output at the feature row X.");
    cb.staticmethod("_visualize_coef", {arg("feature_names"), arg("coefs")}, visualize_coef,
                    "Horizontal bars of the coefficients, the largest absolute coefficient last.");
    cb.method("run_ei", suite_params("interpret_coef", {}), run_ei, RUN_EI_DOC.c_str());
    cb.finish();
}
