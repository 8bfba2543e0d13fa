// The weakness panel: the weak segments of a target model on the chosen split, listed in a clickable
// table, with the chart of the clicked segment for the target alone or against comparison models.
// The analysis object is rebuilt whenever the data set or the target changes, so a diagnosis never
// runs on an earlier data set or model. Failures show as dismissible error alerts where they happen
// (the table area, the chart area, or for a selection change the whole content area).
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Key of the panel's one tab, used both in param_dict (its settings) and in switch_dict (its tab
// entry), so the two must keep the same key.
const char* TAB = "diagnose";
const char* OVERFIT_ALERT = "Overfit does not support data \"train\"";

// The module under its full Python name, looked up when needed, because click and change handlers
// are created against it long after the import.
py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.weakness_panel"); }
py::object analysis_class() { return late("lorimet.dashboard.utils.weakness_slicing", "WeaknessSlicing"); }
py::object constant(const char* name) { return late("lorimet.utils.constants", name); }

// ---- settings -----------------------------------------------------------------------------------

py::dict setting(py::object def, const char* type, py::object info, const char* label) {
    // Only default, type, info and label are written here. The "output" entry that output_of reads
    // must be filled in before a diagnosis runs.
    py::dict s;
    s["default"] = def;
    s["type"] = builtin(type);
    s["info"] = info;
    s["label"] = py::str(label);
    return s;
}

// The arguments are step, low, high in that order: range(1, 0, 100) means steps of 1 from 0 to
// 100.
py::dict range(long long step, long long lo, long long hi) {
    py::dict d;
    d["step"] = py::int_(step);
    d["min"] = py::int_(lo);
    d["max"] = py::int_(hi);
    return d;
}

py::list metric_list(py::object task) {
    // Only the exact string "Classification" selects the classification metrics. Another string,
    // or a task that is not a string at all (None, for example), selects the regression metrics.
    bool cls = PyUnicode_Check(task.ptr()) && py::str(task).cast<std::string>() == "Classification";
    return py::list(constant(cls ? "CLASSIFICATION_METRICS" : "REGRESSION_METRICS"));
}

py::dict settings_table(py::object task) {
    py::list metrics = metric_list(task);
    py::dict t;
    t["weakness_type"] = setting(py::str("Performance"), "str",
                                 pn::list_of({py::str("Performance"), py::str("Overfit"), py::str("Reliability"), py::str("Robustness")}),
                                 "Weakness Type");
    t["slice_method"] = setting(py::str("Uniform"), "str", pn::list_of({py::str("Uniform"), py::str("Quantile"), py::str("Auto-XGB1")}),
                                "Slice Method");
    // The default is given as text although the declared type is int, as with random_state below.
    t["n_bins"] = setting(py::str("5"), "int", range(1, 0, 100), "Max Num of Bins");
    // The first metric of the task's list is the default, so the list must not be empty.
    t["metric"] = setting(py::str(metrics[0]), "str", metrics, "Metric");
    t["random_state"] = setting(py::str("0"), "int", range(1, 0, 10000), "Random State");
    py::dict pd;
    pd[TAB] = t;
    return pd;
}

py::object output_of(py::object self, const char* key) { return self.attr("param_dict")[TAB][key]["output"]; }

// ---- models -------------------------------------------------------------------------------------

// A loaded model is named "<registered name>-<version>": the version is cut off.
py::str registered_name(py::object name) {
    // Only the last dash part is dropped, so dashes inside the name survive: "my-model-2" splits
    // into "my", "model", "2" and gives "my-model". Call it once per name, since a second call
    // would turn "my-model" into "my".
    py::list parts = py::str(name).attr("split")("-");
    return py::str("-").attr("join")(parts[py::slice(0, static_cast<py::ssize_t>(py::len(parts)) - 1, 1)]);
}

// The registered model `name` in its related version; `cut`: named by its registered name again.
py::object load_model(py::object self, py::object name, bool cut = true) {
    // The version comes from related_models under the same name, so the name must be a registered
    // one, without a version suffix.
    py::object m = self.attr("model_zoo").attr("load_registered_model")(py::arg("name") = name,
                                                                        py::arg("version") = self.attr("related_models")[name]);
    // This renames the loaded model object itself. A caller that passes cut = false gets the
    // versioned name and has to cut it later, as connect_model does.
    if (cut) m.attr("name") = registered_name(m.attr("name"));
    return m;
}

