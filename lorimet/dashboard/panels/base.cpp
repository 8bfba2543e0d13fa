// The panel base: what every dashboard panel stands on. It holds the experiment, the data set being
// worked on and the model selection, turns the settings table into values and widgets, builds the
// navigator (title, selects, tabs, settings, extra widgets) and the page, shows the chosen tab and
// registers a tab's latest result.
//
// Page layout the panels rely on: whole_panel.children[0] is the navigator, whose last child's first
// child holds the extra widgets; whole_panel.children[1].children[0] is the content area.
#include <functional>
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Looks the module up by its import name at call time, because the handler made in
// refresh_setting_widgets needs the Python module object and not just the C++ function.
py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.base"); }
py::object component(const char* name) { return late("lorimet.dashboard.panels.component", name); }
py::object data_set_class() { return late("lorimet.data.tabular_dataset", "TabularDataSet"); }

// Identity test against the built-in type object: a setting's "type" must be str, int, bool or
// list itself. The name as text or a subclass does not match and falls through to the call at the
// end of render_param.
bool is_type(py::handle t, const char* name) { return t.ptr() == builtin(name).ptr(); }
// The match is exact and for str values only, so "none" or " None" stays ordinary text.
bool is_none_text(py::handle v) { return PyUnicode_Check(v.ptr()) && py::str(v).cast<std::string>() == "None"; }

// The members of a set-valued experiment tag: names between commas, placeholders dropped.
py::list tag_members(const py::dict& tags, const char* key) {
    // For example the tag "a,{},b" gives ["a", "b"]. An empty tag splits into one empty string,
    // which is dropped, so a missing tag and an empty one both give an empty list.
    py::list out;
    if (!tags.contains(key)) return out;
    for (auto part : py::str(tags[key]).attr("split")(",")) {
        std::string s = py::str(part).cast<std::string>();
        if (!s.empty() && s != "{}") out.append(part);
    }
    return out;
}

// ---- construction -------------------------------------------------------------------------------

void init_panel(const Args& a) {
    py::object self = a.self();
    py::object flag = a["data_select_disable"];
    // Checked before the first attribute is set, so a wrong argument leaves the panel object
    // untouched.
    if (!PyBool_Check(flag.ptr())) raise_arg_type("data_select_disable", "bool", flag);
    py::object pd = a["param_dict"];
    self.attr("experiment") = a["experiment"];
    self.attr("data_select_disable") = flag;
    // The table is stored without making a copy here. sort_out_param and setting_changed later
    // write each setting's "output" into it, so it is working state and not just configuration.
    self.attr("param_dict") = pd.is_none() ? py::object(py::dict()) : pd;
    // Tab key to tab entry, filled by the subclass. The code below reads "display_name",
    // "output_area", "panel_func", "update_func" and "latest_result" from an entry without testing
    // that they are present; "icon" is optional. The insertion order of the keys is the tab order.
    self.attr("switch_dict") = py::dict();
    self.attr("fixed_height") = a["panel_height"];
    self.attr("panel_width") = a["panel_width"];
    self.attr("overflow_y") = a["overflow_y"];
    // An experiment without a data set or a model zoo is accepted: both become None, and the
    // select builders and get_loading_error test for that.
    self.attr("ds") = py::getattr(a["experiment"], "ds", py::none());
    self.attr("model_zoo") = py::getattr(a["experiment"], "mz", py::none());
    self.attr("dataset_list") = py::list();
    self.attr("dataset_select") = py::none();
    self.attr("model_list") = py::list();
    self.attr("related_models") = py::dict();
    self.attr("models") = py::list();
    self.attr("model") = py::none();
    self.attr("model_select") = py::none();
    self.attr("register_name") = py::none();
    self.attr("current_tab") = py::none();
    // Keys of the tabs whose first build finished. show_tab and setting_changed consult it to
    // decide whether a tab's update_func may run yet.
    self.attr("built_tabs") = py::list();
    // Tab key to a dict of setting key to widget. setting_columns holds the layout columns around
    // the same widgets, in the same order, and refresh_setting_widgets replaces both together.
    self.attr("setting_widgets") = py::dict();
    self.attr("setting_columns") = py::dict();
    // The empty mapping as v_model means that no tab has been chosen yet; tab_position turns it
    // into position 0.
    self.attr("selected_item") = vw("Tabs", {{"v_model", py::dict()}, {"children", py::list()}, {"show_arrows", py::bool_(true)},
                                             {"class_", py::str("mb-1")}});
    // Starts hidden through its d-none class. The navigator places this one widget beside the
    // title, and busy() shows and hides it there.
    self.attr("circular_progress") = vw("ProgressCircular", {{"indeterminate", py::bool_(true)}, {"color", py::str("primary")},
                                                             {"size", py::int_(24)}, {"width", py::int_(3)}, {"class_", py::str("ml-3 d-none")}});
    self.attr("message_alert") = vw("Alert", {{"dense", py::bool_(true)}, {"type", py::str("info")}, {"class_", py::str("ma-2 d-none")},
                                              {"dismissible", py::bool_(true)}, {"children", py::list()}});
    // This row and the content area below are created once and then have their children swapped.
    // The navigator and the page hold these very objects, so a tab change reaches the screen
    // without rebuilding either; replacing the attributes instead would cut that link.
    self.attr("setting_area") = vw("Row", {{"class_", py::str("ma-0")}, {"children", py::list()}});
    self.attr("content_area") = vw("Col", {{"cols", py::int_(12)}, {"class_", py::str("pa-1")}, {"children", py::list()}});
    self.attr("whole_panel") = py::none();
}

