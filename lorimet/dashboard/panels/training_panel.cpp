// The model training panel: pick a model type, edit its parameters, train models of the chosen data set
// into a collection, and register or delete them; trained and registered leaderboards.
//
// Every handler ends with the busy bar hidden and the Register buttons enabled; a failure shows as a
// dismissible alert in the navigator's message area, saying in one sentence what failed (the whole
// message folded below it), instead of reaching only the log. Each action first clears the alerts of
// the action before it, so an earlier failure never stands beside a later success.
#include <string>

#include "lorimet/model_board.hpp"
#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
namespace bd = lorimet::board;
using pn::vw;
using bd::feature_names;
using bd::has_data;
using bd::set_monotone_choices;
using bd::with_last;

namespace {

// Turns the settings of the chosen model type into widgets, reads them back as keyword arguments,
// and fits the resulting model inside a collection tied to the current data set. The state sits on
// the Python self: model_obj selects both the settings and the class to build, initial_params
// holds the widgets in the order of those settings, and model_zoo holds trained models that may
// then be registered. A new model type or data set therefore has to renew the wrapper and its
// widgets together. table_out and param_row exist only after the tab is built, and handlers test
// for them. Clicks and changes run through guarded, which reports failures and runs the cleanup.
const char* TAB = "train";

py::object config(const char* name) { return late("lorimet.dashboard.panels.config", name); }
py::object component(const char* name) { return late("lorimet.dashboard.panels.component", name); }
py::object table_widget(const char* name) { return late("lorimet.dashboard.custom_widgets", name); }

std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }


// Compares by identity with Python's own list class, so only a setting whose type is exactly list
// takes the list branch of render_params.
bool is_list_type(py::handle t) { return t.ptr() == builtin("list").ptr(); }

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (s == n) return true;
    return false;
}

// These wrappers receive one monotone_constraints tuple in place of their separate list settings.
// A name added here must have its increasing and decreasing choices as its last two settings,
// because render_params finds them by position.
bool monotone_wrapper(const std::string& obj) {
    return one_of(obj, {"LoXGBRegressor", "LoXGBClassifier", "LoLGBMRegressor", "LoLGBMClassifier", "LoMixRegressor", "LoMixClassifier"});
}

// Each call makes a new collection, so storing the result in model_zoo lets go of the models
// trained before. The name joins data set and experiment, for example "credit:demo"; without data
// the result is None.
py::object new_collection(py::object self) {
    py::object ds = self.attr("ds");
    if (!has_data(ds)) return py::none();
    py::str exp_name = py::str(ds.attr("name")) + py::str(":") + py::str(self.attr("experiment").attr("name"));
    return late("lorimet.models.model_collection", "ModelCollection")(ds, py::arg("experiment_name") = exp_name);
}

// The wrapper of the chosen model type for the data set's task: regressor first, classifier second.
void choose_wrapper(py::object self, py::object task) {
    py::tuple pair = py::tuple(config("MODEL_NAME_DICT")[self.attr("model_type")]);
    // Only the exact task "Regression" selects index 0; every other task value takes the
    // classifier at index 1.
    self.attr("model_obj") = pair[py_eq(task, py::str("Regression")) ? 0 : 1];
}

// Falls back to the experiment's own information when no data is loaded, so the constructor can
// choose a wrapper even before there is anything to train on.
py::object task_of(py::object self) {
    py::object ds = self.attr("ds");
    if (has_data(ds)) return ds.attr("task_type");
    return self.attr("experiment").attr("get_dataset_info")()["task_type"];
}

// ---- messages -----------------------------------------------------------------------------------

void add_alert(py::object self, py::object alert) {
    py::object area = self.attr("message_area");
    // Extends the existing children instead of replacing them, because show_panel also keeps the
    // snackbar in this area.
    area.attr("children") = with_last(area.attr("children"), alert);
}

void show_alert(py::object self, const std::string& message) { add_alert(self, bd::action_alert(message)); }

// The start of an action: the alerts of the one before go.
void begin_action(py::object self) { bd::clear_alerts(self.attr("message_area")); }