// Serves as the panel's test for a usable target: show_no_target resets the analysis to None. The
// getattr default also covers a panel on which the attribute was never set.
bool has_analysis(py::object self) { return !py::getattr(self, "segmented_analysis", py::none()).is_none(); }

// The analysis follows the panel's data set and target: rebuilt when either is another than it was built with.
void keep_analysis_current(py::object self) {
    py::object target = self.attr("target_model");
    py::object an = py::getattr(self, "segmented_analysis", py::none());
    // The data set is compared by identity, so a reloaded one counts as new even if its content is
    // equal. The model is compared by name, so loading the same target again keeps the analysis.
    // The None test comes first because the other two read attributes of the analysis.
    bool stale = an.is_none() || an.attr("dataset").ptr() != py::object(self.attr("ds")).ptr() ||
                 !py_eq(py::getattr(an.attr("model"), "name", py::none()), target.attr("name"));
    if (stale) self.attr("segmented_analysis") = analysis_class()(py::arg("dataset") = self.attr("ds"), py::arg("model") = target);
}

// ---- alerts -------------------------------------------------------------------------------------

py::object error_alert(const std::string& text, const char* type = "error") {
    return vw("Alert", {{"type", py::str(type)}, {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)},
                        {"children", pn::list_of({py::str(text)})}});
}

// The result is never empty, and update_diagnose depends on that, since it takes an empty string
// as success.
std::string message_of(py::error_already_set& e) {
    std::string text = py::str(e.value()).cast<std::string>();
    // The text of a KeyError is just the key, which says little alone: a missing key 'rf' becomes
    // "Missing entry 'rf'".
    if (e.matches(PyExc_KeyError)) text = "Missing entry " + text;
    // An exception raised without a message falls back to its type name, such as "AssertionError".
    return text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text;
}

// Clears the area before displaying, so a new widget replaces the old one instead of being
// appended. None leaves the area empty.
void show_in(py::object out, py::object widget) {
    with_block(out, [&] {
        late("IPython.display", "clear_output")();
        if (!widget.is_none()) late("IPython.display", "display")(widget);
    });
}

void clear(py::object out) {
    with_block(out, [&] { late("IPython.display", "clear_output")(); });
}

// The path is fixed: first child of the page's second child. A change in the page layout must be
// matched here, and whole_panel must already exist.
py::object content_area(py::object self) { return self.attr("whole_panel").attr("children")[py::int_(1)].attr("children")[py::int_(0)]; }

// With no target model the panel runs nothing and says why (the base's alerts).
void show_no_target(py::object self) {
    // The state is reset before the page is checked, so has_analysis turns false even when no page
    // has been built yet.
    self.attr("segmented_analysis") = py::none();
    self.attr("compared_model") = py::list();
    py::object page = self.attr("whole_panel");
    if (page.is_none()) return;
    content_area(self).attr("children") = self.attr("get_loading_error")(py::arg("model_selected") = py::list());
}

// A selection handler's failure replaces the tab content with its message.
void guarded(py::object self, const std::function<void()>& body) {
    // Only for handlers that act on the whole page. Errors of the diagnosis and of the chart are
    // caught nearer to their source and shown in their own areas.
    catch_ordinary(body, [&](py::error_already_set& e) {
        std::string text = message_of(e);
        // Without a page there is nowhere to put an alert, so the exception goes on to the caller.
        if (self.attr("whole_panel").is_none()) throw;
        content_area(self).attr("children") = pn::list_of({error_alert(text)});
    });
}

// ---- construction -------------------------------------------------------------------------------

