// The model comparison panel: several registered models of one data set compared on performance,
// reliability, robustness and resilience, one tab each, every tab over the chosen split.
//
// The panel never draws one selection's models under another: while the chosen models do not pass
// the base's loading check, only its alerts show and no tab runs; a tab last drawn for another
// selection, split or data set runs again when it is shown. A failure inside a tab shows as an error
// alert in that tab's card; a handler's failure shows in the page's message alert.
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.contrast_panel"); }
py::object constant(const char* name) { return late("lorimet.utils.constants", name); }

// ---- settings table -------------------------------------------------------------------------------

py::dict setting(py::object def, const char* type, py::object info, const char* label) {
    py::dict s;
    s["default"] = def;
    s["type"] = builtin(type);
    s["info"] = info;
    s["label"] = py::str(label);
    return s;
}

// Step and limits come as Python objects so that the caller decides between int and float for
// each: the coverage setting has a step of 0.1 between the whole numbers 0 and 1.
py::dict range(py::object step, py::object lo, py::object hi) {
    py::dict d;
    d["step"] = step;
    d["min"] = lo;
    d["max"] = hi;
    return d;
}

// Any task other than the exact text "Classification" is handled as regression by the code that
// asks here.
bool is_classification(py::handle task) { return py_eq(task, py::str("Classification")); }

// Converting a list to py::list shares it and does not copy it, so the returned metrics should be
// treated as read-only: an edit could reach the constant and the other settings holding the same
// list.
py::list metrics_for(py::handle task) {
    return py::list(constant(is_classification(task) ? "CLASSIFICATION_METRICS" : "REGRESSION_METRICS"));
}

// "All Features" comes first and the feature names follow in the data set's order.
// update_robustness recognises that exact text, so the two spellings must agree.
py::list perturb_choices(py::handle names) {
    py::list out;
    out.append(py::str("All Features"));
    for (auto n : names) out.append(n);
    return out;
}

py::dict settings_table(py::object task, py::object names) {
    // The first metric becomes the default of the tabs that have a metric setting, so the list
    // must not be empty.
    py::list metrics = metrics_for(task);
    py::dict pd;
    py::dict perf;
    perf["metric"] = setting(metrics[0], "str", metrics, "Metric");
    pd["performance"] = perf;
    py::dict rel;
    // The setting is keyed alpha but holds the expected coverage, which is its complement;
    // alpha_of converts it before the comparison. It is disabled for classification and still
    // present, so code reading the key works for both tasks.
    py::dict alpha = setting(py::str("0.9"), "float", range(py::float_(0.1), py::int_(0), py::int_(1)), "Expected Coverage");
    alpha["disabled"] = py::bool_(is_classification(task));
    rel["alpha"] = alpha;
    pd["reliability"] = rel;
    py::dict rob;
    rob["perturb_features"] = setting(py::str("All Features"), "str", perturb_choices(names), "Perturb Features");
    rob["perturb_method"] = setting(py::str("quantile"), "str", pn::list_of({py::str("normal"), py::str("quantile")}), "Perturb Method");
    rob["noise_levels"] = setting(py::str("0.1"), "float", range(py::float_(0.1), py::int_(0), py::int_(10)), "Noise Level");
    rob["metric"] = setting(metrics[0], "str", py::list(metrics), "Metric");
    rob["random_state"] = setting(py::str("0"), "int", range(py::int_(1), py::int_(0), py::int_(10000)), "Random State");
    pd["robustness"] = rob;
    py::dict res;
    res["method"] = setting(py::str("worst-sample"), "str",
                            pn::list_of({py::str("worst-sample"), py::str("worst-cluster"), py::str("outer-sample"), py::str("hard-sample")}),
                            "Method");
    res["metric"] = setting(metrics[0], "str", py::list(metrics), "Metric");
    pd["resilience"] = res;
    return pd;
}

// The names are the keys used in switch_dict and param_dict. The first one is the tab whose
// settings show_panel displays when the models do not pass the loading check.
const char* TABS[] = {"performance", "reliability", "robustness", "resilience"};