// Runs `fn`; an ordinary failure becomes the alert "<what> failed: ...". `last` runs on every exit.
void guarded(py::object self, const char* what, const std::function<void()>& fn, const std::function<void()>& last = [] {}) {
    // The inner call handles ordinary failures. The outer catch sees what it lets through, and
    // also an error raised while the alert is being made; without it, such an exit would skip
    // `last` and leave the busy bar running.
    try {
        catch_ordinary(fn, [&](py::error_already_set& e) { add_alert(self, bd::failure_alert(what, e)); });
    } catch (...) {
        last();
        throw;
    }
    // Stands outside the try block so that a failure inside `last` itself does not run it a second
    // time.
    last();
}

// ---- construction -------------------------------------------------------------------------------

void init_panel(const Args& a) {
    py::object self = a.self();
    late("lorimet.dashboard.panels.base", "BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("param_dict") = a["param_dict"]);
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    self.attr("model_zoo") = new_collection(self);
    py::dict general = config("MODEL_NAME_GENERAL");
    // The select offers display names while the rest of the code works with the internal keys, so
    // change_model_type needs the way back. Display names must be unique: a repeated one would
    // overwrite the earlier key and make that type unreachable.
    py::dict inverse;
    py::list display;
    for (auto item : items_of(general)) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        inverse[t[1]] = t[0];
        display.append(t[1]);
    }
    self.attr("inverse_name_dict") = inverse;
    self.attr("model_type_select") = vw("Select", {{"class_", py::str("my-2")}, {"required", py::bool_(true)}, {"dense", py::bool_(true)},
                                                   {"outlined", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"v_model", py::str("XGBoost")},
                                                   {"label", py::str("Model Type")}, {"items", display}});
    // The starting type is looked up by its display name, so "XGBoost" must remain among the
    // general names or construction fails here. choose_wrapper on the next line reads model_type
    // and therefore has to come after.
    self.attr("model_type") = inverse[py::str("XGBoost")];
    choose_wrapper(self, task_of(self));
    self.attr("model_name") = general[self.attr("model_type")];
    // A given param_dict has already gone to the base constructor and is kept; only without one
    // does the tab get an empty set of settings.
    if (a["param_dict"].is_none()) {
        py::dict pd;
        pd[TAB] = py::dict();
        self.attr("param_dict") = pd;
        self.attr("sort_out_param")();
    }
    py::dict sd;
    sd[TAB] = pn::tab_entry(self, "Training", "_train_panel", nullptr, "mdi-application");
    self.attr("switch_dict") = sd;
    bd::own_param_table(self);
    self.attr("name_wid") = vw("TextField", {{"label", py::str("Model Name")}, {"class_", py::str("ml-3 mr-3")}, {"v_model", py::str(bd::default_name(self.attr("model_name")))},
                                             {"required", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"dense", py::bool_(true)},
                                             {"outlined", py::bool_(true)}});
    // Unlike table_out, this table is made in the constructor and outlives every rebuild, so its
    // presence says nothing about whether the tab has been built.
    py::object board = table_widget("LorimetRegisteredTable")(py::arg("style_") = "width: 100%");
    self.attr("leaderboard_out") = board;
    board.attr("on_click")(self.attr("delete_model"));
    // Last "_v" number given out for each typed name, used by free_name. It is not reset when the
    // data set changes.
    self.attr("repeated_model_dict") = py::dict();
    self.attr("message_area") = vw("Col", {{"cols", py::int_(12)}, {"class_", py::str("py-0")}, {"children", py::list()}});
    self.attr("model") = py::none();
}

// ---- tables -------------------------------------------------------------------------------------

void fill_registered(py::object self) {
    bd::Registered r = bd::registered(self);
    py::object board = self.attr("leaderboard_out");
    board.attr("desserts") = bd::rows_of(r.board);
    board.attr("headers") = bd::columns_of(r.board);
    board.attr("item_to_edit") = r.params;
    if (py::hasattr(self, "register_card")) pn::set_hidden(self.attr("register_card"), py::len(board.attr("desserts")) == 0);
}

// Clears rows, headers and parameters together, so that no dialog content remains from models that
// are gone. Does nothing before the tab is built.
void empty_trained(py::object self) {
    if (!py::hasattr(self, "table_out")) return;
    py::object t = self.attr("table_out");
    t.attr("desserts") = py::list();
    t.attr("headers") = py::list();
    t.attr("item_to_edit") = py::dict();
    pn::set_hidden(self.attr("trained_card"), true);
}

