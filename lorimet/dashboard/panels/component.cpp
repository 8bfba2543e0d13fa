// Small widgets the panels are made of: the register button with its naming pop-up, the container of
// a navigator's extra widgets, snack bars, parameter editors and the feature-type switch.
#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Importing a module that is already loaded returns the entry in sys.modules, so repeated calls
// give the same object and no static Python reference has to outlive the interpreter.
py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.component"); }

py::object snackbar(const Args& a) {
    pn::Kw kw = {{"v_model", py::bool_(false)}, {"children", pn::list_of({a["text"]})}, {"absolute", a["absolute"]},
                 {"left", a["left"]}, {"top", a["top"]}, {"timeout", a["timeout"]}};
    // The color key is left out when the caller gave none, so the widget keeps its own default
    // instead of being handed an explicit None.
    if (!a["color"].is_none()) kw.push_back({"color", a["color"]});
    return vw("Snackbar", kw);
}

// The confirm click of the pop-up: the typed name goes to the owning panel (register_name), then
// register_func runs; its failure is shown in the pop-up, which stays open.
void register_confirm(py::object state, const Args&) {
    // The state is a dict already, so this conversion adds a reference and copies nothing: the
    // widgets fetched from it are the very ones shown in the dialog.
    py::dict st = state;
    py::object field = st["name_field"], alert = st["alert"], dialog = st["dialog"], func = st["register_func"];
    // A bound method carries its instance in __self__, while a plain Python function has no such
    // attribute and gives None. The further test for register_test_general means a callable bound
    // to some other object still runs, but has no name set on its owner.
    py::object owner = py::getattr(func, "__self__", py::none());
    if (!owner.is_none() && py::hasattr(owner, "register_test_general")) owner.attr("register_name") = field.attr("v_model");
    bool failed = false;
    // func takes no arguments, so the owner must have the typed name before this call. The flag is
    // set by reference because a return inside the lambda would leave the lambda and not this
    // handler.
    catch_ordinary([&] { func(); }, [&](py::error_already_set& e) {
        failed = true;
        alert.attr("children") = pn::list_of({py::str(e.value())});
        pn::set_hidden(alert, false);
    });
    if (failed) return;
    // An error left by an earlier attempt is hidden before the dialog closes, otherwise the next
    // opening would still show it. The name field is not cleared here.
    pn::set_hidden(alert, true);
    dialog.attr("v_model") = false;
}

// Closes the pop-up without calling register_func; the name field and the alert are left as they
// are.
void register_cancel(py::object state, const Args&) { py::dict(state)["dialog"].attr("v_model") = false; }

py::object register_btn_popup(const Args& a) {
    py::object func = a["register_func"];
    // A wrong argument is refused while the page is being built, not later when somebody clicks
    // Register.
    if (!PyCallable_Check(func.ptr())) raise_arg_type("register_func", "callable", func);
    py::object field = vw("TextField", {{"label", py::str("Register Name")}, {"v_model", py::str("")}, {"dense", py::bool_(true)},
                                        {"outlined", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"class_", py::str("my-2")}});
    // The alert starts empty and hidden by the d-none class; register_confirm fills in the text
    // and reveals it when the registration fails.
    py::object alert = vw("Alert", {{"type", py::str("error")}, {"dense", py::bool_(true)}, {"class_", py::str("d-none")}, {"children", py::list()}});
    py::object confirm = vw("Btn", {{"color", py::str("primary")}, {"children", pn::list_of({py::str("Register")})}});
    py::object cancel = vw("Btn", {{"text", py::bool_(true)}, {"children", pn::list_of({py::str("Cancel")})}});
    py::object card = vw("Card", {{"children", pn::list_of({
        vw("CardTitle", {{"class_", py::str("headline grey lighten-2")}, {"children", pn::list_of({py::str("Register Result")})}}),
        vw("CardText", {{"children", pn::list_of({vw("Html", {{"tag", py::str("div")}, {"class_", py::str("my-2")},
                                                               {"children", pn::list_of({py::str("Experiment: ") + py::str(a["experiment"])})}}),
                                                   field, alert})}}),
        vw("CardActions", {{"children", pn::list_of({vw("Spacer"), cancel, confirm})}})})}});
    // The activator slot holds the button that opens the dialog. The slot's variable is named x
    // and the button binds its listeners with "x.on", so the two strings have to change together.
    py::dict slot;
    slot["name"] = "activator";
    slot["variable"] = "x";
    slot["children"] = vw("Btn", {{"v_on", py::str("x.on")}, {"color", py::str("primary")}, {"class_", py::str("ma-1")},
                                  {"small", py::bool_(true)}, {"children", pn::list_of({py::str("Register")})}});
    py::object dialog = vw("Dialog", {{"width", py::str("450px")}, {"v_model", py::bool_(false)}, {"v_slots", pn::list_of({slot})},
                                      {"children", pn::list_of({card})}});
    // Both handlers share this dict. Its keys are the ones register_confirm and register_cancel
    // look up, and a key renamed here but not there would fail only at the click.
    py::dict state;
    state["name_field"] = field;
    state["alert"] = alert;
    state["dialog"] = dialog;
    state["register_func"] = func;
    py::module_ m = self_module();
    confirm.attr("on_event")("click", pn::handler(m, "_register_confirm", state, register_confirm));
    cancel.attr("on_event")("click", pn::handler(m, "_register_cancel", state, register_cancel));
    // These attributes give a holder of the dialog direct access to the inner widgets, without
    // walking down through the card's children, whose positions depend on the layout above.
    dialog.attr("register_name_field") = field;
    dialog.attr("register_alert") = alert;
    dialog.attr("register_button") = confirm;
    return dialog;
}