void init_panel(const Args& a) {
    py::object self = a.self();
    // The base's __init__ is called through the class with self as first argument, much as
    // super().__init__ would do. It comes first because the steps below use methods and attributes
    // of the panel.
    py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("overflow_y") = "visible", py::arg("param_dict") = a["param_dict"]);
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    self.attr("data_select") = self.attr("get_data_select")(py::arg("default") = "test");
    py::list names = self.attr("dataset_list");
    // An experiment with no data set listed gives empty text here instead of failing on the first
    // element.
    py::object relate = py::len(names) ? py::object(names[0]) : py::object(py::str(""));
    self.attr("get_model_select")(py::arg("relate_data") = relate);
    // The suite is made from the panel's current models, so it has to come after the model select
    // is set up. connect_model_body replaces it whenever a new selection passes the check.
    self.attr("ts") = late("lorimet.factsheet.validation_suite", "ValidationSuite")(self.attr("ds"), py::arg("models") = self.attr("models"));
    // A table given by the caller was already handed to the base and is kept. Otherwise one is
    // built for the task and features of the experiment's data set, then passed through
    // sort_out_param.
    if (a["param_dict"].is_none()) {
        py::object info = a["experiment"].attr("get_dataset_info")();
        self.attr("param_dict") = settings_table(info["task_type"], info["feature_names"]);
        self.attr("sort_out_param")();
    }
    py::dict sd;
    // Each entry ties a tab to two methods by name: one that builds it on its first showing and
    // one that runs it again. The names must match those registered at the end of the module.
    sd["performance"] = pn::tab_entry(self, "Performance", "_performance_panel", "_update_performance", "mdi-chart-bar");
    sd["reliability"] = pn::tab_entry(self, "Reliability", "_reliability_panel", "_update_reliability", "mdi-sticker-check-outline");
    sd["robustness"] = pn::tab_entry(self, "Robustness", "_robustness_panel", "_update_robustness", "mdi-clipboard-list-outline");
    sd["resilience"] = pn::tab_entry(self, "Resilience", "_resilience_panel", "_update_resilience", "mdi-file-search-outline");
    self.attr("switch_dict") = sd;
    // Every chart area is a separate Output widget, so clearing or failing in one leaves the
    // others untouched. Reliability has two, for width and for coverage.
    py::object output = late("ipywidgets", "Output");
    for (const char* k : {"performance_output", "reliability_output", "reliability_output2", "robustness_output", "resilience_output"})
        self.attr(k) = output();
    // The alerts shown in place of the tabs while the chosen models do not pass the loading check.
    self.attr("loading_alerts") = py::list();
    // Built tabs whose drawing belongs to an earlier selection, split or data set.
    self.attr("stale_tabs") = py::list();
}

// ---- state of the tabs ----------------------------------------------------------------------------

bool blocked(py::object self) { return py::len(self.attr("loading_alerts")) > 0; }

// The content area is found by position: the first child of the page's second child. A change in
// the order of the page template's children has to be followed here.
py::object content_area(py::object self) { return self.attr("whole_panel").attr("children")[py::int_(1)].attr("children")[py::int_(0)]; }

// Before the page is built whole_panel is None and nothing is drawn; the alerts wait in
// loading_alerts. Later the call replaces whatever the content area held.
void show_alerts(py::object self) {
    if (!self.attr("whole_panel").is_none()) content_area(self).attr("children") = py::list(self.attr("loading_alerts"));
}

// A page-level failure: the base's message alert as a dismissible error.
void show_failure(py::object self, const std::string& text) {
    py::object al = self.attr("message_alert");
    al.attr("type") = "error";
    al.attr("children") = pn::list_of({py::str(text)});
    // Dismissing an alert turns its v_model off, so it is switched on again in addition to lifting
    // the hidden class; otherwise a second failure would stay invisible after the first was
    // closed.
    al.attr("v_model") = true;
    pn::set_hidden(al, false);
}