// Reduces the collection's leaderboard to the columns shown, best model first. The column names
// decide the task: "test MSE" means regression and "test AUC" classification. With neither, the
// collection's order stays.
py::object trained_board(py::object self) {
    py::object lb = self.attr("model_zoo").attr("leaderboard")();
    py::list columns = py::list(lb.attr("columns"));
    const char* sort = nullptr;
    bool ascending = true;
    py::list keep = pn::list_of({py::str("start_time"), py::str("Duration")});
    if (contains(columns, py::str("test MSE"))) {
        for (const char* c : {"train MSE", "test MSE", "train MAE", "test MAE"}) keep.append(c);
        sort = "test MSE";
    } else if (contains(columns, py::str("test AUC"))) {
        for (const char* c : {"train AUC", "test AUC", "train ACC", "test ACC"}) keep.append(c);
        sort = "test AUC";
        // A higher AUC is better, whereas the error measures are sorted with the smallest first.
        ascending = false;
    }
    // Selecting a column that pandas does not find raises an error, so the wanted columns are
    // first narrowed to those that exist.
    py::list present;
    for (auto c : keep)
        if (contains(columns, c)) present.append(c);
    py::object t = lb[present].attr("copy")();
    // Skips the first kept column, the start time, which is not a number. From start_time,
    // Duration, train MSE and test MSE, the last three are converted and rounded, so 0.123456
    // shows as 0.1235. A column put ahead of start_time would break this.
    py::list numbers = py::list(present[py::slice(1, static_cast<py::ssize_t>(py::len(present)), 1)]);
    if (py::len(numbers)) t[numbers] = t[numbers].attr("astype")("float").attr("round")(4);
    // Models without a score go to the end in either direction, and the stable sort leaves equal
    // scores in the collection's order.
    if (sort) t = t.attr("sort_values")(sort, py::arg("ascending") = ascending, py::arg("na_position") = "last", py::arg("kind") = "stable");
    // The index holds the model names, and reset_index discards it below, so it is copied first.
    // It must be column 0, because register_model takes the first cell of a clicked row as the
    // name.
    t.attr("insert")(0, "Model", py::list(t.attr("index")));
    py::dict names;
    names["start_time"] = "Start Time";
    return t.attr("rename")(py::arg("columns") = names).attr("reset_index")(py::arg("drop") = true);
}

// ---- parameters ---------------------------------------------------------------------------------

py::dict specs_of(py::object self) { return self.attr("model_param_dict")[self.attr("model_obj")]; }

// Makes one widget per setting and returns the columns that hold them. The same widget objects go
// into initial_params in the same order, so what the user types is later read straight from their
// v_model. The caller must place the returned columns on the page; otherwise the user would edit
// old widgets while render_params reads the new ones.
py::object update_model_params(const Args& a) {
    py::object self = a.self();
    py::list widgets, cols;
    for (auto item : items_of(specs_of(self))) {
        py::dict setting = py::reinterpret_borrow<py::tuple>(item)[1];
        py::object w = component("get_param_widget")(py::arg("label") = setting["label"], py::arg("default") = setting["default"],
                                                     py::arg("type") = setting["type"], py::arg("info") = setting["info"],
                                                     py::arg("hide_details") = true, py::arg("class_") = "my-2");
        widgets.append(w);
        cols.append(vw("Col", {{"class_", py::str("d-flex py-0")}, {"cols", py::str("12")}, {"sm", py::str("4")}, {"children", pn::list_of({w})}}));
    }
    self.attr("initial_params") = widgets;
    return cols;
}