void init_panel(const Args& a) {
    py::object self = a.self();
    // The base constructor runs first, because the select builders and lists used below are
    // reached through self.
    py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("overflow_y") = "visible", py::arg("param_dict") = a["param_dict"]);
    // The data set select is built before the models are listed, since the model select is related
    // to the first entry of dataset_list.
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    self.attr("data_select") = self.attr("get_data_select")(py::arg("default") = "test", py::arg("exclude") = pn::list_of({py::str("main")}));
    py::list datasets = self.attr("dataset_list");
    self.attr("get_model_select")(py::arg("relate_data") = py::len(datasets) ? py::object(datasets[0]) : py::object(py::str("")));
    // A param_dict passed by the caller is used as it is. Only the default table is built and
    // sorted out here, with metrics that fit the experiment's task type.
    if (a["param_dict"].is_none()) {
        self.attr("param_dict") = settings_table(a["experiment"].attr("get_dataset_info")()["task_type"]);
        self.attr("sort_out_param")();
    }
    py::list names = self.attr("model_list");
    // The first model becomes the target and the rest are offered for comparison: with a, b and c,
    // the target is a and the choices are b and c. With no models the target select starts at
    // None.
    py::object first = py::len(names) ? py::object(names[0]) : py::object(py::none());
    self.attr("target_model_select") = vw("Select", {{"class_", py::str("my-2")}, {"required", py::bool_(true)}, {"dense", py::bool_(true)},
                                                     {"outlined", py::bool_(true)}, {"hide_details", py::bool_(true)},
                                                     {"label", py::str("Select Target Model")}, {"items", names}, {"v_model", first}});
    py::object sel = self.attr("model_select");
    sel.attr("label") = "Select Comparison Models";
    py::list others;
    for (auto n : names)
        if (!py_eq(n, first)) others.append(n);
    sel.attr("items") = others;
    sel.attr("v_model") = py::list();
    self.attr("compared_model") = py::list();
    // Set to None first, so that a panel without models still has the attribute and has_analysis
    // answers false.
    self.attr("segmented_analysis") = py::none();
    if (!first.is_none()) {
        // Loading is not guarded here: a failure leaves the constructor as an exception, as there
        // is no page yet to show it on.
        self.attr("target_model") = load_model(self, first);
        self.attr("segmented_analysis") = analysis_class()(py::arg("dataset") = self.attr("ds"), py::arg("model") = self.attr("target_model"));
    }
    py::dict sd;
    // The tab refers to its two methods by name, so these strings must match the names registered
    // on the class at the end of the module.
    sd[TAB] = pn::tab_entry(self, "Weakness", "_diagnose_panel", "_update_diagnose");
    self.attr("switch_dict") = sd;
    py::object output = late("ipywidgets", "Output");
    // Table and chart have separate output areas, so a click can redraw the chart without touching
    // the table.
    self.attr("diagnose_out") = output();
    self.attr("diagnose_out2") = output();
    // What the table area shows when the tab is shown again: the table, or the alert of the last run.
    self.attr("diagnose_alert") = py::none();
}

// ---- the tab ------------------------------------------------------------------------------------

void diagnose_panel(const Args& a) {
    py::object self = a.self();
    // When the entry is a plain dict, py::dict refers to that same object, so filling output_area
    // below is seen through switch_dict.
    py::dict entry = self.attr("switch_dict")[TAB];
    if (py::len(entry["output_area"]) == 0) {
        py::object row = vw("Row", {{"children", pn::list_of({self.attr("display_card")(self.attr("diagnose_out")),
                                                              self.attr("display_card")(self.attr("diagnose_out2"))})}});
        // Called through the Python attribute, so an override in a subclass takes effect.
        // output_area is filled only afterwards: if this call throws, the next showing of the tab
        // builds the cards and tries again.
        self.attr("_update_diagnose")();
        entry["output_area"] = pn::list_of({row});
    }
    // There is no data_grid until a diagnosis has found segments, hence the None default.
    py::object grid = py::getattr(self, "data_grid", py::none());
    // The alert takes precedence, because data_grid may still hold the table of an earlier
    // successful run.
    py::object shown = self.attr("diagnose_alert");
    show_in(self.attr("diagnose_out"), shown.is_none() ? grid : shown);
}

void show_alert(py::object self, py::object alert) {
    // Remembered so that diagnose_panel can show it again when the tab is reopened. The chart is
    // emptied too, as it would otherwise belong to a table that is no longer displayed.
    self.attr("diagnose_alert") = alert;
    show_in(self.attr("diagnose_out"), alert);
    clear(self.attr("diagnose_out2"));
}