// ---- settings -------------------------------------------------------------------------------------

// A setting's text read by its type: "None" is the null value, a list type reads a list literal.
py::object render_param(py::object def, py::object type) {
    // Tested before the type, so even a str setting turns the text "None" into None.
    if (def.is_none() || is_none_text(def)) return py::none();
    if (is_type(type, "str")) return py::str(def);
    // Text goes through literal_eval: "[1, 2]" gives [1, 2], "(1, 2)" gives [1, 2], and the single
    // value "3" gives [3]. Empty text is an empty list, and text that is not a Python literal
    // raises.
    if (is_type(type, "list")) {
        // An existing list is returned as the same object, so "output" and "default" can share one
        // list; changing it in place would change both.
        if (PyList_Check(def.ptr())) return def;
        if (PyTuple_Check(def.ptr())) return py::list(def);
        std::string s = py::str(def).cast<std::string>();
        if (s.empty()) return py::list();
        py::object v = late("ast", "literal_eval")(def);
        if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) return py::list(v);
        py::list one;
        one.append(v);
        return one;
    }
    if (is_type(type, "bool")) {
        if (PyBool_Check(def.ptr())) return def;
        // Python's bool() would make the text "False" true because it is not empty, so the text is
        // compared instead. Anything but "True" reads as false.
        return py::bool_(py::str(def).cast<std::string>() == "True");
    }
    // Covers text only. A float given for an int setting goes to the plain call at the end, where
    // int(3.7) gives 3.
    if (is_type(type, "int") && PyUnicode_Check(def.ptr())) {
        // "3.0" read as 3: a number field may hand a whole number with a decimal point.
        try {
            return builtin("int")(def);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            // "3.0" fails int(), becomes 3.0 here and then 3. For "3.5" is_integer is false and
            // the first ValueError is thrown again, so a fraction is refused rather than cut off.
            // Text such as "abc" fails in float() with its own ValueError.
            py::object f = builtin("float")(def);
            if (!truthy(f.attr("is_integer")())) throw;
            return builtin("int")(f);
        }
    }
    if (!PyCallable_Check(type.ptr())) raise(PyExc_TypeError, "A setting's \"type\" must be a type such as str, int or float, got " + py::repr(type).cast<std::string>());
    return type(def);
}

// Running this again puts each "output" back to its default, which drops values the user has set
// in the widgets since.
void sort_out_param(const Args& a) {
    py::object pd = a.self().attr("param_dict");
    for (auto tab : items_of(pd)) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(tab);
        for (auto item : items_of(t[1])) {
            py::tuple s = py::reinterpret_borrow<py::tuple>(item);
            py::object setting = s[1];
            // The write goes into the setting's own dict, not into one of the two dicts being
            // walked, so the iteration stays valid.
            setting["output"] = render_param(setting["default"], setting["type"]);
        }
    }
}

// Which settings of a tab show: "hide" hides one; a setting named in another's "control" shows
// only while that one's chosen value is among the listed values.
void apply_controls(py::object self, py::object tab) {
    // Two passes over the tab's settings fill `shown`, then the widgets' columns follow it. A tab
    // whose widgets are not built yet is left alone; refresh_setting_widgets calls this again once
    // they exist.
    py::dict widgets = self.attr("setting_widgets");
    if (!widgets.contains(tab)) return;
    py::dict ws = widgets[tab];
    py::dict pd = self.attr("param_dict");
    if (!pd.contains(tab)) return;
    py::object settings = pd[tab];
    py::dict shown;
    for (auto item : items_of(settings)) {
        py::tuple s = py::reinterpret_borrow<py::tuple>(item);
        py::dict setting = s[1];
        // The first pass covers the whole tab before a control is read, and the second can only
        // turn entries off. A setting hidden by "hide" therefore stays hidden, and one named by
        // several controls needs the consent of each.
        shown[s[0]] = py::bool_(!(setting.contains("hide") && truthy(setting["hide"])));
    }
    for (auto item : items_of(settings)) {
        py::tuple s = py::reinterpret_borrow<py::tuple>(item);
        py::dict setting = s[1];
        if (!setting.contains("control") || !ws.contains(s[0])) continue;
        // Compared as the widget holds it, not as render_param reads it, so the lists in "control"
        // must use the widget's own values. With {"bins": ["hist"]} under "kind", choosing "line"
        // in "kind" hides "bins". A controlling setting that is itself hidden still counts.
        py::object value = ws[s[0]].attr("v_model");
        for (auto c : items_of(setting["control"])) {
            py::tuple cv = py::reinterpret_borrow<py::tuple>(c);
            if (!shown.contains(cv[0])) continue;
            if (!contains(cv[1], value)) shown[cv[0]] = py::bool_(false);
        }
    }
    for (auto item : items_of(ws)) {
        py::tuple s = py::reinterpret_borrow<py::tuple>(item);
        py::object col = s[1].attr("setting_column");
        // `shown` is read without a test for the key, so the widgets and param_dict must have the
        // same keys for this tab. After adding or removing settings, rebuild the widgets first.
        pn::set_hidden(col, !truthy(shown[s[0]]));
    }
}