// Pairs settings and widgets by position, so initial_params must have been built for the current
// model_obj. This is why a change of type or data set rebuilds the widgets before the next
// training.
py::object render_params(const Args& a) {
    py::object self = a.self();
    py::object ds = self.attr("ds");
    std::string obj = text_of(self.attr("model_obj"));
    py::dict out;
    // Only these wrappers are given the feature names and types as arguments.
    if (one_of(obj, {"LoElasticNet", "LoLogisticRegression", "LoGAMINetRegressor", "LoGAMINetClassifier"})) {
        out["feature_names"] = ds.attr("feature_names");
        out["feature_types"] = ds.attr("feature_types");
    }
    py::list widgets = self.attr("initial_params");
    py::object render = self.attr("render_param");
    size_t i = 0;
    for (auto item : items_of(specs_of(self))) {
        py::tuple st = py::reinterpret_borrow<py::tuple>(item);
        py::dict setting = st[1];
        py::object value = widgets[i].attr("v_model");
        if (is_list_type(setting["type"])) {
            if (monotone_wrapper(obj)) {
                size_t n = py::len(widgets);
                // The last two widgets hold the increasing and the decreasing features. For
                // features age, income and debt, with age increasing and debt decreasing, the
                // tuple is (1, 0, -1). It follows the data set's feature order, and a feature
                // chosen in both lists counts as increasing.
                py::object up = widgets[n - 2].attr("v_model"), down = widgets[n - 1].attr("v_model");
                if (up.is_none()) up = py::list();
                if (down.is_none()) down = py::list();
                py::list signs;
                for (auto f : ds.attr("feature_names")) signs.append(py::int_(contains(up, f) ? 1 : contains(down, f) ? -1 : 0));
                // Each list setting of such a wrapper arrives here and writes the same value
                // again, so the repetition is harmless and no separate list argument is passed.
                out["monotone_constraints"] = py::tuple(signs);
            } else {
                // An untouched list widget may hold None, which becomes an empty list.
                out[st[0]] = value.is_none() ? py::list() : builtin("list")(value);
            }
        } else {
            // A value that does not convert is reported again with the label of its field, so the
            // alert tells the user which of the many inputs to correct.
            catch_ordinary([&] { out[st[0]] = render(value, setting["type"]); }, [&](py::error_already_set& e) {
                raise(PyExc_ValueError, "Parameter \"" + text_of(setting["label"]) + "\": " + text_of(py::repr(value)) + " is not a " +
                                            text_of(setting["type"].attr("__name__")) + " (" + text_of(e.value()) + ").");
            });
        }
        // Advances for every setting, list or not; skipping one would shift all later values to
        // the wrong parameter.
        ++i;
    }
    std::string type = text_of(self.attr("model_type"));
    // Written after the loop, so these entries win over a widget of the same key. They keep the
    // two libraries from printing their training progress.
    if (type == "catboost") out["silent"] = true;
    if (type == "lgbm") out["verbose"] = -1;
    return out;
}

// ---- the tab page -------------------------------------------------------------------------------

py::object title(const char* text) {
    return vw("Html", {{"tag", py::str("div")}, {"class_", py::str("text-subtitle1")}, {"style_", py::str("font-size: 20px")},
                       {"children", pn::list_of({py::str(text)})}});
}

py::object row(py::list children) { return vw("Row", {{"align", py::str("center")}, {"children", children}}); }

void train_panel(const Args& a) {
    py::object self = a.self();
    py::dict entry = self.attr("switch_dict")[TAB];
    // A page or a loading error is already in place. Only connect_data empties the area again, and
    // only while the tab has not been built.
    if (py::len(entry["output_area"]) != 0) return;
    // Leaving here means that table_out and param_row are not created, which is what page_missing
    // and the change handlers test for.
    if (!has_data(self.attr("ds"))) {
        entry["output_area"] = self.attr("get_loading_error")();
        return;
    }
    py::object progress = vw("ProgressLinear", {{"indeterminate", py::bool_(true)}, {"style_", py::str("width: 80%; margin: 20px")}});
    pn::set_hidden(progress, true);
    self.attr("model_train_progress") = progress;
    py::object btn = vw("Btn", {{"color", py::str("primary")}, {"class_", py::str("my-6 ml-3 mr-3")}, {"style_", py::str("width: 100%")},
                                {"children", pn::list_of({py::str("Train")})}});
    self.attr("train_btn") = btn;
    // This call also fills initial_params, which train_model depends on, so it has to happen
    // before the Train button can be used.
    py::object params_row = row(self.attr("_update_model_params")());
    self.attr("param_row") = params_row;
    py::object table = table_widget("LorimetRegisterTable")(py::arg("style_") = "width: 100%");
    table.attr("on_click")(self.attr("register_model"));
    self.attr("table_out") = table;
    py::object params_card = vw("Card", {{"class_", py::str("my-1 px-4 pt-4")}, {"children", pn::list_of({title("Model Parameters"), params_row})}});
    auto col = [](py::object w) {
        return vw("Col", {{"class_", py::str("d-flex pt-2 pb-0")}, {"cols", py::str("12")}, {"sm", py::str("3")}, {"children", pn::list_of({w})}});
    };
    py::object trained = vw("Card", {{"class_", py::str("my-2 px-4 pt-4")},
                                     {"children", pn::list_of({title("Trained Model Leaderboard"), row(pn::list_of({table}))})}});
    self.attr("trained_card") = trained;
    py::object reg = vw("Card", {{"class_", py::str("mb-2 px-4 pt-4 mt-4")},
                                 {"children", pn::list_of({title("Registered Model Leaderboard"), row(pn::list_of({self.attr("leaderboard_out")}))})}});
    self.attr("register_card") = reg;
    py::list page = pn::list_of({params_card, row(pn::list_of({col(self.attr("name_wid")), col(btn)})), row(pn::list_of({progress})), trained, reg,
                                 row(py::list())});
    // Both cards are hidden before the listing, because fill_registered shows the registered one
    // again if it has rows. In the other order a filled card would vanish.
    pn::set_hidden(trained, true);
    pn::set_hidden(reg, true);
    guarded(self, "Listing the registered models", [&] { fill_registered(self); });
    btn.attr("on_event")("click", self.attr("train_model"));
    // Assigned last, so that if building fails on the way the area is still empty and the next
    // call starts over.
    entry["output_area"] = page;
}