// data is the row's position in the displayed table. That grid holds the first rows of the result
// in unchanged order, so the position also fits the full result table.
void show_related(py::object self, py::object data) {
    py::object out2 = self.attr("diagnose_out2");
    catch_ordinary([&] {
        self.attr("data_grid").attr("selected_idx") = data;
        py::object table = self.attr("segmented_analysis").attr("result").attr("table");
        py::object row = table.attr("iloc")[data];
        // The segment id is the index label, not the position. If the index reads 5, 0, 3, a click
        // on row 2 asks for segment 3.
        py::object label = table.attr("index")[data];
        py::tuple canvas = py::make_tuple(self.attr("flex_width")(py::arg("cols") = 2), self.attr("flex_height")(py::arg("cols") = 2));
        py::object an = self.attr("segmented_analysis");
        py::object result;
        // With no comparison model the target is charted alone. Otherwise the comparison chart is
        // drawn, and its segment id is converted to a Python int first.
        if (py::len(self.attr("compared_model")) == 0)
            result = an.attr("plot_marginal")(py::arg("feature") = row["Feature"], py::arg("segment_id") = label, py::arg("canvas_size") = canvas);
        else
            result = an.attr("plot_compare_marginal")(py::arg("feature") = row["Feature"], py::arg("segment_id") = builtin("int")(label),
                                                      py::arg("canvas_size") = canvas);
        // The result is stored before it is drawn, so it is kept even if drawing fails. The write
        // reaches switch_dict because the entry is a dict and is not copied.
        py::dict(self.attr("switch_dict")[TAB])["latest_result"] = result;
        with_block(out2, [&] {
            late("IPython.display", "clear_output")();
            late("lorimet.skorvi", "skorvi_plot")(result.attr("options"));
        });
    }, [&](py::error_already_set& e) { show_in(out2, error_alert(message_of(e))); });
}

