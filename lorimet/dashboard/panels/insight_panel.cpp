// The explanation panel: global and local explanations of one registered model on one split, from
// the model's own interpretation or from model-agnostic methods. The Global tab's importance chart
// is linked to the effect chart beside it: a click on a bar draws that feature's effect, and
// registering carries the clicked feature into the registered result.
//
// What a drawing was made with (explainer, Method, split, cluster, the importance chart's event id)
// is kept together with the tab's latest result and changes only when a new drawing succeeds, so that
// registering redraws the effect the user saw. A model change takes effect only when the new selection
// can run; until then the page shows why, and nothing is drawn for a half-switched selection. A tab last
// drawn for another model or split is drawn again when it is shown.
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// These two texts are both the choices shown on the page and the values the update functions
// compare with. A saved param_dict with another wording ends in the "Method must be" error.
const char* INHERENT = "Inherent Interpretability";
const char* POSTHOC = "Post-hoc Explainability";
// Given to the last importance bar in the kept options, to mark the feature whose effect is stored
// beside it.
const char* KEPT_COLOUR = "#1f77b4";

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.insight_panel"); }
py::object sk() { return py::module_::import("lorimet.skorvi"); }
// The name passed on is that of the model's Python class, not the registered name held in
// model.name.
py::object explainability(py::object ts, py::object model) {
    return late("lorimet.dashboard.utils.explainability", "Explainability")(ts, py::arg("model_name") = py::type::of(model).attr("__name__"));
}
py::object suite_class() { return late("lorimet.factsheet.validation_suite", "ValidationSuite"); }
void clear_output() { late("IPython.display", "clear_output")(); }

// The class is recognised by its exact Python name, so a subclass under another name is treated as
// neither a tree nor a mixture, and this module needs no import of the model classes.
std::string class_name(py::handle obj) { return py::str(py::type::of(obj).attr("__name__")).cast<std::string>(); }
bool is_tree(py::handle model) {
    if (model.is_none()) return false;
    std::string n = class_name(model);
    return n == "LoDecisionTreeRegressor" || n == "LoDecisionTreeClassifier";
}
bool is_mix(py::handle model) {
    if (model.is_none()) return false;
    std::string n = class_name(model);
    return n == "LoMixRegressor" || n == "LoMixClassifier";
}

// A registered model's name without its version: "my-best-model-3" -> "my-best-model", "m" -> "".
py::object registered_name(py::object name) {
    // To be applied once to a freshly loaded name: a second pass would cut "my-best-model" down to
    // "my-best".
    py::list parts = py::str(name).attr("split")("-");
    py::list kept;
    for (size_t i = 0; i + 1 < py::len(parts); ++i) kept.append(parts[i]);
    return py::str("-").attr("join")(kept);
}

// ---- settings -----------------------------------------------------------------------------------

py::dict method_setting() {
    // Builds a new dict on each call, because the Global and Local tabs write their own "default"
    // and "output" into it and must not share one.
    py::dict s;
    s["default"] = py::str(INHERENT);
    s["type"] = builtin("str");
    s["info"] = pn::list_of({py::str(INHERENT), py::str(POSTHOC)});
    s["label"] = py::str("Method");
    // Ties the cluster setting to the inherent method, in keeping with the update functions, which
    // read the cluster for that method alone.
    py::dict control;
    control["model_idx"] = pn::list_of({py::str(INHERENT)});
    s["control"] = control;
    return s;
}

py::dict default_settings() {
    py::dict global, local, sample, range, pd;
    global["method"] = method_setting();
    local["method"] = method_setting();
    range["step"] = 1;
    range["min"] = 0;
    range["max"] = 10000;
    // The default is text although the setting is an int; mix_params_update keeps to the same form
    // when it writes the current index back as the default.
    sample["default"] = py::str("0");
    sample["type"] = builtin("int");
    sample["info"] = range;
    sample["label"] = py::str("Sample Index");
    local["sample_idx"] = sample;
    pd["global"] = global;
    pd["local"] = local;
    return pd;
}

py::object output_of(py::object self, const char* tab, const char* key) { return self.attr("param_dict")[tab][key]["output"]; }

// The cluster of a mixture-of-experts model (0 for any other model).
py::object cluster_index(py::object self, const char* tab) {
    py::dict t = self.attr("param_dict")[tab];
    // The entry exists only while mix_params_update offers it. Its choices are texts such as "2",
    // hence the conversion to an int before the explainer gets it.
    if (!t.contains("model_idx")) return py::int_(0);
    return builtin("int")(py::dict(t["model_idx"])["output"]);
}