// ---- handlers -----------------------------------------------------------------------------------

// The typed name, or the typed name with the next "_v" number not yet taken in the collection.
py::str free_name(py::object self, py::object typed) {
    py::list names = self.attr("model_zoo").attr("list_model_names")();
    if (!contains(names, typed)) return py::str(typed);
    py::dict counters = self.attr("repeated_model_dict");
    // With "XGB" taken and no counter yet, n goes from 1 to 2 and gives "XGB_v2"; the next repeat
    // gives "XGB_v3". The loop passes over numbers the user has typed by hand. A number is not
    // reused even if its model failed to train and was removed.
    long long n = counters.contains(typed) ? counters[typed].cast<long long>() : 1;
    std::string candidate;
    do {
        ++n;
        candidate = text_of(typed) + "_v" + std::to_string(n);
    } while (contains(names, py::str(candidate)));
    counters[typed] = py::int_(n);
    return py::str(candidate);
}

// The training tab is built only for a data set with its splits.
bool page_missing(py::object self) {
    // Also shows the reason, so a caller only has to return when the answer is true.
    if (py::hasattr(self, "table_out")) return false;
    show_alert(self, "There is no data set with train and test splits to train on: process and register one first.");
    return true;
}

// A model type that cannot take the data set's missing values is refused before it is fitted (not filled
// in silently): the refusal names the features and the Imputation step.
void refuse_missing_values(py::object self) {
    // Needs the built model and not just its type, since the chosen parameters can decide whether
    // missing values are accepted. An empty list means there is nothing to refuse.
    py::list gaps = bd::gaps_refused(self.attr("ds"), self.attr("model"));
    if (gaps.size() == 0) return;
    std::string what = text_of(self.attr("model_name"));
    // The type takes them with its defaults: only the chosen parameters do not (a forest's criterion).
    if (bd::takes_missing(config("MODEL_DICT")[self.attr("model_obj")]())) what += " with these parameters";
    raise(PyExc_ValueError, bd::missing_values_problem(what, gaps));
}

void train_model(const Args& a) {
    py::object self = a.self();
    begin_action(self);
    if (page_missing(self)) return;
    py::object progress = self.attr("model_train_progress");
    // Shown before the guarded part, whose final step hides it again on success, refusal and
    // failure alike.
    pn::set_hidden(progress, false);
    guarded(self, "Training", [&] {
        py::dict kw = self.attr("_render_params")();
        // The model is built from its parameters here but not yet fitted, so the name and the
        // missing values can still be refused before the collection is touched.
        self.attr("model") = config("MODEL_DICT")[self.attr("model_obj")](**kw);
        py::object typed = self.attr("name_wid").attr("v_model");
        std::string problem = bd::name_problem(typed);
        if (!problem.empty()) {
            show_alert(self, problem);
            // An ordinary return from the function passed to guarded: no second alert appears, and
            // the busy bar is still hidden.
            return;
        }
        // Comes before add_model, so a refused model never takes up a name in the collection.
        refuse_missing_values(self);
        py::object zoo = self.attr("model_zoo");
        py::str name = free_name(self, typed);
        zoo.attr("add_model")(self.attr("model"), py::arg("name") = name);
        try {
            zoo.attr("train")(name);
        } catch (py::error_already_set&) {
            // An unfitted model would hold the name and could not be registered.
            zoo.attr("models").attr("pop")(name, py::none());
            // Passes the failure on to guarded, which shows it as an alert; the table keeps the
            // rows of earlier successful runs.
            throw;
        }
        py::object board = trained_board(self);
        py::object t = self.attr("table_out");
        // Rows are plain lists in the order of the headers, with the model name first. The whole
        // collection is shown again, not only the new model.
        t.attr("desserts") = board.attr("values").attr("tolist")();
        t.attr("headers") = bd::columns_of(board);
        t.attr("item_to_edit") = bd::trained_params(self);
        pn::set_hidden(self.attr("trained_card"), false);
    }, [&] { pn::set_hidden(progress, true); });
}

