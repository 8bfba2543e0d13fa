// The explanation panel's explainer: global and local explanations of one model on one data set,
// from the model's own interpretation ("inherent": importances, effects, one sample's importances
// and effect importances; for the built-in linear models their coefficients and one sample's linear
// feature importance) or from model-agnostic methods ("post-hoc": permutation importance, partial
// dependence, LIME, SHAP). Every operation runs a method of the validation suite it was built on and
// hands back that result with its chart sized (and, for the importance charts, made clickable: a
// click on a bar draws that feature's effect in the chart that bears the link id and keeps the
// feature as the click's "selected" entry). Charts name categories where the results hold codes;
// the results' tables keep the codes.
#include <algorithm>
#include <functional>
#include <string>

#include "lorimet/category_names.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Module whose server_port() link_chart asks before it registers a click resource.
const char* SERVER = "lorimet.skorvi.render.local_server.utils";

// Compares the model_name given to the constructor, not the model itself. A model_name that is not
// a string, such as the default None, matches nothing, so the model is then read as neither a tree
// nor a mixture of experts.
bool named(py::object self, std::initializer_list<const char*> names) {
    py::object n = self.attr("model_name");
    if (!PyUnicode_Check(n.ptr())) return false;
    std::string s = n.cast<std::string>();
    for (const char* x : names)
        if (s == x) return true;
    return false;
}
// Exact class names are compared here, so a subclass under another name does not count as a tree.
// is_linear works differently: it asks the model object for its base class.
bool is_tree(py::object self) { return named(self, {"LoDecisionTreeRegressor", "LoDecisionTreeClassifier"}); }
bool is_mix(py::object self) { return named(self, {"LoMixRegressor", "LoMixClassifier"}); }

py::object suite(py::object self) { return self.attr("ts"); }

// The built-in linear models, whose own interpretation is their coefficients.
bool is_linear(py::object self) {
    // The base class is looked up on the suite's current model, so a linear model is recognised
    // even when model_name was left out.
    py::object base = late("lorimet.models.wrappers.builtin.linear_family", "LoLinearFamilyBase");
    return PyObject_IsInstance(suite(self).attr("get_model")().ptr(), base.ptr()) == 1;
}

// A count or position given by a panel setting: an int, not a bool.
long long int_arg(const Args& a, const char* name) {
    // The bool test is needed because Python's bool is a subclass of int: without it True would
    // pass as position 1. PyLong_Check also turns down floats such as 2.0 and NumPy integers,
    // which are no Python ints.
    py::object v = a[name];
    if (PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr())) raise_arg_type(name, "int", v);
    int overflow = 0;
    // A return of -1 has three readings: a real -1, a Python error, or a value too large or too
    // small for long long. The pending error is tested first and the overflow flag second; a plain
    // -1 passes through and is left to the callers' range checks.
    long long i = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) raise(PyExc_ValueError, std::string(name) + " " + py::str(v).cast<std::string>() + " is out of range.");
    return i;
}

// The sample position within the split: refused beyond the split's rows, naming how many there are.
py::int_ sample_position(py::object self, const Args& a) {
    // The type is checked before the split is fetched, so a wrong argument fails without loading
    // data. Negative positions are refused too and do not count from the end as they would in
    // Python.
    long long i = int_arg(a, "sample_idx");
    py::object split = a["dataset"];
    py::object rows = suite(self).attr("get_dataset")().attr("get_X_y_data")(py::arg("dataset") = split);
    // The row count is the length of the first item, the feature matrix. PyObject_Length gives -1
    // with a Python error set when the object has no length, hence the rethrow below.
    Py_ssize_t n = PyObject_Length(py::tuple(rows)[0].ptr());
    if (n < 0) throw py::error_already_set();
    if (i < 0 || i >= static_cast<long long>(n)) {
        std::string where = "the " + py::repr(split).cast<std::string>() + " split";
        // An empty split gets its own message, since the general one would offer the range 0 to
        // -1. With n = 3 and sample_idx 3 the general message ends "has 3 samples; choose an index
        // from 0 to 2."
        if (n == 0) raise(PyExc_ValueError, "sample_idx " + std::to_string(i) + " is out of range: " + where + " has no samples.");
        raise(PyExc_ValueError, "sample_idx " + std::to_string(i) + " is out of range: " + where + " has " + std::to_string(n) +
                                    " sample" + (n == 1 ? "" : "s") + "; choose an index from 0 to " + std::to_string(n - 1) + ".");
    }
    return py::int_(i);
}

// Which expert of a mixture-of-experts model: the model_idx-th entry of a per-expert result; other
// models have one, at 0.
py::object expert_options(py::object self, py::object options, long long idx) {
    // For a model that is not a mixture the options come back untouched, whatever they are. That
    // lets one_expert pass None and use this function purely as a check that the index is 0.
    if (!is_mix(self)) {
        if (idx != 0)
            raise(PyExc_ValueError, "model_idx " + std::to_string(idx) + " is out of range: only mixture-of-experts models have "
                                    "several experts; this model has one, at 0.");
        return options;
    }
    if (!PyDict_Check(options.ptr())) raise(PyExc_TypeError, "The mixture-of-experts result holds no chart per expert.");
    // The index counts the result's entries in their own order with "all" left out, as that entry
    // belongs to no single expert. With the keys "all", a, b the index 0 gives a, 1 gives b, and 2
    // is refused with "the model has 2 experts".
    py::list keys;
    for (auto item : items_of(options)) {
        py::object k = py::reinterpret_borrow<py::tuple>(item)[0];
        if (PyUnicode_Check(k.ptr()) && k.cast<std::string>() == "all") continue;
        keys.append(k);
    }
    long long n = static_cast<long long>(py::len(keys));
    if (idx < 0 || idx >= n)
        raise(PyExc_ValueError, "model_idx " + std::to_string(idx) + " is out of range: the model has " + std::to_string(n) +
                                    " expert" + (n == 1 ? "" : "s") + "; choose one from 0 to " + std::to_string(n - 1) + ".");
    return options[keys[idx]];
}