// Any object as UTF-8 text, lone surrogates escaped (str() of user values may hold them).
std::string text_of(py::handle v) {
    return py::str(v).attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8").cast<std::string>();
}

std::string message_of(py::error_already_set& e) {
    // The text of a KeyError is just the key's repr, so a missing 'metric' reads "Missing entry
    // 'metric'". An error without text gives its type name, such as ValueError, so the result is
    // not empty for an ordinary error; inside depends on that, since it takes an empty message for
    // success.
    std::string text = text_of(e.value());
    if (e.matches(PyExc_KeyError)) text = "Missing entry " + text;
    return text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text;
}

py::object error_alert(const std::string& text) {
    return vw("Alert", {{"type", py::str("error")}, {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)},
                        {"children", pn::list_of({py::str(text)})}});
}

// The loading check of a model selection. With nothing chosen while the data set has registered
// models, the page asks to choose among them (the base's own alert asks to register one).
py::list loading_errors(py::object self, py::object chosen) {
    bool none_chosen = chosen.is_none() || py::len(chosen) == 0;
    // The base's check decides alone when something is chosen, or when the data set has no models
    // to choose from.
    if (!none_chosen || py::len(self.attr("model_list")) == 0) return self.attr("get_loading_error")(py::arg("model_selected") = chosen);
    py::list errors = self.attr("get_loading_error")(py::arg("model_selected") = py::none());
    py::object ds = self.attr("ds");
    // The request to choose models is added only when a data set with data is loaded. Without one
    // the base's own alerts stand alone.
    if (!ds.is_none() && !ds.attr("data").is_none())
        errors.append(vw("Alert", {{"type", py::str("warning")}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)},
                                   {"class_", py::str("ma-2")},
                                   {"children", pn::list_of({py::str("No model is selected: choose the models to compare in the Models select.")})}}));
    return errors;
}

// ---- tab builders ---------------------------------------------------------------------------------

// A tab's row of cards, laid out and run the first time only.
void build_tab(py::object self, const char* tab, const char* update, const std::function<py::list()>& cards) {
    py::object entry = self.attr("switch_dict")[tab];
    // A filled output_area marks the tab as built, so a later call neither lays it out nor runs it
    // again. Running a built tab again is left to its update method.
    if (py::len(entry["output_area"]) > 0) return;
    py::list layout = pn::list_of({vw("Row", {{"children", cards()}})});
    self.attr(update)();
    // The layout is stored after the update, so an error that escapes the update leaves the tab
    // unbuilt and the next showing tries again. A failure caught inside an output area does not
    // escape, and the tab then counts as built with its error alert in place.
    entry["output_area"] = layout;
}

py::list full_card(py::object self, const char* out) {
    return pn::list_of({self.attr("display_card")(self.attr(out), py::arg("lg") = 12, py::arg("padding_x") = true)});
}

void performance_panel(const Args& a) {
    build_tab(a.self(), "performance", "_update_performance", [&] { return full_card(a.self(), "performance_output"); });
}
void reliability_panel(const Args& a) {
    py::object self = a.self();
    // Half the row each on a wide page, as their charts are sized (the base's default card spans the row).
    build_tab(self, "reliability", "_update_reliability", [&] {
        return pn::list_of({self.attr("display_card")(self.attr("reliability_output"), py::arg("lg") = 6),
                            self.attr("display_card")(self.attr("reliability_output2"), py::arg("lg") = 6)});
    });
}
void robustness_panel(const Args& a) {
    build_tab(a.self(), "robustness", "_update_robustness", [&] { return full_card(a.self(), "robustness_output"); });
}
void resilience_panel(const Args& a) {
    build_tab(a.self(), "resilience", "_update_resilience", [&] { return full_card(a.self(), "resilience_output"); });
}

// ---- updates --------------------------------------------------------------------------------------

py::object output_of(py::object self, const char* tab, const char* key) { return self.attr("param_dict")[tab][key]["output"]; }
// The split is read from the select at the time of each run, so an update uses the current choice
// without being told about the change.
py::object split(py::object self) { return self.attr("data_select").attr("v_model"); }