// Width and height, in that order, of a chart that shares its row with a second one; update_local
// takes the height alone by index 1.
py::tuple pair(py::object self) {
    return py::make_tuple(self.attr("flex_width")(py::arg("cols") = 2), self.attr("flex_height")(py::arg("cols") = 2, py::arg("rows") = 1));
}

// ---- alerts -------------------------------------------------------------------------------------

std::string message_of(py::error_already_set& e) {
    // The returned text is never empty: an exception without a message gives its type's name.
    // Callers depend on this, since they take an empty failure string to mean success.
    std::string text = py::str(e.value()).cast<std::string>();
    // The text of a KeyError is just the quoted key, so a missing "output" would read 'output' and
    // nothing more; the prefix makes it "Missing entry 'output'".
    if (e.matches(PyExc_KeyError)) text = "Missing entry " + text;
    return text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text;
}

py::object error_column(const std::string& text) {
    py::object alert = vw("Alert", {{"class_", py::str("mx-4 py-2")}, {"children", pn::list_of({py::str(text)})}, {"type", py::str("error")},
                                    {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)}});
    return vw("Col", {{"class_", py::str("d-flex pt-2 pb-0")}, {"cols", py::str("12")}, {"sm", py::str("12")}, {"children", pn::list_of({alert})}});
}

// Replaces only what the tab's row shows. The tab stays built and its latest result stays
// registered for filing, so the next good draw simply puts the cards back.
void row_alert(py::object row, const std::string& text) { row.attr("children") = pn::list_of({error_column(text)}); }

// Finds the content by its position in the page: first child of the second child of whole_panel.
// It needs panel_template to have run, and a change of that layout must be followed here.
py::object content_area(py::object self) { return self.attr("whole_panel").attr("children")[py::int_(1)].attr("children")[py::int_(0)]; }

// A failure of a page handler: shown in place of the tab's content, dismissible.
void page_alert(py::object self, const std::string& text) {
    // Before the page exists there is nowhere to show an alert, so the failure goes on to the
    // caller as an exception instead of being lost.
    if (self.attr("whole_panel").is_none()) raise(PyExc_RuntimeError, text);
    content_area(self).attr("children") = pn::list_of({error_column(text)});
}

// Runs a handler's work; an ordinary failure shows as an alert on the page.
void guarded(py::object self, const std::function<void()>& work) {
    std::string failure;
    catch_ordinary(work, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) page_alert(self, failure);
}

// While the chosen model cannot run, a split change or a tab switch shows why instead of drawing the
// previous model under the new selection.
bool blocked(py::object self) {
    // A true return means the reasons are already on the page and the caller must stop. An empty
    // loading_errors list is the sign that the selection can run.
    py::object errors = self.attr("loading_errors");
    if (!truthy(errors)) return false;
    content_area(self).attr("children") = py::list(errors);
    return true;
}

// ---- construction -------------------------------------------------------------------------------

void init_panel(const Args& a) {
    py::object self = a.self();
    py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("param_dict") = a["param_dict"]);
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    self.attr("data_select") = self.attr("get_data_select")(py::arg("default") = "test");
    py::list names = self.attr("dataset_list");
    py::object first = py::len(names) ? py::object(names[0]) : py::object(py::str(""));
    // This call can change self.model and self.models, which is why connect_dataset saves both
    // around it; here the model is read only afterwards.
    self.attr("get_model_select")(py::arg("relate_data") = first, py::arg("multiple_select") = false);
    py::object model = self.attr("model");
    // The version is dropped in the same way as in connect_model_to, so results carry the same
    // model name whichever path loaded the model.
    if (!model.is_none()) model.attr("name") = registered_name(model.attr("name"));
    if (a["param_dict"].is_none()) {
        self.attr("param_dict") = default_settings();
        self.attr("sort_out_param")();
    }
    py::dict sd;
    // The methods are given by name, so these texts must match the names registered at the bottom
    // of the module.
    sd["global"] = pn::tab_entry(self, "Global", "_global_panel", "_update_global", "mdi-table-column");
    sd["local"] = pn::tab_entry(self, "Local", "_local_panel", "_update_local", "mdi-table-row");
    self.attr("switch_dict") = sd;
    py::object output = late("ipywidgets", "Output");
    // Each tab has two output areas, which live as long as the panel; a redraw clears and refills
    // them and only rearranges the cards around them.
    for (const char* k : {"global_out", "global_out2", "local_out", "local_out2"}) self.attr(k) = output();
    self.attr("global_output_widgets") = vw("Row", {{"children", py::list()}});
    self.attr("local_output_widgets") = vw("Row", {{"children", py::list()}});
    self.attr("ts") = py::none();
    self.attr("explainability_obj") = py::none();
    // Without a model explainability_obj stays none, and the first draw then reports through
    // explainer that a model has to be selected.
    if (!model.is_none()) {
        py::object ts = suite_class()(py::arg("dataset") = self.attr("ds"), py::arg("model") = model);
        self.attr("explainability_obj") = explainability(ts, model);
    }
    // None means there is no linked importance chart, in which case register_test files the Global
    // result as it stands.
    self.attr("event_id") = py::none();
    // What the Global tab's latest result was drawn with: explainer, Method, split and cluster.
    self.attr("global_drawn") = py::none();
    // Filled when a selection cannot run, and emptied again only by a successful switch in
    // connect_model_to.
    self.attr("loading_errors") = py::list();
    // Built tabs whose drawing belongs to an earlier model or split: drawn again when shown.
    self.attr("stale_tabs") = py::list();
}

