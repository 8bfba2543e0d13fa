// The fairness panel: the user defines protected/reference groups on the Settings tab (one row per
// group, the rows being the only record of the groups), then measures disparity, diagnoses it segment
// by segment, compares the two sides' prediction distributions and tries the two bias mitigations.
//
// A tab runs again when shown if the groups changed, or if its last run was on another data set or
// model; a run that failed leaves nothing recorded, so the next showing tries again. A failure inside
// a run or a handler shows as a dismissible error alert where the tab's output goes.
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Must equal the dotted name this extension is imported under: self_module() finds the module by
// it.
const char* MODNAME = "lorimet.dashboard.panels.equity_panel";
// An import of a loaded module gives the same module object, so tab_template and add_default_group
// work with one set of handler names, such as _add_one_line.
py::module_ self_module() { return py::module_::import(MODNAME); }

py::object sk(const char* name) { return late("lorimet.skorvi", name); }
py::object deepcopy(py::handle o) { return late("copy", "deepcopy")(o); }
py::object new_output() { return late("ipywidgets", "Output")(); }
void clear_output() { late("IPython.display", "clear_output")(); }
void display(py::handle w) { late("IPython.display", "display")(w); }
// The limit of 10 categories is passed here only, so the editor, get_group_config and
// rebuild_editor agree on whether a column is categorical.
py::object check_type(py::handle column) { return late("lorimet.data.utils.checks", "check_type")(column, py::arg("max_categories") = 10); }

// ---- small helpers --------------------------------------------------------------------------------

py::object error_alert(const std::string& text) {
    return vw("Alert", {{"children", pn::list_of({py::str(text)})}, {"type", py::str("error")}, {"dense", py::bool_(true)},
                        {"dismissible", py::bool_(true)}});
}

// A message that tells the user what to do, not an error.
py::object plain_message(const std::string& text) {
    return vw("Alert", {{"children", pn::list_of({py::str(text)})}, {"type", py::str("info")}, {"dense", py::bool_(true)},
                        {"outlined", py::bool_(true)}, {"class_", py::str("ma-2")}});
}

// Python's text for a KeyError is just the quoted key, so 'fairness' becomes "Missing entry
// 'fairness'". An exception without text gives its type name. The result is therefore not empty
// for a failure, which switch_btn relies on to tell failure from success.
std::string message_of(py::error_already_set& e) {
    std::string text = py::str(e.value()).cast<std::string>();
    if (e.matches(PyExc_KeyError)) text = "Missing entry " + text;
    return text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text;
}

// The dict returned is the one stored in switch_dict, not a copy, so a write such as entry(self,
// "metrics")["output_area"] = ... changes the panel's tab table.
py::dict entry(py::object self, const char* key) { return self.attr("switch_dict")[key]; }
// Reads a setting's current value. The settings table is built with default, type, info and label
// only, so "output" must have been filled in before a tab runs.
py::object output_of(py::object self, const char* tab, const char* key) { return self.attr("param_dict")[tab][key]["output"]; }
// The place of the tab content within the page is fixed here by position: second child of the
// page, then its first child. It can be asked for only once whole_panel exists.
py::object content_area(py::object self) { return self.attr("whole_panel").attr("children")[py::int_(1)].attr("children")[py::int_(0)]; }

// A missing data set counts as classification, while a data set without a task_type attribute
// counts as regression, because None does not equal "Classification".
bool is_classification(py::object ds) {
    if (ds.is_none()) return true;
    return py_eq(py::getattr(ds, "task_type", py::none()), py::str("Classification"));
}

// A numpy or pandas scalar as the plain Python value it holds.
py::object plain(py::object v) {
    // numpy's float64 and str_ derive from float and str: only the exact types are plain.
    if (v.is_none() || PyUnicode_CheckExact(v.ptr()) || PyBool_Check(v.ptr()) || PyLong_CheckExact(v.ptr()) || PyFloat_CheckExact(v.ptr())) return v;
    // A numpy int64 holding 3 comes back as Python's 3. A value that has no item() is handed back
    // unchanged.
    if (py::hasattr(v, "item")) return v.attr("item")();
    return v;
}

// A value's text in a group row: text as it is, a truth value as True/False, an integer in decimal, a
// float in its shortest form that reads back to the same number.
std::string value_text(py::object v) {
    // Unwrapping comes first because the repr of a numpy float may carry its type name, which
    // read_number could not parse. The number's kind survives in the text: 5 gives "5" and 5.0
    // gives "5.0".
    v = plain(v);
    if (PyUnicode_Check(v.ptr())) return v.cast<std::string>();
    if (PyFloat_Check(v.ptr())) return py::repr(v).cast<std::string>();
    return py::str(v).cast<std::string>();
}

std::string range_text(py::object pair) {
    py::tuple p = snapshot(pair);
    if (py::len(p) != 2) raise(PyExc_ValueError, "A range must hold two bounds, got " + py::repr(pair).cast<std::string>());
    return "[" + value_text(p[0]) + ", " + value_text(p[1]) + "]";
}

// Whole numbers are tried first so that "18" reads back as the int 18. "42.5" fails as an int,
// that failure is dropped, and the float is taken. Text that is no number at all raises from the
// float conversion.
py::object read_number(const std::string& text) {
    py::object out = py::none();
    catch_ordinary([&] { out = builtin("int")(py::str(text)); }, [](py::error_already_set&) {});
    if (out.is_none()) out = builtin("float")(py::str(text));
    return out;
}

// For "[18, 42.5]", ten characters long, the separator is found at 3. The lower text is the 2
// characters from position 1, "18", and the upper text is the 10 - 3 - 2 - 1 = 4 characters from
// position 5, "42.5".
std::pair<py::object, py::object> read_range(const std::string& text) {
    const std::string sep = ", ";
    size_t at = text.find(sep);
    // The length test stands first because front() and back() may not be called on an empty
    // string.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']' || at == std::string::npos)
        raise(PyExc_ValueError, "The range \"" + text + "\" of a group row cannot be read: expected [lower, upper].");
    return {read_number(text.substr(1, at - 1)), read_number(text.substr(at + sep.size(), text.size() - at - sep.size() - 1))};
}

// A category's text read back as a value of the feature's recorded type.
py::object read_category(const std::string& text, py::object type) {
    if (type.ptr() == builtin("str").ptr()) return py::str(text);
    // Truth values need their own reading: Python's bool("False") is True, since any text that is
    // not empty counts as true.
    if (type.ptr() == builtin("bool").ptr()) {
        if (text == "True") return py::bool_(true);
        if (text == "False") return py::bool_(false);
        raise(PyExc_ValueError, "The category \"" + text + "\" of a group row is not True or False.");
    }
    // Other types parse the text themselves, so with int the text "3" becomes 3. Text the type
    // cannot parse raises, and the caller's error alert shows it.
    return type(py::str(text));
}

// The protected columns of the data set (none without data).
py::object protected_frame(py::object self) {
    py::object ds = self.attr("ds");
    // The protected columns are asked for only when there is data, so callers need to test the
    // result for None and nothing else.
    if (ds.is_none() || ds.attr("data").is_none()) return py::none();
    return ds.attr("protected_data");
}

// The names keep the frame's column order, and the first of them is the feature the group editor
// opens on.
py::list protected_features(py::object self) {
    py::object frame = protected_frame(self);
    return frame.is_none() ? py::list() : py::list(frame.attr("columns"));
}

// A group row is only text, so it can name a feature the current data set does not protect.
// Raising here, with the name and what to do, gives a clearer alert than a KeyError from the frame
// would.
py::object protected_column(py::object self, py::object feature) {
    py::object frame = protected_frame(self);
    if (frame.is_none() || !contains(frame.attr("columns"), feature))
        raise(PyExc_ValueError, "The group feature \"" + py::str(feature).cast<std::string>() +
                                    "\" is not a protected feature of the data set: delete its group row on the Settings tab.");
    return frame[feature];
}

bool has_data(py::object self) {
    py::object ds = self.attr("ds");
    return !ds.is_none() && !ds.attr("data").is_none();
}