py::object widgets_container(const Args& a) {
    py::object ws = a["widgets"];
    // A single widget or another kind of iterable is refused. A list is handed on as it is, and a
    // tuple becomes a new list, since children is given as a list.
    if (!PyList_Check(ws.ptr()) && !PyTuple_Check(ws.ptr())) raise_arg_type("widgets", "list", ws);
    return vw("Row", {{"class_", py::str("ma-0")}, {"children", py::list(ws)}});
}

// The handler's state is the callback itself. The event's parts are passed on in the order widget,
// event, data, where data is the value of the radio chosen.
void type_changed(py::object func, const Args& a) { func(a["widget"], a["event"], a["data"]); }

py::object type_change_radio(const Args& a) {
    py::object func = a["type_change_func"];
    if (!PyCallable_Check(func.ptr())) raise_arg_type("type_change_func", "callable", func);
    // ml-4: its label (set by the owner, see panel.hpp type_switch_label) stands apart from the register button.
    py::object radio = vw("RadioGroup", {{"row", py::bool_(true)}, {"dense", py::bool_(true)}, {"hide_details", py::bool_(true)},
                                         {"class_", py::str("ml-4")},
                                         {"v_model", py::str("numerical")}, {"children", pn::list_of({
        vw("Radio", {{"label", py::str("Numerical")}, {"value", py::str("numerical")}}),
        vw("Radio", {{"label", py::str("Categorical")}, {"value", py::str("categorical")}})})}});
    // The feature the switch edits; the owner sets it when it shows the switch for a feature.
    radio.attr("name") = py::str("");
    // The callback receives the widget and not its surroundings, so the data set travels on the
    // widget, next to the feature name.
    radio.attr("ds") = a["ds"];
    radio.attr("on_event")("change", pn::handler(self_module(), "_type_changed", func, type_changed));
    return radio;
}

// Compares by identity with the builtin class: a type given as text or a subclass does not match.
// So bool, although a subclass of int, is not taken for "int".
bool is_type(py::handle t, const char* name) { return t.ptr() == builtin(name).ptr(); }

py::object as_text(py::handle v) { return v.is_none() ? py::str("None") : py::str(v); }