// ---- tabs ---------------------------------------------------------------------------------------

void build_tab(py::object self, const char* tab, const char* row, const char* update) {
    // The area receives the row widget itself, and the update functions afterwards exchange that
    // row's children. Later redraws therefore need no new layout, and a failed first draw still
    // leaves a built tab with its alert.
    py::dict entry = self.attr("switch_dict")[tab];
    if (py::len(entry["output_area"]) > 0) return;
    entry["output_area"] = pn::list_of({self.attr(row)});
    self.attr(update)();
}

void global_panel(const Args& a) { build_tab(a.self(), "global", "global_output_widgets", "_update_global"); }
void local_panel(const Args& a) { build_tab(a.self(), "local", "local_output_widgets", "_update_local"); }

// Appended to a link id so that each drawing gets its own, and a click in the new importance chart
// does not address an effect chart from an earlier draw.
py::object time_text() { return py::repr(late("time", "time")()); }

// Turns a missing explainer into a message the user can act on; both update functions call it
// inside their guarded part, so it appears in the tab's row.
py::object explainer(py::object self) {
    py::object ex = self.attr("explainability_obj");
    if (ex.is_none()) raise(PyExc_ValueError, "No model is selected: register a model for this data set and select it.");
    return ex;
}

// The data and model names are taken from the explainer that made the charts and not from the
// panel's current selection, so a result is labelled with what it was really drawn from.
py::object result_of(py::object ex, py::object key, py::dict inputs, py::dict options) {
    py::object ts = ex.attr("ts");
    return late("lorimet.utils.results", "ValidationResult")(py::arg("key") = key, py::arg("data") = ts.attr("get_dataset")().attr("name"),
                                                             py::arg("model") = ts.attr("get_model")().attr("name"), py::arg("inputs") = inputs,
                                                             py::arg("options") = options);
}

// Draws into an output area; a drawing that fails leaves its message there.
void draw_in(py::object area, const std::function<void()>& fn) {
    // The failure is caught inside the block so that its message is displayed in this very area.
    // It does not reach the caller, which carries on and keeps its result.
    with_block(area, [&] {
        clear_output();
        catch_ordinary(fn, [&](py::error_already_set& e) {
            late("IPython.display", "display")(error_column(message_of(e)));
        });
    });
}