// The page's message belongs to the action that raised it, on the tab it was raised on: showing a
// tab, or running it again, is a new action, so an earlier "Registered as ..." or failure goes.
void clear_message(py::object self) {
    py::object al = py::getattr(self, "message_alert", py::none());
    if (al.is_none()) return;
    pn::set_hidden(al, true);
    // Visibility and the alert's own open state are two separate switches; show_message sets both
    // the other way.
    al.attr("v_model") = false;
}

// Runs a tab's work with the navigator's progress indicator shown.
void busy(py::object self, const std::function<void()>& work) {
    // The indicator is a plain on/off state and not a count, so a nested call would hide it as
    // soon as the inner work ends.
    py::object progress = py::getattr(self, "circular_progress", py::none());
    if (!progress.is_none()) pn::set_hidden(progress, false);
    try {
        work();
    } catch (...) {
        // A failure has to hide the indicator too, or it would keep turning after the error; the
        // exception itself goes on to the caller.
        if (!progress.is_none()) pn::set_hidden(progress, true);
        throw;
    }
    if (!progress.is_none()) pn::set_hidden(progress, true);
}

// Called when a setting widget changes, with the tuple that refresh_setting_widgets attached to
// it. It stores the value, re-evaluates which settings show, and redraws if the tab is current and
// built.
void setting_changed(py::object state, const Args& a) {
    py::tuple st = state;  // (panel, tab, key)
    py::object self = st[0];
    py::object setting = self.attr("param_dict")[st[1]][st[2]];
    // Stored before the controls and the redraw, so update_func finds the new value in param_dict.
    // If the text cannot be read this throws first, and the earlier "output" stays in place.
    setting["output"] = render_param(a["data"], setting["type"]);
    apply_controls(self, st[1]);
    // The shown tab follows its settings: once built, its update_func redraws with the new value.
    if (!py_eq(self.attr("current_tab"), st[1]) || !contains(self.attr("built_tabs"), st[1])) return;
    py::dict sd = self.attr("switch_dict");
    if (!sd.contains(st[1])) return;
    py::dict entry = sd[st[1]];
    if (entry.contains("update_func") && !entry["update_func"].is_none()) {
        clear_message(self);
        // The content area is not touched here: the tab is already on screen, and its update_func
        // redraws under the cards shown.
        busy(self, [&] { entry["update_func"](); });
    }
}

void refresh_setting_widgets(const Args& a) {
    py::object self = a.self();
    py::object tab = a["tab_key"];
    py::dict pd = self.attr("param_dict");
    py::dict ws;
    py::list cols;
    // A tab without settings still gets an empty dict and an empty list below, so show_settings
    // finds an entry and shows an empty row.
    if (pd.contains(tab)) {
        for (auto item : items_of(pd[tab])) {
            py::tuple s = py::reinterpret_borrow<py::tuple>(item);
            py::dict setting = s[1];
            // "output" comes before "default", so a value the user has chosen survives a rebuild
            // of the widgets. The default serves until sort_out_param or a change has written an
            // output.
            py::object shown = setting.contains("output") ? setting["output"] : setting["default"];
            py::object label = setting.contains("label") ? py::object(setting["label"]) : py::object(s[0]);
            // None is shown as the text "None", which render_param reads back as None, so the
            // value survives the round trip through the widget.
            py::object w = component("get_param_widget")(py::arg("label") = label, py::arg("default") = shown.is_none() ? py::object(py::str("None")) : shown,
                                                         py::arg("type") = setting["type"],
                                                         py::arg("info") = setting.contains("info") ? py::object(setting["info"]) : py::object(py::none()),
                                                         py::arg("hide_details") = true);
            if (setting.contains("disabled") && truthy(setting["disabled"])) w.attr("disabled") = true;
            w.attr("on_event")("change", pn::handler(self_module(), "_setting_changed", py::make_tuple(self, tab, s[0]), setting_changed));
            py::object col = vw("Col", {{"cols", py::int_(6)}, {"md", py::int_(3)}, {"class_", py::str("py-1")}, {"children", pn::list_of({w})}});
            // The widget carries its column so that apply_controls can hide the whole grid cell;
            // hiding the widget alone would leave a gap in the row.
            w.attr("setting_column") = col;
            ws[s[0]] = w;
            cols.append(col);
        }
    }
    // py::dict around an attribute that is already a dict refers to that same dict, so this
    // assignment changes the panel's own table. It must come before apply_controls, which reads
    // the widgets from there.
    py::dict(self.attr("setting_widgets"))[tab] = ws;
    py::dict(self.attr("setting_columns"))[tab] = cols;
    apply_controls(self, tab);
    // Rebuilding a tab that is not current leaves the visible settings alone. While no tab is
    // current yet, the tab refreshed last fills the area.
    if (py_eq(self.attr("current_tab"), tab) || self.attr("current_tab").is_none()) self.attr("setting_area").attr("children") = cols;
}