// What a data set without protected features shows in place of the group editor and of every result
// tab: there is nothing to group by, and the panel cannot mark columns itself.
std::string no_protected_text(py::object self) {
    // The data set must not be None here: callers test has_data first.
    py::object ds = self.attr("ds");
    py::object select = py::getattr(self, "dataset_select", py::none());
    py::object chosen = select.is_none() ? py::object(py::none()) : py::object(select.attr("v_model"));
    // Identity decides which advice fits. The experiment's own data set can be marked in place,
    // while one picked in the select has to be loaded, marked and registered again under the
    // picked name, which is why the name comes from the select in that case.
    bool experiment_ds = ds.is(py::getattr(self.attr("experiment"), "ds", py::none()));
    std::string name = py::str(chosen.is_none() || experiment_ds ? ds.attr("name") : chosen).cast<std::string>();
    std::string text = "The data set " + name + " has no protected features, so there is no group to test. Protected features are "
                       "columns that hold people's legally protected attributes, such as sex, age, race or marital status. ";
    if (experiment_ds)
        return text + "Mark them with exp.ds.set_protected_features([\"<column>\", ...]) on the experiment's data set, then open this "
                      "panel again.";
    return text + "Mark them on the registered data set and register it again: ds = TabularDataSet(); ds.load_registered_data(\"" +
           name + "\"); ds.set_protected_features([\"<column>\", ...]); ds.register(name=\"" + name +
           "\", override=True); then open this panel again.";
}

// Only the first item of the check counts. Callers treat "categorical" as categories and every
// other answer as a numeric range. A feature that is not protected raises through
// protected_column.
std::string feature_kind(py::object self, py::object feature) {
    return py::str(py::list(check_type(protected_column(self, feature)))[0]).cast<std::string>();
}

// The value type of a categorical feature's categories, from its row labelled 0 (its first present
// value when that row is missing).
void record_category_type(py::object self, py::object feature) {
    py::object column = protected_column(self, feature);
    py::object value = py::none();
    // The lookup is by index label, not by position, and a frame whose index lacks the label 0
    // goes on to the fallback below.
    if (contains(column.attr("index"), py::int_(0))) value = column.attr("loc")[py::int_(0)];
    if (value.is_none() || truthy(late("pandas", "isna")(value))) {
        // A missing value would record a type that cannot read categories back, so the first
        // present value is used instead. A column with nothing present is recorded as text.
        py::object present = column.attr("dropna")();
        value = py::len(present) ? py::object(present.attr("iloc")[py::int_(0)]) : py::object(py::str(""));
    }
    // The value is unwrapped before its type is taken, so int is recorded rather than numpy's
    // int64, and read_category's comparisons with str and bool hold. The dict written to is the
    // panel's own.
    py::dict(self.attr("category_type"))[feature] = py::type::of(plain(value));
}

// ---- construction ---------------------------------------------------------------------------------

py::list fairness_metrics(bool classification) {
    // The order matters: the first metric becomes the default in settings_table and again in
    // connect_dataset.
    return classification ? pn::list_of({py::str("AIR"), py::str("PR"), py::str("RR")}) : pn::list_of({py::str("SMD")});
}

// If the constant is a list, this is that very list and not a copy. For that reason callers put
// copied(perf) into the settings, so that editing one setting's choices cannot change the
// constant.
py::list performance_metrics(bool classification) {
    return py::list(late("lorimet.utils.constants", classification ? "CLASSIFICATION_METRICS" : "REGRESSION_METRICS"));
}

// One entry of the settings table. The default is text even for numbers, as in "5" with type int;
// info is either a list of choices or the dict made by bounds().
py::dict setting(py::object def, const char* type, py::object info, const char* label) {
    py::dict s;
    s["default"] = def;
    s["type"] = builtin(type);
    s["info"] = info;
    s["label"] = py::str(label);
    return s;
}

py::dict bounds(int hi) {
    py::dict d;
    d["step"] = 1;
    d["min"] = 1;
    d["max"] = hi;
    return d;
}

// A new list of the same items (py::list(l) of a list would be the same object).
py::list copied(py::handle l) {
    // The call returns a new reference, which the list takes over without counting it again. A
    // null result means that a Python error is already set and has to be thrown on.
    PyObject* out = PySequence_List(l.ptr());
    if (!out) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(out);
}

// KS is added to a copy, because the caller goes on using its list for the other tabs, where KS is
// not offered.
py::list with_ks(py::list l) {
    py::list out = copied(l);
    out.append(py::str("KS"));
    return out;
}

py::list binning_methods() { return pn::list_of({py::str("Auto-XGB1"), py::str("Uniform"), py::str("Quantile")}); }
py::list labels01() { return pn::list_of({py::str("0"), py::str("1")}); }

// The table is addressed as tab, then setting. For classification the metrics tab defaults to AIR
// and offers AIR, PR, RR and KS; for regression it defaults to SMD and offers SMD and KS. Tabs
// without settings still get an empty dict, so the table has a key for each of the six tabs.
py::dict settings_table(bool classification) {
    py::list fair = fairness_metrics(classification), perf = performance_metrics(classification);
    py::dict pd;
    pd["settings"] = py::dict();
    py::dict metrics;
    metrics["metric"] = setting(fair[0], "str", with_ks(fair), "Metric");
    pd["metrics"] = metrics;
    py::dict diagnose;
    diagnose["metric"] = setting(fair[0], "str", copied(fair), "Metric");
    diagnose["binning_method"] = setting(py::str("Auto-XGB1"), "str", binning_methods(), "Binning Method");
    diagnose["bins"] = setting(py::str("5"), "int", bounds(30), "Num of Bins");
    pd["diagnose"] = diagnose;
    pd["two_sample_test"] = py::dict();
    // The two mitigation tabs share three settings, and only binning adds a method and a number of
    // bins. Lists are copied per setting so that no two settings share one list.
    for (const char* tab : {"thresholding", "binning"}) {
        py::dict t;
        t["favorable_label"] = setting(py::str("1"), "int", labels01(), "Favorable Label");
        t["performance_metric"] = setting(perf[0], "str", copied(perf), "Performance Metric");
        t["metric"] = setting(fair[0], "str", copied(fair), "Metric");
        if (std::string(tab) == "binning") {
            t["binning_method"] = setting(py::str("Auto-XGB1"), "str", binning_methods(), "Binning Method");
            t["bins"] = setting(py::str("10"), "int", bounds(30), "Num of Bins");
        }
        pd[tab] = t;
    }
    return pd;
}

// A registered model's name without the version suffix that loading appends.
void cut_version(py::object model) {
    // The last hyphen part is dropped: "credit-gbm-2" becomes "credit-gbm". A second call would go
    // on to "credit", so this belongs directly after loading and nowhere else.
    py::list parts = py::str(model.attr("name")).attr("split")("-");
    if (py::len(parts) < 2) return;
    parts.attr("pop")();
    model.attr("name") = py::str("-").attr("join")(parts);
}

// Gives the models in the order of the names, each loaded in the version that related_models holds
// for it. One unknown name raises before anything is returned, and since callers assign only the
// finished list, self.models then keeps its former value.
py::list load_models(py::object self, py::object names) {
    py::list models;
    py::object zoo = self.attr("model_zoo");
    py::dict related = self.attr("related_models");
    for (auto n : snapshot(names)) {
        py::object name = py::reinterpret_borrow<py::object>(n);
        if (!related.contains(name))
            raise(PyExc_ValueError, "Model " + py::repr(name).cast<std::string>() + " is not a registered model of this data set.");
        py::object m = zoo.attr("load_registered_model")(py::arg("name") = name, py::arg("version") = related[name]);
        cut_version(m);
        models.append(m);
    }
    return models;
}

// Brings the select's value to one form: nothing picked gives an empty list, a single text gives a
// list of one, and a list stays as it is.
py::list selected_names(py::object self) {
    py::object v = self.attr("model_select").attr("v_model");
    if (v.is_none()) return py::list();
    if (PyUnicode_Check(v.ptr())) return pn::list_of({v});
    return py::list(v);
}

// The page opens on the first related model, so that a fairness test can run without a pick.
void select_first_model(py::object self) {
    py::list names = self.attr("model_list");
    // An existing pick is left alone, and its models are not reloaded here. connect_dataset
    // therefore still has to call the model handler afterwards.
    if (py::len(selected_names(self)) || !py::len(names)) return;
    py::list first = pn::list_of({names[0]});
    self.attr("model_select").attr("v_model") = first;
    self.attr("models") = load_models(self, first);
}

// The suite is bound to the data set and models of this moment, so it must be built again after
// either changes. Exactly one model goes in as model; several, or none, go in as the list models,
// and single_model is then false.
void build_suite(py::object self) {
    py::object VS = late("lorimet.factsheet.validation_suite", "ValidationSuite");
    py::list models = self.attr("models");
    bool single = py::len(models) == 1;
    self.attr("ts") = single ? VS(self.attr("ds"), py::arg("model") = models[0]) : VS(self.attr("ds"), py::arg("models") = models);
    self.attr("single_model") = single;
}

// Tabs 0 and 1, Settings and Disparity Metrics, stay usable with any number of models. The tabs
// from index 2 on call tests made for one model and are disabled unless exactly one is picked. The
// indexes follow the order in which init_panel fills the tab table.
void enable_tabs(py::object self) {
    py::list tabs = self.attr("selected_item").attr("children");
    bool single = truthy(self.attr("single_model"));
    for (size_t i = 2; i < py::len(tabs); ++i) tabs[i].attr("disabled") = !single;
}