void update_global(const Args& a) {
    py::object self = a.self();
    // The mark is removed before the work starts, so after a failing draw switch_btn does not ask
    // for another one each time the tab is shown.
    pn::mark_stale(self, py::str("global"), false);
    py::object row = self.attr("global_output_widgets");
    // Filled by the guarded part and used only after it has passed. The cluster stays 0 for the
    // post-hoc method, which does not read it.
    py::object O = py::none(), E = py::none(), L = py::none(), ex = py::none(), split = py::none(), idx = py::int_(0), method = py::none();
    bool tree = false;
    std::string failure;
    // Everything that can fail runs before anything is drawn or kept.
    catch_ordinary([&] {
        method = output_of(self, "global", "method");
        // An unset Method becomes empty text, matches neither choice and so ends in the error
        // branch below.
        std::string m = method.is_none() ? std::string() : py::str(method).cast<std::string>();
        ex = explainer(self);
        split = self.attr("data_select").attr("v_model");
        if (m == INHERENT) {
            idx = cluster_index(self, "global");
            // One id joins the two charts: the importance chart takes it as link_id and the effect
            // chart as chart_id, so both calls must get the same value.
            L = py::str("interpret_effect") + time_text();
            O = ex.attr("interpret_global_fi")(py::arg("link_id") = L, py::arg("dataset") = split, py::arg("model_idx") = idx,
                                               py::arg("canvas_size") = pair(self)).attr("options");
            tree = is_tree(self.attr("model"));
            if (tree) {
                py::dict size;
                size["width"] = self.attr("flex_width")();
                size["height"] = self.attr("flex_height")();
                O["canvas_size"] = size;
                // Leaves the lambda, not update_global. A tree has a single full-width chart, so
                // the effect and the checks on bars and event id do not apply to it.
                return;
            }
            // The last entry is the most important feature: for x values a, b, c the effect drawn
            // first is that of c.
            py::object F = O["series"][py::int_(0)]["x_value"][py::int_(-1)];
            E = ex.attr("interpret_global_effect")(py::arg("chart_id") = L, py::arg("model_idx") = idx, py::arg("dataset") = split,
                                                   py::arg("defalut_feature") = F, py::arg("canvas_size") = pair(self)).attr("options");
        } else if (m == POSTHOC) {
            L = py::str("explain_effect") + time_text();
            O = ex.attr("explain_global_fi")(py::arg("link_id") = L, py::arg("dataset") = split, py::arg("canvas_size") = pair(self)).attr("options");
            py::object F = O["series"][py::int_(0)]["x_value"][py::int_(-1)];
            E = ex.attr("explain_gloabl_effect")(py::arg("default_feature") = F, py::arg("chart_id") = L, py::arg("dataset") = split,
                                                 py::arg("canvas_size") = pair(self)).attr("options");
            // A missing effect is an error for this method, whereas the inherent method may give
            // none and then shows a short text in the second area.
            if (E.is_none()) raise(PyExc_ValueError, "The partial dependence of " + py::str(F).cast<std::string>() + " gave no chart.");
        } else {
            raise(PyExc_ValueError, "Method must be \"" + std::string(INHERENT) + "\" or \"" + POSTHOC + "\", got " + py::repr(method).cast<std::string>() + ".");
        }
        // Read now, so that a chart without them fails before anything changes.
        py::list data = O["series"][py::int_(0)]["data"];
        // Guards the index below as well: py::len is unsigned, so with no bars the subtraction
        // would wrap round to a huge index.
        if (!py::len(data)) raise(PyExc_ValueError, "The importance chart has no bars.");
        py::object last_bar = data[py::len(data) - 1];
        py::object style = last_bar["itemStyle"];
        py::object id = O["event"]["event_id"];
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    // Nothing has been stored up to here. The latest result, event id and drawing record still
    // belong to the last good drawing, so registering after a failure files that one.
    if (!failure.empty()) return row_alert(row, failure);

    py::object out = self.attr("global_out"), out2 = self.attr("global_out2");
    py::dict inputs;
    inputs["dataset"] = split;
    py::dict options;
    py::object event_id = py::none();
    if (tree) {
        // The second area is not shown for a tree, but an effect chart from an earlier model would
        // otherwise remain in it.
        with_block(out2, [] { clear_output(); });
        row.attr("children") = pn::list_of({self.attr("display_card")(out, py::arg("lg") = 12)});
        draw_in(out, [&] { sk().attr("skorvi_plot")(O); });
        options["result1"] = O;
        options["result2"] = py::none();
    } else {
        // The effect side comes first: the figure with id L is shown before the importance chart
        // that links to it.
        draw_in(out2, [&] {
            if (E.is_none()) {
                late("IPython.display", "display")(py::str("No llm for this feature"));
                return;
            }
            py::tuple size = pair(self);
            sk().attr("Figure")(py::arg("chart_id") = L, py::arg("canvas_size") = size).attr("show")();
            sk().attr("skorvi_plot")(E);
        });
        // Side by side: each chart is sized for half the page.
        row.attr("children") = pn::list_of({self.attr("display_card")(out, py::arg("lg") = 6), self.attr("display_card")(out2, py::arg("lg") = 6)});
        draw_in(out, [&] { sk().attr("skorvi_plot")(O); });
        if (!E.is_none()) {
            // The ids are removed only after the effect has been drawn with them. The kept options
            // then name no chart on this page, in line with register_test, which asks for its
            // effects with chart_id none.
            E["chart_id"] = py::none();
            E["link_id"] = py::none();
        }
        py::list data = O["series"][py::int_(0)]["data"];
        py::object last_bar = data[py::len(data) - 1];
        // Done after the draw, on the options that are kept. The coloured bar and
        // inputs["feature"] both refer to the last entry, so they agree as long as both use the
        // same end of the list.
        last_bar["itemStyle"]["color"] = KEPT_COLOUR;
        inputs["feature"] = O["series"][py::int_(0)]["x_value"][py::int_(-1)];
        options["result1"] = O;
        options["result2"] = E;
        event_id = O["event"]["event_id"];
    }
    // The latest result, the event id and the drawing record are set one after the other with no
    // early return between them, because register_test reads the three as one set.
    py::dict(self.attr("switch_dict")["global"])["latest_result"] = result_of(ex, py::str("explain_global"), inputs, options);
    self.attr("event_id") = event_id;
    py::dict drawn;
    // Holds the explainer object itself, so a later model switch that replaces explainability_obj
    // does not change what this record refers to.
    drawn["explainer"] = ex;
    drawn["method"] = method;
    drawn["dataset"] = split;
    drawn["model_idx"] = idx;
    self.attr("global_drawn") = drawn;
}

void update_local(const Args& a) {
    py::object self = a.self();
    pn::mark_stale(self, py::str("local"), false);
    py::object row = self.attr("local_output_widgets");
    py::object first = py::none(), second = py::none(), ex = py::none(), split = py::none(), sample = py::none();
    bool wide = false;
    std::string failure;
    // As in update_global, all explanations are computed before the row or the kept result is
    // touched, so a failure costs only the row's content.
    catch_ordinary([&] {
        py::object method = output_of(self, "local", "method");
        std::string m = method.is_none() ? std::string() : py::str(method).cast<std::string>();
        ex = explainer(self);
        split = self.attr("data_select").attr("v_model");
        sample = output_of(self, "local", "sample_idx");
        if (m == INHERENT) {
            py::object idx = cluster_index(self, "local");
            first = ex.attr("interpret_local_fi")(py::arg("dataset") = split, py::arg("model_idx") = idx, py::arg("sample_idx") = sample,
                                                  py::arg("canvas_size") = pair(self)).attr("options");
            py::object r = ex.attr("interpret_sample_ei")(py::arg("dataset") = split, py::arg("model_idx") = idx, py::arg("sample_idx") = sample,
                                                          py::arg("canvas_size") = pair(self));
            // No second explanation is a normal outcome here and not a failure; it selects the
            // wide layout and is kept as an empty result2.
            second = r.is_none() ? py::object(py::none()) : py::object(r.attr("options"));
            // One chart (a decision tree's path, a linear model's sample importance) spans the row; a
            // sample's bars keep the height they have side by side.
            bool tree = is_tree(self.attr("model"));
            wide = tree || second.is_none();
            if (wide) {
                py::dict size;
                size["width"] = self.attr("flex_width")();
                size["height"] = tree ? self.attr("flex_height")() : py::object(pair(self)[1]);
                first["canvas_size"] = size;
            }
        } else if (m == POSTHOC) {
            // This method always has two charts, LIME on the left and SHAP on the right, so wide
            // stays false.
            first = ex.attr("explain_local_lime")(py::arg("dataset") = split, py::arg("sample_idx") = sample, py::arg("canvas_size") = pair(self))
                        .attr("options");
            second = ex.attr("explain_local_shap")(py::arg("dataset") = split, py::arg("sample_idx") = sample, py::arg("canvas_size") = pair(self))
                         .attr("options");
        } else {
            raise(PyExc_ValueError, "Method must be \"" + std::string(INHERENT) + "\" or \"" + POSTHOC + "\", got " + py::repr(method).cast<std::string>() + ".");
        }
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (!failure.empty()) return row_alert(row, failure);

    py::object out = self.attr("local_out"), out2 = self.attr("local_out2");
    if (wide) row.attr("children") = pn::list_of({self.attr("display_card")(out, py::arg("lg") = 12)});
    else row.attr("children") = pn::list_of({self.attr("display_card")(out, py::arg("lg") = 6), self.attr("display_card")(out2, py::arg("lg") = 6)});
    draw_in(out, [&] { sk().attr("skorvi_plot")(first); });
    // Runs without a second chart too, because draw_in clears the area and so removes what an
    // earlier sample or method left there.
    draw_in(out2, [&] {
        if (!second.is_none()) late("lorimet.skorvi.render.utils", "skorvi_plot")(second);
    });
    py::dict inputs, options;
    inputs["dataset"] = split;
    inputs["sample_idx"] = sample;
    options["result1"] = first;
    options["result2"] = second;
    py::dict(self.attr("switch_dict")["local"])["latest_result"] = result_of(ex, py::str("explain_local"), inputs, options);
}

// The cluster setting follows the model: both tabs have it exactly while the model is a mixture of
// experts. The current choices become the defaults first, so that they survive sort_out_param.
void mix_params_update(const Args& a) {
    py::object self = a.self();
    // These dicts are references into param_dict, so each write below changes the panel's settings
    // directly.
    py::dict pd = self.attr("param_dict");
    py::dict g = pd["global"], l = pd["local"];
    py::dict gm = g["method"], lm = l["method"], ls = l["sample_idx"];
    gm["default"] = gm["output"];
    lm["default"] = lm["output"];
    ls["default"] = py::str(ls["output"]);
    py::object model = self.attr("model");
    if (is_mix(model)) {
        py::object n = model.attr("get_params")()["n_clusters"];
        bool disabled = !py_eq(gm["output"], py::str(INHERENT));
        for (py::dict* t : {&g, &l}) {
            py::list info;
            // The choices count from zero: with n_clusters 3 they are "0", "1" and "2". The
            // default "0" exists however few clusters the new model has.
            for (long long i = 0; i < n.cast<long long>(); ++i) info.append(py::str(std::to_string(i)));
            py::dict s;
            s["default"] = py::str("0");
            s["type"] = builtin("int");
            s["info"] = info;
            s["disabled"] = py::bool_(disabled);
            (*t)["model_idx"] = s;
        }
        // Has to come before the refresh: the new entries carry only a default, while
        // cluster_index reads their "output".
        self.attr("sort_out_param")();
        self.attr("refresh_setting_widgets")("global");
        self.attr("refresh_setting_widgets")("local");
        return;
    }
    for (const char* tab : {"global", "local"}) {
        py::dict t = pd[tab];
        // For other models the entry is removed where it is present, since pop raises on a missing
        // key. A tab that never had it keeps its widgets untouched, and cluster_index falls back
        // to 0.
        if (!t.contains("model_idx")) continue;
        t.attr("pop")("model_idx");
        self.attr("refresh_setting_widgets")(tab);
    }
}

// ---- handlers -----------------------------------------------------------------------------------

// The chosen model is loaded and checked first; the panel switches to it (model, settings, suite,
// explainer) only when it can run. Otherwise the page shows why and everything stays as it was.
void connect_model_to(py::object self, py::object data) {
    std::string failure;
    catch_ordinary([&] {
        py::object model = py::none();
        py::list chosen;
        // With nothing selected the model stays none and the list empty, and get_loading_error
        // decides what the page says about it.
        if (!data.is_none()) {
            py::dict related = self.attr("related_models");
            // Checked by hand so that the user reads a sentence instead of a bare key error.
            // related_models gives the version to load for each name.
            if (!related.contains(data)) raise(PyExc_ValueError, "The model " + py::repr(data).cast<std::string>() + " is not registered for this data set.");
            model = self.attr("model_zoo").attr("load_registered_model")(py::arg("name") = data, py::arg("version") = related[data]);
            model.attr("name") = registered_name(model.attr("name"));
            chosen.append(data);
        }
        // Checks the candidate while self.model is still the old one, so a refusal needs nothing
        // to be undone.
        py::list errors = self.attr("get_loading_error")(py::arg("model_selected") = chosen);
        if (py::len(errors)) {
            // Kept so that blocked can show the same reasons again on a tab switch. The return
            // leaves only the lambda; failure is still empty, so the function then ends without a
            // second alert.
            self.attr("loading_errors") = errors;
            content_area(self).attr("children") = errors;
            return;
        }
        // The suite and the explainer are made in local variables first: if either cannot be
        // built, the panel still has its old model and explainer.
        py::object ts = suite_class()(self.attr("ds"), py::arg("model") = model);
        py::object ex = explainability(ts, model);
        self.attr("model") = model;
        self.attr("models") = pn::list_of({model});
        self.attr("loading_errors") = py::list();
        // Reads self.model, so it must follow the assignment above, and it must precede the draw,
        // which needs the cluster setting of the new model.
        self.attr("_mix_params_update")();
        self.attr("ts") = ts;
        self.attr("explainability_obj") = ex;
        // Only the current tab is drawn now. The others are marked, and switch_btn draws each of
        // them when it is next shown.
        pn::others_stale(self);
        self.attr("initialize_panel")();
    }, [&](py::error_already_set& e) { failure = message_of(e); });
    if (failure.empty()) return;
    // Until a selection passes, the page shows why instead of drawing.
    py::list shown = pn::list_of({error_column(failure)});
    // Earlier reasons are kept only when there is no model and some are already stored; otherwise
    // this failure becomes what blocked shows. The page displays the new failure in either case.
    if (py::len(self.attr("loading_errors")) == 0 || !self.attr("model").is_none()) self.attr("loading_errors") = shown;
    page_alert(self, failure);
}

void connect_model(py::object self, const Args& a) { connect_model_to(self, a["data"]); }

void switch_btn(py::object self, const Args& a) {
    guarded(self, [&] {
        // Asked before the switch, so that a selection that cannot run also leaves the current tab
        // as it is.
        if (blocked(self)) return;
        self.attr("switch_tab_general")(a["data"]);
        py::object tab = self.attr("current_tab");
        // current_tab is read after the switch and names the tab now shown. A tab that is not
        // stale keeps its drawing, which spares computing the explanations again.
        if (contains(self.attr("stale_tabs"), tab)) self.attr("switch_dict")[tab]["update_func"]();
    });
}

// A split change takes the whole model path: the selected model is loaded and checked again, a new
// explainer is made, and the other tab is marked for redrawing.
void connect_data(py::object self, const Args&) { connect_model_to(self, self.attr("model_select").attr("v_model")); }

void connect_dataset(py::object self, const Args& a) {
    guarded(self, [&] {
        py::object name = self.attr("get_registered_data_name")(a["data"]);
        if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
        // The split select offers the new data set's splits, keeping the chosen one where it has it.
        py::object sel = self.attr("data_select");
        py::list splits = py::list(self.attr("ds").attr("get_data_list")());
        py::object keep = sel.attr("v_model");
        sel.attr("items") = splits;
        // If the chosen split is missing, "test" is taken, then the first split, then none. With
        // "valid" chosen and the splits train and test on offer, the select moves to "test".
        if (!contains(splits, keep)) sel.attr("v_model") = contains(splits, py::str("test")) ? py::object(py::str("test"))
                                                                  : (py::len(splits) ? py::object(splits[0]) : py::object(py::none()));
        self.attr("sort_out_param")();
        py::object old = self.attr("model_select");
        // The select is rebuilt; the model itself changes only when connect_model finds it can run.
        py::object model = self.attr("model"), models = self.attr("models");
        self.attr("get_model_select")(py::arg("relate_data") = name, py::arg("multiple_select") = false);
        self.attr("model") = model;
        self.attr("models") = models;
        py::object fresh = self.attr("model_select");
        // The page's select stays the one on the page: it takes the new choices.
        if (!old.is_none() && !old.is(fresh)) {
            old.attr("items") = fresh.attr("items");
            old.attr("v_model") = fresh.attr("v_model");
            self.attr("model_select") = old;
        }
    });
    // Stands outside guarded because connect_model_to catches its own failures and also records
    // them for blocked.
    connect_model_to(self, self.attr("model_select").attr("v_model"));
}

// Registers the current tab's latest result. A bar picked in the drawn importance chart has its
// effect drawn into the Global result first, with what that chart was drawn with.
void register_test(const Args& a) {
    py::object self = a.self();
    py::dict g = self.attr("switch_dict")["global"];
    py::object latest = g["latest_result"];
    py::object event_id = self.attr("event_id");
    py::object drawn = self.attr("global_drawn");
    // All three are needed: before the first good Global draw there is no result, and a tree
    // drawing has no event id. The result is then registered without a redrawn effect.
    if (!event_id.is_none() && !latest.is_none() && !drawn.is_none()) {
        py::object record = late("lorimet.skorvi.render.local_server.utils", "get_resource")(event_id);
        py::object picked = (!record.is_none() && contains(record, py::str("selected"))) ? py::object(record["selected"]) : py::object(py::none());
        py::object O = latest.attr("options")["result1"];
        py::object shown = py::dict(O["series"][py::int_(0)]).attr("get")("x_value", py::list());
        // The pick counts only if it is text and one of the bars in the kept chart. For bars a, b,
        // c a pick of b replaces the stored effect of c; with no pick, c stays.
        if (PyUnicode_Check(picked.ptr()) && contains(shown, picked)) {
            py::dict d = drawn;
            // The explainer, split and cluster come from the record and not from the selects, so
            // the new effect belongs to the same model and data as the importance chart it is
            // stored with.
            py::object ex = d["explainer"];
            py::object E = py::none();
            if (py_eq(d["method"], py::str(POSTHOC))) {
                E = ex.attr("explain_gloabl_effect")(py::arg("default_feature") = picked, py::arg("chart_id") = py::none(),
                                                     py::arg("dataset") = d["dataset"], py::arg("canvas_size") = pair(self)).attr("options");
            } else {
                E = ex.attr("interpret_global_effect")(py::arg("chart_id") = py::none(), py::arg("model_idx") = d["model_idx"],
                                                       py::arg("dataset") = d["dataset"], py::arg("defalut_feature") = picked,
                                                       py::arg("canvas_size") = pair(self)).attr("options");
            }
            // A copy is changed so that anything still holding the previous result keeps its own
            // feature and charts. It replaces the latest result only after the effect has been
            // computed, so a failure above leaves that one intact.
            py::object copy = late("copy", "deepcopy")(latest);
            copy.attr("inputs")["feature"] = picked;
            py::dict options;
            options["result1"] = O;
            options["result2"] = E;
            copy.attr("options") = options;
            g["latest_result"] = copy;
        }
    }
    // Reached with or without a picked bar, and also when another tab is current; the block above
    // changes the Global result only.
    self.attr("register_test_general")();
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    // The button calls register_test and not register_test_general directly, since the picked bar
    // would otherwise never reach the registered result.
    py::object button = late("lorimet.dashboard.panels.component", "register_btn_popup")(
        py::arg("experiment") = py::str(self.attr("experiment").attr("name")), py::arg("register_func") = self.attr("register_test"));
    py::object container = late("lorimet.dashboard.panels.component", "custom_widgets_container")(pn::list_of({button}));
    py::object nav = self.attr("navigator")(
        py::arg("title") = "Model Explainability", py::arg("tab_area") = true,
        py::arg("select_list") = pn::list_of({self.attr("dataset_select"), self.attr("data_select"), self.attr("model_select")}),
        py::arg("custom_widgets") = pn::list_of({container}));
    // Comes before the error check below, because content_area looks inside whole_panel.
    self.attr("panel_template")(nav);
    // The constructor does not offer the cluster setting, so it is added here, before the first
    // draw can read it.
    self.attr("_mix_params_update")();
    py::list errors = self.attr("model").is_none() ? py::list(self.attr("get_loading_error")(py::arg("model_selected") = py::list()))
                                                   : py::list(self.attr("get_loading_error")());
    if (py::len(errors)) {
        // Stored as well as shown, so that a tab switch repeats the reasons. The handlers below
        // are connected in either case, and choosing another model can still bring the page to
        // life.
        self.attr("loading_errors") = errors;
        content_area(self).attr("children") = errors;
    } else {
        self.attr("initialize_panel")();
    }
    self.attr("selected_item").attr("on_event")("change", pn::handler(m, "_switch_btn", self, switch_btn));
    self.attr("dataset_select").attr("on_event")("change", pn::handler(m, "_connect_dataset", self, connect_dataset));
    self.attr("data_select").attr("on_event")("change", pn::handler(m, "_connect_data", self, connect_data));
    self.attr("model_select").attr("on_event")("change", pn::handler(m, "_connect_model", self, connect_model));
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(insight_panel, m) {
    m.doc() = "The dashboard's explanation panel: global and local explanations of one registered model.";
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "InsightPanel", py::make_tuple(base), "Panel for tesing explainability of model");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment: data set, split and model selects, the settings of both tabs and the explainer of "
              "the selected model.");
    // build_tab calls the update methods through self by these names, so a Python subclass that
    // overrides one has its own version run.
    cb.action("_global_panel", {}, global_panel, "Lay out the Global tab once and draw it.");
    cb.action("_local_panel", {}, local_panel, "Lay out the Local tab once and draw it.");
    cb.action("_update_global", {}, update_global,
              "Draw the feature importance chart and, beside it, the effect of its most important feature; a click on a bar "
              "draws that feature's effect.");
    cb.action("_update_local", {}, update_local, "Draw the explanations of the chosen sample.");
    cb.action("_mix_params_update", {}, mix_params_update, "Offer the cluster setting exactly while the model is a mixture of experts.");
    cb.action("register_test", {}, register_test,
              "Register the shown tab's latest result; the Global result carries the feature picked in its importance chart.");
    cb.method("show_panel", {}, show_panel, "The page: data set, split and model selects, the Global and Local tabs and the register button.");
    cb.finish();
}