// The half size goes with the two reliability cards that share a row; the other tabs draw at the
// full size.
py::dict canvas(py::object self, bool half) {
    py::dict size;
    if (half) {
        size["height"] = self.attr("flex_height")(py::arg("cols") = 2);
        size["width"] = self.attr("flex_width")(py::arg("cols") = 2);
    } else {
        size["height"] = self.attr("flex_height")();
        size["width"] = self.attr("flex_width")();
    }
    return size;
}

// A setting's value as the exact decimal the user sees: a number in its shortest round-trip form, a
// text as it stands.
py::object decimal_of(py::object value, const char* label) {
    std::string shown = text_of(value);
    // None and booleans are refused first, with a message naming the value received, since neither
    // is a number the user typed.
    if (value.is_none() || PyBool_Check(value.ptr()))
        raise(PyExc_ValueError, std::string(label) + " must be a number, got " + shown + ".");
    py::object dec = py::none();
    // The decimal is made from the value's text and not from the double: Decimal(0.1) would carry
    // the binary error 0.1000000000000000055, while the text gives exactly 0.1. Text that does not
    // parse leaves dec as None, and NaN or Infinity parse but are not finite, so all of them end
    // in the same error below.
    catch_ordinary([&] { dec = late("decimal", "Decimal")(py::str(value)); }, [](py::error_already_set&) {});
    if (dec.is_none() || !truthy(dec.attr("is_finite")()))
        raise(PyExc_ValueError, std::string(label) + " must be a finite number, got " + shown + ".");
    return dec;
}

// The nearest double of a decimal; one beyond the doubles' range is refused.
py::object nearest_double(py::object d, const char* label, py::object value) {
    // Converting a decimal such as 1e400 yields infinity and raises nothing, so the result is
    // tested. The message quotes the original setting, not the derived number, because that is
    // what the user can correct.
    py::object f = builtin("float")(d);
    if (!truthy(late("math", "isfinite")(f)))
        raise(PyExc_ValueError, std::string(label) + " is out of range: " + text_of(value) + ".");
    return f;
}

// 1 minus the expected coverage, in base 10: 0.9 gives 0.1.
py::object alpha_of(py::object self) {
    py::object v = output_of(self, "reliability", "alpha");
    // In doubles 1 - 0.9 is 0.09999999999999998. Subtracting in decimal and converting once at the
    // end gives the double nearest to 0.1.
    return nearest_double(py::int_(1) - decimal_of(v, "Expected Coverage"), "Expected Coverage", v);
}

// Four multiples of the noise step, in base 10: 0.1 gives (0.1, 0.2, 0.3, 0.4).
py::tuple noise_levels_of(py::object self) {
    py::object v = output_of(self, "robustness", "noise_levels");
    py::object d = decimal_of(v, "Noise Level");
    py::tuple levels(4);
    // The factor starts at 1, so a level without noise is not added. In doubles 0.1 * 3 is
    // 0.30000000000000004; the decimal product converts to 0.3. Each multiple is checked
    // separately, since the fourth may leave the double range when the first does not.
    for (int i = 1; i <= 4; ++i) levels[i - 1] = nearest_double(d * py::int_(i), "Noise Level", v);
    return levels;
}

// Clears whichever output is being captured at the moment, so it belongs inside a with_block;
// outside one it would clear the running cell's output.
void clear_here() { late("IPython.display", "clear_output")(); }
void plot(py::object options) { late("lorimet.skorvi", "skorvi_plot")(options); }

// Runs `steps` inside an output area: cleared first, a failure shown there as an error alert.
// Returns false when the steps failed.
bool inside(py::object out, const std::function<void()>& steps) {
    std::string failure;
    with_block(out, [&] {
        clear_here();
        // The error is caught within the block, so the message is kept and the alert can still be
        // displayed in the same output area.
        catch_ordinary(steps, [&](py::error_already_set& e) { failure = message_of(e); });
        if (!failure.empty()) {
            // The steps may have printed or drawn something before they failed; clearing again
            // leaves the alert alone in the card.
            clear_here();
            late("IPython.display", "display")(error_alert(failure));
        }
    });
    return failure.empty();
}

