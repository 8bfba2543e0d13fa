// The two-feature exploration panel: a select for each feature, the chart Explore2D draws of the pair
// over the chosen split, and a register button that files the drawn result. A change of either feature
// or of the split redraws; a failing draw shows its message in the tab and keeps the last result.
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// The key of this panel's tab in param_dict and in switch_dict, also passed to
// refresh_setting_widgets, so all three uses have to keep the same text.
const char* TAB = "explore2d";

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.explore2d_panel"); }
py::object explorer(py::object ds) { return late("lorimet.data.exploration.explore2d", "Explore2D")(ds); }

// The default given to getattr makes an object without a data attribute count as having no data,
// where a plain attribute read would raise AttributeError.
bool has_data(py::object ds) { return !ds.is_none() && !py::getattr(ds, "data", py::none()).is_none(); }

py::list feature_names(py::object ds) { return has_data(ds) ? py::list(ds.attr("all_feature_names")) : py::list(); }

// The entry has no "output" value yet, although output_of reads one; both callers of
// set_feature_settings run sort_out_param straight afterwards.
py::dict feature_setting(const char* label, py::object def, py::list names) {
    py::dict s;
    s["default"] = def;
    s["type"] = builtin("str");
    s["info"] = names;
    s["label"] = label;
    return s;
}

// Feature X is the first feature, feature Y the second (the first again for a one-feature data set).
void set_feature_settings(py::object self) {
    // Names a, b, c give the defaults a and b; a data set with no names leaves both defaults as
    // empty text.
    py::list names = feature_names(self.attr("ds"));
    py::object x = py::len(names) ? py::object(names[0]) : py::object(py::str(""));
    py::object y = py::len(names) > 1 ? py::object(names[1]) : x;
    py::dict tab;
    tab["feature_x"] = feature_setting("Feature X", x, names);
    tab["feature_y"] = feature_setting("Feature Y", y, py::list(names));
    // py::dict refers to an existing dict and does not copy it, so the assignment reaches the
    // panel's own param_dict. The tab's previous settings are replaced whole, earlier choices
    // included.
    py::dict(self.attr("param_dict"))[TAB] = tab;
}

void init_panel(const Args& a) {
    py::object self = a.self();
    pn::init_base(self, a);
    // The explorer is bound to the data set held at this moment, which is why connect_dataset has
    // to make a new one after loading another.
    self.attr("eda_api") = explorer(self.attr("ds"));
    // A param_dict given by the caller is not filled in here, so it must already have this tab's
    // entries for update_eda to read.
    if (a["param_dict"].is_none()) {
        set_feature_settings(self);
        self.attr("sort_out_param")();
    }
    py::dict sd;
    // The two methods are given by name and must match the names registered at the bottom of the
    // module.
    sd[TAB] = pn::tab_entry(self, "Explore2D", "_eda_panel", "_update_eda");
    self.attr("switch_dict") = sd;
    self.attr("explore2d_out") = late("ipywidgets", "Output")();
    // The class d-none hides the alert from the start; update_eda shows it on a failure and hides
    // it again after the next good draw.
    self.attr("error_alert") = vw("Alert", {{"type", py::str("error")}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)},
                                            {"class_", py::str("ma-2 d-none")}, {"children", py::list()}});
}

void eda_panel(const Args& a) {
    py::object self = a.self();
    py::dict entry = self.attr("switch_dict")[TAB];
    // A filled output_area marks the tab as built, so later calls neither lay it out nor draw it
    // again.
    if (py::len(entry["output_area"]) > 0) return;
    py::object card = self.attr("display_card")(self.attr("explore2d_out"), py::arg("lg") = 12, py::arg("padding_x") = true);
    py::list area = pn::list_of({vw("Row", {{"class_", py::str("ma-0")}, {"children", pn::list_of({self.attr("error_alert"), card})}})});
    self.attr("_update_eda")();
    // Stored after the draw: if that raises, output_area stays empty and the next call builds the
    // tab afresh. A failure of run itself is caught inside update_eda, so the tab is then kept
    // with its alert showing.
    entry["output_area"] = area;
}

py::object output_of(py::object self, const char* key) { return self.attr("param_dict")[TAB][key]["output"]; }