// The steps depend on one another: the data-set select comes first because dataset_list decides
// which models are offered, the first model is picked from those, and the suite needs both the
// data set and the models.
void init_panel(const Args& a) {
    py::object self = a.self();
    py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("param_dict") = a["param_dict"]);
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    self.attr("data_select") = self.attr("get_data_select")(py::arg("default") = "test");
    py::list names = self.attr("dataset_list");
    // Without a registered split data set the panel tests the experiment's own data set: the models
    // offered are those of that data set, not every registered model (one of another data set's
    // columns would fail on every tab).
    py::object related = py::len(names) ? py::object(names[0])
                         : has_data(self) ? py::object(self.attr("ds").attr("name")) : py::object(py::str(""));
    self.attr("get_model_select")(py::arg("relate_data") = related);
    select_first_model(self);
    build_suite(self);
    // A param_dict given by the caller has gone to the base constructor and is kept. Only without
    // one are the defaults built from the task type.
    if (a["param_dict"].is_none()) {
        py::object task = a["experiment"].attr("get_dataset_info")()["task_type"];
        self.attr("param_dict") = settings_table(py_eq(task, py::str("Classification")));
        self.attr("sort_out_param")();
    }
    py::dict sd;
    sd["settings"] = pn::tab_entry(self, "Settings", "_settings_panel", "_settings_panel", "mdi-alpha-s-box");
    // The Settings tab runs no test, so the update function that tab_entry was given is taken out
    // again.
    sd["settings"]["update_func"] = py::none();
    sd["metrics"] = pn::tab_entry(self, "Disparity Metrics", "_metrics_panel", "_update_metrics", "mdi-sticker-check-outline");
    sd["diagnose"] = pn::tab_entry(self, "Diagnose", "_diagnose_panel", "_update_diagnose", "mdi-file-search-outline");
    sd["two_sample_test"] = pn::tab_entry(self, "Two Sample Test", "_two_sample_check_panel", "_update_two_sample_test", "mdi-clipboard-list-outline");
    sd["thresholding"] = pn::tab_entry(self, "Bias Mitigation-Thresholding", "_thresholding_panel", "_update_thresholding", "mdi-chart-multiline");
    sd["binning"] = pn::tab_entry(self, "Bias Mitigation-Binning", "_binning_panel", "_update_binning", "mdi-chart-bar");
    self.attr("switch_dict") = sd;
    // The output widgets are made once here and reused by every run. A tab's panel only places
    // them, so they must exist before any tab is shown.
    for (const char* k : {"two_sample_test_output_widgets", "thresholding_output_widgets", "binning_output_widgets"})
        self.attr(k) = vw("Row", {{"children", py::list()}});
    for (const char* k : {"diagnose_out", "diagnose_out2", "metric_out"}) self.attr(k) = new_output();
    self.attr("category_type") = py::dict();
    self.attr("tmp_type") = py::none();
    // The data set and models each result tab last ran on.
    self.attr("run_sources") = py::dict();
}

// Declared ahead because guarded, just below, shows its alerts through it.
void show_content(py::object self, py::list children);

// A handler body whose failure shows as an error alert on the page instead of reaching only the
// notebook's log.
std::function<void(py::object, const Args&)> guarded(std::function<py::object(py::object)> panel_of,
                                                      std::function<void(py::object, const Args&)> body) {
    // Both functions are captured by value: the returned handler is kept by widgets long after
    // this call has ended.
    return [panel_of, body](py::object owner, const Args& a) {
        catch_ordinary([&] { body(owner, a); }, [&](py::error_already_set& e) {
            py::object self = panel_of(owner);
            // Before the page is built there is no place for an alert, so the exception goes on to
            // whoever called. This can happen while the Settings tab is first built, because
            // tab_template calls the category handler directly.
            if (!py::getattr(self, "whole_panel", py::none()).is_none()) show_content(self, pn::list_of({error_alert(message_of(e))}));
            else throw;
        });
    };
}

// The two ways guarded finds the panel from a handler's state: page handlers have the panel itself
// as state, editor handlers have the editor's dict with the panel under "panel".
py::object owner_panel(py::object owner) { return owner; }
py::object editor_panel(py::object state) { return py::dict(state)["panel"]; }

// ---- group editor ---------------------------------------------------------------------------------

py::object select_widget(const char* label) {
    return vw("Select", {{"required", py::bool_(true)}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)}, {"label", py::str(label)}});
}

// The bounds 0 and 1 are placeholders. category_change puts in the column's own minimum, maximum
// and default range before the slider is placed on the page.
py::object range_slider(const char* label) {
    return vw("RangeSlider", {{"label", py::str(label)}, {"v_model", pn::list_of({py::int_(0), py::int_(1)})}, {"min", py::int_(0)},
                              {"max", py::int_(1)}, {"step", py::float_(0.1)}, {"thumb_label", py::str("always")},
                              {"dense", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"outlined", py::bool_(true)},
                              {"class_", py::str("pt-8 px-4 pb-2")}, {"thumb_size", py::int_(25)}});
}

py::object editor_col(py::object child) {
    return vw("Col", {{"class_", py::str("d-flex pt-2 pb-0")}, {"cols", py::str("12")}, {"sm", py::str("4")}, {"children", pn::list_of({child})}});
}

// Runs for the editor's first feature and for every later pick. It sets the default sides in the
// widgets of the feature's kind and puts those widgets into the two columns, so that the other
// kind's widgets are off the page but keep their old values.
void category_change(py::object state, const Args& a) {
    py::dict st = state;
    py::object self = st["panel"];
    py::object feature = a["data"];
    py::object column = protected_column(self, feature);
    std::string kind = py::str(py::list(check_type(column))[0]).cast<std::string>();
    // add_one_line and add_default_group read this to know which pair of widgets holds the sides,
    // so it has to be set whenever the feature changes.
    self.attr("tmp_type") = py::str(kind);
    py::object pro_col = st["protected_col"], ref_col = st["reference_col"];
    if (kind == "categorical") {
        record_category_type(self, feature);
        py::object pro = st["protected_category"], ref = st["reference_category"];
        // The old picks are cleared before the choices change, so a category of the former feature
        // does not stand beside the new feature's list.
        pro.attr("v_model") = py::none();
        ref.attr("v_model") = py::none();
        // Missing values are no category. The rest keep their order of first appearance: a column
        // F, M, F offers F and M, with F as the protected and M as the reference default.
        py::list uniques = column.attr("dropna")().attr("unique")().attr("tolist")();
        py::object first = py::len(uniques) ? py::object(uniques[0]) : py::object(py::none());
        // A feature of one category offers it on both sides.
        py::object second = py::len(uniques) > 1 ? py::object(uniques[1]) : first;
        pro.attr("items") = uniques;
        pro.attr("v_model") = first;
        ref.attr("items") = copied(uniques);
        ref.attr("v_model") = second;
        pro_col.attr("children") = pn::list_of({pro});
        ref_col.attr("children") = pn::list_of({ref});
        return;
    }
    // The defaults split the column at its median: values 18, 40 and 75 give the protected range
    // [18, 40] and the reference range [40, 75]. The shared end is settled later, in
    // get_group_config.
    py::object lo = plain(column.attr("min")()), hi = plain(column.attr("max")()), mid = plain(column.attr("median")());
    py::object pro = st["protected_range"], ref = st["reference_range"];
    pro.attr("min") = lo;
    pro.attr("max") = hi;
    pro.attr("v_model") = pn::list_of({lo, mid});
    ref.attr("min") = lo;
    ref.attr("max") = hi;
    ref.attr("v_model") = pn::list_of({mid, hi});
    pro_col.attr("children") = pn::list_of({pro});
    ref_col.attr("children") = pn::list_of({ref});
}

// A deleted row stays in the group area without children, and its divider is hidden. group_rows
// skips widgets without children, so the group is gone from the next config, and a tab that ran
// with it sees the change.
void click_tmp(py::object state, const Args&) {
    py::tuple st = state;  // (row, divider)
    st[0].attr("children") = py::list();
    st[1].attr("hide")();
}

// The widths of the four cells in a row, 2, 4, 4 and 1, fit one line of the twelve-part grid.
py::object row_cell(const char* sm, py::object child) {
    return vw("Col", {{"class_", py::str("d-flex pt-2 pb-0")}, {"cols", py::str("12")}, {"sm", py::str(sm)}, {"children", pn::list_of({child})}});
}

// The text must stay the first child of this element: cell_text reads the groups back from exactly
// that place.
py::object row_text(const std::string& text) {
    return vw("Html", {{"tag", py::str("div")}, {"style_", py::str("font-size:15px")}, {"children", pn::list_of({py::str(text)})}});
}