// Each way out leaves both areas consistent: show_alert fills the table area and empties the
// chart, while a successful run fills both. The checks that need no computation come before the
// diagnosis.
void update_diagnose(const Args& a) {
    py::object self = a.self();
    if (!has_analysis(self)) {
        py::list alerts = self.attr("get_loading_error")(py::arg("model_selected") = py::list());
        // The base's first alert is used if it gives one, with a fixed text for an empty list.
        return show_alert(self, py::len(alerts) ? py::object(alerts[0]) : error_alert("No target model is selected."));
    }
    py::object split = self.attr("data_select").attr("v_model");
    py::object kind = output_of(self, "weakness_type");
    // An unset weakness type becomes an empty string here, so it cannot match "overfit". The
    // diagnosis below still receives None for it.
    std::string kind_lower = kind.is_none() ? std::string() : py::str(py::str(kind).attr("lower")()).cast<std::string>();
    // "Overfit" is refused on the train split before anything is computed. Other weakness types
    // may use train, and overfit may use the other splits.
    if (PyUnicode_Check(split.ptr()) && py::str(split).cast<std::string>() == "train" && kind_lower == "overfit")
        return show_alert(self, error_alert(OVERFIT_ALERT));
    std::string failure;
    py::object rounded;
    catch_ordinary([&] {
        py::object an = self.attr("segmented_analysis");
        py::object method = output_of(self, "slice_method");
        // Mind the argument names: metric receives the weakness type, such as "performance", while
        // performance_metric receives the chosen metric. Type and method are passed in lower case,
        // so "Auto-XGB1" goes in as "auto-xgb1".
        an.attr("slicing_diagnose")(py::arg("compared_models") = self.attr("compared_model"), py::arg("dataset") = split,
                                    py::arg("method") = method.is_none() ? method : py::object(py::str(method).attr("lower")()),
                                    py::arg("features") = py::none(), py::arg("bins") = output_of(self, "n_bins"),
                                    py::arg("metric") = kind.is_none() ? kind : py::object(py::str(kind).attr("lower")()),
                                    py::arg("performance_metric") = output_of(self, "metric"));
        // Rounding is for display only, so 0.123456 is listed as 0.1235. show_related reads the
        // unrounded table from the analysis result.
        rounded = an.attr("result").attr("table").attr("round")(4);
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    // This check must come before the length test: after a failure, rounded may never have been
    // assigned.
    if (!failure.empty()) return show_alert(self, error_alert(failure));
    if (py::len(rounded) == 0)
        return show_alert(self, error_alert("No weak segment was found: the diagnosis gave no segment for these settings.", "info"));
    // Of 25 segments only the first 10 are listed, so clicked positions run from 0 to 9. The
    // object dtype lets text and numbers stand side by side in one row without conversion to a
    // common type.
    py::list desserts = rounded.attr("head")(10).attr("to_numpy")(py::arg("dtype") = "object").attr("tolist")();
    py::list headers;
    for (auto c : rounded.attr("columns")) headers.append(py::str(c));
    py::object grid = late("lorimet.dashboard.custom_widgets.table", "LorimetRowSelectableTable")(
        py::arg("desserts") = desserts, py::arg("headers") = headers, py::arg("selected_idx") = 0);
    // Stored before show_related runs, because that function sets selected_idx on data_grid.
    self.attr("data_grid") = grid;
    py::object fn = pn::module_function(self_module(), "show_related", {arg("owner"), arg("data")}, [](const Args& c) {
        show_related(c["owner"], c["data"]);
        return py::object(py::none());
    });
    // partial binds the panel as owner, so the grid's callback supplies only the row: click(3)
    // becomes show_related(panel, 3).
    py::object click = py::module_::import("functools").attr("partial")(fn, self);
    self.attr("show_related") = click;
    grid.attr("on_click")(click);
    // Drops the alert of an earlier run, which diagnose_panel would otherwise show in place of
    // this table.
    self.attr("diagnose_alert") = py::none();
    show_in(self.attr("diagnose_out"), grid);
    // Charts the first row at once, matching the selected_idx of 0 given to the grid. An error
    // here appears in the chart area and leaves the table standing.
    show_related(self, py::int_(0));
}

// ---- selection handlers -------------------------------------------------------------------------

void connect_model(py::object self, py::object data) {
    // data holds the chosen comparison names. The target is loaded again as well, which lets
    // connect_dataset use this function to bring in both after a change of data set.
    guarded(self, [&] {
        py::list models;
        // Loaded with their versioned names, because the filter below cuts the version itself.
        // Cutting here too would shorten names that contain dashes.
        if (!data.is_none())
            for (auto n : snapshot(data)) models.append(load_model(self, py::reinterpret_borrow<py::object>(n), false));
        self.attr("models") = models;
        py::object target_name = self.attr("target_model_select").attr("v_model");
        // An empty target select may hold None or an empty list, and both count as no target.
        if (target_name.is_none() || (PyList_Check(target_name.ptr()) && py::len(target_name) == 0)) return show_no_target(self);
        py::object target = load_model(self, target_name);
        self.attr("target_model") = target;
        py::list compared;
        // The target is never compared with itself: with target "rf" and loaded models "rf-1" and
        // "xgb-2", only the second remains, and it is then renamed "xgb".
        for (auto m : models)
            if (!py_eq(registered_name(m.attr("name")), target.attr("name"))) compared.append(m);
        for (auto m : compared) m.attr("name") = registered_name(m.attr("name"));
        self.attr("compared_model") = compared;
        // Must precede initialize_panel, so that the next diagnosis runs on the current data set
        // and target.
        keep_analysis_current(self);
        py::list alerts = self.attr("get_loading_error")();
        if (py::len(alerts)) {
            // If the base reports a loading problem, its alerts replace the content and the panel
            // is not initialized.
            content_area(self).attr("children") = alerts;
            return;
        }
        self.attr("initialize_panel")();
    });
}

// Choosing a new target drops the comparison models, since the earlier selection might include the
// model that is now the target.
void connet_target_model(py::object self) {
    guarded(self, [&] {
        py::object name = self.attr("target_model_select").attr("v_model");
        if (name.is_none()) return show_no_target(self);
        py::object target = load_model(self, name);
        self.attr("target_model") = target;
        py::list others;
        // The target's name has had its version cut, so it can be compared directly with the
        // registered names in model_list.
        for (auto n : py::list(self.attr("model_list")))
            if (!py_eq(n, target.attr("name"))) others.append(n);
        self.attr("model_select").attr("items") = others;
        self.attr("model_select").attr("v_model") = py::list();
        self.attr("compared_model") = py::list();
        // Rebuilt without the check in keep_analysis_current, because the target was just chosen
        // anew.
        self.attr("segmented_analysis") = analysis_class()(py::arg("dataset") = self.attr("ds"), py::arg("model") = target);
        self.attr("initialize_panel")();
    });
}

// The order matters: the data set is loaded first, then the metrics are taken from its task type,
// then the model choices are renewed, and connect_model loads the models last.
void connect_dataset(py::object self, py::object data) {
    guarded(self, [&] {
        py::object name = self.attr("get_registered_data_name")(data);
        // If no registered name is found, the data set already loaded stays in place.
        if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
        py::list metrics = metric_list(self.attr("ds").attr("task_type"));
        // The entry is edited in place, so the other settings keep their values. A change from
        // regression to classification must replace both the choices and the default, as the old
        // metric may not exist for the new task.
        py::object metric = self.attr("param_dict")[TAB]["metric"];
        metric["info"] = metrics;
        metric["default"] = metrics[0];
        self.attr("sort_out_param")();
        self.attr("refresh_setting_widgets")(TAB);
        // The page shows this select: it keeps its widget, its handler and its label, and takes the new choices.
        py::object shown = self.attr("model_select");
        self.attr("get_model_select")(py::arg("relate_data") = name);
        shown.attr("items") = self.attr("model_select").attr("items");
        self.attr("model_select") = shown;
        py::list names = self.attr("model_list");
        py::object target = self.attr("target_model_select");
        // Emptied before the items change, so the select does not hold a name that is missing from
        // its new list.
        target.attr("v_model") = py::list();
        target.attr("items") = names;
        target.attr("v_model") = py::len(names) ? py::object(names[0]) : py::object(py::none());
        // Up to two further models are preselected for comparison: names a, b, c, d give target a
        // with b and c. With a single model the slice is empty and does not fail.
        shown.attr("v_model") = py::list(names[py::slice(1, 3, 1)]);
        // The analysis belongs to the earlier data set.
        self.attr("segmented_analysis") = py::none();
        // Called directly to load the newly selected models. It has its own guard, so its errors
        // are shown from there.
        connect_model(self, shown.attr("v_model"));
    });
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object button = late("lorimet.dashboard.panels.component", "register_btn_popup")(
        py::arg("experiment") = self.attr("experiment").attr("name"), py::arg("register_func") = self.attr("register_test_general"));
    py::object container = late("lorimet.dashboard.panels.component", "custom_widgets_container")(pn::list_of({button}));
    py::object nav = self.attr("navigator")(py::arg("title") = "Model Weakness",
                                            py::arg("select_list") = pn::list_of({self.attr("dataset_select"), self.attr("data_select"),
                                                                                  self.attr("target_model_select"), self.attr("model_select")}),
                                            py::arg("custom_widgets") = pn::list_of({container}));
    // The page must exist before the next step, as show_no_target writes its alerts into it.
    self.attr("panel_template")(nav);
    if (has_analysis(self)) self.attr("initialize_panel")();
    else show_no_target(self);
    self.attr("dataset_select").attr("on_event")("change", pn::handler(m, "connect_dataset", self, [](py::object s, const Args& e) {
        connect_dataset(s, e["data"]);
    }));
    // The event data is not needed: update_diagnose reads the split from the select itself. The
    // analysis is kept, since it covers the data set and the split is only an argument of the
    // diagnosis.
    self.attr("data_select").attr("on_event")("change", pn::handler(m, "connect_data", self, [](py::object s, const Args&) {
        guarded(s, [&] {
            if (has_analysis(s)) s.attr("initialize_panel")();
            else show_no_target(s);
        });
    }));
    self.attr("model_select").attr("on_event")("change", pn::handler(m, "connect_model", self, [](py::object s, const Args& e) {
        connect_model(s, e["data"]);
    }));
    // The handler reads the new target from the select's v_model and ignores the event data.
    self.attr("target_model_select").attr("on_event")("change", pn::handler(m, "connet_target_model", self, [](py::object s, const Args&) {
        connet_target_model(s);
    }));
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(weakness_panel, m) {
    m.doc() = "The dashboard's weakness panel: weak segments of a target model, alone or against comparison models.";
    // The base class is imported while this module loads, so a failure there makes the import of
    // this module fail too.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "WeaknessPanel", py::make_tuple(base), "Panel for testing model weakness");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's data set: selects of the data set, split, target model and comparison models; "
              "without param_dict the diagnosis settings (metrics of the data set's task).");
    // The names _diagnose_panel and _update_diagnose are also used as strings in the tab entry,
    // and the second as an attribute call. Rename them together.
    cb.action("_diagnose_panel", {}, diagnose_panel, "Build the tab once (table and chart cards) and run the diagnosis; show the table.");
    cb.action("_update_diagnose", {}, update_diagnose,
              "Run the slicing diagnosis of the target model on the chosen split, list the first 10 segments and chart the first.");
    cb.method("show_panel", {}, show_panel, "The page: the four selects, the register button and the weakness tab.");
    cb.finish();
}