// The item a select shows for a setting's value. A panel hands the value read by its type (the number 1)
// while the choices may be the texts it was read from ("0", "1"); the page matches items strictly, so
// the value itself would show nothing. The item shown is the one that, read by the type, is the value:
// choosing it again runs the same.
py::object chosen_item(const py::list& items, py::object value, py::object type) {
    // A value that is among the items already needs no translation, and None is returned unchanged
    // without reading any item.
    if (value.is_none() || contains(items, value)) return value;
    py::object read = late("lorimet.dashboard.panels.base", "BasePanel").attr("render_param");
    for (auto item : snapshot(items)) {  // reading an item calls back into Python
        if (!PyUnicode_Check(item.ptr())) continue;
        bool same = false;
        // With items "0" and "1", type int and value 1, "0" reads as 0 and is passed over, then
        // "1" reads as 1 and the text "1" is returned. An item whose reading raises counts as no
        // match and the search goes on; with several matches the first wins.
        catch_ordinary([&] { same = py_eq(read(item, type), value); }, [](py::error_already_set&) {});
        if (same) return py::reinterpret_borrow<py::object>(item);
    }
    return value;
}

// One widget whose v_model is the setting's chosen value: a select for choices, a multi-select for a
// list, a number field for a numeric range, a text field otherwise.
py::object param_widget(const Args& a) {
    py::object type = a["type"], info = a["info"], def = a["default"];
    pn::Kw common = {{"label", as_text(a["label"])}, {"hide_details", a["hide_details"]}, {"dense", py::bool_(true)},
                     {"outlined", py::bool_(true)}, {"class_", a["class_"]}};
    // The order of the tests decides the widget. A list type comes first, so its choices give a
    // multi-select; choices come before bool, so a bool setting with choices becomes a select and
    // not a checkbox.
    if (is_type(type, "list")) {
        py::list value;
        if (PyList_Check(def.ptr())) value = py::list(def);
        else if (PyUnicode_Check(def.ptr()) && !py::str(def).cast<std::string>().empty() && py::str(def).cast<std::string>() != "None") {
            // A list setting's default may be text: "[]" gives an empty list, "['a', 'b']" gives
            // two entries and "3" is wrapped as [3]. Empty text, "None" and None skip the parsing
            // and leave the list empty. Text that is not a Python literal raises here, and the
            // error reaches the caller.
            py::object parsed = late("ast", "literal_eval")(def);
            value = PyList_Check(parsed.ptr()) || PyTuple_Check(parsed.ptr()) ? py::list(parsed) : pn::list_of({parsed});
        }
        pn::Kw kw = common;
        kw.push_back({"multiple", py::bool_(true)});
        kw.push_back({"chips", py::bool_(true)});
        // Without a list or tuple of choices the select gets no items, though the values from the
        // default are still set as chosen.
        kw.push_back({"items", PyList_Check(info.ptr()) || PyTuple_Check(info.ptr()) ? py::list(info) : py::list()});
        kw.push_back({"v_model", value});
        return vw("Select", kw);
    }
    if (PyList_Check(info.ptr()) || PyTuple_Check(info.ptr())) {
        pn::Kw kw = common;
        py::list items(info);
        kw.push_back({"items", items});
        kw.push_back({"v_model", chosen_item(items, def, type)});
        return vw("Select", kw);
    }
    if (is_type(type, "bool")) {
        // The text "False" is truthy in Python, so truthiness alone would tick the box for it.
        // Comparing the text as well leaves "False", False, None and empty text unticked, and
        // ticks "True" and True.
        pn::Kw kw = {{"label", as_text(a["label"])}, {"hide_details", a["hide_details"]}, {"dense", py::bool_(true)}, {"class_", a["class_"]},
                     {"v_model", py::bool_(truthy(def) && as_text(def).cast<std::string>() != "False")}};
        return vw("Checkbox", kw);
    }
    pn::Kw kw = common;
    // The field holds text even for numbers: a default of 5 is shown as "5" and None as "None".
    // Whoever reads v_model has to convert it by the setting's type.
    kw.push_back({"v_model", as_text(def)});
    // A number turns into a numeric field only when its info is a dict; without one it stays a
    // plain text field. Limits missing from the dict are not passed, so {"min": 0} leaves the top
    // open.
    if ((is_type(type, "int") || is_type(type, "float")) && PyDict_Check(info.ptr())) {
        py::dict d = info;
        kw.push_back({"type", py::str("number")});
        for (const char* k : {"step", "min", "max"})
            if (d.contains(k)) kw.push_back({k, d[k]});
    }
    return vw("TextField", kw);
}