// Appends one group row (and its divider) to the group area; `kind` is the form of its sides.
void append_row(py::dict st, py::object feature, const std::string& protected_info, const std::string& reference_info, const std::string& kind) {
    // The row is both the display and the stored group, so the order of its cells is a format:
    // feature, protected side, reference side, delete button. group_rows reads the first three by
    // position.
    py::object btn = vw("Btn", {{"color", py::str("primary")}, {"outlined", py::bool_(true)}, {"icon", py::bool_(true)},
                                {"children", pn::list_of({vw("Icon", {{"children", pn::list_of({py::str("mdi-delete-forever")})}})})}});
    py::object row = vw("Row", {{"children", pn::list_of({row_cell("2", row_text(py::str(feature).cast<std::string>())),
                                                           row_cell("4", row_text(protected_info)), row_cell("4", row_text(reference_info)),
                                                           row_cell("1", btn)})}});
    // Kept on the row so that rebuild_editor can tell whether the feature still has the same form
    // in another data set.
    row.attr("group_kind") = py::str(kind);
    py::object divider = vw("Divider");
    py::object area = st["area"];
    // A new list: an edited list assigned back is no change to the widget, and the page would not see it.
    py::list children = copied(area.attr("children"));
    children.append(row);
    children.append(divider);
    area.attr("children") = children;
    // The state is this row and its own divider, so a button removes just the group it stands
    // beside.
    btn.attr("on_event")("click", pn::handler(self_module(), "_click_tmp", py::make_tuple(row, divider), click_tmp));
}

// Relies on category_change having run for the feature shown, because tmp_type and the widgets'
// values come from it. The ADD button and add_default_group both end up here.
void add_one_line(py::object state, const Args&) {
    py::dict st = state;
    py::object self = st["panel"];
    py::object feature = st["select_feature"].attr("v_model");
    if (feature.is_none()) return;  // no protected feature to group by
    std::string kind = py::str(self.attr("tmp_type")).cast<std::string>();
    std::string pro, ref;
    if (kind == "categorical") {
        pro = value_text(st["protected_category"].attr("v_model"));
        ref = value_text(st["reference_category"].attr("v_model"));
    } else {
        pro = range_text(st["protected_range"].attr("v_model"));
        ref = range_text(st["reference_range"].attr("v_model"));
    }
    // The leading words are for the reader of the page and are cut off again by group_rows. A
    // changed wording has to be changed there and in rebuild_editor too.
    append_row(st, feature, "Protected: " + pro, "Reference: " + ref, kind);
    // With an empty area, these tabs take the first-build path when next shown and run on the new
    // groups. Diagnose is not listed: it notices the changed groups through needs_run.
    for (const char* k : {"metrics", "two_sample_test", "thresholding", "binning"}) entry(self, k)["output_area"] = py::list();
}

py::object tab_template(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object add = vw("Btn", {{"class_", py::str("py-2 my-2")}, {"color", py::str("primary")}, {"outlined", py::bool_(true)},
                                {"children", pn::list_of({py::str("ADD")})}});
    py::list features = protected_features(self);
    // Types recorded for a former data set are dropped, since a feature of the same name may hold
    // other values now.
    self.attr("category_type") = py::dict();
    py::object first = py::len(features) ? py::object(features[0]) : py::object(py::none());
    py::object feature = select_widget("Feature");
    feature.attr("items") = features;
    feature.attr("v_model") = first;
    py::object pro_cat = select_widget("Protected Category"), ref_cat = select_widget("Reference Category");
    // Placeholder choices: for a categorical feature category_change replaces them with its
    // categories, and for a numeric one these selects are taken off the page.
    for (auto s : {pro_cat, ref_cat}) {
        s.attr("items") = copied(features);
        s.attr("v_model") = first;
    }
    py::object pro_range = range_slider("Protected Range"), ref_range = range_slider("Reference Range");
    py::object pro_col = editor_col(pro_cat), ref_col = editor_col(ref_cat);
    py::object feature_row = vw("Row", {{"class_", py::str("pb-0")}, {"align", py::str("center")}, {"children", pn::list_of({editor_col(feature)})}});
    py::object side_row = vw("Row", {{"class_", py::str("pb-0")}, {"align", py::str("center")}, {"children", pn::list_of({pro_col, ref_col})}});
    py::object heading = vw("Html", {{"tag", py::str("h3")}, {"children", pn::list_of({py::str("Fairness Settings")})}});
    // Without protected features an empty feature select and an ADD that adds nothing would only puzzle.
    py::list editor = first.is_none() && has_data(self) ? pn::list_of({heading, plain_message(no_protected_text(self))})
                                                        : pn::list_of({heading, feature_row, side_row, add});
    py::object row_widget = vw("Container", {{"class_", py::str("m-0")}, {"children", editor}});
    py::object area = vw("Container", {{"class_", py::str("pb-0")}, {"align", py::str("center")}, {"children", py::list()}});
    // One dict shared by the two editor handlers, add_default_group and rebuild_editor. It holds
    // the live widgets, so what the user picked is read from them when needed and not stored
    // twice.
    py::dict st;
    st["panel"] = self;
    st["select_feature"] = feature;
    st["protected_category"] = pro_cat;
    st["reference_category"] = ref_cat;
    st["protected_range"] = pro_range;
    st["reference_range"] = ref_range;
    st["protected_col"] = pro_col;
    st["reference_col"] = ref_col;
    st["area"] = area;
    st["add_but"] = add;
    self.attr("_editor") = st;
    feature.attr("on_event")("change", pn::handler(m, "_category_change", st, guarded(editor_panel, category_change)));
    // The handler has just been given its name on the module by the line above, so it can be
    // called as a widget would call it: state, widget, event, data. This fills the sides for the
    // first feature.
    if (!first.is_none()) m.attr("_category_change")(st, py::none(), py::none(), first);
    add.attr("on_event")("click", pn::handler(m, "_add_one_line", st, guarded(editor_panel, add_one_line)));
    // The order is relied on: group_rows takes the second of these as the group area.
    return pn::list_of({row_widget, area});
}

// The editor opens on its first feature with that feature's default sides: that group is added, so that
// what the settings show is what the tabs run. A feature whose default sides would be one category, or
// ranges one of which is empty, is left for the user to set.
void add_default_group(py::object self) {
    py::dict st = self.attr("_editor");
    if (st["select_feature"].attr("v_model").is_none()) return;
    if (py::str(self.attr("tmp_type")).cast<std::string>() == "categorical") {
        // Equal sides come from a feature with one category, which category_change offers on both
        // sides; comparing it with itself would test nothing.
        py::object pro = st["protected_category"].attr("v_model"), ref = st["reference_category"].attr("v_model");
        if (pro.is_none() || ref.is_none() || py_eq(pro, ref)) return;
    } else {
        py::tuple pro = snapshot(st["protected_range"].attr("v_model")), ref = snapshot(st["reference_range"].attr("v_model"));
        // A range needs its lower end below its upper one. With minimum 0, median 0 and maximum 9
        // the protected side is [0, 0], so no group is added. Bounds that are not numbers fail the
        // comparison too and add none.
        if (py::len(pro) != 2 || py::len(ref) != 2 || !(pro[0] < pro[1]) || !(ref[0] < ref[1])) return;
    }
    // The same path as a click on ADD, so the default group gets the same row text and the same
    // emptying of the result tabs.
    self_module().attr("_add_one_line")(st, py::none(), py::none(), py::none());
}

void settings_panel(const Args& a) {
    py::object self = a.self();
    py::dict e = entry(self, "settings");
    // A second showing keeps the editor and its rows. rebuild_editor empties this area first when
    // it wants a new one.
    if (py::len(e["output_area"]) > 0) return;
    py::object html = vw("Html", {{"tag", py::str("div")}, {"style_", py::str("width:100%;")}, {"children", self.attr("_tab_template")()}});
    // group_rows walks exactly this nesting: card, then the block, then the editor and the group
    // area.
    e["output_area"] = pn::list_of({vw("Card", {{"class_", py::str("px-2 py-2")}, {"children", pn::list_of({html})}})});
    // Comes after _tab_template, which stores the editor state this reads.
    add_default_group(self);
}

// The group rows shown (deleted rows and dividers have no children): (feature, protected, reference, row).
struct GroupRow {
    py::object feature;
    std::string protected_text, reference_text;
    py::object row;
};

// The path is the row's i-th column, the text element in it, and that element's text. Index 0 is
// the feature, 1 the protected and 2 the reference side; 3 is the button and has no text to read.
std::string cell_text(py::object row, int i) {
    return py::str(row.attr("children")[py::int_(i)].attr("children")[py::int_(0)].attr("children")[py::int_(0)]).cast<std::string>();
}