void show_settings(py::object self, py::object tab) {
    py::dict all = self.attr("setting_widgets");
    // A tab's widgets are built when it is first shown. The call goes through the Python
    // attribute, so a subclass may override it, but the override must fill setting_columns for
    // this tab as well.
    if (!all.contains(tab)) {
        self.attr("refresh_setting_widgets")(tab);
    }
    self.attr("setting_area").attr("children") = py::list(py::dict(self.attr("setting_columns"))[tab]);
}

// ---- data and model selects ---------------------------------------------------------------------

py::object get_dataset_select(const Args& a) {
    py::object self = a.self();
    py::object exp = self.attr("experiment");
    py::dict tags = py::dict(exp.attr("get_mlflow_experiment")().attr("tags"));
    py::list names = tag_members(tags, "raw_dataset");
    // Raw data set names come first and md_datasets adds those not yet listed: "a,b" with "b,c"
    // gives a, b, c. The order matters because the first name becomes the selected one.
    for (auto n : tag_members(tags, "md_datasets"))
        if (!contains(names, n)) names.append(n);
    if (truthy(a["splitted"])) {
        // An empty data set object, used just to query the registry; it does not become the
        // panel's `ds`.
        py::object probe = data_set_class()();
        py::list kept;
        for (auto n : names) {
            py::object listing = probe.attr("list_registered_data")(n);
            if (truthy(listing.attr("empty"))) continue;
            // The first row of the listing decides for the whole name; the tags of further rows
            // are not looked at. A name without rows has been skipped just above.
            py::dict t = py::dict(listing["Tags"].attr("iloc")[py::int_(0)]);
            if (t.contains("splitted") && py::str(t["splitted"]).cast<std::string>() == "True") kept.append(n);
        }
        names = kept;
    }
    self.attr("dataset_list") = names;
    py::object first = py::len(names) ? py::object(names[0]) : py::object(py::none());
    self.attr("dataset_select") = vw("Select", {{"items", names}, {"v_model", first}, {"label", py::str("Dataset")},
                                                {"disabled", self.attr("data_select_disable")}, {"dense", py::bool_(true)},
                                                {"outlined", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"class_", py::str("my-2")}});
    py::object ds = self.attr("ds");
    // Loads when there is no data set, when it holds no data, or when its name differs from the
    // selected one. A data set already loaded under that name is kept as it is, which also avoids
    // a second load.
    if (!first.is_none() && (ds.is_none() || ds.attr("data").is_none() || !py_eq(ds.attr("name"), first)))
        self.attr("load_experiment_data")(py::arg("name") = first);
    return self.attr("dataset_select");
}

py::object get_data_select(const Args& a) {
    py::object self = a.self();
    py::object ds = self.attr("ds");
    py::list items;
    if (!ds.is_none() && !ds.attr("data").is_none()) {
        py::object exclude = a["exclude"];
        for (auto n : ds.attr("get_data_list")())
            if (exclude.is_none() || !contains(exclude, n)) items.append(n);
    }
    // The default counts only if it survived the exclusion. With "main" excluded and "train" and
    // "test" left, the select starts on "train"; with nothing loaded it has no items and no value.
    py::object value = contains(items, a["default"]) ? a["default"] : (py::len(items) ? py::object(items[0]) : py::object(py::none()));
    py::object sel = vw("Select", {{"items", items}, {"v_model", value}, {"label", py::str("Data")}, {"dense", py::bool_(true)},
                                   {"outlined", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"class_", py::str("my-2")}});
    self.attr("data_select") = sel;
    return sel;
}

void get_model_select(const Args& a) {
    py::object self = a.self();
    py::object zoo = self.attr("model_zoo");
    py::object relate = a["relate_data"];
    bool multiple = truthy(a["multiple_select"]);
    py::list names;
    py::dict related;
    if (!zoo.is_none()) {
        for (auto rec : zoo.attr("list_registered_models")(py::arg("format") = "records")) {
            py::object name = rec["Name"];
            // Goes through the versions of one model in the order the zoo lists them and stops at
            // the first that fits, so a name appears once for each registry record that has a
            // fitting version.
            for (auto v : zoo.attr("list_registered_models")(name, py::arg("format") = "records")) {
                py::dict tags = py::dict(v["Tags"]);
                bool fits = relate.is_none() || !truthy(relate) || (tags.contains("dataset") && py_eq(tags["dataset"], relate));
                if (!fits) continue;
                names.append(name);
                // Keeps the version that matched the data set, so that loading by name later picks
                // this one and not another version of the model.
                related[name] = v["Version"];
                break;
            }
        }
    }
    self.attr("model_list") = names;
    self.attr("related_models") = related;
    // Cleared before the select is built, so models loaded for an earlier data set do not remain
    // when nothing fits this one.
    self.attr("models") = py::list();
    self.attr("model") = py::none();
    pn::Kw kw = {{"items", names}, {"label", py::str(multiple ? "Models" : "Model")}, {"multiple", py::bool_(multiple)},
                 {"dense", py::bool_(true)}, {"outlined", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"class_", py::str("my-2")}};
    // A multiple select starts empty and loads nothing. A single select starts on the first model,
    // which is loaded at once so that `model` agrees with what the select shows.
    if (multiple) {
        kw.push_back({"v_model", py::list()});
    } else {
        py::object first = py::len(names) ? py::object(names[0]) : py::object(py::none());
        kw.push_back({"v_model", first});
        if (!first.is_none()) {
            self.attr("model") = zoo.attr("load_registered_model")(first, related[first]);
            self.attr("models") = pn::list_of({self.attr("model")});
        }
    }
    self.attr("model_select") = vw("Select", kw);
}