// An update that may not run (models refused) leaves its areas alone and runs when next shown.
bool may_run(py::object self, const char* tab) {
    bool stop = blocked(self);
    // The tab is marked stale when the run is refused, and the mark is lifted when it may go
    // ahead. Lifting happens before the comparison, so a run that fails shows its error and is not
    // queued to repeat at the next showing.
    pn::mark_stale(self, py::str(tab), stop);
    return !stop;
}

// Converting a dict to py::dict shares it, so storing latest_result through the returned value
// changes the entry in switch_dict itself.
py::dict entry_of(py::object self, const char* tab) { return self.attr("switch_dict")[tab]; }

void update_performance(const Args& a) {
    py::object self = a.self();
    if (!may_run(self, "performance")) return;
    inside(self.attr("performance_output"), [&] {
        py::object result = self.attr("ts").attr("compare_accuracy_table")(py::arg("test_dataset") = split(self));
        // The result is stored before the chart is prepared, so a failure in drawing still leaves
        // it available as the latest one.
        entry_of(self, "performance")["latest_result"] = result;
        // The comparison takes no metric: its options hold one chart per metric and the setting
        // picks which to draw. The robustness and resilience comparisons take the metric as an
        // argument instead.
        py::object o = result.attr("options")[output_of(self, "performance", "metric")];
        o["canvas_size"] = canvas(self, false);
        plot(o);
    });
}

void update_reliability(const Args& a) {
    py::object self = a.self();
    if (!may_run(self, "reliability")) return;
    bool compared = false;
    inside(self.attr("reliability_output"), [&] {
        py::object alpha = alpha_of(self);
        py::object s = split(self);
        // The chosen split is passed as both the train and the test data set of the comparison.
        py::object result = self.attr("ts").attr("compare_reliability")(py::arg("train_dataset") = s, py::arg("test_dataset") = s,
                                                                        py::arg("alpha") = alpha);
        entry_of(self, "reliability")["latest_result"] = result;
        // Set once the result exists but before the width chart is drawn. A failed comparison or a
        // refused coverage value therefore empties the second area, while a failure limited to the
        // width chart still lets the coverage chart be drawn.
        compared = true;
        py::object w = result.attr("options")["width"];
        w["canvas_size"] = canvas(self, true);
        // The x-axis labels are tilted because both charts of this tab are drawn at half width,
        // where level labels have less room.
        w["xAxis"][py::int_(0)]["axisLabel"]["rotate"] = 45;
        w["legend"]["show"] = false;
        plot(w);
    });
    // Without this run's result the coverage area stays empty rather than show an earlier run's chart.
    py::object out2 = self.attr("reliability_output2");
    if (!compared) {
        with_block(out2, [] { clear_here(); });
        return;
    }
    inside(out2, [&] {
        py::object c = py::object(entry_of(self, "reliability")["latest_result"]).attr("options")["coverage"];
        c["legend"]["show"] = false;
        c["xAxis"][py::int_(0)]["axisLabel"]["rotate"] = 45;
        c["canvas_size"] = canvas(self, true);
        plot(c);
    });
}