std::string after_prefix(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// Reads the groups from the widgets themselves, so adding and deleting rows needs no other
// bookkeeping. Before the Settings tab is built there are none.
std::vector<GroupRow> group_rows(py::object self) {
    std::vector<GroupRow> rows;
    py::list area = entry(self, "settings")["output_area"];
    if (!py::len(area)) return rows;
    py::object card = area[py::len(area) - 1];
    py::object group_area = card.attr("children")[py::int_(0)].attr("children")[py::int_(1)];
    for (auto c : snapshot(group_area.attr("children"))) {
        py::object child = py::reinterpret_borrow<py::object>(c);
        py::object kids = py::getattr(child, "children", py::none());
        // Passes over dividers and the emptied rows that click_tmp leaves behind.
        if (kids.is_none() || !py::len(kids)) continue;
        rows.push_back({py::str(cell_text(child, 0)), after_prefix(cell_text(child, 1), "Protected: "),
                        after_prefix(cell_text(child, 2), "Reference: "), child});
    }
    return rows;
}

py::dict range_side(py::object lo, py::object hi, bool lower_inclusive, bool upper_inclusive) {
    py::dict d;
    d["lower"] = lo;
    d["upper"] = hi;
    d["lower_inclusive"] = lower_inclusive;
    d["upper_inclusive"] = upper_inclusive;
    return d;
}

// Turns the rows' text back into typed values, using the current data set's columns to decide
// between categories and ranges. It raises for a feature that is no longer protected or text that
// cannot be read, so callers wrap it or let guarded show the failure.
py::object get_group_config(const Args& a) {
    py::object self = a.self();
    std::vector<GroupRow> rows = group_rows(self);
    py::dict counts;
    // Counted in a pass of its own so that all groups of a repeated feature get the longer name,
    // the first one included.
    for (auto& r : rows) counts[r.feature] = py::int_(counts.contains(r.feature) ? counts[r.feature].cast<long long>() + 1 : 1);
    py::dict config;
    for (auto& r : rows) {
        std::string name = py::str(r.feature).cast<std::string>();
        // Two groups on age would have one key and overwrite each other. With the suffix, one is
        // named "age(Ref:[40, 75] Pro:[18, 40])". Two rows with the same sides still give the same
        // name and so count as one group.
        if (counts[r.feature].cast<long long>() != 1) name += "(Ref:" + r.reference_text + " Pro:" + r.protected_text + ")";
        py::dict group;
        group["feature"] = r.feature;
        if (feature_kind(self, r.feature) == "categorical") {
            py::dict types = self.attr("category_type");
            // A type is normally recorded when the feature is picked; this covers a row whose
            // feature has none since the types were last reset.
            if (!types.contains(r.feature)) record_category_type(self, r.feature);
            py::object type = types[r.feature];
            group["protected"] = read_category(r.protected_text, type);
            group["reference"] = read_category(r.reference_text, type);
        } else {
            auto [plo, phi] = read_range(r.protected_text);
            auto [rlo, rhi] = read_range(r.reference_text);
            // Each range holds both its ends; where two ranges touch, the point belongs to the lower range.
            bool p_lower = true, r_lower = true;
            // With protected [18, 40] and reference [40, 75], the reference loses its lower end,
            // so a value of 40 counts only as protected. With the sides swapped the next test does
            // the same for the protected range. Without this the point would be in both groups.
            if (py_eq(phi, rlo)) r_lower = false;
            else if (py_eq(rhi, plo)) p_lower = false;
            group["protected"] = range_side(plo, phi, p_lower, true);
            group["reference"] = range_side(rlo, rhi, r_lower, true);
        }
        config[py::str(name)] = group;
    }
    return config;
}

// After a data-set change the editor offers the new protected features; a group row stays while its
// feature is still protected with the same form (categories or ranges).
void rebuild_editor(py::object self) {
    py::dict e = entry(self, "settings");
    // An editor that was not built yet needs no rebuilding: its first showing already uses the new
    // data set.
    if (!py::len(e["output_area"])) return;
    // The rows have to be read before the area is emptied, because the widgets are their only
    // store.
    std::vector<GroupRow> rows = group_rows(self);
    e["output_area"] = py::list();
    // With the area empty this builds a new editor, replaces the _editor state and may add a
    // default group.
    self.attr("_settings_panel")();
    py::list features = protected_features(self);
    py::dict st = self.attr("_editor");
    bool kept = false;
    for (auto& r : rows) {
        if (!contains(features, r.feature)) continue;
        std::string kind = feature_kind(self, r.feature);
        // A column that was categorical and is now numeric would have category text read as a
        // range, so such a row is dropped.
        if (kind != py::str(py::getattr(r.row, "group_kind", py::str(""))).cast<std::string>()) continue;
        // Groups the user kept stand in place of the new editor's default group.
        if (!kept) st["area"].attr("children") = py::list();
        kept = true;
        // The recorded type must come from the new data: a code that was an integer may be text
        // here, and read_category follows the record.
        if (kind == "categorical") record_category_type(self, r.feature);
        append_row(st, r.feature, "Protected: " + r.protected_text, "Reference: " + r.reference_text, kind);
    }
}

// ---- result tabs: when to run, drawing ------------------------------------------------------------

py::tuple current_source(py::object self) {
    py::list names;
    for (auto m : snapshot(self.attr("models"))) names.append(py::getattr(m, "name", py::none()));
    return py::make_tuple(self.attr("ds"), py::tuple(names));
}

// Must be the last step of a run. Called earlier, a failure while drawing would leave the tab
// marked as up to date.
void record_run(py::object self, const char* key, py::object config) {
    entry(self, key)["group_config"] = config;
    py::dict(self.attr("run_sources"))[key] = current_source(self);
}

// A shown tab runs again when it has no successful run, its groups changed, or its last run used
// another data set or other models.
bool needs_run(py::object self, const char* key) {
    py::dict e = entry(self, key);
    if (!e.contains("group_config")) return true;
    py::dict sources = self.attr("run_sources");
    if (!sources.contains(key)) return true;
    py::tuple was = sources[key], now = current_source(self);
    // The data set is compared by identity and the model names by value, so the same models picked
    // in another order count as a change.
    if (was[0].ptr() != now[0].ptr() || !py_eq(was[1], now[1])) return true;
    // Reading the groups can raise, so the tab panels call this inside catch_ordinary. It comes
    // last because it reads every row and checks every column.
    return !py_eq(e["group_config"], self.attr("get_group_config")());
}

// One column asks for the panel's default size; more columns ask for the size that fits that many
// charts side by side.
py::dict canvas(py::object self, int cols) {
    py::dict size;
    if (cols == 1) {
        size["height"] = self.attr("flex_height")();
        size["width"] = self.attr("flex_width")();
    } else {
        size["height"] = self.attr("flex_height")(py::arg("cols") = cols);
        size["width"] = self.attr("flex_width")(py::arg("cols") = cols);
    }
    return size;
}

// The former output is cleared first, so an alert takes the place of an old chart instead of
// standing under it.
void show_alert_in(py::object out, const std::string& text) {
    with_block(out, [&] {
        clear_output();
        display(error_alert(text));
    });
}

// The charts of a result by name; a result drawn as one chart is its fairness chart.
py::dict charts_of(py::object result) {
    py::object options = result.attr("options");
    // A "series" entry marks the options as one chart, which is returned under "fairness"; other
    // options are taken as a dict of charts by name. These are the result's own charts, so a
    // canvas size set while drawing is stored in the result too.
    if (PyDict_Check(options.ptr()) && py::dict(options).contains("series")) {
        py::dict one;
        one["fairness"] = options;
        return one;
    }
    if (options.is_none()) return py::dict();
    return py::dict(options);
}

// The groups' two-sample (KS) distances as a bar chart.
py::object distance_chart(py::object result) {
    py::list x, y;
    for (auto item : items_of(result.attr("value"))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        x.append(kv[0]);
        y.append(kv[1]["distance"]);
    }
    py::object fig = sk("bar_chart")(py::arg("x") = x, py::arg("y") = y);
    fig.attr("set_yaxis")(py::arg("axis_name") = "KS");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// ---- disparity metrics ----------------------------------------------------------------------------

void update_metrics(const Args& a) {
    py::object self = a.self();
    py::object out = self.attr("metric_out");
    catch_ordinary([&] {
        py::dict config = self.attr("get_group_config")();
        // Without groups there is nothing to test, and the tab stays as it was.
        if (!py::len(config)) return;
        py::dict e = entry(self, "metrics");
        py::object setting = output_of(self, "metrics", "metric");
        bool ks = py_eq(setting, py::str("KS"));
        bool single = truthy(self.attr("single_model"));
        py::object ts = self.attr("ts");
        py::object result = ts.attr(single ? "diagnose_fairness" : "compare_fairness")(
            py::arg("group_config") = config, py::arg("dataset") = self.attr("data_select").attr("v_model"),
            py::arg("metric") = ks ? py::object(py::none()) : setting);
        // Stored before a chart is looked for, so a result whose chart cannot be drawn is still
        // the tab's latest result.
        e["latest_result"] = result;
        py::object tree;
        // A single model's KS chart is drawn here from the distances, while a comparison of models
        // is expected to bring its own "distance" chart.
        if (ks && single) tree = distance_chart(result);
        else tree = charts_of(result)[ks ? "distance" : "fairness"];
        // The copy holds only the chart on show, so the tab's stored result matches what the user
        // sees while the suite's result keeps all its charts.
        py::object copy = deepcopy(result);
        copy.attr("options") = tree;
        e["latest_result"] = copy;
        with_block(out, [&] {
            clear_output();
            tree["canvas_size"] = canvas(self, 1);
            sk("skorvi_plot")(tree);
        });
        record_run(self, "metrics", config);
    }, [&](py::error_already_set& err) { show_alert_in(out, message_of(err)); });
}

void metrics_panel(const Args& a) {
    py::object self = a.self();
    py::dict e = entry(self, "metrics");
    if (!py::len(e["output_area"])) {
        e["output_area"] = pn::list_of({vw("Row", {{"children", pn::list_of({self.attr("display_card")(self.attr("metric_out"))})}})});
        // Called through the panel's attribute, not as the C++ function, so a subclass's override
        // is used.
        self.attr("_update_metrics")();
        return;
    }
    bool run = false;
    // If the groups cannot be read, the reason is shown and run stays false, so the test is not
    // started on them.
    catch_ordinary([&] { run = needs_run(self, "metrics"); }, [&](py::error_already_set& err) { show_alert_in(self.attr("metric_out"), message_of(err)); });
    if (run) self.attr("_update_metrics")();
}

// ---- diagnose -------------------------------------------------------------------------------------

void draw_related(py::object self, py::object result, py::object whole, py::object data) {
    py::object grid = self.attr("data_grid");
    grid.attr("selected_idx") = data;
    py::object row = whole.attr("iloc")[data];
    py::object feature = row["Feature"];
    // The charts are nested by feature and then group, as slicing_result joins them.
    py::object tree = result.attr("options")[feature][row["Group"]];
    py::object ds = self.attr("ds");
    py::list names = ds.attr("feature_names"), types = ds.attr("feature_types");
    py::object at = names.attr("index")(feature);
    if (py_eq(types[at], py::str("numerical"))) {
        py::dict label = tree["xAxis"][py::int_(1)]["axisLabel"];
        py::dict f;
        f["arguments"] = "value,index";
        // The labels of a numeric feature are intervals, and this browser function keeps only the
        // lower end: "[0.5, 1.2)" is cut at the comma to "[0.5" and then loses its bracket,
        // leaving "0.5".
        f["body"] = "return value.split(',')[0].slice(1);";
        label["formatter_func"] = f;
        label["rotate"] = 0;
    }
    // Both plots get the same left margin, measured without their axis labels, so they stay lined
    // up however wide the labels are.
    for (int i : {0, 1}) {
        py::object g = tree["grid"][py::int_(i)];
        g["left"] = "15%";
        g["containLabel"] = false;
    }
    tree["canvas_size"] = canvas(self, 2);
    py::object copy = deepcopy(result);
    copy.attr("options") = tree;
    entry(self, "diagnose")["latest_result"] = copy;
    with_block(self.attr("diagnose_out2"), [&] {
        clear_output();
        sk("skorvi_plot")(tree);
    });
}

// A failure after a click is shown in the chart's output only, so the table stays on the page and
// another row can be picked.
py::object show_related_body(const Args& a) {
    py::tuple st = a["state"];  // (panel, result, whole table)
    py::object self = st[0];
    catch_ordinary([&] { draw_related(self, st[1], st[2], a["data"]); },
                   [&](py::error_already_set& err) { show_alert_in(self.attr("diagnose_out2"), message_of(err)); });
    return py::none();
}

// The segments of every feature for every group: this version's slicing test slices one feature a run,
// so the runs are joined into one result (tables by group, charts by feature then group).
py::object slicing_result(py::object self, py::dict config) {
    py::object ts = self.attr("ts");
    py::list features(self.attr("ds").attr("feature_names"));
    py::object split = self.attr("data_select").attr("v_model");
    // The choices are shown in mixed case, but the test is given lower case: "Auto-XGB1" is passed
    // as "auto-xgb1".
    py::object method = py::str(output_of(self, "diagnose", "binning_method")).attr("lower")();
    py::object bins = output_of(self, "diagnose", "bins");
    py::object metric = output_of(self, "diagnose", "metric");
    py::dict value, options, pieces;
    py::object first = py::none();
    py::list asked;
    for (auto f : features) {
        py::object name = py::reinterpret_borrow<py::object>(f);
        asked.append(pn::list_of({name}));
        py::object r = ts.attr("diagnose_slicing_parity")(py::arg("group_config") = config, py::arg("dataset") = split,
                                                          py::arg("features") = pn::list_of({name}), py::arg("method") = method,
                                                          py::arg("bins") = bins, py::arg("metric") = metric);
        // The first run's result serves as the pattern for the joined one below.
        if (first.is_none()) first = r;
        value[name] = r.attr("value");
        options[name] = r.attr("options");
        for (auto item : items_of(r.attr("table"))) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            if (!pieces.contains(kv[0])) pieces[kv[0]] = py::list();
            // The list appended to is the one stored in pieces, not a copy. Each group collects
            // its segments in the order of the features.
            py::list(pieces[kv[0]]).append(kv[1]);
        }
    }
    if (first.is_none()) raise(PyExc_ValueError, "The data set has no feature to slice.");
    py::object pd = late("pandas", "concat");
    py::dict tables;
    for (auto item : items_of(pieces)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        tables[kv[0]] = pd(kv[1], py::arg("ignore_index") = true);
    }
    // What is not replaced below stays as the first feature's run left it; the inputs, values,
    // tables and charts are those of all features.
    py::object result = deepcopy(first);
    py::dict inputs(result.attr("inputs"));
    inputs["features"] = asked;
    result.attr("inputs") = inputs;
    result.attr("value") = value;
    result.attr("table") = tables;
    result.attr("options") = options;
    return result;
}

// All groups' segments in one table, worst disparity first.
py::object ordered_segments(py::object result, py::object metric) {
    py::module_ pdm = py::module_::import("pandas");
    py::list collected;
    for (auto item : items_of(result.attr("table"))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        // The group name is added to the result's own tables as a column, because after joining
        // nothing else would tell which group a segment belongs to. draw_related reads it to find
        // the chart.
        kv[1].attr("__setitem__")("Group", kv[0]);
        collected.append(kv[1]);
    }
    if (!py::len(collected)) return pdm.attr("DataFrame")();
    py::object whole = pdm.attr("concat")(collected, py::arg("ignore_index") = true);
    if (!py::len(whole)) return whole;
    py::object np = py::module_::import("numpy");
    py::object col = whole[metric].attr("abs")();
    py::object key;
    // The sort is ascending, and the worst comes first in two ways. A large SMD is bad, so it is
    // negated: -0.5, 0.2 and a missing value give -0.5, -0.2 and 0. A small ratio is bad, so 0.9,
    // missing and 0.6 give 0.9, 100 and 0.6, which puts 0.6 first. Missing values go last in both.
    if (py_eq(metric, py::str("SMD"))) key = col.attr("fillna")(0).attr("__neg__")();
    else key = col.attr("fillna")(100);
    // A stable sort keeps equal segments in their former order, so the same run gives the same
    // list.
    py::object order = np.attr("argsort")(key.attr("to_numpy")(), py::arg("kind") = "stable");
    // Renumbered from 0, so a row's label is also its position.
    return whole.attr("iloc")[order].attr("reset_index")(py::arg("drop") = true);
}

void update_diagnose(const Args& a) {
    py::object self = a.self();
    py::object out = self.attr("diagnose_out");
    catch_ordinary([&] {
        py::dict config = self.attr("get_group_config")();
        if (!py::len(config)) return;
        py::object result = slicing_result(self, config);
        py::object whole = ordered_segments(result, output_of(self, "diagnose", "metric"));
        py::dict e = entry(self, "diagnose");
        // No segments is an outcome and not a failure, so it is recorded as a run and is not
        // repeated at the next showing. The grid is set to None so that diagnose_panel does not
        // put an older table over the message.
        if (!py::len(whole)) {
            self.attr("data_grid") = py::none();
            e["latest_result"] = result;
            show_alert_in(out, "No segment was found for these groups: try another binning method or number of bins.");
            self.attr("diagnose_out2").attr("clear_output")();
            record_run(self, "diagnose", config);
            return;
        }
        // Only the table shown is rounded; the charts are looked up from the full one.
        py::object shown = whole.attr("round")(4);
        // Turning the columns to objects first keeps a column of integers as integers, where a
        // frame of numbers alone would be turned into one array of floats.
        py::list rows = shown.attr("head")(10).attr("astype")(builtin("object")).attr("values").attr("tolist")();
        py::list headers;
        for (auto c : shown.attr("columns")) headers.append(py::str(c));
        py::object grid = late("lorimet.dashboard.custom_widgets", "LorimetRowSelectableTable")(
            py::arg("desserts") = rows, py::arg("headers") = headers, py::arg("selected_idx") = 0);
        self.attr("data_grid") = grid;
        py::object body = pn::module_function(self_module(), "_show_related", {arg("state"), arg("data")}, show_related_body);
        // The panel, result and table are bound in advance, so the grid's click handler needs to
        // pass only the clicked row.
        py::object related = py::module_::import("functools").attr("partial")(body, py::make_tuple(self, result, whole));
        self.attr("show_related") = related;
        grid.attr("on_click")(related);
        with_block(out, [&] {
            clear_output();
            display(grid);
        });
        // The worst segment is row 0 after the sorting, and its chart is shown without a click.
        draw_related(self, result, whole, py::int_(0));
        record_run(self, "diagnose", config);
    }, [&](py::error_already_set& err) { show_alert_in(out, message_of(err)); });
}

void diagnose_panel(const Args& a) {
    py::object self = a.self();
    py::dict e = entry(self, "diagnose");
    bool ran = false;
    if (!py::len(e["output_area"])) {
        py::object row = vw("Row", {{"children", pn::list_of({self.attr("display_card")(self.attr("diagnose_out")),
                                                              self.attr("display_card")(self.attr("diagnose_out2"))})}});
        // The run fills the two outputs before the row that holds them becomes the tab's area.
        self.attr("_update_diagnose")();
        e["output_area"] = pn::list_of({row});
        ran = true;
    } else {
        bool run = false;
        catch_ordinary([&] { run = needs_run(self, "diagnose"); },
                       [&](py::error_already_set& err) { show_alert_in(self.attr("diagnose_out"), message_of(err)); });
        if (run) {
            self.attr("_update_diagnose")();
            ran = true;
        }
    }
    // The attribute does not exist before the first run that got as far as a table or an empty
    // one, hence the default.
    py::object grid = py::getattr(self, "data_grid", py::none());
    // When the tab is shown again without a run, the table is displayed anew in place of its old
    // output. After a run this is skipped, since the run has just drawn it.
    if (!ran && !grid.is_none()) {
        with_block(self.attr("diagnose_out"), [&] {
            clear_output();
            display(grid);
        });
    }
}

// ---- two-sample test and mitigations --------------------------------------------------------------

struct CardTab {
    const char* key;
    const char* row;
    const char* update;
    bool store_first;
};
const CardTab TWO_SAMPLE{"two_sample_test", "two_sample_test_output_widgets", "_update_two_sample_test", true};
const CardTab THRESHOLDING{"thresholding", "thresholding_output_widgets", "_update_thresholding", true};
const CardTab BINNING{"binning", "binning_output_widgets", "_update_binning", false};

void card_tab_panel(py::object self, const CardTab& t) {
    py::dict e = entry(self, t.key);
    py::object row = self.attr(t.row);
    if (!py::len(e["output_area"])) {
        // With store_first false, an exception that leaves the update also leaves the area empty,
        // so the next showing builds and runs the tab again.
        if (t.store_first) e["output_area"] = pn::list_of({row});
        self.attr(t.update)();
        if (!t.store_first) e["output_area"] = pn::list_of({row});
        return;
    }
    bool run = false;
    catch_ordinary([&] { run = needs_run(self, t.key); },
                   [&](py::error_already_set& err) { row.attr("children") = pn::list_of({error_alert(message_of(err))}); });
    if (run) self.attr(t.update)();
}

// The tab's test on the current groups, its charts drawn one card each.
void run_card_tab(py::object self, const CardTab& t, const std::function<py::object(py::dict)>& test,
                  const std::function<py::dict(py::object)>& pick) {
    py::object row = self.attr(t.row);
    catch_ordinary([&] {
        py::dict config = self.attr("get_group_config")();
        if (!py::len(config)) return;
        py::object result = test(config);
        if (result.is_none()) return;
        py::dict e = entry(self, t.key);
        e["latest_result"] = result;
        py::list cards;
        for (auto item : items_of(pick(result))) {
            py::object tree = py::reinterpret_borrow<py::tuple>(item)[1];
            py::object out = new_output();
            // Each chart is drawn into an output of its own, which then goes into a card. Size and
            // category window are set first, because the plot call takes the chart as it is at
            // that moment.
            with_block(out, [&] {
                tree["canvas_size"] = canvas(self, 2);
                if (PyDict_Check(tree.ptr())) pn::fit_category_window(tree.cast<py::dict>());
                sk("skorvi_plot")(tree);
            });
            cards.append(self.attr("display_card")(out));
        }
        // The cards are put on the page together once all are drawn. If one fails, the alert
        // replaces the row, so a part of the charts is not mistaken for the whole.
        row.attr("children") = cards;
        record_run(self, t.key, config);
    }, [&](py::error_already_set& err) { row.attr("children") = pn::list_of({error_alert(message_of(err))}); });
}

py::object split_of(py::object self) { return self.attr("data_select").attr("v_model"); }

void update_two_sample(const Args& a) {
    py::object self = a.self();
    run_card_tab(self, TWO_SAMPLE, [&](py::dict config) {
        return self.attr("ts").attr("diagnose_fairness")(py::arg("group_config") = config, py::arg("dataset") = split_of(self));
    }, [&](py::object result) {
        py::dict all = charts_of(result), kept;
        // The fairness chart has its own tab, so only the other charts of the same test are shown
        // here.
        for (auto item : items_of(all)) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            if (!py_eq(kv[0], py::str("fairness"))) kept[kv[0]] = kv[1];
        }
        // A result that charts only the metric still holds each group's two-sample distance.
        if (!py::len(kept)) {
            kept["distance"] = distance_chart(result);
            // The new chart is also written to the result, which run_card_tab has already stored
            // as the latest one, so the stored result holds what the page shows.
            all["distance"] = kept["distance"];
            result.attr("options") = all;
        }
        return kept;
    });
}