py::object get_registered_data_name(const Args& a) {
    py::object item = a["item"];
    if (item.is_none()) return py::none();
    if (PyDict_Check(item.ptr())) {
        py::dict d = item;
        // The first of these keys that is present wins. Its value is returned without being looked
        // up in dataset_list, unlike a plain string, which has to be in that list;
        // get_dataset_select must have filled it by then.
        for (const char* k : {"value", "Name", "name"})
            if (d.contains(k)) return d[k];
        return py::none();
    }
    py::object list = a.self().attr("dataset_list");
    if (PyUnicode_Check(item.ptr()) && contains(list, item)) return item;
    return py::none();
}

void load_experiment_data(const Args& a) {
    py::object ds = data_set_class()();
    // Loads into a new object and assigns it afterwards, so a failed load leaves the panel with
    // its previous data set.
    ds.attr("load_registered_data")(a["name"]);
    a.self().attr("ds") = ds;
}

py::object alert(const std::string& text, const char* type = "warning") {
    return vw("Alert", {{"type", py::str(type)}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)}, {"class_", py::str("ma-2")},
                        {"children", pn::list_of({py::str(text)})}});
}

py::object get_loading_error(const Args& a) {
    py::object self = a.self();
    py::list alerts;
    py::object ds = self.attr("ds");
    if (ds.is_none() || ds.attr("data").is_none()) {
        alerts.append(alert("No data is loaded: load a data set into the experiment first (Experiment.data_load)."));
        // Returns at once, because without data the checks below would say nothing useful and
        // would read from a missing data set.
        return alerts;
    }
    py::object chosen = a["model_selected"];
    // None means the caller does not need a model, so nothing is checked; an empty list or empty
    // text means a model is needed but none is chosen.
    if (!chosen.is_none() && !truthy(chosen)) alerts.append(alert("No model is selected: register a model for this data set and select it."));
    if (truthy(a["require_protected"])) {
        py::object prot = py::getattr(ds, "protected_feature_names", py::none());
        if (prot.is_none() || !truthy(prot)) alerts.append(alert("The data set has no protected features: set them before testing fairness."));
    }
    return alerts;
}

// ---- page ---------------------------------------------------------------------------------------

py::object navigator(const Args& a) {
    py::object self = a.self();
    py::list selects = a["select_list"].is_none() ? py::list() : py::list(a["select_list"]);
    py::list extra = a["custom_widgets"].is_none() ? py::list() : py::list(a["custom_widgets"]);
    py::list rows;
    rows.append(vw("Row", {{"class_", py::str("ma-0 align-center")}, {"children", pn::list_of({
        vw("Html", {{"tag", py::str("h3")}, {"class_", py::str("my-1")}, {"children", pn::list_of({a["title"]})}}),
        self.attr("circular_progress")})}}));
    py::list select_cols;
    for (auto s : selects)
        select_cols.append(vw("Col", {{"cols", py::int_(6)}, {"md", py::int_(3)}, {"class_", py::str("py-1")},
                                      {"children", pn::list_of({py::reinterpret_borrow<py::object>(s)})}}));
    rows.append(vw("Row", {{"class_", py::str("ma-0")}, {"children", select_cols}}));
    if (truthy(a["tab_area"])) {
        py::list tabs;
        // Tabs are laid out in switch_dict order, and tab_position and show_tab index the same
        // dict by position. Fill switch_dict before calling this; adding or removing an entry
        // later would shift positions against the tabs on screen.
        for (auto item : items_of(self.attr("switch_dict"))) {
            py::dict entry = py::reinterpret_borrow<py::tuple>(item)[1];
            py::list label;
            if (entry.contains("icon")) label.append(vw("Icon", {{"left", py::bool_(true)}, {"children", pn::list_of({entry["icon"]})}}));
            label.append(entry["display_name"]);
            tabs.append(vw("Tab", {{"children", label}, {"disabled", py::bool_(false)}}));
        }
        self.attr("selected_item").attr("children") = tabs;
        rows.append(self.attr("selected_item"));
    }
    rows.append(self.attr("setting_area"));
    // Must stay the last row, with the container as its first child, since that is where the
    // panels look for the extra widgets.
    rows.append(vw("Row", {{"class_", py::str("ma-0")}, {"children", pn::list_of({component("custom_widgets_container")(extra)})}}));
    return vw("Col", {{"cols", py::int_(12)}, {"class_", py::str("pb-0")}, {"children", rows}});
}