void update_robustness(const Args& a) {
    py::object self = a.self();
    if (!may_run(self, "robustness")) return;
    inside(self.attr("robustness_output"), [&] {
        py::object features = output_of(self, "robustness", "perturb_features");
        // "All Features" (when no feature has that name) is every feature: the comparison's default.
        if (PyUnicode_Check(features.ptr()) && py_eq(features, py::str("All Features")) &&
            !contains(py::list(self.attr("ds").attr("feature_names")), features))
            features = py::none();
        py::object method = output_of(self, "robustness", "perturb_method");
        // The levels are computed inside the output area on purpose: a noise level that is not a
        // finite number raises, and the message appears in this tab's card.
        py::tuple levels = noise_levels_of(self);
        py::object metric = output_of(self, "robustness", "metric");
        py::object seed = output_of(self, "robustness", "random_state");
        py::object result = self.attr("ts").attr("compare_robustness")(
            py::arg("dataset") = split(self), py::arg("perturb_features") = features, py::arg("perturb_method") = method,
            py::arg("noise_levels") = levels, py::arg("metric") = metric, py::arg("random_state") = seed);
        entry_of(self, "robustness")["latest_result"] = result;
        // The options are a single chart here, made for the metric passed to the call, so there is
        // no lookup by metric as in update_performance.
        py::object o = result.attr("options");
        o["canvas_size"] = canvas(self, false);
        plot(o);
    });
}

void update_resilience(const Args& a) {
    py::object self = a.self();
    if (!may_run(self, "resilience")) return;
    inside(self.attr("resilience_output"), [&] {
        // Method and metric are both arguments of the comparison, so a change to either needs a
        // new run and not just another drawing.
        py::object result = self.attr("ts").attr("compare_resilience")(py::arg("dataset") = split(self),
                                                                       py::arg("method") = output_of(self, "resilience", "method"),
                                                                       py::arg("metric") = output_of(self, "resilience", "metric"));
        entry_of(self, "resilience")["latest_result"] = result;
        py::object o = result.attr("options");
        o["canvas_size"] = canvas(self, false);
        plot(o);
    });
}

// ---- handlers -------------------------------------------------------------------------------------

// A handler's failure would reach only the notebook's log: the page says it instead.
void guarded(py::object self, const std::function<void()>& body) {
    // Only the message is handled here. Steps completed before the failure are not undone, so each
    // body has to order its assignments with that in mind.
    catch_ordinary(body, [&](py::error_already_set& e) { show_failure(self, message_of(e)); });
}

// "my-model-3" is "my-model": the version after the last hyphen goes.
py::object registered_name(py::object name) {
    // "my-model-3" splits into my, model and 3; dropping the last part and joining gives
    // "my-model". The name must carry its version: one without a hyphen would become empty text,
    // and a second pass would cut into the name itself.
    py::list parts = py::str(name).attr("split")("-");
    return py::str("-").attr("join")(parts[py::slice(0, -1, 1)]);
}

void connect_model_body(py::object self, py::object data) {
    // An emptied select may deliver None, which is treated as an empty selection; the loading
    // check then produces the alerts.
    py::list chosen = data.is_none() ? py::list() : py::list(data);
    py::object zoo = self.attr("model_zoo");
    py::dict related = self.attr("related_models");
    py::list loaded;
    for (auto name : chosen) {
        // An unknown name stops the whole selection before the panel's models are replaced, since
        // the new list is assigned after the loop. The panel then goes on with the models it had.
        if (!related.contains(name))
            raise(PyExc_ValueError, "Model " + text_of(py::repr(name)) + " is not registered with the data set shown.");
        loaded.append(zoo.attr("load_registered_model")(py::arg("name") = name, py::arg("version") = related[name]));
    }
    self.attr("models") = loaded;
    // The loaded models are renamed in place, so the suite built from the same list below sees the
    // names without their versions.
    for (auto m : loaded) m.attr("name") = registered_name(m.attr("name"));
    py::list errors = loading_errors(self, chosen);
    if (py::len(errors)) {
        // While this list is filled blocked() is true and may_run refuses each tab's update. That
        // matters because ts still holds the suite of the earlier selection at this point.
        self.attr("loading_alerts") = errors;
        show_alerts(self);
        return;
    }
    // The order counts. The suite is replaced first, so if making it raises, the alerts keep their
    // earlier state. The alerts must be emptied before initialize_panel, or the tab's update would
    // be refused and nothing drawn.
    self.attr("ts") = late("lorimet.factsheet.validation_suite", "ValidationSuite")(self.attr("ds"), py::arg("models") = loaded);
    self.attr("loading_alerts") = py::list();
    pn::others_stale(self);
    self.attr("initialize_panel")();
}