void update_thresholding(const Args& a) {
    py::object self = a.self();
    // Thresholding needs a class probability to cut, which a regression model does not give. The
    // test is not started and nothing is recorded.
    if (!is_classification(self.attr("ds"))) {
        self.attr("thresholding_output_widgets").attr("children") = pn::list_of({error_alert("Not support for regression task")});
        return;
    }
    run_card_tab(self, THRESHOLDING, [&](py::dict config) {
        return self.attr("ts").attr("diagnose_fair_thresholding")(
            py::arg("group_config") = config, py::arg("dataset") = split_of(self),
            py::arg("favorable_label") = output_of(self, "thresholding", "favorable_label"),
            py::arg("metric") = output_of(self, "thresholding", "metric"),
            py::arg("performance_metric") = output_of(self, "thresholding", "performance_metric"), py::arg("proba_cutoff") = 30);
    }, [](py::object result) { return charts_of(result); });
}

void update_binning(const Args& a) {
    py::object self = a.self();
    run_card_tab(self, BINNING, [&](py::dict config) {
        py::object r = self.attr("ts").attr("diagnose_fair_binning")(
            py::arg("group_config") = config, py::arg("dataset") = split_of(self),
            py::arg("favorable_label") = output_of(self, "binning", "favorable_label"),
            py::arg("metric") = output_of(self, "binning", "metric"),
            py::arg("performance_metric") = output_of(self, "binning", "performance_metric"),
            py::arg("binning_method") = py::str(output_of(self, "binning", "binning_method")).attr("lower")(),
            py::arg("bins") = output_of(self, "binning", "bins"));
        // Only the "Fairness" table is kept, so the stored result has one table in place of a dict
        // of them.
        r.attr("table") = r.attr("table")["Fairness"];
        return r;
    }, [](py::object result) { return charts_of(result); });
}