// Checks the index against the fitted estimators, before any result exists.
// interpret_global_effect_run needs this because a missing effect yields no options for
// expert_options to check: a bad index would otherwise come back as an empty result instead of an
// error.
void check_expert(py::object self, long long idx) {
    long long n = static_cast<long long>(py::len(suite(self).attr("get_model")().attr("estimators_")));
    if (idx < 0 || idx >= n)
        raise(PyExc_ValueError, "model_idx " + std::to_string(idx) + " is out of range: the model has " + std::to_string(n) +
                                    " expert" + (n == 1 ? "" : "s") + "; choose one from 0 to " + std::to_string(n - 1) + ".");
}

// A model without an interpretation of its own is refused saying what to choose instead.
py::object inherent(py::object self, const std::function<py::object()>& run) {
    // Runs the operation at once, so callers may capture their arguments by reference. Just
    // ModelNotSupported is reworded; any other Python error goes on unchanged.
    try {
        return run();
    } catch (py::error_already_set& e) {
        py::object cls = late("lorimet.exceptions", "ModelNotSupported");
        if (!e.matches(cls)) throw;
        py::object model = suite(self).attr("get_model")();
        // The label is the model's own name attribute, or its class name when it has none.
        std::string label = py::str(py::getattr(model, "name", py::str(py::type::of(model).attr("__name__")))).cast<std::string>();
        // A reason ending in "it has no interpretation." is replaced by a full sentence naming the
        // model and its wrapper class. Any other reason is kept and the advice is added behind it,
        // so a more specific cause is not lost.
        std::string why = py::str(e.value()).cast<std::string>();
        const std::string none = "it has no interpretation.";
        std::string msg = why.size() >= none.size() && why.compare(why.size() - none.size(), none.size(), none) == 0
                              ? "The model " + label + " (" + py::str(self.attr("model_name")).cast<std::string>() +
                                    ") has no inherent interpretation: choose \"Post-hoc Explainability\" to explain it."
                              : why + " Choose \"Post-hoc Explainability\" to explain it.";
        // The new message is raised under the same exception class, so callers that catch
        // ModelNotSupported still do. error_already_set takes over the pending Python error, which
        // is why it has to be set right before the throw.
        PyErr_SetString(cls.ptr(), msg.c_str());
        throw py::error_already_set();
    }
}

// A chart option tree, or the first chart of a result's named charts.
py::object one_chart(py::object options) {
    // The search goes depth first through nested dicts, and a dict holding "chart_id" counts as a
    // chart. Options that are None or no dict come back as they are; a dict without a chart at any
    // depth gives None.
    if (options.is_none() || !PyDict_Check(options.ptr())) return options;
    if (contains(options, py::str("chart_id"))) return options;
    for (auto item : items_of(options)) {
        // The recursive call can hand back a plain value unchanged, for example a string stored
        // beside the charts, so its answer is tested again before it is taken as a chart.
        py::object c = one_chart(py::reinterpret_borrow<py::tuple>(item)[1]);
        if (!c.is_none() && PyDict_Check(c.ptr()) && contains(c, py::str("chart_id"))) return c;
    }
    return py::none();
}

// Does nothing without a canvas size, leaving the chart's own size in place, and nothing without a
// chart, which is how a missing effect passes through. A pair (400, 300) is stored as width 400
// and height 300.
void size_chart(py::object options, py::object canvas) {
    if (canvas.is_none() || options.is_none()) return;
    py::tuple pair = py::tuple(canvas);
    if (py::len(pair) != 2) raise(PyExc_ValueError, "canvas_size must be a (width, height) pair, got " + py::repr(canvas).cast<std::string>() + ".");
    py::dict size;
    size["width"] = pair[0];
    size["height"] = pair[1];
    options["canvas_size"] = size;
}

// Changes the suite's result in place and returns that same object, so its table and other
// attributes stay as the suite made them.
py::object with_options(py::object result, py::object options) {
    result.attr("options") = options;
    return result;
}

// The feature names of an importance bar chart, bottom to top (its data items are [value, name]).
py::list bar_names(py::object options) {
    // A data item is either the bare [value, name] pair or a dict with that pair under "value";
    // both give the name. {"value": [0.42, "Age"]} gives "Age". A chart without series gives an
    // empty list, in which case link_chart must not be reached with it, as that reads the first
    // series.
    py::list names;
    py::object series = options["series"];
    if (!py::len(series)) return names;
    for (auto item : snapshot(py::object(series[py::int_(0)])["data"])) {
        py::object v = py::reinterpret_borrow<py::object>(item);
        if (PyDict_Check(v.ptr())) v = v["value"];
        names.append(py::tuple(v)[1]);
    }
    return names;
}