// A panel's charts ask the chart server for their pop-outs and links; its start can warn (port 5001
// taken, another port chosen). Started with the page, the warning shows under the cell that opened
// the panel instead of inside the first chart's output area, where a tab's drawing would capture it.
// A server that cannot start is left to the chart, which says so where it is drawn.
void start_chart_server() {
    py::object shell = late("IPython", "get_ipython")();
    // get_ipython gives None outside IPython, and a terminal session has a shell but no kernel.
    if (shell.is_none() || !py::hasattr(shell, "kernel")) return;             // no notebook page to serve
    if (contains(late("sys", "modules"), py::str("google.colab"))) return;  // Colab pages draw without it
    py::object server = py::module_::import("lorimet.skorvi.render.local_server.utils");
    // A port already set means the server is running, so opening another panel does not start it
    // again.
    if (!server.attr("server_port")().is_none()) return;
    catch_ordinary([&] { server.attr("start_server")(); }, [](py::error_already_set&) {});
}

// The panel's height is where the content area starts, not where it ends: content taller than that (a
// table and its pager, charts under a table) makes the page taller instead of being cut at the card's
// edge or scrolled inside a box whose bar some systems hide until it is scrolled.
py::object panel_template(const Args& a) {
    py::object self = a.self();
    start_chart_server();
    // With the defaults this gives "min-height: 600px; overflow-y: auto;".
    std::string style = "min-height: " + py::str(self.attr("fixed_height")).cast<std::string>() + "px; overflow-y: " +
                        py::str(self.attr("overflow_y")).cast<std::string>() + ";";
    // The content area has to stay the first child, because the panels reach it by position; the
    // message sits below it.
    py::object content = vw("Card", {{"flat", py::bool_(true)}, {"style_", py::str(style)},
                                     {"children", pn::list_of({self.attr("content_area"), self.attr("message_alert")})}});
    py::object page = vw("Card", {{"class_", py::str("pa-1")}, {"children", pn::list_of({a["nav"], content})}});
    self.attr("whole_panel") = page;
    return page;
}

// The tab position of a tab selector value: an empty mapping (nothing chosen yet) or None is the first.
size_t tab_position(py::object self, py::object data) {
    py::dict sd = self.attr("switch_dict");
    if (py::len(sd) == 0) raise(PyExc_ValueError, "The panel has no tabs (switch_dict is empty).");
    // Comes after the empty check, so a panel without tabs raises even when nothing was chosen.
    if (data.is_none() || (PyDict_Check(data.ptr()) && py::len(data) == 0)) return 0;
    // bool is a subclass of int in Python, so without this test True would select the second tab.
    if (PyBool_Check(data.ptr()) || !PyLong_Check(data.ptr()))
        raise(PyExc_TypeError, "The chosen tab must be a tab position (int), got " + py::repr(data).cast<std::string>());
    long long pos = data.cast<long long>();
    // With three tabs 0 to 2 pass and 3 raises. A negative position is refused too, rather than
    // counted from the end as Python indexing would.
    if (pos < 0 || pos >= static_cast<long long>(py::len(sd)))
        raise(PyExc_ValueError, "Tab position " + std::to_string(pos) + " is out of range: the panel has " + std::to_string(py::len(sd)) + " tabs.");
    return static_cast<size_t>(pos);
}

// The content area shows exactly the widgets of `area`, in order.
bool showing(py::object content, py::object area) {
    py::list shown = content.attr("children");
    py::list own = py::list(area);
    // An empty output area counts as not showing, so a tab that has no cards yet gets the progress
    // indicator while it runs.
    if (py::len(shown) != py::len(own) || py::len(own) == 0) return false;
    for (size_t i = 0; i < py::len(own); ++i)
        if (!shown[i].is(own[i])) return false;
    return true;
}

// What the content area shows while a tab other than the one on screen is being built or run: tabs
// may share output cards, and a slow run would otherwise leave the earlier tab's charts under the new
// tab's name.
py::object tab_progress(py::object name) {
    py::object label = vw("Html", {{"tag", py::str("span")}, {"class_", py::str("ml-3 text-body-2")},
                                   {"children", pn::list_of({py::str("Computing ") + py::str(name) + py::str("\u2026")})}});
    py::object spinner = vw("ProgressCircular", {{"indeterminate", py::bool_(true)}, {"color", py::str("primary")},
                                                 {"size", py::int_(28)}, {"width", py::int_(3)}});
    return vw("Row", {{"class_", py::str("ma-4 align-center lorimet-tab-progress")}, {"children", pn::list_of({spinner, label})}});
}