// Draws the chosen pair; the result is kept for registration only once the chart is made.
void update_eda(const Args& a) {
    py::object self = a.self();
    py::object out = self.attr("explore2d_out");
    py::object alert = self.attr("error_alert");
    // Serves as the success mark as well: it stays none when run raises, and the function then
    // returns without clearing the chart already on the page.
    py::object options = py::none();
    catch_ordinary([&] {
        // The settings and the split are read inside the guarded block, so a missing setting ends
        // up in the alert just as a failing run does.
        py::object result = self.attr("eda_api").attr("run")(py::arg("feature_x") = output_of(self, "feature_x"),
                                                             py::arg("feature_y") = output_of(self, "feature_y"),
                                                             py::arg("dataset") = self.attr("data_select").attr("v_model"));
        py::dict(self.attr("switch_dict")[TAB])["latest_result"] = result;
        options = result.attr("options");
    }, [&](py::error_already_set& e) {
        alert.attr("children") = pn::list_of({py::str(e.value())});
        pn::set_hidden(alert, false);
    });
    if (options.is_none()) return;
    pn::set_hidden(alert, true);
    py::dict size;
    size["width"] = self.attr("flex_width")();
    size["height"] = self.attr("flex_height")(py::arg("rows") = 1);
    options["canvas_size"] = size;
    with_block(out, [&] {
        // With wait set, the old chart is removed only when new output arrives, which avoids an
        // empty area between the two. The call must be inside the block to act on this output
        // area.
        late("IPython.display", "clear_output")(py::arg("wait") = true);
        late("lorimet.skorvi", "skorvi_plot")(options);
    });
}

// The event's arguments are not needed because update_eda reads the split from data_select itself.
void connect_data(py::object self, const Args&) { self.attr("_update_eda")(); }

void connect_dataset(py::object self, const Args& a) {
    py::object name = self.attr("get_registered_data_name")(a["data"]);
    // When no registered name is found nothing is loaded, and the steps below rebuild the panel
    // for the data set it already holds.
    if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
    py::object ds = self.attr("ds");
    py::list splits = ds.attr("get_data_list")();
    py::object sel = self.attr("data_select");
    pn::offer_splits(sel, splits);
    // Reads self.ds, so it has to follow the load. The choices return to the new data set's first
    // features, since the old names may not exist there; sort_out_param must run before the
    // widgets are refreshed from the new settings.
    set_feature_settings(self);
    self.attr("sort_out_param")();
    self.attr("refresh_setting_widgets")(TAB);
    // Replaced before initialize_panel, so that a draw from there on does not use the previous
    // data set.
    self.attr("eda_api") = explorer(ds);
    self.attr("initialize_panel")();
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object comp = py::module_::import("lorimet.dashboard.panels.component");
    py::object reg = comp.attr("register_btn_popup")(py::arg("experiment") = py::str(self.attr("experiment").attr("name")),
                                                     py::arg("register_func") = self.attr("register_test_general"));
    self.attr("register_button") = reg;
    py::object container = comp.attr("custom_widgets_container")(pn::list_of({reg}));
    py::object nav = pn::navigator_of(self, "Explore 2D", container);
    self.attr("panel_template")(nav);
    py::list alerts = self.attr("get_loading_error")();
    // Loading errors take the place of the content, and the page is returned before the tab is
    // initialised or the select handlers are connected.
    if (py::len(alerts)) {
        self.attr("content_area").attr("children") = alerts;
        return self.attr("whole_panel");
    }
    self.attr("initialize_panel")();
    pn::connect_selects(m, self, connect_dataset, connect_data);
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(explore2d_panel, m) {
    m.doc() = "The dashboard's two-feature exploration panel.";
    // BasePanel is fetched while this module is being imported, so the base module must have
    // defined it by then.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "Explore2DPanel", py::make_tuple(base),
                    "Panel for 2D EDA: a chart of two chosen features over one split of the data set (a scatter, boxes or "
                    "bars of category shares, by the features' types) and a register button that files it.");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's data set; without param_dict the two feature settings are the data set's first "
              "two features.");
    cb.action("_eda_panel", {}, eda_panel, "Build the tab once and draw the chart.");
    cb.action("_update_eda", {}, update_eda, "Draw the chosen pair over the chosen split; a failure shows its message in the tab.");
    cb.method("show_panel", {}, show_panel, "The page: data-set and split selects, the two feature selects, the chart and the register button.");
    cb.finish();
}