// Makes an importance chart clickable: the feature of each bar becomes the first series' "x_value" (the
// bar's own name, or `features` by bar name where bars are parts of features), the last (the default
// feature, whose effect is drawn first) is marked, and a click on a bar runs `answer` through the
// chart server under a new event id.
void link_chart(py::object self, py::object options, py::object link_id, const char* kind, py::object dataset, py::object model_idx,
                py::object canvas, py::object features = py::none()) {
    // The names must be read after any renaming of the bars: when features is given, each shown
    // name is looked up in it, and a name it lacks raises an error. Bars "Race_Black",
    // "Race_White" and "Age" become "Race", "Race" and "Age".
    py::list names = bar_names(options);
    if (!features.is_none()) {
        py::list of;
        for (auto n : names) of.append(features[n]);
        names = of;
    }
    py::object first = options["series"][py::int_(0)];
    first["x_value"] = names;
    py::list data = first["data"];
    // The bars run bottom to top, so the last item is the topmost bar. The colour can be set just
    // on an item that is a dict; a bare pair has no place for a style and stays unmarked.
    if (py::len(data)) {
        py::object last = data[py::len(data) - 1];
        if (PyDict_Check(last.ptr())) {
            py::dict style;
            style["color"] = "#ff7f0e";
            last["itemStyle"] = style;
        }
    }
    // Without a link id there is nowhere to draw an effect, so the chart keeps its "x_value" and
    // marked bar but gets no event and registers nothing with the server.
    if (link_id.is_none()) return;
    // A fresh uuid in each id keeps two drawings of the same chart from answering each other's
    // clicks. The same id goes into the chart's event and into the resource handle; that match is
    // what ties a click to its answer.
    std::string event_id = std::string(kind) + "_" + late("uuid", "uuid4")().attr("hex").cast<std::string>();
    py::dict event;
    event["type_"] = "click";
    event["plot_type"] = "bar";
    event["link_id"] = link_id;
    event["event_id"] = event_id;
    options["event"] = event;
    py::dict resource;
    resource["link_id"] = link_id;
    resource["x_value"] = names;
    // Kept for answer_click, which needs it to turn a clicked level such as "Race_Black" back into
    // "Race" before it compares with "x_value".
    if (!features.is_none()) resource["bar_features"] = features;
    // The partial fills the first five parameters of _answer_click by position, so their order
    // here must match the registration at the end of the file; js_input and resource are left for
    // the caller. It also holds a reference to this explainer and to the split, expert and canvas
    // size, so a click repeats the settings the chart was drawn with.
    resource["func"] = late("functools", "partial")(py::module_::import("lorimet.dashboard.utils.explainability").attr("_answer_click"), self,
                                                    kind, dataset, model_idx, canvas);
    py::object handle = late("lorimet.skorvi.render.local_server.resource_handle", "ResourceHandle")(resource, py::str(event_id));
    // The port is set on the handle before it is registered, and just when the server reports one.
    py::object port = late(SERVER, "server_port")();
    if (!port.is_none()) handle.attr("server_port") = port;
    late("lorimet.skorvi.render.local_server.resource_registry", "ResourceRegistry")().attr("add_resource")(handle);
}

// A click on an importance bar: keeps the feature as "selected" and answers the page of its effect
// chart, drawn where the chart of the link id stands. A pick that is not a bar of the chart changes nothing.
py::object answer_click(const Args& a) {
    // The click arrives either as a dict with the bar's "name" or as the name itself. A dict
    // without that key gives None, which is refused below.
    py::object self = a["owner"], resource = a["resource"], input = a["js_input"];
    py::object name = PyDict_Check(input.ptr()) ? py::dict(input).attr("get")("name") : input;
    // A bar that is one part of a feature (a level of a categorical feature) stands for its feature.
    if (contains(resource, py::str("bar_features"))) name = py::dict(resource["bar_features"]).attr("get")(name);
    // "picked" remembers the last valid bar. A click that names no bar puts "selected" back to
    // that value, or removes "selected" when there was no valid pick yet, and answers an empty
    // page.
    if (name.is_none() || !contains(resource["x_value"], name)) {
        if (contains(resource, py::str("picked"))) resource["selected"] = resource["picked"];
        else resource.attr("pop")("selected", py::none());
        return py::str("");
    }
    // Both entries are set before the effect is computed, so the choice is kept even if the model
    // turns out to have no effect chart for the feature.
    resource["selected"] = name;
    resource["picked"] = name;
    py::object link = resource["link_id"];
    std::string kind = py::str(a["kind"]).cast<std::string>();
    // The methods are called through their Python names, so the spellings here, "defalut_feature"
    // and "explain_gloabl_effect" included, must match those registered at the end of the file.
    // Any kind other than "interpret_effect" takes the partial dependence route, which has no use
    // for model_idx.
    py::object result = kind == "interpret_effect"
                            ? self.attr("interpret_global_effect")(py::arg("chart_id") = link, py::arg("model_idx") = a["model_idx"],
                                                                   py::arg("dataset") = a["dataset"], py::arg("defalut_feature") = name,
                                                                   py::arg("canvas_size") = a["canvas_size"])
                            : self.attr("explain_gloabl_effect")(py::arg("default_feature") = name, py::arg("chart_id") = link,
                                                                 py::arg("dataset") = a["dataset"], py::arg("canvas_size") = a["canvas_size"]);
    // The options are None when the model has no effect of the clicked feature; the click is then
    // answered with a short text instead of a chart.
    py::object options = result.is_none() ? py::object(py::none()) : py::object(result.attr("options"));
    if (options.is_none())
        return py::str("<p>No llm for this feature</p>");
    return late("lorimet.skorvi.render.utils", "chart_html")(options);
}