void register_model(const Args& a) {
    py::object self = a.self();
    begin_action(self);
    if (page_missing(self)) return;
    py::object table = self.attr("table_out");
    // Blocks further clicks while the registration runs, so that a double click does not register
    // the same row twice. The final step below turns clicks on again on every exit.
    table.attr("disable_click") = true;
    pn::set_hidden(self.attr("register_card"), false);
    guarded(self, "Registering the model", [&] {
        py::object data = a["data"];
        if (!PyList_Check(data.ptr()) || py::len(data) == 0) raise(PyExc_TypeError, "A trained-model row must be a non-empty list, got " + text_of(py::repr(data)));
        // The first cell is the name that trained_board put there; the collection goes along so
        // that the experiment can find the fitted model by that name.
        self.attr("experiment").attr("register_model")(py::arg("name") = py::list(data)[0], py::arg("modelzoo") = self.attr("model_zoo"));
        fill_registered(self);
        // Reached only when both the registration and the new listing succeeded.
        self.attr("snackbar").attr("v_model") = true;
    }, [&] {
        table.attr("disable_click") = false;
        // The card stays only when it has rows to show.
        pn::set_hidden(self.attr("register_card"), py::len(self.attr("leaderboard_out").attr("desserts")) == 0);
    });
}

void delete_model(const Args& a) {
    py::object self = a.self();
    // There is no page_missing check here, because the table behind this handler exists from the
    // constructor on.
    begin_action(self);
    guarded(self, "Deleting the model", [&] {
        py::object data = a["data"];
        // Rejects anything but a filled list before its first cell is read as the name, so a
        // malformed event ends in a clear alert.
        if (!PyList_Check(data.ptr()) || py::len(data) == 0) raise(PyExc_TypeError, "A registered-model row must be a non-empty list, got " + text_of(py::repr(data)));
        // The model of the data set this table lists, whatever the experiment's own data set is.
        self.attr("experiment").attr("delete_model")(py::arg("name") = py::list(data)[0], py::arg("dataset") = self.attr("ds").attr("name"));
        fill_registered(self);
    });
}

void connect_data(const Args& a) {
    py::object self = a.self();
    begin_action(self);
    guarded(self, "Loading the data set", [&] {
        py::object name = self.attr("get_registered_data_name")(a["data"]);
        if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
        // Collection, model and wrapper all depend on self.ds, so they are renewed only after the
        // new data has been loaded.
        self.attr("model_zoo") = new_collection(self);
        self.attr("model") = py::none();
        // The task can change with the data: moving from a regression set to a classification set
        // swaps the wrapper within the same model type, and with it the settings to show.
        choose_wrapper(self, task_of(self));
        // Has to come before the widgets are rebuilt, because they are created from the settings
        // as they stand at that moment.
        set_monotone_choices(self);
        py::dict entry = self.attr("switch_dict")[TAB];
        if (py::hasattr(self, "param_row")) {
            self.attr("param_row").attr("children") = self.attr("_update_model_params")();
            // The trained rows belong to the previous collection.
            empty_trained(self);
            fill_registered(self);
        } else {
            // The tab has not been built, so whatever stands there, such as a loading error, is
            // removed to let train_panel build the page during initialization.
            entry["output_area"] = py::list();
        }
        self.attr("initialize_panel")();
    });
}