// The range editor of a tuned parameter: candidates of a text parameter, or scale, minimum,
// maximum and point count of a numeric one.
py::object param_tune_widget(const Args& a) {
    // The shape of the result depends on the type: int and float give a tuple of four widgets,
    // everything else a single select. A caller has to tell the two apart before reading v_model.
    py::object type = a["param_type"], info = a["param_widget_info"], value = a["param_value"];
    pn::Kw common = {{"hide_details", py::bool_(true)}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)}};
    if (is_type(type, "int") || is_type(type, "float")) {
        // Both ends start at the current value and are replaced by the limits that info supplies.
        // A value of 6 with min 1 and max 20 gives "1" and "20"; with min alone it gives "1" and
        // "6".
        py::object lo = as_text(value), hi = as_text(value);
        if (PyDict_Check(info.ptr())) {
            py::dict d = info;
            if (d.contains("min")) lo = as_text(d["min"]);
            if (d.contains("max")) hi = as_text(d["max"]);
        }
        // Each widget gets its own copy of the common settings, so the labels and values added
        // below do not mix.
        pn::Kw scale = common, mn = common, mx = common, cnt = common;
        scale.push_back({"label", py::str("Scale")});
        scale.push_back({"items", pn::list_of({py::str("Linear"), py::str("Logarithmic"), py::str("Exponential")})});
        scale.push_back({"v_model", py::str("Linear")});
        mn.push_back({"label", py::str("Min")});
        mn.push_back({"v_model", lo});
        mx.push_back({"label", py::str("Max")});
        mx.push_back({"v_model", hi});
        cnt.push_back({"label", py::str("Count")});
        // The point count starts blank for an int parameter and at 5 for a float one, so code
        // reading this field must accept empty text.
        cnt.push_back({"v_model", py::str(is_type(type, "int") ? "" : "5")});
        return py::make_tuple(vw("Select", scale), vw("TextField", mn), vw("TextField", mx), vw("TextField", cnt));
    }
    pn::Kw kw = common;
    kw.push_back({"label", py::str("Candidates")});
    kw.push_back({"multiple", py::bool_(true)});
    kw.push_back({"chips", py::bool_(true)});
    // Without a list of choices the current value is the sole candidate. Either way it is chosen
    // at the start, so the editor opens on the setting in use.
    kw.push_back({"items", PyList_Check(info.ptr()) || PyTuple_Check(info.ptr()) ? py::list(info) : pn::list_of({value})});
    kw.push_back({"v_model", pn::list_of({value})});
    return vw("Select", kw);
}

}  // namespace

PYBIND11_MODULE(component, m) {
    m.doc() = "Widgets the dashboard panels are made of: register pop-up, widget container, snack bars, parameter "
              "editors and the feature-type switch.";
    // The timeout is in milliseconds, so a snack bar closes three seconds after it is shown unless
    // the caller says otherwise.
    def(m, "custom_snackbar",
        {arg("text"), arg("color", py::none()), arg("absolute", false), arg("left", false), arg("top", true), arg("timeout", 3000)},
        snackbar, "A snack bar showing `text`, hidden at first: `v_model` True shows it, False hides it.");
    def(m, "register_btn_popup", {arg("experiment", T::Str), arg("register_func")}, register_btn_popup,
        "The register button: its pop-up asks for a name, hands it to the panel owning `register_func` (its "
        "`register_name`) and calls `register_func()`; an error of that call is shown in the pop-up.");
    def(m, "custom_widgets_container", {arg("widgets")}, widgets_container, "One row holding the widgets.");
    def(m, "type_change_radio", {arg("ds"), arg("type_change_func")}, type_change_radio,
        "A numerical / categorical switch; a change calls type_change_func(widget, event, new type), the widget's "
        "`name` being the feature it edits.");
    def(m, "get_param_widget",
        {arg("label"), arg("default"), arg("type"), arg("info", py::none()), arg("hide_details", true), arg("class_", "")},
        param_widget, "One widget whose `v_model` is the chosen value of a setting; a select shows the choice that, read by "
                      "`type`, is `default` (the choice \"1\" for the value 1).");
    def(m, "get_param_tune_widget", {arg("param_value"), arg("param_type"), arg("param_widget_info", py::none())},
        param_tune_widget,
        "The range editor of a tuned parameter: for a text parameter one multi-select of candidates; for a number a "
        "tuple (scale, minimum, maximum, point count).");
}