// The common path of switch_tab_general and initialize_panel. `pos` must come from tab_position,
// as it is not checked again here; `update` allows the cheaper update_func for a tab that is
// already built.
void show_tab(py::object self, size_t pos, bool update) {
    py::list keys = py::list(self.attr("switch_dict"));
    py::object key = keys[pos];
    py::object entry = self.attr("switch_dict")[key];
    clear_message(self);
    // Set before the tab's work runs, so code called from there, and a registration after a failed
    // run, refer to this tab and not the earlier one.
    self.attr("current_tab") = key;
    show_settings(self, key);
    py::object content = self.attr("content_area");
    // The tab on screen keeps its cards while it runs again; any other shows a progress indicator.
    if (!showing(content, entry["output_area"])) content.attr("children") = pn::list_of({tab_progress(entry["display_name"])});
    // The same list object as the attribute, so the append further down is what records the tab as
    // built.
    py::list built = self.attr("built_tabs");
    py::object update_func = entry["update_func"];
    try {
        busy(self, [&] {
            // All three conditions are needed: a first build, a tab without an update_func, or a
            // call with update false runs panel_func instead.
            if (update && contains(built, key) && !update_func.is_none()) {
                update_func();
            } else {
                py::object f = entry["panel_func"];
                if (!f.is_none()) f();
                // Reached only when panel_func did not throw, so a failed first build is tried in
                // full next time. A tab without a panel_func counts as built as well.
                if (!contains(built, key)) built.append(key);
            }
        });
    } catch (...) {
        // Takes the progress indicator off the page after a failure too, leaving whatever cards
        // the tab has, and then passes the error on.
        content.attr("children") = py::list(self.attr("switch_dict")[key]["output_area"]);
        throw;
    }
    // Looked up again through switch_dict instead of the earlier `entry`, so an output_area or
    // entry that the tab's work has replaced is the one shown.
    content.attr("children") = py::list(self.attr("switch_dict")[key]["output_area"]);
}

// Passes false for `update`, so choosing a tab runs its panel_func even if it was built before.
void switch_tab_general(const Args& a) { show_tab(a.self(), tab_position(a.self(), a["data"]), false); }

void initialize_panel(const Args& a) {
    py::object self = a.self();
    py::object sel = self.attr("selected_item");
    // The index is written to the selector and read back from it below, so the highlighted tab and
    // the shown tab agree. Without an index the selector's present choice is used.
    if (!a["initial_tab_idx"].is_none()) sel.attr("v_model") = a["initial_tab_idx"];
    show_tab(self, tab_position(self, sel.attr("v_model")), true);
}

void show_message(py::object self, const std::string& text, const char* type) {
    py::object al = self.attr("message_alert");
    al.attr("type") = type;
    // Text and colour are set while the alert may still be hidden, and it is opened last, so an
    // old message does not flash up.
    al.attr("children") = pn::list_of({py::str(text)});
    al.attr("v_model") = true;
    pn::set_hidden(al, false);
}

// Registers the shown tab's latest result under the name the register pop-up asked for; without a
// result there is nothing to register and the page says so.
void register_test_general(const Args& a) {
    py::object self = a.self();
    py::object key = self.attr("current_tab");
    py::dict sd = self.attr("switch_dict");
    // Before a tab has been shown, the first one stands in, matching what tab_position does with
    // an empty choice.
    if (key.is_none() && py::len(sd)) key = py::list(sd)[0];
    py::object result = key.is_none() ? py::object(py::none()) : py::object(sd[key]["latest_result"]);
    // Tests for None and not for truth, so a result that is empty but present can still be
    // registered.
    if (result.is_none()) {
        show_message(self, "There is no result to register yet: run this tab first.", "warning");
        return;
    }
    py::object name = self.attr("register_name");
    // An empty name from the pop-up falls back to the tab's title.
    if (name.is_none() || !truthy(name)) name = sd[key]["display_name"];
    self.attr("experiment").attr("register_factsheet")(py::arg("name") = name, py::arg("test_result") = result);
    // Reached after register_factsheet has returned; if that raises, no success message appears.
    // The message stays until clear_message runs for the next tab display or redraw.
    show_message(self, "Registered as \"" + py::str(name).cast<std::string>() + "\".", "success");
}

py::object display_card(const Args& a) {
    // The defaults give "px-2 py-1", and padding_y raises the vertical step to py-2; without it a
    // small vertical gap remains.
    std::string cls = std::string(truthy(a["padding_x"]) ? "px-2" : "px-0") + (truthy(a["padding_y"]) ? " py-2" : " py-1");
    py::object card = vw("Card", {{"outlined", py::bool_(true)}, {"class_", py::str("pa-1")}, {"children", pn::list_of({a["widget"]})}});
    // The grid has 12 columns: lg 6 puts two cards side by side on a large screen, while cols 12
    // gives each the full width on smaller ones.
    return vw("Col", {{"cols", py::int_(12)}, {"lg", a["lg"]}, {"class_", py::str(cls)}, {"children", pn::list_of({card})}});
}

long long positive(const Args& a, const char* name) {
    py::object v = a[name];
    // Without the bool test True would pass as 1, since it is an int to Python.
    if (PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr())) raise_arg_type(name, "int", v);
    long long n = v.cast<long long>();
    if (n < 1) raise(PyExc_ValueError, std::string("Argument '") + name + "' must be at least 1, got " + std::to_string(n));
    return n;
}