// ---- page and handlers ----------------------------------------------------------------------------

void show_content(py::object self, py::list children) { content_area(self).attr("children") = children; }

void switch_btn(py::object self, const Args& a) {
    py::object data = a["data"];
    bool first = data.is_none() || (PyDict_Check(data.ptr()) && py::len(data) == 0);
    // Settings is tab 0 and opens before the groups are looked at, since that is where a wrong or
    // missing group can be put right. A change without data, None or an empty dict, is taken as
    // the first tab.
    if (first || (PyLong_Check(data.ptr()) && data.cast<long long>() == 0)) {
        self.attr("switch_tab_general")(0);
        return;
    }
    py::object config = py::none();
    std::string failure;
    catch_ordinary([&] { config = self.attr("get_group_config")(); }, [&](py::error_already_set& e) { failure = message_of(e); });
    // The tab is not switched when the groups cannot be read: the reason takes the place of its
    // content.
    if (!failure.empty()) return show_content(self, pn::list_of({error_alert(failure)}));
    if (!py::len(config)) {
        // No groups has two causes with different answers: the data set has nothing to group by,
        // which needs marking columns first, or the user has not added a group.
        if (has_data(self) && !py::len(protected_features(self)))
            return show_content(self, pn::list_of({plain_message(no_protected_text(self))}));
        return show_content(self, pn::list_of({error_alert("Please set protected feature first")}));
    }
    self.attr("switch_tab_general")(data);
}