// Renews the wrapper, its widgets and the suggested name. The collection and the trained table
// stay, so models of different types on the same data set are compared in one leaderboard.
void change_model_type(const Args& a) {
    py::object self = a.self();
    begin_action(self);
    guarded(self, "Changing the model type", [&] {
        py::dict inverse = self.attr("inverse_name_dict");
        if (!inverse.contains(a["data"])) raise(PyExc_ValueError, "Unknown model type " + text_of(py::repr(a["data"])) + ".");
        self.attr("model") = py::none();
        self.attr("model_type") = inverse[a["data"]];
        choose_wrapper(self, task_of(self));
        self.attr("model_name") = config("MODEL_NAME_GENERAL")[self.attr("model_type")];
        // Before the tab is built there is no row to refill; train_panel will then make the
        // widgets for the type chosen here.
        if (py::hasattr(self, "param_row")) self.attr("param_row").attr("children") = self.attr("_update_model_params")();
        // Replaces a name the user typed with the default of the new type.
        self.attr("name_wid").attr("v_model") = py::str(bd::default_name(self.attr("model_name")));
    });
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::object nav = self.attr("navigator")(py::arg("title") = "Model Training",
                                            py::arg("select_list") = pn::list_of({self.attr("dataset_select"), self.attr("model_type_select")}),
                                            py::arg("custom_widgets") = pn::list_of({self.attr("message_area")}));
    self.attr("panel_template")(nav);
    self.attr("snackbar") = component("custom_snackbar")("Model Registered");
    py::object area = self.attr("message_area");
    // The snackbar becomes visible only as part of a displayed widget, so it is placed in the
    // message area. It has to exist before register_model sets its v_model.
    area.attr("children") = with_last(area.attr("children"), self.attr("snackbar"));
    self.attr("initialize_panel")();
    // Both selects are connected after the first initialization, so their handlers do not run
    // while the page is still being put together.
    self.attr("dataset_select").attr("on_event")("change", self.attr("connect_data"));
    self.attr("model_type_select").attr("on_event")("change", self.attr("change_model_type"));
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(training_panel, m) {
    m.doc() = "The dashboard's model training panel.";
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "TrainingPanel", py::make_tuple(base), "Panel for training and registering models");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's first data set with splits: its model collection, the model type "
              "XGBoost, the parameter table and the registered-model table.");
    cb.method("_update_model_params", {}, update_model_params, "The parameter widgets of the chosen wrapper (kept as initial_params), one column each.");
    cb.action("_train_panel", {}, train_panel, "Build the training tab once: parameters, name, Train, trained and registered leaderboards.");
    cb.method("_render_params", {}, render_params, "The wrapper's keyword arguments read from the parameter widgets.");
    // The click passes widget, event and data, none of which train_model uses; the defaults also
    // let Python code call it without arguments.
    cb.action("train_model", {arg("widget", py::none()), arg("event", py::none()), arg("data", py::none())}, train_model,
              "Build a model from the parameters, name it, add it to the collection, train it and show the trained leaderboard.");
    cb.action("register_model", {arg("data")}, register_model, "Register the trained model of a row and list the registered models again.");
    cb.action("delete_model", {arg("data")}, delete_model, "Delete the registered model of a row (for the listed data set) and list again.");
    cb.action("connect_data", {arg("widget", py::none()), arg("event", py::none()), arg("data", py::none())}, connect_data,
              "Follow a data-set change: new collection, wrapper, parameter widgets and monotone choices, tables anew.");
    cb.action("change_model_type", {arg("widget", py::none()), arg("event", py::none()), arg("data", py::none())}, change_model_type,
              "Follow a model-type change: wrapper, parameter widgets and the typed name.");
    cb.method("_get_registered_leaderboard", {}, [](const Args& a) { return bd::registered(a.self()).board; },
              "Leaderboard of the registered models of the data set (among the experiment's data sets).");
    cb.method("_get_trained_leaderboard", {}, [](const Args& a) {
        // Loads the models afresh on every call and does not read the table on the page. When
        // nothing was loaded, an empty board is returned and scoring is skipped.
        py::list models = bd::load_related(a.self(), bd::related_versions(a.self(), false));
        return py::len(models) ? bd::scored_board(a.self(), models) : bd::empty_board();
    }, "Leaderboard of the registered models of the data set.");
    cb.method("_get_leaderboard", {arg("model_list")}, [](const Args& a) { return bd::leaderboard(a.self(), a["model_list"]); },
              "Leaderboard of the given models: train and test MSE, MAE, AUC and ACC, best first.");
    cb.method("_get_registered_model_params", {}, [](const Args& a) -> py::object { return bd::registered(a.self()).params; },
              "Parameter tables of the registered models the leaderboard lists, of the versions it scores.");
    cb.method("_get_trained_model_params", {}, [](const Args& a) -> py::object { return bd::trained_params(a.self()); },
              "Parameter tables of the models the collection holds.");
    cb.method("show_panel", {}, show_panel, "The page: navigator with data-set and model-type selects, the training tab.");
    cb.finish();
}