py::object flex_width(const Args& a) {
    long long cols = positive(a, "cols");
    double w = py::float_(a.self().attr("panel_width")).cast<double>();
    // At the default width of 1100, one column gives 1060 - 20 = 1040 and two give 530 - 20 = 510.
    // Six would give 176 - 20 = 156, which the lower limit lifts to 200.
    long long px = static_cast<long long>((w - 40.0) / static_cast<double>(cols)) - 20;
    return py::int_(px < 200 ? 200 : px);
}

py::object flex_height(const Args& a) {
    // The column count is only validated here and does not affect the height.
    positive(a, "cols");
    long long rows = positive(a, "rows");
    double h = py::float_(a.self().attr("fixed_height")).cast<double>();
    // At the default height of 600, two rows give (600 - 160) / 2 = 220 each, and four give 110,
    // which is lifted to 120. A ratio of 0.5 gives 300 and leaves `rows` out of the sum, though it
    // must still be valid.
    double px = a["ratio"].is_none() ? (h - 160.0) / static_cast<double>(rows) : h * py::float_(a["ratio"]).cast<double>();
    return py::int_(static_cast<long long>(px < 120.0 ? 120.0 : px));
}

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "The base every dashboard panel derives from: experiment and data set, selects, settings, navigator, page and tabs.";
    // In the bindings below, `action` is used for functions that return nothing and `method` for
    // those that return a value. The argument names listed here must match the strings the
    // functions pass to `a[...]`.
    ClassBuilder cb(m, "BasePanel", py::tuple(),
                    "Base of the dashboard panels.\n\nSubclasses set `param_dict` (settings per tab) and `switch_dict` (tabs) "
                    "and return `whole_panel` from `show_panel()`.");
    cb.action("__init__",
              {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict), arg("panel_height", 600, T::Int),
               arg("panel_width", 1100, T::Int), arg("overflow_y", "auto", T::Str)},
              init_panel, "Keep the experiment and its data set; a given param_dict becomes the panel's settings table.");
    cb.action("sort_out_param", {}, sort_out_param, "Fill each setting's \"output\" from its \"default\" read by its \"type\".");
    // Static, so a setting's text can be read without a panel; the lambda passes on the two
    // arguments and no self.
    cb.staticmethod("render_param", {arg("default"), arg("type")}, [](const Args& a) { return render_param(a["default"], a["type"]); },
                    "A setting's text read by its type; \"None\" is None, a list type reads a list literal.");
    cb.action("refresh_setting_widgets", {arg("tab_key")}, refresh_setting_widgets, "Rebuild one tab's setting widgets from param_dict.");
    cb.method("get_dataset_select", {arg("splitted", false)}, get_dataset_select,
              "Build `dataset_select` over the experiment's data sets (with splitted, those registered with splits) and load the first into `ds`.");
    cb.method("get_data_select", {arg("default", "main"), arg("exclude", py::none())}, get_data_select, "The split select of `ds`.");
    // An action, although its name starts with get: callers read the select from `model_select`
    // afterwards, unlike get_dataset_select, which also returns its widget.
    cb.action("get_model_select", {arg("relate_data", py::none()), arg("multiple_select", true)}, get_model_select,
              "Build `model_select` over the registered models of `relate_data` (all when empty).");
    cb.method("get_registered_data_name", {arg("item")}, get_registered_data_name, "The registered name of a data-set select item, or None.");
    cb.action("load_experiment_data", {arg("name", T::Str)}, load_experiment_data, "Load the registered data set `name` into `ds`.");
    cb.method("get_loading_error", {arg("model_selected", py::none()), arg("require_protected", false)}, get_loading_error,
              "Alerts saying why the panel cannot run; empty when it can.");
    cb.method("navigator", {arg("title", ""), arg("select_list", py::none()), arg("tab_area", false), arg("custom_widgets", py::none())},
              navigator, "The panel's header: title, selects, tabs of switch_dict, settings, extra widgets.");
    cb.method("panel_template", {arg("nav")}, panel_template, "Build `whole_panel`: the navigator above the content area.");
    cb.action("switch_tab_general", {arg("data")}, switch_tab_general, "Show the tab at position `data`: run its panel_func and show its output_area.");
    cb.action("initialize_panel", {arg("initial_tab_idx", py::none())}, initialize_panel,
              "Bring the chosen tab up to date and show it: its panel_func at the first build, its update_func later.");
    cb.action("register_test_general", {}, register_test_general, "Register the shown tab's latest_result in the experiment.");
    cb.method("display_card", {arg("widget"), arg("lg", 12), arg("padding_x", true), arg("padding_y", false)}, display_card,
              "A card column holding the widget.");
    cb.method("flex_width", {arg("cols", 1)}, flex_width, "Pixel width of a chart across the page, or of one of `cols` side by side.");
    cb.method("flex_height", {arg("cols", 1), arg("rows", 2), arg("ratio", py::none())}, flex_height,
              "Pixel height of a chart (one of `rows` stacked), or `ratio` of the panel's height.");
    cb.finish();
}
