// The registered-model leaderboard panel: the registered models of the chosen data set with their train
// and test scores, their parameters in a dialog, and a delete icon per row.
//
// A failure of a handler shows its message as a dismissible alert under the table.
#include <string>

#include "lorimet/model_board.hpp"
#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
namespace bd = lorimet::board;
using pn::vw;
using bd::has_data;
using bd::set_monotone_choices;
using bd::with_last;

namespace {

// Keeps one table widget for the panel's whole life and refills it from a new listing when the
// card is built, a model is deleted or the data set changes. State lives as attributes on the
// Python self: ds is the listed data set, switch_dict holds the tab's page, and register_card
// exists only once the card is built. ranking_panel builds the page a single time, so connect_data
// looks for register_card to decide between refilling the table and letting a first build happen.
// Both handlers go through guarded, which turns a failure into an alert.
const char* TAB = "leaderboard";

std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }

// Gives None when there is no data to collect models for. Otherwise the collection is named after
// data set and experiment: data set "credit" in experiment "demo" gives "credit:demo".
py::object new_collection(py::object self) {
    py::object ds = self.attr("ds");
    if (!has_data(ds)) return py::none();
    py::str exp_name = py::str(ds.attr("name")) + py::str(":") + py::str(self.attr("experiment").attr("name"));
    return late("lorimet.models.model_collection", "ModelCollection")(ds, py::arg("experiment_name") = exp_name);
}

// An action first clears the alerts of the action before it; its failure says in one sentence what failed.
void guarded(py::object self, const char* what, const std::function<void()>& fn) {
    bd::clear_alerts(self.attr("content_area"));
    catch_ordinary(fn, [&](py::error_already_set& e) {
        py::object area = self.attr("content_area");
        // The children are assigned as a whole because a widget sends a changed trait to the
        // browser on assignment, not when its list is altered in place.
        area.attr("children") = with_last(area.attr("children"), bd::failure_alert(what, e, ""));
    });
}

py::dict header(py::object text, const char* value) {
    py::dict h;
    h["text"] = text;
    h["value"] = py::str(value);
    return h;
}

// Board and parameters come from one listing, so the dialog's content matches the rows. Each row
// becomes a record keyed by column name, such as {"Model": "m1", ...}, which is why a header uses
// the same string for its text and its value, and why delete_model can look up "Model".
void refresh_table(py::object self) {
    bd::Registered r = bd::registered(self);
    py::object table = self.attr("leaderboard_out");
    table.attr("items") = bd::rounded(r.board).attr("to_dict")("records");
    py::list headers;
    for (auto c : bd::columns_of(r.board)) {
        py::dict h;
        h["text"] = c;
        h["value"] = c;
        headers.append(h);
    }
    headers.append(header(py::str("Parameter"), "param"));
    headers.append(header(py::str("Delete"), "delete"));
    table.attr("headers") = headers;
    table.attr("item_to_edit") = r.params;
}