// ---- category names ------------------------------------------------------------------------------

// The data set's categorical features: name -> column of its feature matrices.
py::dict categorical_columns(py::object ds) {
    // A data set without feature names or types gives an empty dict, which callers read as
    // "nothing to rename".
    py::dict out;
    py::object names = py::getattr(ds, "feature_names", py::none()), types = py::getattr(ds, "feature_types", py::none());
    if (names.is_none() || types.is_none()) return out;
    py::tuple n = snapshot(names), t = snapshot(types);
    py::object categorical = late("lorimet.utils.constants", "CATEGORICAL");
    // The position counts all features, skipped ones included, so it stays the column in the
    // feature matrix. With the names "Age", "Race" and just the second categorical the result is
    // {"Race": 1}. The shorter of the two lists bounds the loop.
    for (size_t i = 0; i < std::min(py::len(n), py::len(t)); ++i)
        if (PyUnicode_Check(n[i].ptr()) && py_eq(t[i], categorical)) out[n[i]] = py::int_(i);
    return out;
}

// A category code as a chart holds it: a number, not a missing one (a chart shows those as no text).
bool is_code(py::handle v) {
    // bool goes first because it would pass the int test. A float is compared with itself since
    // NaN is the one value unequal to itself, so a missing value is turned down.
    if (PyBool_Check(v.ptr())) return false;
    if (PyFloat_Check(v.ptr())) return PyFloat_AsDouble(v.ptr()) == PyFloat_AsDouble(v.ptr());
    return PyLong_Check(v.ptr());
}

// The name of one category code of a feature as the split's rows hold it; None where they do not tell.
py::object category_name(py::object ds, py::object split, py::object X, py::object col, py::object feature, py::object code) {
    // The label reader takes a sequence of codes, so the single code is wrapped in a tuple and the
    // first label is taken out again.
    py::object labels = lorimet::interp::code_labels(ds, split, X, col, feature, py::make_tuple(code));
    return labels.is_none() ? py::object(py::none()) : py::object(py::list(labels)[0]);
}

// A one-sample chart (bars by name, the sample's values on a second axis beside them) shows the
// category a categorical feature holds, not its code.
void name_sample_values(py::object self, py::object options, py::object split) {
    // Expects one chart, not a dict of charts, so callers run one_chart or expert_options first.
    // Options of another shape, with fewer than two y axes or with lists of unequal length, are
    // left as they are without an error.
    if (options.is_none() || !PyDict_Check(options.ptr())) return;
    py::object axes = py::dict(options).attr("get")("yAxis");
    if (axes.is_none() || !PyList_Check(axes.ptr()) || py::len(axes) < 2) return;
    py::object names = py::list(axes)[0], values = py::list(axes)[1];
    if (!PyDict_Check(names.ptr()) || !PyDict_Check(values.ptr())) return;
    names = py::dict(names).attr("get")("data");
    values = py::dict(values).attr("get")("data");
    if (!PyList_Check(names.ptr()) || !PyList_Check(values.ptr()) || py::len(names) != py::len(values)) return;
    py::object ds = suite(self).attr("get_dataset")();
    py::dict columns = categorical_columns(ds);
    if (!py::len(columns)) return;
    py::object X = py::none();
    // This is the same list object as the axis data, not a copy, so writing to it changes the
    // chart directly. The names on the first axis and the values on the second are paired by
    // position.
    py::list shown = values;
    py::tuple items = snapshot(names);
    for (size_t i = 0; i < py::len(items); ++i) {
        py::object n = items[i], v = shown[i];
        // Entries that are no categorical feature are passed over, such as "Age" with 39 or an
        // effect of several features whose joined name is no column.
        if (!PyUnicode_Check(n.ptr()) || !columns.contains(n) || !is_code(v)) continue;
        // The split is fetched at the first code that needs a name and then reused, so a chart
        // without category codes costs no data access. When no label is found the code stays
        // visible.
        if (X.is_none()) X = py::tuple(ds.attr("get_X_y_data")(py::arg("dataset") = split))[0];
        py::object label = category_name(ds, split, X, columns[n], n, v);
        if (!label.is_none()) shown[i] = label;
    }
}

// ---- the built-in linear models -------------------------------------------------------------------