void connect_model(py::object self, const Args& a) {
    guarded(self, [&] { connect_model_body(self, a["data"]); });
}

void switch_btn(py::object self, const Args& a) {
    guarded(self, [&] {
        // The switch comes first because current_tab is read after it. Alerts are put in place
        // afterwards, so that they replace whatever the switch has laid out in the content area.
        self.attr("switch_tab_general")(a["data"]);
        py::object tab = self.attr("current_tab");
        if (blocked(self)) return show_alerts(self);
        // A tab shown for the first time has already run in its builder. Only one marked stale, by
        // a changed selection, split or data set or by a refused run, is updated here.
        if (contains(self.attr("stale_tabs"), tab)) self.attr("switch_dict")[tab]["update_func"]();
    });
}

void connect_data(py::object self, const Args&) {
    guarded(self, [&] {
        // The event's data is not needed, since split reads the select directly. The marks are set
        // even while the panel is blocked, so no tab later shows a chart of the former split as
        // current.
        pn::others_stale(self);
        if (!blocked(self)) self.attr("initialize_panel")();
    });
}

void connect_dataset(py::object self, const Args& a) {
    guarded(self, [&] {
        py::object name = self.attr("get_registered_data_name")(a["data"]);
        // Without a registered name for the choice nothing is loaded, and the steps below work
        // with the data set already in place.
        if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
        py::object ds = self.attr("ds");
        py::object task = ds.attr("task_type");
        py::list metrics = metrics_for(task);
        py::object first = metrics[0];
        py::dict pd = self.attr("param_dict");
        // These dicts are shared with param_dict, so the assignments edit the panel's table
        // directly. The choices and the default change together, because a regression metric left
        // as default would not be among the classification choices, and the other way round.
        py::dict perf = pd["performance"]["metric"];
        perf["info"] = metrics;
        perf["default"] = first;
        py::dict rob = pd["robustness"]["metric"];
        rob["info"] = py::list(metrics);
        rob["default"] = first;
        py::dict feats = pd["robustness"]["perturb_features"];
        feats["info"] = perturb_choices(ds.attr("feature_names"));
        feats["default"] = py::str("All Features");
        py::dict res = pd["resilience"]["metric"];
        res["info"] = py::list(metrics);
        res["default"] = first;
        pd["reliability"]["alpha"]["disabled"] = py::bool_(is_classification(task));
        // Has to follow the edits above and precede the rebuilding of the widgets, which would
        // otherwise show values worked out from the former data set.
        self.attr("sort_out_param")();
        for (const char* tab : {"performance", "robustness", "resilience", "reliability"}) self.attr("refresh_setting_widgets")(tab);
        // The page keeps its model select (the one bound to connect_model): it takes the new one's entries.
        py::object shown = self.attr("model_select");
        self.attr("get_model_select")(py::arg("relate_data") = name);
        py::object fresh = self.attr("model_select");
        // When the base hands back the same widget there is nothing to transfer. When it made
        // another, the one on the page takes over its items and choice and becomes model_select
        // again, so that its change handler stays connected.
        if (!shown.is_none() && fresh.ptr() != shown.ptr()) {
            shown.attr("items") = fresh.attr("items");
            shown.attr("v_model") = fresh.attr("v_model");
            self.attr("model_select") = shown;
        }
        // The settings shown are the current tab's.
        py::object current = self.attr("current_tab");
        // The loop above refreshes the settings of all the tabs, not just the visible one, so the
        // area is set explicitly to the columns of the current tab.
        if (!current.is_none()) self.attr("setting_area").attr("children") = py::list(self.attr("setting_columns")[current]);
        // Setting v_model from Python does not raise the widget's change event, so the models are
        // loaded by a direct call. The body is used and not connect_model, as this handler is
        // already guarded.
        connect_model_body(self, self.attr("model_select").attr("v_model"));
    });
}