void connect_model(py::object self, const Args& a) {
    py::object data = a["data"];
    // The select may send nothing, one name or a list, and the loading below needs a list.
    py::list names = data.is_none() ? py::list() : (PyUnicode_Check(data.ptr()) ? pn::list_of({data}) : py::list(data));
    self.attr("models") = load_models(self, names);
    py::list alerts = self.attr("get_loading_error")(py::arg("model_selected") = names);
    // With no usable data set or model the alerts are the page's content, and the change ends
    // before a suite is built.
    if (py::len(alerts)) return show_content(self, alerts);
    build_suite(self);
    enable_tabs(self);
    // The page returns to the Settings tab; the result tabs decide through needs_run, when shown,
    // whether to run again.
    self.attr("initialize_panel")(py::arg("initial_tab_idx") = 0);
}

// Goes through the handler that show_panel stored, so failures become alerts as for a user's pick.
// It cannot be called before show_panel has run.
void call_connect_model(py::object self) {
    py::object f = self.attr("_connect_model_handler");
    f(py::none(), py::none(), self.attr("model_select").attr("v_model"));
}

void connect_data(py::object self, const Args&) { call_connect_model(self); }

void connect_dataset(py::object self, const Args& a) {
    py::object name = self.attr("get_registered_data_name")(a["data"]);
    // A name of None leaves the current data set in place, and the steps below then run on that
    // one.
    if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
    bool cls = is_classification(self.attr("ds"));
    py::list fair = fairness_metrics(cls), perf = performance_metrics(cls);
    py::dict pd = self.attr("param_dict");
    // Changes the existing entry, so its type and label stay. The default has to move with the
    // choices: after a change from classification to regression, AIR is no longer among them.
    auto rewrite = [&](const char* tab, const char* key, py::list info) {
        py::dict s = pd[tab][key];
        s["info"] = info;
        s["default"] = info[0];
    };
    rewrite("metrics", "metric", with_ks(fair));
    rewrite("diagnose", "metric", copied(fair));
    rewrite("thresholding", "performance_metric", copied(perf));
    rewrite("binning", "performance_metric", copied(perf));
    rewrite("thresholding", "metric", copied(fair));
    rewrite("binning", "metric", copied(fair));
    // The choices are rewritten first, then the settings are worked out again, and only then are
    // the tabs' setting widgets refreshed from them.
    self.attr("sort_out_param")();
    for (const char* tab : {"metrics", "diagnose", "thresholding", "binning"}) self.attr("refresh_setting_widgets")(tab);
    // The page keeps showing its own select: the new choices go into it.
    py::object shown = self.attr("model_select");
    // This puts a new select on the panel. The shown one has the change handler and its place on
    // the page, so it takes over the new choices and is put back.
    self.attr("get_model_select")(py::arg("relate_data") = name);
    py::object fresh = self.attr("model_select");
    if (!shown.is_none() && shown.ptr() != fresh.ptr()) {
        shown.attr("items") = fresh.attr("items");
        shown.attr("v_model") = fresh.attr("v_model");
        self.attr("model_select") = shown;
    }
    // Works on the select that was just put back, and fills it only if nothing is picked.
    select_first_model(self);
    // Comes before the model handler, which reopens the Settings tab and so should find the new
    // editor there.
    rebuild_editor(self);
    call_connect_model(self);
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object button = late("lorimet.dashboard.panels.component", "register_btn_popup")(
        py::arg("experiment") = self.attr("experiment").attr("name"), py::arg("register_func") = self.attr("register_test_general"));
    py::object container = late("lorimet.dashboard.panels.component", "custom_widgets_container")(pn::list_of({button}));
    py::object nav = self.attr("navigator")(
        py::arg("title") = "Model Fairness", py::arg("tab_area") = true,
        py::arg("select_list") = pn::list_of({self.attr("dataset_select"), self.attr("data_select"), self.attr("model_select")}),
        py::arg("custom_widgets") = pn::list_of({container}));
    // The template has to come first: the tab content and the alerts below are placed inside the
    // page it builds.
    self.attr("panel_template")(nav);
    enable_tabs(self);
    self.attr("initialize_panel")();
    // A data set without protected features is answered by the Settings tab itself, with how to mark
    // them; the loading check reports only a missing data set or model.
    py::list alerts = self.attr("get_loading_error")(py::arg("model_selected") = selected_names(self), py::arg("require_protected") = false);
    if (py::len(alerts)) {
        if (has_data(self) && !py::len(protected_features(self))) alerts.append(plain_message(no_protected_text(self)));
        show_content(self, alerts);
    }
    // Handlers are attached after the first content is in place, so setting up the page does not
    // set them off.
    py::object on_model = pn::handler(m, "_connect_model", self, guarded(owner_panel, connect_model));
    // Kept under a name because a change of data set or split ends by calling this same handler.
    self.attr("_connect_model_handler") = on_model;
    self.attr("selected_item").attr("on_event")("change", pn::handler(m, "_switch_btn", self, guarded(owner_panel, switch_btn)));
    self.attr("dataset_select").attr("on_event")("change", pn::handler(m, "_connect_dataset", self, guarded(owner_panel, connect_dataset)));
    self.attr("data_select").attr("on_event")("change", pn::handler(m, "_connect_data", self, guarded(owner_panel, connect_data)));
    self.attr("model_select").attr("on_event")("change", on_model);
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(equity_panel, m) {
    m.doc() = "The dashboard's fairness panel: protected/reference groups, disparity metrics, segment diagnosis, "
              "two-sample test and bias mitigation.";
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    // The base class is imported when this module loads, so a failure in the base module stops the
    // import here and not at the first use of the panel.
    ClassBuilder cb(m, "EquityPanel", py::make_tuple(base), "Panel for tesing fairness of model");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment: selects, the suite of the selected model or models, the settings of the six tabs "
              "(without param_dict, by the experiment's task type) and the tab table.");
    cb.method("show_panel", {}, show_panel, "The page: data-set, split and model selects, the six tabs and the register button.");
    cb.action("_settings_panel", {}, settings_panel, "Build the group editor of the Settings tab once.");
    cb.method("_tab_template", {}, tab_template, "The group editor: feature, protected and reference sides, ADD, and the group area.");
    cb.method("get_group_config", {}, get_group_config,
              "The groups of the group rows as a group_config: categories read back by their recorded type, ranges holding both "
              "ends (where two ranges touch, the point belongs to the lower one).");
    cb.action("_metrics_panel", {}, metrics_panel, "Build the Disparity Metrics tab once; run it when it is out of date.");
    cb.action("_update_metrics", {}, update_metrics, "Run the fairness test (or the comparison of several models) and draw its chart.");
    cb.action("_diagnose_panel", {}, diagnose_panel, "Build the Diagnose tab once; run it when it is out of date.");
    cb.action("_update_diagnose", {}, update_diagnose,
              "Run the slicing parity test on every feature, list the ten worst segments and draw the worst one's chart.");
    cb.action("_two_sample_check_panel", {}, [](const Args& a) { card_tab_panel(a.self(), TWO_SAMPLE); },
              "Build the Two Sample Test tab once; run it when it is out of date.");
    cb.action("_update_two_sample_test", {}, update_two_sample, "Run the fairness test and draw its two-sample charts.");
    cb.action("_thresholding_panel", {}, [](const Args& a) { card_tab_panel(a.self(), THRESHOLDING); },
              "Build the Bias Mitigation-Thresholding tab once; run it when it is out of date.");
    cb.action("_update_thresholding", {}, update_thresholding, "Run the thresholding mitigation (30 cut-offs) and draw its charts.");
    cb.action("_binning_panel", {}, [](const Args& a) { card_tab_panel(a.self(), BINNING); },
              "Build the Bias Mitigation-Binning tab once; run it when it is out of date.");
    cb.action("_update_binning", {}, update_binning, "Run the binning mitigation and draw its charts; keep its fairness table.");
    cb.finish();
}