// Renames the bars of a linear model's coefficient chart (one per encoded column) and its axis: a level
// of a categorical feature is named by its category ("Race_Black" where the result has "Race_1.0"; the
// result's table keeps the code). Gives the feature of each bar by its shown name.
py::dict name_levels(py::object self, py::object result) {
    // Row i of the table describes one encoded column: "Feature" holds the feature it comes from
    // and "Name" the column's own name. The whole renaming rests on these two lists running in
    // parallel.
    py::object options = result.attr("options");
    py::object table = result.attr("table");
    py::list features = table["Feature"].attr("tolist")(), columns = table["Name"].attr("tolist")();
    py::object ds = suite(self).attr("get_dataset")();
    py::dict categorical = categorical_columns(ds);
    // Every code of the data set shows in its whole split.
    py::object split = py::str("main"), X = py::none();
    // A second list of the names, so that the shown names can change while columns keeps the
    // originals. Both are needed below to map old names to new ones.
    py::list shown = py::list(table["Name"].attr("tolist")());
    // The bars of each categorical feature, (bar, code), named by one reading of the feature's rows.
    py::dict levels;
    // First pass: collects the bars that stand for a category level. Numerical features are
    // skipped here and keep their names.
    for (size_t i = 0; i < py::len(columns); ++i) {
        py::object f = features[i], c = columns[i];
        if (!PyUnicode_Check(f.ptr()) || !PyUnicode_Check(c.ptr()) || !categorical.contains(f)) continue;
        std::string prefix = f.cast<std::string>() + "_", column = c.cast<std::string>();
        py::object code = py::none();
        // rfind with position 0 tests whether the column starts with the feature's name and an
        // underscore. For "Race_1.0" the prefix "Race_" is cut off and "1.0" is read as the code
        // 1.0. A rest that is no number leaves the code None, and the bar keeps its name.
        if (column.rfind(prefix, 0) == 0)
            catch_ordinary([&] { code = builtin("float")(py::str(column.substr(prefix.size()))); }, [](py::error_already_set&) {});
        if (code.is_none()) continue;
        if (!levels.contains(f)) levels[f] = py::list();
        // py::list around an existing list refers to that same list, so the append reaches the one
        // stored in levels. The bar's index is kept with its code, to find the row again in the
        // second pass.
        py::list(levels[f]).append(py::make_tuple(py::int_(i), code));
    }
    // Second pass: asks for all labels of a feature in one call, in the order of its bars, so
    // named[k] belongs to bars[k]. The feature matrix is fetched once, at the first categorical
    // feature.
    for (auto item : items_of(levels)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::list bars = py::reinterpret_borrow<py::list>(kv[1]), codes;
        for (auto b : bars) codes.append(py::reinterpret_borrow<py::tuple>(b)[1]);
        if (X.is_none()) X = py::tuple(ds.attr("get_X_y_data")(py::arg("dataset") = split))[0];
        py::object labels = lorimet::interp::code_labels(ds, split, X, categorical[kv[0]], kv[0], codes);
        // Where no labels can be read, the bars of this feature keep their coded names.
        if (labels.is_none()) continue;
        py::list named = labels;
        const std::string prefix = kv[0].cast<std::string>() + "_";
        for (size_t k = 0; k < py::len(bars); ++k)
            shown[py::reinterpret_borrow<py::tuple>(bars[k])[0].cast<size_t>()] = py::str(prefix) + py::str(named[k]);
    }
    // Two maps come out of the rows: renamed goes from the original column name to the shown one,
    // for editing the chart; feature_of goes from the shown name to the feature, for link_chart.
    // With the row "Race", "Race_1.0" they hold "Race_1.0" to "Race_Black" and "Race_Black" to
    // "Race". A numerical "Age" maps to itself in both.
    py::dict renamed, feature_of;
    for (size_t i = 0; i < py::len(columns); ++i) {
        renamed[columns[i]] = shown[i];
        feature_of[shown[i]] = features[i];
    }
    // A name that is not in the table is handed back unchanged, so other text in the chart
    // survives.
    auto rename = [&](py::handle n) { return renamed.contains(n) ? py::object(renamed[n]) : py::reinterpret_borrow<py::object>(n); };
    for (auto series : snapshot(options["series"])) {
        py::object data = py::dict(py::reinterpret_borrow<py::object>(series)).attr("get")("data");
        if (data.is_none() || !PyList_Check(data.ptr())) continue;
        for (auto item : snapshot(data)) {
            py::object v = PyDict_Check(item.ptr()) ? py::dict(py::reinterpret_borrow<py::object>(item)).attr("get")("value")
                                                    : py::reinterpret_borrow<py::object>(item);
            // Just two-element lists are taken as [value, name] pairs. The pair is the chart's own
            // list, so replacing its second element renames the bar in place.
            if (!PyList_Check(v.ptr()) || py::len(v) != 2) continue;
            py::list pair = v;
            pair[1] = rename(pair[1]);
        }
    }
    // The axis categories have to change together with the bars' names: a bar finds its place on
    // the axis by its name.
    py::object axes = py::dict(options).attr("get")("yAxis");
    if (!axes.is_none() && PyList_Check(axes.ptr()))
        for (auto axis : snapshot(axes)) {
            py::object data = PyDict_Check(axis.ptr()) ? py::dict(py::reinterpret_borrow<py::object>(axis)).attr("get")("data") : py::object(py::none());
            if (data.is_none() || !PyList_Check(data.ptr())) continue;
            py::list names = data;
            for (size_t i = 0; i < py::len(names); ++i) names[i] = rename(names[i]);
        }
    return feature_of;
}

// A model of one expert takes the expert index 0 only.
void one_expert(py::object self, long long idx) { expert_options(self, py::none(), idx); }

// ---- inherent ----------------------------------------------------------------------------------

py::object interpret_global_fi_run(const Args& a);
py::object interpret_global_effect_run(const Args& a);
py::object interpret_local_fi_run(const Args& a);
py::object interpret_sample_ei_run(const Args& a);

// Goes through inherent so that a model without its own interpretation is refused with advice on
// what to choose. The work itself is in the _run function; the other three inherent operations are
// split the same way.
py::object interpret_global_fi(const Args& a) {
    py::object self = a.self();
    return inherent(self, [&] { return interpret_global_fi_run(a); });
}