// ---- page -----------------------------------------------------------------------------------------

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    // The pop-up receives a bound method, which is how its confirm handler finds this panel and
    // gives it the typed name.
    py::object button = late("lorimet.dashboard.panels.component", "register_btn_popup")(
        py::arg("experiment") = self.attr("experiment").attr("name"), py::arg("register_func") = self.attr("register_test_general"));
    py::object container = late("lorimet.dashboard.panels.component", "custom_widgets_container")(pn::list_of({button}));
    py::object nav = self.attr("navigator")(
        py::arg("title") = "Model Comparison", py::arg("tab_area") = true,
        py::arg("select_list") = pn::list_of({self.attr("dataset_select"), self.attr("data_select"), self.attr("model_select")}),
        py::arg("custom_widgets") = pn::list_of({container}));
    // The template has to be applied before the loading check is acted on, because show_alerts
    // does nothing while whole_panel is None.
    self.attr("panel_template")(nav);
    py::object chosen = self.attr("model_select").is_none() ? py::object(py::list()) : py::object(self.attr("model_select").attr("v_model"));
    py::list errors = loading_errors(self, chosen);
    if (py::len(errors)) {
        // Nothing to compare yet: the first tab's settings and the alerts, no comparison run.
        self.attr("loading_alerts") = errors;
        // initialize_panel is not called on this path, so the first tab's settings are filled in
        // directly. Once a selection passes the check, connect_model_body makes that call.
        self.attr("refresh_setting_widgets")(TABS[0]);
        show_alerts(self);
    } else {
        self.attr("loading_alerts") = py::list();
        self.attr("initialize_panel")();
    }
    // The handlers are attached after the first drawing, when the page, the selects and the alerts
    // they work on are all in place. Each is bound with the panel as its state.
    self.attr("selected_item").attr("on_event")("change", pn::handler(m, "_switch_btn", self, switch_btn));
    self.attr("dataset_select").attr("on_event")("change", pn::handler(m, "_connect_dataset", self, connect_dataset));
    self.attr("data_select").attr("on_event")("change", pn::handler(m, "_connect_data", self, connect_data));
    self.attr("model_select").attr("on_event")("change", pn::handler(m, "_connect_model", self, connect_model));
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(contrast_panel, m) {
    m.doc() = "The dashboard's model comparison panel: performance, reliability, robustness and resilience of several models.";
    // The base class is needed while this module loads, because the new class is created from it
    // here; an error in importing the base therefore stops this import too.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "ModelContrastPanel", py::make_tuple(base), "Panel for comparing models");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment: data-set, split and model selects, the suite over the chosen models and, "
              "without param_dict, the settings of the four tabs for the data set's task.");
    // The builder and update names are referred to as text in init_panel's tab entries, and the
    // update names again in the build_tab calls. Renaming a method means changing it in all those
    // places, since a mismatch shows up only at run time.
    cb.action("_performance_panel", {}, performance_panel, "Build the Performance tab once and run it.");
    cb.action("_reliability_panel", {}, reliability_panel, "Build the Reliability tab once (width and coverage cards) and run it.");
    cb.action("_robustness_panel", {}, robustness_panel, "Build the Robustness tab once and run it.");
    cb.action("_resilience_panel", {}, resilience_panel, "Build the Resilience tab once and run it.");
    cb.action("_update_performance", {}, update_performance, "Compare the models' accuracy on the chosen split and draw the chosen metric.");
    cb.action("_update_reliability", {}, update_reliability,
              "Compare the models' prediction intervals on the chosen split (alpha: 1 minus the expected coverage) and draw "
              "their widths and coverages side by side.");
    cb.action("_update_robustness", {}, update_robustness,
              "Compare the models under perturbation at four multiples of the noise level and draw the scores.");
    cb.action("_update_resilience", {}, update_resilience, "Compare the models' resilience with the chosen method and draw it.");
    // Registered with method because it returns the page widget, whereas the entries registered
    // with action wrap functions that return nothing.
    cb.method("show_panel", {}, show_panel, "The page: data-set, split and model selects, the four tabs, their settings and the register button.");
    cb.finish();
}