void init_panel(const Args& a) {
    py::object self = a.self();
    late("lorimet.dashboard.panels.base", "BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("param_dict") = a["param_dict"]);
    // The data-set select is set up before new_collection runs, because that reads self.ds.
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    self.attr("model_zoo") = new_collection(self);
    // The tab has no settings, so an empty dictionary replaces whatever param_dict went to the
    // base constructor.
    py::dict pd;
    pd[TAB] = py::dict();
    self.attr("param_dict") = pd;
    self.attr("sort_out_param")();
    py::dict sd;
    // The builder is passed by name, so the string must match the name registered in the module
    // block below.
    sd[TAB] = pn::tab_entry(self, "Training", "_ranking_panel", nullptr, "mdi-application");
    self.attr("switch_dict") = sd;
    bd::own_param_table(self);
    self.attr("distribution_msg") = py::none();
    py::object table = late("lorimet.dashboard.custom_widgets", "LorimetRegisteredDataTable")(py::arg("style_") = "width: 100%");
    self.attr("leaderboard_out") = table;
    table.attr("on_click")(self.attr("delete_model"));
}

void ranking_panel(const Args& a) {
    py::object self = a.self();
    py::dict entry = self.attr("switch_dict")[TAB];
    // A filled output_area means the page stands already. A loading error fills it too, and then
    // only connect_data's reset to an empty list lets the card be built.
    if (py::len(entry["output_area"]) != 0) return;
    if (!has_data(self.attr("ds"))) {
        entry["output_area"] = self.attr("get_loading_error")();
        return;
    }
    py::object card = vw("Card", {{"class_", py::str("px-4 pt-4 my-1")}, {"children", pn::list_of({
        vw("Html", {{"tag", py::str("div")}, {"class_", py::str("text-subtitle1")}, {"style_", py::str("font-size: 20px")},
                    {"children", pn::list_of({py::str("Registered Model Leaderboard")})}}),
        vw("Row", {{"align", py::str("center")}, {"children", pn::list_of({self.attr("leaderboard_out")})}})})}});
    // Set before the table is filled, so a card whose first listing failed still counts as built
    // and is refilled at the next data-set change.
    self.attr("register_card") = card;
    py::list widgets = pn::list_of({card, vw("Row", {{"align", py::str("center")}, {"children", py::list()}})});
    // A failing listing leaves the card with an empty table and its message below it.
    catch_ordinary([&] { refresh_table(self); }, [&](py::error_already_set& e) { widgets.append(bd::failure_alert("Listing the registered models", e, "")); });
    entry["output_area"] = widgets;
}

void delete_model(const Args& a) {
    py::object self = a.self();
    guarded(self, "Deleting the model", [&] {
        py::object row = a["data"];
        // The dictionary test comes first because converting another kind of object for the lookup
        // could itself fail with a less helpful message.
        if (!PyDict_Check(row.ptr()) || !py::dict(row).contains("Model"))
            raise(PyExc_TypeError, "A leaderboard row must be a record with \"Model\", got " + text_of(py::repr(row)));
        // The model of the data set this table lists, whatever the experiment's own data set is.
        self.attr("experiment").attr("delete_model")(py::arg("name") = py::dict(row)["Model"], py::arg("dataset") = self.attr("ds").attr("name"));
        // Reached only after a successful deletion; a failure leaves the rows as they were.
        refresh_table(self);
    });
}

void connect_data(const Args& a) {
    py::object self = a.self();
    guarded(self, "Loading the data set", [&] {
        py::object name = self.attr("get_registered_data_name")(a["data"]);
        if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
        // Must follow the loading step, since the collection is made for the current self.ds.
        self.attr("model_zoo") = new_collection(self);
        set_monotone_choices(self);
        py::dict entry = self.attr("switch_dict")[TAB];
        // Read before initialize_panel, during which the card may be built and filled; reading it
        // afterwards would list the models twice.
        bool built = py::hasattr(self, "register_card");
        // Drops a loading error shown earlier, which would otherwise make ranking_panel return at
        // once.
        if (!built) entry["output_area"] = py::list();
        self.attr("initialize_panel")();
        if (built) refresh_table(self);
    });
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::object nav = self.attr("navigator")(py::arg("title") = "Model Training", py::arg("select_list") = pn::list_of({self.attr("dataset_select")}));
    self.attr("panel_template")(nav);
    self.attr("initialize_panel")();
    // Connected after the first build, so a change event finds the page already initialized.
    self.attr("dataset_select").attr("on_event")("change", self.attr("connect_data"));
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(ranking_panel, m) {
    m.doc() = "The dashboard's registered-model leaderboard panel.";
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "ModelRankingPanel", py::make_tuple(base), "Panel for registered models leaderboard");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's first data set with splits and its model collection.");
    cb.action("_ranking_panel", {}, ranking_panel, "Build the leaderboard card once and fill the table.");
    cb.action("delete_model", {arg("data")}, delete_model, "Delete the registered model of a row (for the listed data set) and list again.");
    // The select calls its handler with widget, event and data; only data, the chosen entry, is
    // read.
    cb.action("connect_data", {arg("widget", py::none()), arg("event", py::none()), arg("data", py::none())}, connect_data,
              "Follow a data-set change: new collection and monotone choices, the table listed anew.");
    cb.method("_get_registered_leaderboard", {}, [](const Args& a) { return bd::registered(a.self()).board; },
              "Leaderboard of the registered models of the data set (among the experiment's data sets).");
    cb.method("_get_leaderboard", {arg("model_list")}, [](const Args& a) { return bd::leaderboard(a.self(), a["model_list"]); },
              "Leaderboard of the given models: train and test MSE, MAE, AUC and ACC, best first.");
    cb.method("_get_registered_model_params", {}, [](const Args& a) -> py::object { return bd::registered(a.self()).params; },
              "Parameter tables of the registered models the leaderboard lists, of the versions it scores.");
    cb.method("show_panel", {}, show_panel, "The page: navigator with the data-set select, the leaderboard card.");
    cb.finish();
}