py::object interpret_global_fi_run(const Args& a) {
    py::object self = a.self();
    // Read before the kind of model is looked at, so that a model_idx that is no int is refused
    // for a tree as well.
    long long idx = int_arg(a, "model_idx");
    // A tree's chart has no bars to click, so link_id plays no part here and link_chart is not
    // called.
    if (is_tree(self)) {
        py::object r = suite(self).attr("interpret_global_tree")();
        py::object options = one_chart(r.attr("options"));
        size_chart(options, a["canvas_size"]);
        return with_options(r, options);
    }
    if (is_linear(self)) {
        // The coefficients, a bar per numerical feature or category level; a click draws its feature's.
        one_expert(self, idx);
        py::object r = suite(self).attr("interpret_coef")();
        // Must come before link_chart: it renames the bars, and the map it returns is keyed by the
        // new names that link_chart then reads from the chart.
        py::dict feature_of = name_levels(self, r);
        py::object options = r.attr("options");
        size_chart(options, a["canvas_size"]);
        link_chart(self, options, a["link_id"], "interpret_effect", a["dataset"], a["model_idx"], a["canvas_size"], feature_of);
        return with_options(r, options);
    }
    // For a mixture of experts the result holds a chart per expert and model_idx picks one; for
    // other models the options pass through. The click is registered with the same split and
    // model_idx, so the effect drawn later belongs to the same expert as the bars.
    py::object r = suite(self).attr("interpret_fi")(py::arg("dataset") = a["dataset"]);
    py::object options = expert_options(self, r.attr("options"), idx);
    size_chart(options, a["canvas_size"]);
    link_chart(self, options, a["link_id"], "interpret_effect", a["dataset"], a["model_idx"], a["canvas_size"]);
    return with_options(r, options);
}

// Puts the same id in both entries, so the effect chart bears the link id of the importance chart
// whose clicks replace it. Without a chart or an id nothing is written.
void mark_effect(py::object options, py::object chart_id) {
    if (options.is_none() || chart_id.is_none()) return;
    options["chart_id"] = chart_id;
    options["link_id"] = chart_id;
}

// The feature parameters default to None in Python, so leaving one out ends here as a type error
// instead of reaching the suite.
py::object require_feature(const Args& a, const char* name) {
    py::object f = a[name];
    if (!PyUnicode_Check(f.ptr())) raise_arg_type(name, "str", f);
    return f;
}

// The effect chart of one feature, or a result without options when the model has no effect of it.
py::object interpret_global_effect(const Args& a) {
    py::object self = a.self();
    return inherent(self, [&] { return interpret_global_effect_run(a); });
}

py::object interpret_global_effect_run(const Args& a) {
    py::object self = a.self();
    long long idx = int_arg(a, "model_idx");
    py::object feature = require_feature(a, "defalut_feature");
    py::object ts = suite(self);
    // Both start as None and may stay so: options None means that the model has no effect of the
    // feature, and r None is filled in further down.
    py::object options = py::none();
    py::object r = py::none();
    if (is_linear(self)) {
        // A linear model's effect of a feature is its coefficient, one per level of a categorical feature.
        one_expert(self, idx);
        // With a single feature given, name_levels works on that feature's rows. Its returned map
        // is not needed, as the bars of an effect chart are not made clickable. The chart's title
        // is then replaced by the feature's name.
        r = ts.attr("interpret_coef")(py::arg("features") = feature);
        name_levels(self, r);
        options = r.attr("options");
        py::object title = py::dict(options).attr("get")("title");
        if (!title.is_none() && PyDict_Check(title.ptr())) title["text"] = feature;
    } else if (is_mix(self)) {
        // Checked before the effect is asked for, since a missing effect would hide a wrong index.
        check_expert(self, idx);
        catch_ordinary([&] { r = ts.attr("interpret_effects")(py::arg("features") = feature, py::arg("dataset") = a["dataset"]); },
                       [&](py::error_already_set& e) {
                           // A missing effect is recognised by the error's exact text, so this
                           // string must change whenever the suite's message does. Any other error
                           // is thrown on; for this one r stays None and the feature is answered
                           // without a chart.
                           if (!e.matches(PyExc_ValueError) || py::str(e.value()).cast<std::string>() != "This effect does not exist.") throw;
                       });
        if (!r.is_none()) options = expert_options(self, r.attr("options"), idx);
    } else {
        expert_options(self, py::none(), idx);
        // Here the list of main effects is asked first, so a feature without one, for example one
        // the model dropped, gets an empty result that still names the data set and the model, and
        // no error has to be caught.
        if (!contains(py::list(ts.attr("get_main_effects")()), feature)) {
            r = late("lorimet.utils.results", "ValidationResult")(py::arg("key") = "interpret_effects",
                                                                   py::arg("data") = ts.attr("get_dataset")().attr("name"),
                                                                   py::arg("model") = ts.attr("get_model")().attr("name"));
        } else {
            r = ts.attr("interpret_effects")(py::arg("features") = feature, py::arg("dataset") = a["dataset"]);
            options = one_chart(r.attr("options"));
        }
    }
    // Reached with None when a mixture of experts has no such effect: callers still get a result
    // object, whose options are then set to None.
    if (r.is_none())
        r = late("lorimet.utils.results", "ValidationResult")(py::arg("key") = "interpret_effects",
                                                               py::arg("data") = ts.attr("get_dataset")().attr("name"),
                                                               py::arg("model") = ts.attr("get_model")().attr("name"));
    // Both calls leave None options alone, so the case without an effect needs no branch of its
    // own here.
    size_chart(options, a["canvas_size"]);
    mark_effect(options, a["chart_id"]);
    return with_options(r, options);
}

py::object interpret_local_fi(const Args& a) {
    py::object self = a.self();
    return inherent(self, [&] { return interpret_local_fi_run(a); });
}

py::object interpret_local_fi_run(const Args& a) {
    py::object self = a.self();
    long long idx = int_arg(a, "model_idx");
    // The position is checked before the suite is asked, so a wrong index gives the message with
    // the valid range, whatever the kind of model.
    py::int_ i = sample_position(self, a);
    py::object ts = suite(self);
    py::object r, options;
    // The tree's path chart is taken as it is. The two branches below also replace category codes
    // on the chart's second axis, after the single chart has been picked out, since
    // name_sample_values reads one chart's axes.
    if (is_tree(self)) {
        r = ts.attr("interpret_local_tree")(py::arg("dataset") = a["dataset"], py::arg("sample_index") = i);
        options = one_chart(r.attr("options"));
    } else if (is_linear(self)) {
        one_expert(self, idx);
        r = ts.attr("interpret_sample_linear_fi")(py::arg("dataset") = a["dataset"], py::arg("sample_index") = i);
        options = one_chart(r.attr("options"));
        name_sample_values(self, options, a["dataset"]);
    } else {
        r = ts.attr("interpret_local_fi")(py::arg("dataset") = a["dataset"], py::arg("sample_index") = i);
        options = expert_options(self, r.attr("options"), idx);
        name_sample_values(self, options, a["dataset"]);
    }
    size_chart(options, a["canvas_size"]);
    return with_options(r, options);
}

// One sample's effect importance; none for a decision tree or a linear model, whose local explanation
// is one chart.
py::object interpret_sample_ei(const Args& a) {
    py::object self = a.self();
    return inherent(self, [&] { return interpret_sample_ei_run(a); });
}

py::object interpret_sample_ei_run(const Args& a) {
    py::object self = a.self();
    long long idx = int_arg(a, "model_idx");
    // Both indices are checked before the early returns below, so a bad sample_idx raises an error
    // even for a tree or a linear model, where the answer would be None.
    py::int_ i = sample_position(self, a);
    if (is_tree(self)) return py::none();
    if (is_linear(self)) {
        one_expert(self, idx);
        return py::none();
    }
    // A mixture of experts again gives one chart per expert, and the chosen one has its codes
    // named and its size set. Entries for pairs of features keep their values, as their names
    // match no column.
    py::object r = suite(self).attr("interpret_sample_ei")(py::arg("dataset") = a["dataset"], py::arg("sample_index") = i);
    py::object options = expert_options(self, r.attr("options"), idx);
    name_sample_values(self, options, a["dataset"]);
    size_chart(options, a["canvas_size"]);
    return with_options(r, options);
}

// ---- post-hoc ----------------------------------------------------------------------------------

py::object explain_global_fi(const Args& a) {
    // Not run through inherent: the post-hoc methods go through the suite's model-agnostic
    // explanations and need no interpretation from the model.
    py::object self = a.self();
    py::object r = suite(self).attr("explain_shuffle_importance")(py::arg("dataset") = a["dataset"]);
    py::object options = one_chart(r.attr("options"));
    size_chart(options, a["canvas_size"]);
    // "explain_effect" sends a click to explain_gloabl_effect. The 0 just fills the model_idx
    // place of the partial, as that route does not read it.
    link_chart(self, options, a["link_id"], "explain_effect", a["dataset"], py::int_(0), a["canvas_size"]);
    return with_options(r, options);
}

py::object explain_global_effect(const Args& a) {
    py::object self = a.self();
    // A click passes the bar's feature as default_feature and the link id as chart_id, so this
    // same function serves the first drawing and the later clicks.
    py::object feature = require_feature(a, "default_feature");
    py::object r = suite(self).attr("explain_pdp")(py::arg("features") = feature, py::arg("dataset") = a["dataset"]);
    py::object options = one_chart(r.attr("options"));
    size_chart(options, a["canvas_size"]);
    mark_effect(options, a["chart_id"]);
    return with_options(r, options);
}

// Shared by LIME and SHAP: method is the name of the suite's method to call, and the two differ in
// nothing else here.
py::object explain_local(const Args& a, const char* method) {
    py::object self = a.self();
    py::int_ i = sample_position(self, a);
    py::object r = suite(self).attr(method)(py::arg("dataset") = a["dataset"], py::arg("sample_index") = i);
    py::object options = one_chart(r.attr("options"));
    name_sample_values(self, options, a["dataset"]);
    size_chart(options, a["canvas_size"]);
    return with_options(r, options);
}

void init(const Args& a) {
    py::object self = a.self();
    py::object ts = a["ts"];
    // A missing suite is refused at construction; otherwise the first operation would fail on None
    // with a less telling error.
    if (ts.is_none()) raise(PyExc_TypeError, "Explainability needs a ValidationSuite (ts), got None.");
    self.attr("ts") = ts;
    self.attr("model_name") = a["model_name"];
}

// Pieces of parameter text shared by the docstrings below. Each ends in a line break, because doc
// joins them without a separator.
const char* CANVAS = "canvas_size : tuple of (int, int), optional\n    Pixel width and height of the chart.\n";
const char* SPLIT = "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n    The data split explained.\n";
const char* SAMPLE = "sample_idx : int, default=0\n    Position of the explained sample within the split.\n";
const char* EXPERT = "model_idx : int, default=0\n    The expert of a mixture-of-experts model (0 for any other model).\n";

// Builds a docstring in the NumPy layout: the summary, the parameters in the order given, then the
// common Returns section.
std::string doc(const char* summary, std::initializer_list<const char*> params) {
    std::string s = std::string(summary) + "\n\nParameters\n----------\n";
    for (const char* p : params) s += p;
    return s + "\nReturns\n-------\nValidationResult\n    The suite's result; its `options` is the one chart.\n";
}

}  // namespace

PYBIND11_MODULE(explainability, m) {
    m.doc() = "Global and local explanations of one model for the explanation panel, over a ValidationSuite.";
    // The order of these parameters is a contract with link_chart, which binds the first five by
    // position. The name is one too: link_chart looks "_answer_click" up in the module when it
    // builds a click's resource.
    def(m, "_answer_click", {arg("owner"), arg("kind"), arg("dataset"), arg("model_idx"), arg("canvas_size"), arg("js_input"), arg("resource")},
        answer_click, "Answer a click on an importance bar: the clicked feature's effect chart.");
    ClassBuilder cb(m, "Explainability", py::tuple(),
                    "Explanations of the model of a ValidationSuite, inherent (the model's own interpretation) or post-hoc\n"
                    "(model-agnostic).\n\nParameters\n----------\nts : ValidationSuite\n    The data set and the model.\n"
                    "model_name : str, optional\n    The class name of the model's wrapper: decision trees and mixtures of experts are\n"
                    "    read their own way.\n");
    cb.action("__init__", {arg("ts"), arg("model_name", py::none())}, init);
    // The texts are static so that the c_str() pointers given to the class builder below stay
    // valid after this function returns.
    static const std::string d_gfi = doc("Global feature importance from the model's own interpretation; a decision tree gives its tree, a "
                                         "linear model its coefficients.",
                                         {"link_id : str, optional\n    Id of the chart a click on a bar draws that feature's effect in.\n",
                                          SPLIT, EXPERT, CANVAS});
    static const std::string d_gef = doc("The effect of one feature from the model's own interpretation (a linear model's: its coefficients); "
                                         "`options` is None when the model has no effect of that feature.",
                                         {"chart_id : str, optional\n    Id of the chart, the link id of the importance chart.\n", EXPERT, SPLIT,
                                          "defalut_feature : str\n    The feature.\n", CANVAS});
    static const std::string d_xfi = doc("Permutation feature importance.",
                                         {"link_id : str, optional\n    Id of the chart a click on a bar draws that feature's partial dependence in.\n",
                                          SPLIT, CANVAS});
    static const std::string d_xef = doc("Partial dependence of the model's output on one feature.",
                                         {"default_feature : str\n    The feature.\n",
                                          "chart_id : str, optional\n    Id of the chart, the link id of the importance chart.\n", SPLIT, CANVAS});
    static const std::string d_lfi = doc("One sample's feature importance from the model's own interpretation; a decision tree gives the "
                                         "sample's path, a linear model its one-sample linear feature importance.", {SPLIT, EXPERT, SAMPLE, CANVAS});
    static const std::string d_lei = doc("One sample's effect importance from the model's own interpretation; None for a decision tree or a "
                                         "linear model.",
                                         {SPLIT, EXPERT, SAMPLE, CANVAS});
    static const std::string d_lime = doc("LIME explanation of one sample.", {SPLIT, SAMPLE, CANVAS});
    static const std::string d_shap = doc("SHAP values of one sample.", {SPLIT, SAMPLE, CANVAS});
    cb.method("interpret_global_fi", {arg("link_id", py::none()), arg("dataset", "test", T::Str), arg("model_idx", 0), arg("canvas_size", py::none())},
              interpret_global_fi, d_gfi.c_str());
    // answer_click calls this method by these keyword names, so renaming one here without changing
    // it there breaks the clicks while direct calls go on working.
    cb.method("interpret_global_effect",
              {arg("chart_id", py::none()), arg("model_idx", 0), arg("dataset", "test", T::Str), arg("defalut_feature", py::none()),
               arg("canvas_size", py::none())},
              interpret_global_effect, d_gef.c_str());
    cb.method("explain_global_fi", {arg("link_id", py::none()), arg("dataset", "test", T::Str), arg("canvas_size", py::none())},
              explain_global_fi, d_xfi.c_str());
    // Registered under the spelling answer_click uses; the C++ function behind it is
    // explain_global_effect.
    cb.method("explain_gloabl_effect",
              {arg("default_feature", py::none()), arg("chart_id", py::none()), arg("dataset", "test", T::Str), arg("canvas_size", py::none())},
              explain_global_effect, d_xef.c_str());
    cb.method("interpret_local_fi", {arg("dataset", "test", T::Str), arg("model_idx", 0), arg("sample_idx", 0), arg("canvas_size", py::none())},
              interpret_local_fi, d_lfi.c_str());
    cb.method("interpret_sample_ei", {arg("dataset", "test", T::Str), arg("model_idx", 0), arg("sample_idx", 0), arg("canvas_size", py::none())},
              interpret_sample_ei, d_lei.c_str());
    cb.method("explain_local_lime", {arg("dataset", "test", T::Str), arg("sample_idx", 0), arg("canvas_size", py::none())},
              [](const Args& a) { return explain_local(a, "explain_lime"); }, d_lime.c_str());
    cb.method("explain_local_shap", {arg("dataset", "test", T::Str), arg("sample_idx", 0), arg("canvas_size", py::none())},
              [](const Args& a) { return explain_local(a, "explain_shap"); }, d_shap.c_str());
    cb.finish();
}
