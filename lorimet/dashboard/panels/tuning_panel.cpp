// The model tuning panel: pick a data set and a model type, say which parameters a grid or random
// search varies (tuning rows) and which it holds (fixed rows), run the search on one 80/20 split of
// the training rows, read its parallel-coordinates chart and leaderboard, and register the model of
// a leaderboard row under a name.
//
// Handlers are partials of module functions over a state mapping (the panel and the widgets of one
// build of the tab), so a panel, its widgets and its handlers stay collectable. Every failure of a run
// or a registration ends as an error alert in the tab's output area, with the busy bar hidden and the
// register icons enabled again.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lorimet/model_board.hpp"
#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
namespace bd = lorimet::board;
using pn::vw;

namespace {

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.tuning_panel"); }
py::object config(const char* name) { return late("lorimet.dashboard.panels.config", name); }
py::object component(const char* name) { return late("lorimet.dashboard.panels.component", name); }
py::object constant(const char* name) { return late("lorimet.utils.constants", name); }

// Compares identity, not subclassing: a record's type entry must be the builtin class itself. The
// text "int" or a subclass of int matches nothing here, and type_word then refuses it.
bool is_type(py::handle t, const char* name) { return t.ptr() == builtin(name).ptr(); }
std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }
py::str s(const char* t) { return py::str(t); }

std::string message_of(py::error_already_set& e) {
    // The text of a KeyError is only the repr of the missing key, such as 'depth' in quotes, which
    // tells a user nothing on its own; hence the prefix.
    std::string text = py::str(e.value()).cast<std::string>();
    if (e.matches(PyExc_KeyError)) text = "Missing entry " + text;
    // An exception raised without arguments has an empty text, so its class name stands in. The
    // callers depend on this: tune_model and register_model read an empty failure text as success.
    return text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text;
}

// ---- search space ---------------------------------------------------------------------------------

// Decimal places of a step: the power of ten of the last digit of its shortest text (2.0 -> 1,
// 0.25 -> 2, 1e-05 -> 5, 1.5e-05 -> 6, 1e+16 -> 16).
int decimals_of(double step) {
    // The repr of a Python float is the shortest text that reads back as the same number, so 0.1
    // gives "0.1" and not its long binary expansion. The digit count below relies on that.
    std::string t = py::repr(py::float_(step)).cast<std::string>();
    long exp10 = 0;
    size_t e = t.find_first_of("eE");
    std::string mant = t;
    if (e != std::string::npos) {
        // The substring keeps the sign, which std::stol accepts: "2.5e-07" yields -7, and the
        // mantissa becomes "2.5".
        exp10 = std::stol(t.substr(e + 1));
        mant = t.substr(0, e);
    }
    size_t dot = mant.find('.');
    long frac = dot == std::string::npos ? 0 : static_cast<long>(mant.size() - dot - 1);
    // Each mantissa digit after the point moves the last digit one power lower. For 2.5e-07 the
    // fraction has 1 digit, so the result is |-7 - 1| = 8.
    return static_cast<int>(std::labs(exp10 - frac));
}

double power_of_ten(int d) {
    double p = 1.0;
    for (int i = 0; i < d; ++i) p *= 10.0;  // exact up to 1e22
    return p;
}

// One rounded product: kept apart from the sum that follows, so no fused multiply-add changes a point.
double times(double a, double b) {
    volatile double r = a * b;
    return r;
}

[[noreturn]] void refuse(const char* message) { raise(PyExc_ValueError, message); }

// Turns a range into its list of candidate values. The checks run in a fixed order: the count
// first, then min against max, then the limits of the chosen scale. Each refusal is a ValueError,
// which a run shows as an alert.
py::object search_space(const Args& a) {
    py::object grid = a["grid_"];
    const bool integer = a.truth("integer");
    const bool grid_method = PyUnicode_Check(a["method"].ptr()) && text_of(a["method"]) == "Grid";
    long long n = 0;
    if (grid.is_none()) {
        // Without a count, an integer range or a grid search has no defined number of points. Only
        // a non-integer range under another method passes, and it gets 10000 points that a random
        // search can draw from.
        if (integer) refuse("n_grid cannot be None when type is integer");
        if (grid_method) refuse("n_grid cannot be None when method is grid");
        n = 10000;
    } else {
        // A Python bool is a kind of int and would pass the index check, so True would mean one
        // point. It is turned away by type before the conversion.
        if (PyBool_Check(grid.ptr()) || !PyIndex_Check(grid.ptr())) raise_arg_type("grid_", "int or None", grid);
        n = py::int_(grid).cast<long long>();
        // One point is the minimum just as it was passed, before the range and the scale are
        // looked at. Returning here also keeps n - 1, the divisor of each step below, from being
        // zero.
        if (n == 1) return pn::list_of({a["min_"]});
        if (n < 1) refuse("n_grid must larger than 0");
    }
    const double lo = py::float_(a["min_"]).cast<double>(), hi = py::float_(a["max_"]).cast<double>();
    if (lo > hi) refuse("Min value cannot be larger than max value");
    py::object transform = a["transform"];
    // A transform that is not text matches none of the scale names and so reaches the last branch,
    // whose message shows it by its repr.
    const std::string scale = PyUnicode_Check(transform.ptr()) ? text_of(transform) : std::string();
    std::vector<double> pts(static_cast<size_t>(n));
    if (scale == "Linear") {
        double step;
        if (integer) {
            // The step is floored so that whole-number bounds give whole-number points, which can
            // stop short of the maximum: 1 to 10 with 5 points has step floor(9 / 4) = 2 and gives
            // 1, 3, 5, 7, 9.
            step = std::floor((hi - lo) / static_cast<double>(n - 1));
            // More points than the span has unit steps would repeat one value: 0 to 3 with 5
            // points gives floor(3 / 4) = 0. Equal bounds end here too.
            if (step == 0.0) refuse("n_grid of integer should be less than (max-min)");
        } else {
            step = (hi - lo) / static_cast<double>(n - 1);
        }
        // Points are rounded to the decimals of the step, which removes binary noise. For 0 to 0.4
        // with 5 points the step is 0.1 and p is 10; the fourth point, 0.30000000000000004, is
        // scaled to about 3, rounded and divided back to 0.3.
        const double p = power_of_ten(decimals_of(step));
        for (long long i = 0; i < n; ++i) pts[i] = std::nearbyint(times(lo + times(static_cast<double>(i), step), p)) / p;
    } else if (scale == "Logarithmic") {
        if (lo < 0) refuse("Logarithm scale only allows value larger than 0");
        // The points are evenly spaced in the exponent: 1 to 1000 with 4 points gives 1, 10, 100,
        // 1000. A bound of zero has no finite logarithm, so each bound is raised to at least 1e-16
        // first.
        const double la = std::log10(lo > 1e-16 ? lo : 1e-16), lb = std::log10(hi > 1e-16 ? hi : 1e-16);
        const double step = (lb - la) / static_cast<double>(n - 1);
        for (long long i = 0; i < n; ++i) pts[i] = std::pow(10.0, la + times(static_cast<double>(i), step));
    } else if (scale == "Exponential") {
        if (hi >= 10 || lo < 0) refuse("Exponential scale only allows range [0,10)");
        // The mirror of the logarithmic scale: even spacing in 10 to the power of the value, so
        // points crowd towards the maximum. For 0 to 2 with 3 points the powers are 1, 50.5 and
        // 100, and the values 0, about 1.703 and 2.
        const double ea = std::pow(10.0, lo), eb = std::pow(10.0, hi);
        const double step = (eb - ea) / static_cast<double>(n - 1);
        for (long long i = 0; i < n; ++i) pts[i] = std::log10(ea + times(static_cast<double>(i), step));
    } else {
        raise(PyExc_ValueError, "transform must be \"Linear\", \"Logarithmic\" or \"Exponential\", got " + py::repr(transform).cast<std::string>());
    }
    py::list out;
    for (double v : pts) {
        // Integer points of the two curved scales are still fractional here and become whole only
        // now: 1 to 10 with 5 logarithmic points is 1, 1.78, 3.16, 5.62, 10 and comes out as 1, 2,
        // 3, 6, 10.
        if (integer) out.append(py::int_(static_cast<long long>(std::nearbyint(v))));
        else out.append(py::float_(v));
    }
    return out;
}

// ---- construction ---------------------------------------------------------------------------------

py::dict look(pn::Kw kw) {
    for (auto& [k, v] : pn::Kw{{"class_", s("my-2")}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)},
                               {"required", py::bool_(true)}, {"hide_details", py::bool_(true)}})
        kw.push_back({k, v});
    return pn::kwargs(kw);
}
py::object styled(const char* cls, pn::Kw kw) { return pn::vuetify().attr(cls)(**look(std::move(kw))); }

// Copies throughout (py::list of a list is that same list): the choices are never the data set's own list.
// The task type and model inputs the panel starts from: the selected data set's when it holds data,
// else what the experiment reports.
std::pair<py::object, py::list> task_and_features(py::object self) {
    py::object ds = self.attr("ds");
    if (!ds.is_none() && !ds.attr("data").is_none()) return {ds.attr("task_type"), builtin("list")(ds.attr("feature_names"))};
    py::object info = self.attr("experiment").attr("get_dataset_info")();
    return {info["task_type"], builtin("list")(info["feature_names"])};
}

// An exact match on the text. Whatever else the task type says is handled as classification, both
// in wrapper_key and in metric_choices.
bool regression(py::handle task) { return text_of(task) == "Regression"; }

// Reads the panel's model_type, so that attribute must be set before this is called. The entry is
// a pair, the regression wrapper's key first and the classification one's second.
py::object wrapper_key(py::object self, py::handle task) {
    py::tuple pair = config("MODEL_NAME_DICT")[self.attr("model_type")];
    return regression(task) ? pair[0] : pair[1];
}

py::list metric_choices(py::handle task) { return py::list(constant(regression(task) ? "REGRESSION_METRICS" : "CLASSIFICATION_METRICS")); }

// The monotone-constraint parameters offer the data set's model inputs.
void monotone_choices(py::object self, const py::list& features) {
    // A py::dict made from an existing dict refers to that same dict, so these writes change the
    // panel's own table. Each entry gets a fresh list, so editing one parameter's choices cannot
    // change the other's.
    for (auto item : items_of(self.attr("model_param_dict"))) {
        py::dict table = py::reinterpret_borrow<py::tuple>(item)[1];
        for (const char* k : {"mono_increasing_list", "mono_decreasing_list"})
            if (table.contains(k)) table[k]["info"] = builtin("list")(features);
    }
}

void init_panel(const Args& a) {
    py::object self = a.self();
    py::object pd = a["param_dict"];
    // The base constructor is called explicitly and first, since everything below reads or
    // replaces attributes of the panel it sets up.
    py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"], py::arg("param_dict") = pd);
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    py::object ds = self.attr("ds");
    self.attr("model_zoo") = late("lorimet.models.model_collection", "ModelCollection")(
        ds, py::arg("experiment_name") = py::str(ds.attr("name")) + py::str(":") + py::str(a["experiment"].attr("name")));
    py::dict general = config("MODEL_NAME_GENERAL");
    // The reverse of the general table, from display name to model type. The select shows display
    // names, and change_model_type uses this table to get back to the type.
    py::dict inverse;
    py::list display;
    for (auto item : items_of(general)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        inverse[kv[1]] = kv[0];
        display.append(kv[1]);
    }
    self.attr("inverse_name_dict") = inverse;
    // The starting choice must be one of the display names collected above, because it is looked
    // up in the inverse table a few lines further down and a name not found there raises a
    // KeyError.
    self.attr("model_type_select") = styled("Select", {{"label", s("Model Type")}, {"items", display}, {"v_model", s("XGBoost")}});
    self.attr("result_table") = late("lorimet.dashboard.custom_widgets", "LorimetRegisterDataTable")(
        py::arg("items") = py::list(), py::arg("headers") = py::list(), py::arg("style_") = "width: 100%");
    auto [task, features] = task_and_features(self);
    // These three attributes are kept in step: model_type selects the wrapper key and the general
    // name. wrapper_key reads model_type, so it has to be assigned first.
    self.attr("model_type") = inverse[self.attr("model_type_select").attr("v_model")];
    self.attr("model_obj") = wrapper_key(self, task);
    self.attr("model_name") = general[self.attr("model_type")];
    self.attr("method_select") = styled("Select", {{"label", s("Search Method")}, {"items", pn::list_of({s("Grid"), s("Random")})}, {"v_model", s("Grid")}});
    py::list metrics = metric_choices(task);
    self.attr("metric_select") = styled("Select", {{"label", s("Search Metrics")}, {"items", metrics}, {"multiple", py::bool_(true)},
                                                   {"v_model", pn::list_of({metrics[0]})}});
    self.attr("grid_select") = styled("TextField", {{"label", s("Search Iterations")}, {"type", s("number")}, {"v_model", py::int_(5)}});
    // The iteration count matters to a random search only, and the method select starts on Grid.
    // iter_show brings the field back when Random is chosen.
    pn::set_hidden(self.attr("grid_select"), true);
    if (pd.is_none()) {
        py::dict t;
        t["tune"] = py::dict();
        self.attr("param_dict") = t;
        self.attr("sort_out_param")();
    }
    py::dict sd;
    // The tab is tied to its builder by method name, so the text must match the name under which
    // tune_panel is registered in the class at the end.
    sd["tune"] = pn::tab_entry(self, "Training", "_tune_panel", nullptr, "mdi-application");
    self.attr("switch_dict") = sd;
    // A panel of its own: the constraint choices of one data set never reach another open panel.
    self.attr("model_param_dict") = late("copy", "deepcopy")(config("MODEL_PARAM_DICT"));
    monotone_choices(self, features);
    py::object render = self.attr("render_param");
    for (auto item : items_of(self.attr("model_param_dict")))
        for (auto rec_item : items_of(py::reinterpret_borrow<py::tuple>(item)[1])) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(rec_item);
            py::dict rec = kv[1];
            rec["output"] = render(rec["default"], rec["type"]);
            // value_column reads a label from every record it shows, so a record without one gets
            // its parameter name.
            if (!rec.contains("label")) rec["label"] = kv[0];
        }
    // PyNumber_Add returns a new reference, or null with a Python error set. The null is turned
    // into a C++ exception and the reference is taken over with steal, so it is neither leaked nor
    // released twice.
    PyObject* taller = PyNumber_Add(py::object(self.attr("fixed_height")).ptr(), py::int_(150).ptr());
    if (!taller) throw py::error_already_set();
    self.attr("fixed_height") = py::reinterpret_steal<py::object>(taller);
    // The model of the search that filled the leaderboard, and that search's list-valued parameters.
    self.attr("tuned_model") = py::none();
    self.attr("tuned_lists") = py::dict();
    self.attr("new_search_result") = py::none();
}

// ---- tab widgets ----------------------------------------------------------------------------------

py::object error_alert(const std::string& text, const char* cls = "mx-4 my-2") {
    return vw("Alert", {{"class_", s(cls)}, {"children", pn::list_of({py::str(text)})}, {"type", s("error")},
                        {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)}});
}

// Runs fn with `out` as the current output. A failure leaves the area before it propagates: a notebook's
// output area would swallow it into a traceback the user may never see (the hidden training area).
void inside(py::object out, const std::function<void()>& fn) {
    // The failure is held here while the output context closes and is thrown again afterwards.
    // Were it to leave fn while the context is still open, the context would see it.
    std::optional<py::error_already_set> failed;
    with_block(out, [&] {
        try {
            fn();
        } catch (py::error_already_set& e) {
            // KeyboardInterrupt and SystemExit do not derive from Exception. They pass straight
            // through, so interrupting the kernel is not treated as a failed step.
            if (!e.matches(PyExc_Exception)) throw;
            failed = e;
        }
    });
    if (failed) throw *failed;
}

void show_in(py::object out, py::object widget) {
    inside(out, [&] { late("IPython.display", "display")(widget); });
}

// A new list: the widget sends its children to the page only when the trait gets another list (a list
// grown in place compares equal to the trait's own and is never sent).
py::list copy_of(py::handle items) {
    py::list out;
    for (auto w : items) out.append(w);
    return out;
}

py::object column(py::object child, const std::string& sm) {
    return vw("Col", {{"class_", s("d-flex py-0")}, {"cols", s("14")}, {"sm", py::str(sm)}, {"children", pn::list_of({child})}});
}

// These words are more than labels. They follow "Parameter: " in the select's label, and tune_run
// reads the word back from there to tell an integer range from a continuous one, so changing
// "Integer" here means changing it there too.
const char* type_word(py::handle type) {
    if (is_type(type, "str")) return "Categorical";
    if (is_type(type, "int")) return "Integer";
    if (is_type(type, "float")) return "Continuous";
    if (is_type(type, "list")) return "List";
    raise(PyExc_KeyError, "The parameter type " + py::repr(type).cast<std::string>() + " has no row kind");
}

py::object minus_button() {
    return vw("Btn", {{"color", s("primary")}, {"outlined", py::bool_(true)}, {"icon", py::bool_(true)},
                      {"children", pn::list_of({vw("Icon", {{"children", pn::list_of({s("mdi-window-close")})}})})}});
}

// Looks the table up by the current model_obj on each call, so after a change of task or model
// type the callers get the new model's parameters. What comes back is the panel's live table, not
// a copy.
py::dict params_of_model(py::object self) { return self.attr("model_param_dict")[self.attr("model_obj")]; }

// The range editor's columns: four of width 2 for a numeric parameter, one of width 8 for a text one.
py::list range_columns(py::object self, py::dict rec) {
    // The shape of the editor sets the shape of the row. With the select in front and the remove
    // button behind, a numeric row has six columns and a text row three, and tune_run tells them
    // apart by that count.
    py::object editor = component("get_param_tune_widget")(py::arg("param_value") = rec["default"], py::arg("param_type") = rec["type"],
                                                             py::arg("param_widget_info") = rec["info"]);
    py::list cols;
    if (PyTuple_Check(editor.ptr())) {
        py::tuple parts = editor;
        // tune_run finds these by position: scale, minimum, maximum and count, in row columns 1 to
        // 4. Another number of widgets would shift what it reads, so it is refused here.
        if (py::len(parts) != 4) raise(PyExc_ValueError, "A numeric range editor has four widgets, got " + std::to_string(py::len(parts)));
        // A blank count reaches search_space as None, which gives a random search 10000 candidates
        // for a continuous range. Integer ranges keep their count because None is refused for
        // them. This is decided when the columns are built; a later change of method leaves
        // existing rows alone.
        if (text_of(self.attr("method_select").attr("v_model")) == "Random" && is_type(rec["type"], "float")) parts[3].attr("v_model") = s("");
        for (auto w : parts) cols.append(column(py::reinterpret_borrow<py::object>(w), "2"));
    } else {
        cols.append(column(editor, "8"));
    }
    return cols;
}

// Row handlers: a failure shows in the tab's output area rather than only in the kernel's log.
void guarded(py::dict st, const std::function<void()>& fn) {
    catch_ordinary(fn, [&](py::error_already_set& e) { show_in(st["tune_out"], error_alert(message_of(e))); });
}

// Runs when another parameter is chosen in a tuning row. The new editor is built before the label
// or the row is touched, so a failure while building it leaves the row as it was.
void related_wid(py::object row_state, const Args&) {
    py::dict rs = row_state;
    py::dict st = rs["state"];
    guarded(st, [&] {
        py::object sel = rs["select"], row = rs["row"];
        py::dict rec = py::dict(st["available"])[sel.attr("v_model")];
        const char* word = type_word(rec["type"]);
        py::list middle = range_columns(st["panel"], rec);
        sel.attr("label") = py::str(std::string("Parameter: ") + word);
        // Only the first column, with the select, and the last, with the remove button, are
        // carried over. All between is replaced, so a row can change from three columns to six and
        // back.
        py::list old = py::list(row.attr("children"));
        py::list kids;
        kids.append(old[0]);
        for (auto c : middle) kids.append(c);
        kids.append(old[py::len(old) - 1]);
        row.attr("children") = kids;
    });
}

// A row without children counts as removed. The result is a new list, which the caller can assign
// to the area's children.
py::list non_empty(py::object area) {
    py::list kept;
    for (auto r : snapshot(area.attr("children")))
        if (py::len(py::reinterpret_borrow<py::object>(r).attr("children")) > 0) kept.append(r);
    return kept;
}

void remove_tuning_row(py::object row_state, const Args&) {
    py::dict rs = row_state;
    // The row is emptied first because that is the mark non_empty goes by; rebuilding the area's
    // list then drops it.
    rs["row"].attr("children") = py::list();
    py::object area = py::dict(rs["state"])["area"];
    area.attr("children") = non_empty(area);
}

// The emptied row stays in the fixed area's list. tune_run passes over rows without children, so
// it no longer takes part in a run.
void remove_fixed_row(py::object row_state, const Args&) { py::dict(row_state)["row"].attr("children") = py::list(); }

py::object select_for(py::list items, py::object value, const char* word) {
    return vw("Select", {{"outlined", py::bool_(true)}, {"required", py::bool_(true)}, {"dense", py::bool_(true)}, {"hide_details", py::bool_(true)},
                         {"items", items}, {"v_model", value}, {"label", py::str(std::string("Parameter: ") + word)}});
}

void add_one_line(py::object state, const Args&) {
    py::dict st = state;
    guarded(st, [&] {
        py::object self = st["panel"];
        py::dict available = st["available"];
        py::list keys = py::list(available);
        // Checked before the first key is read below, so the user gets this sentence and not an
        // index error.
        if (py::len(keys) == 0) raise(PyExc_ValueError, "This model type has no parameter to tune");
        py::object minus = minus_button();
        py::dict rec = available[keys[0]];
        const char* word = type_word(rec["type"]);
        py::list middle = range_columns(self, rec);
        py::object sel = select_for(keys, keys[0], word);
        py::list cols;
        cols.append(column(sel, "3"));
        for (auto c : middle) cols.append(c);
        cols.append(column(minus, "1"));
        py::object row = vw("Row", {{"class_", s("py-2")}, {"align", s("center")}, {"children", cols}});
        // One state per row: the shared tab state plus this row's own select and row widget. Both
        // handlers get it, so they act on the row they were made for however many rows are added
        // or removed around it.
        py::dict rs;
        rs["state"] = st;
        rs["select"] = sel;
        rs["row"] = row;
        py::module_ m = self_module();
        sel.attr("on_event")("change", pn::handler(m, "_related_wid", rs, related_wid));
        minus.attr("on_event")("click", pn::handler(m, "_remove_wid", rs, remove_tuning_row));
        // The row is added to a copy, and the copy is then assigned: the assignment of a different
        // list is what makes the page update.
        py::list kids = copy_of(st["area"].attr("children"));
        kids.append(row);
        st["area"].attr("children") = kids;
    });
}

py::object value_column(py::dict rec) {
    return column(component("get_param_widget")(py::arg("label") = rec["label"], py::arg("default") = rec["default"], py::arg("type") = rec["type"],
                                                 py::arg("info") = rec["info"], py::arg("hide_details") = true),
                  "4");
}

void related_wid2(py::object row_state, const Args&) {
    py::dict rs = row_state;
    py::dict st = rs["state"];
    guarded(st, [&] {
        py::object sel = rs["select"], row = rs["row"];
        py::dict rec = params_of_model(st["panel"])[sel.attr("v_model")];
        const char* word = type_word(rec["type"]);
        py::object col = value_column(rec);
        sel.attr("label") = py::str(std::string("Parameter: ") + word);
        py::list kids = copy_of(row.attr("children"));
        // The value column stands just before the remove button. A fixed row has three columns, so
        // this is index 1, the place where tune_run reads the value.
        kids[py::len(kids) - 2] = col;
        row.attr("children") = kids;
    });
}

void add_one_line2(py::object state, const Args&) {
    py::dict st = state;
    guarded(st, [&] {
        py::object self = st["panel"];
        py::dict table = params_of_model(self);
        if (py::len(table) == 0) raise(PyExc_ValueError, "This model type has no parameter to fix");
        py::object minus = minus_button();
        py::list fixed;
        for (auto item : items_of(table)) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            // List-valued parameters are kept out of the select's choices; the numeric and text
            // ones remain, including random_state if the table has it.
            if (!is_type(kv[1]["type"], "list")) fixed.append(kv[0]);
        }
        py::object first = py::list(table)[0];
        py::dict rec = table[first];
        const char* word = type_word(rec["type"]);
        py::object sel = select_for(fixed, first, word);
        py::object row = vw("Row", {{"class_", s("py-2")}, {"align", s("center")},
                                    {"children", pn::list_of({column(sel, "3"), value_column(rec), column(minus, "1")})}});
        py::dict rs;
        rs["state"] = st;
        rs["select"] = sel;
        rs["row"] = row;
        py::module_ m = self_module();
        sel.attr("on_event")("change", pn::handler(m, "_related_wid2", rs, related_wid2));
        minus.attr("on_event")("click", pn::handler(m, "_remove_wid2", rs, remove_fixed_row));
        py::list kids = copy_of(st["area2"].attr("children"));
        kids.append(row);
        st["area2"].attr("children") = kids;
    });
}

// Bound to the panel itself and not to a tab state, as the method select outlives each rebuild of
// the tab. A payload that is not text, or is neither method name, leaves the field as it is.
void iter_show(py::object self, const Args& a) {
    py::object data = a["data"];
    if (!PyUnicode_Check(data.ptr())) return;
    if (text_of(data) == "Grid") pn::set_hidden(self.attr("grid_select"), true);
    else if (text_of(data) == "Random") pn::set_hidden(self.attr("grid_select"), false);
}

// ---- the run --------------------------------------------------------------------------------------

py::object cell(py::object row, size_t k) { return py::list(row.attr("children"))[k].attr("children")[py::int_(0)]; }

// Stops a run with a message the user reads; the run's guard shows it.
struct Stop {
    std::string message;
    const char* cls;
};

// The value of a fixed row as its parameter takes it: the text "None" is no value, numbers read from
// their text ("3" for an integer parameter is 3).
py::object fixed_value(py::object self, py::object value, py::object type) { return self.attr("render_param")(value, type); }

// A candidate text "None" of a text parameter is no value.
py::list candidates_of(py::object value) {
    py::list out;
    for (auto v : snapshot(value)) out.append(PyUnicode_Check(v.ptr()) && text_of(v) == "None" ? py::object(py::none()) : py::reinterpret_borrow<py::object>(v));
    return out;
}

// The monotone-constraint lists set on a wrapper: one entry per model input, 1 increasing, -1
// decreasing, 0 free (a feature in both lists is increasing).
void set_list_param(py::object self, py::object model, py::object key, py::list value, py::dict& monotone) {
    std::string k = text_of(key);
    // Any other list parameter goes to the model under its own name. The two monotone lists are
    // never passed by name: they are merged into the single monotone_constraints tuple below.
    if (k != "mono_increasing_list" && k != "mono_decreasing_list") {
        model.attr("set_params")(**py::dict(py::arg(k.c_str()) = value));
        return;
    }
    // The lists arrive one row at a time, so both are remembered and the whole tuple is computed
    // again on each call; the last call has seen both. For inputs a, b, c with a increasing and a,
    // c decreasing, the result is (1, 0, -1).
    monotone[key] = value;
    py::list inc = monotone.contains("mono_increasing_list") ? py::list(monotone["mono_increasing_list"]) : py::list();
    py::list dec = monotone.contains("mono_decreasing_list") ? py::list(monotone["mono_decreasing_list"]) : py::list();
    py::list signs;
    for (auto f : snapshot(self.attr("ds").attr("feature_names"))) signs.append(py::int_(contains(inc, f) ? 1 : contains(dec, f) ? -1 : 0));
    model.attr("set_params")(py::arg("monotone_constraints") = py::tuple(signs));
}

// The refusal of a search whose model cannot take the data set's missing values, or empty. A text
// candidate can change what the model takes (a forest's criterion): the model is asked with each one.
std::string missing_values_problem(py::object self, py::object model, py::dict param_space) {
    std::string what = text_of(self.attr("model_name"));
    py::object ds = self.attr("ds");
    // The data's gaps, read once when a model that cannot take them is first asked.
    std::optional<std::vector<bool>> gap;
    auto refused = [&](py::object m) {
        if (bd::takes_missing(m)) return py::list();
        if (!gap) gap = bd::data_gaps(ds);
        return bd::gaps_refused(ds, m, &*gap);
    };
    py::list gaps = refused(model);
    if (gaps.size() > 0) return bd::missing_values_problem(what, gaps);
    for (auto item : items_of(param_space)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        for (auto v : snapshot(kv[1])) {
            // Only text candidates are tried. Numeric ones, and a "None" already turned into no
            // value, are passed over.
            if (!PyUnicode_Check(v.ptr())) continue;
            // Each candidate is set on a copy, so the model that goes into the search keeps its
            // parameters. Candidates are tried one at a time, not in combination.
            py::object probe = late("copy", "deepcopy")(model);
            py::dict one;
            one[kv[0]] = v;
            probe.attr("set_params")(**one);
            gaps = refused(probe);
            if (gaps.size() > 0)
                return bd::missing_values_problem(what + " with " + text_of(kv[0]) + " " + text_of(py::repr(v)), gaps);
        }
    }
    return "";
}

// Reads the rows into one search space, checks it against the data, runs the search and fills the
// chart and leaderboard. It expects a fresh model in the panel's model attribute, which tune_model
// puts there. It reports a refusal by throwing Stop and leaves the progress bar to its caller.
void tune_run(py::dict st) {
    py::object self = st["panel"];
    py::object out = st["tune_out"];
    py::object model = self.attr("model");
    py::dict table = params_of_model(self);
    py::dict param_space, special, categorical, monotone;
    for (auto r : snapshot(st["area"].attr("children"))) {
        py::object row = py::reinterpret_borrow<py::object>(r);
        size_t ncol = py::len(row.attr("children"));
        if (ncol == 0) continue;
        py::object key = cell(row, 0).attr("v_model");
        py::object values;
        // Select, one editor, remove button: a text parameter. Numeric rows have six columns.
        if (ncol == 3) {
            // A second row of the same parameter is refused whatever the rows' kind: none silently replaces another.
            if (param_space.contains(key)) throw Stop{"Repeated tuning parameters are not allowed", "mx-4 my-2"};
            py::object chosen = cell(row, 1).attr("v_model");
            // The chart's categories keep the texts as chosen, "None" included, while the search
            // gets the converted list with a real None.
            categorical[key] = chosen;
            values = candidates_of(chosen);
        } else {
            std::string label = text_of(cell(row, 0).attr("label"));
            // The kind is what follows the last ": " of the label. In "Parameter: Integer" that is
            // found at position 9, so the text from 11 on is "Integer".
            size_t at = label.rfind(": ");
            bool integer = (at == std::string::npos ? label : label.substr(at + 2)) == "Integer";
            py::object count = cell(row, 4).attr("v_model");
            std::string count_text = count.is_none() ? std::string() : text_of(count);
            // A cleared field may hold None or a blank text. Both become None, and search_space
            // decides whether a missing count is allowed. Other text goes through int, so "5" is 5
            // and "abc" ends as an error alert.
            py::object grid = count_text.empty() ? py::object(py::none()) : py::object(builtin("int")(count));
            // Called as a Python method of the panel, so a subclass that overrides it changes the
            // search space used here. The bounds go through float because text fields can deliver
            // numbers as text.
            values = self.attr("_get_search_space")(py::arg("min_") = builtin("float")(cell(row, 2).attr("v_model")),
                                                    py::arg("max_") = builtin("float")(cell(row, 3).attr("v_model")), py::arg("grid_") = grid,
                                                    py::arg("method") = self.attr("method_select").attr("v_model"), py::arg("integer") = integer,
                                                    py::arg("transform") = cell(row, 1).attr("v_model"));
            if (param_space.contains(key)) throw Stop{"Repeated tuning parameters are not allowed", "mx-4 my-2"};
        }
        param_space[key] = values;
    }
    for (auto r : snapshot(st["area2"].attr("children"))) {
        py::object row = py::reinterpret_borrow<py::object>(r);
        if (py::len(row.attr("children")) == 0) continue;
        py::object key = cell(row, 0).attr("v_model");
        py::object value = cell(row, 1).attr("v_model");
        // All tuning rows have been read by now, so the order of rows does not matter. Numeric and
        // text fixed values join the same space further down, so fixing one of them twice is
        // refused here as well.
        if (param_space.contains(key)) throw Stop{"Same parameter cannot be tuned and fixed at the same time", "mx-4 my-2"};
        py::dict rec = table[key];
        if (is_type(rec["type"], "list")) {
            py::list chosen = value.is_none() ? py::list() : builtin("list")(value);
            // A list value cannot go into the space, where a list means several candidates. It is
            // set on the model, so all candidates share it, and its text is kept for the chart and
            // the leaderboard data.
            special[key] = py::str(value);
            categorical[key] = pn::list_of({py::str(value)});
            set_list_param(self, model, key, chosen, monotone);
        } else {
            // A single-element list holds the parameter without adding combinations: 3 depths by 4
            // rates by 1 fixed value is still 12 candidates.
            param_space[key] = pn::list_of({fixed_value(self, value, rec["type"])});
        }
    }
    // List parameters do not count here, since they are set on the model: a run with nothing but
    // those ends with this message too.
    if (py::len(param_space) == 0) throw Stop{"No parameter is set", "mx-4 py-2"};

    py::object ds = self.attr("ds");
    py::list metrics = py::list(self.attr("metric_select").attr("v_model"));
    if (py::len(metrics) == 0) throw Stop{"Choose at least one search metric", "mx-4 my-2"};
    // The data entry is checked before train_x is read, so a panel without loaded data gets the
    // message below.
    py::object train_x = ds.attr("data").is_none() ? py::object(py::none()) : py::object(ds.attr("train_x"));
    if (train_x.is_none()) throw Stop{"The data set has no training rows: load and split a data set first", "mx-4 my-2"};
    // Has to come after the rows are read: the list parameters are on the model by then and the
    // text candidates are all known.
    std::string gaps = missing_values_problem(self, model, param_space);
    if (!gaps.empty()) throw Stop{gaps, "mx-4 my-2"};
    long long n = py::len(train_x);
    // Splits row positions, not the rows themselves, and passes them as the one fold, so all
    // candidates of a run are scored on the same rows. With 1000 training rows it is 800 to fit
    // and 200 to score. No seed is given, so another run can draw another split.
    py::tuple split = late("sklearn.model_selection", "train_test_split")(numpy().attr("arange")(n), py::arg("test_size") = 0.2);
    py::list cv = pn::list_of({py::make_tuple(split[0], split[1])});
    py::object result;
    inside(st["mute_train"], [&] {
        if (text_of(self.attr("method_select").attr("v_model")) == "Random") {
            // The field can hold text, so it goes through int. A value int cannot read raises
            // here, and inside hands the error on after the hidden output area is closed.
            py::object iterations = builtin("int")(self.attr("grid_select").attr("v_model"));
            result = late("lorimet.models.tune", "ModelTuneRandomProbe")(ds, model).attr("run")(
                py::arg("param_distributions") = param_space, py::arg("n_iter") = iterations, py::arg("metric") = metrics, py::arg("cv") = cv);
        } else {
            result = late("lorimet.models.tune", "ModelTuneGridSweep")(ds, model).attr("run")(py::arg("param_grid") = param_space, py::arg("cv") = cv,
                                                                                             py::arg("metric") = metrics);
        }
    });
    py::dict found = result.attr("value");
    if (py::len(special)) {
        // The list parameters were not part of the space, so the candidates do not mention them.
        // Their texts are added to a copy of each candidate for the chart; register_run takes them
        // out again before the parameters reach a model.
        py::list params = late("copy", "deepcopy")(found["params"]);
        for (auto p : params)
            for (auto item : items_of(special)) py::reinterpret_borrow<py::dict>(p)[py::reinterpret_borrow<py::tuple>(item)[0]] = py::reinterpret_borrow<py::tuple>(item)[1];
        found["params"] = params;
    }
    py::dict size;
    py::object options = late("lorimet.models.tune.utils", "visualize_parallel_chart")(
        py::arg("search_result") = found, py::arg("categorical_params_dict") = categorical, py::arg("index") = true, py::arg("metric_list") = metrics,
        py::arg("canvas_size") = py::make_tuple(self.attr("flex_width")(), self.attr("flex_height")()));
    for (auto axis : snapshot(options["parallelAxis"])) {
        py::object name = py::reinterpret_borrow<py::dict>(axis)["name"];
        // The chart's axes include metrics and an index besides parameters, so the name is looked
        // up in the table before its type is read. Integer parameters lose their preset bounds.
        if (table.contains(name) && is_type(table[name]["type"], "int")) {
            py::reinterpret_borrow<py::dict>(axis)["min"] = py::none();
            py::reinterpret_borrow<py::dict>(axis)["max"] = py::none();
        }
    }
    if (!options.contains("style") || options["style"].is_none()) options["style"] = py::dict();
    options["style"]["overflow"] = s("hidden");

    // Leaderboard: parameters and metrics of the ranked table, the candidate's position first.
    py::object ranked = result.attr("table");
    // Keeps the leading columns and drops the last len(metrics) + 1 of them: with 2 metrics, a
    // table of 7 columns keeps its first 4.
    size_t ncols = py::len(ranked.attr("columns"));
    py::object tmp = ranked.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                        py::slice(0, static_cast<py::ssize_t>(ncols - py::len(metrics) - 1), 1))];
    // Turns the row index into an ordinary column named "index", so it travels with each
    // leaderboard row. register_run uses it to find the candidate's parameters, whatever order the
    // board shows.
    tmp = tmp.attr("rename_axis")("index").attr("reset_index")();
    // Rounding is limited to the metric columns, so 0.123456 shows as 0.1235 while a small
    // parameter value such as 0.00001 is not rounded away.
    py::dict places;
    for (auto mname : metrics) places[mname] = py::int_(4);
    tmp = tmp.attr("round")(places);
    bool asc = false;
    if (py::len(tmp) > 0) {
        py::object col = tmp[metrics[0]];
        asc = py::object(col.attr("iloc")[py::int_(0)]) > py::object(col.attr("iloc")[py::int_(-1)]);
    }
    py::list headers;
    for (auto c : py::list(tmp.attr("columns"))) {
        py::dict h;
        h["text"] = c;
        h["value"] = c;
        headers.append(h);
    }
    // This header has no column behind it in the records; it makes room for the register icon of
    // each row.
    py::dict reg;
    reg["text"] = s("Register");
    reg["value"] = s("register");
    headers.append(reg);
    py::list items = tmp.attr("to_dict")("records");

    inside(out, [&] { late("lorimet.skorvi", "skorvi_plot")(options); });
    // The results are stored together, and only after the chart is drawn. If a step before this
    // fails, the tuned model, its lists and the found candidates still belong to one and the same
    // earlier search.
    self.attr("search_result") = result;
    self.attr("new_search_result") = found;
    self.attr("tuned_model") = model;
    self.attr("tuned_lists") = special;
    self.attr("switch_dict")["tune"]["latest_result"] = late("lorimet.utils.results", "ValidationResult")(
        py::arg("key") = "tune", py::arg("data") = ds.attr("name"), py::arg("model") = model.attr("name"), py::arg("options") = options);
    // The name field starts disabled and opens once there is a result that can be registered.
    st["new_model_name"].attr("disabled") = false;
    py::object board = self.attr("result_table");
    board.attr("items") = items;
    board.attr("headers") = headers;
    board.attr("sort_metric") = metrics[0];
    board.attr("sort_asc") = py::bool_(asc);
    pn::set_hidden(self.attr("register_card"), false);
}

// Wraps tune_run with what must happen on each outcome: the bar goes up first and comes down on
// success, refusal and error alike, and the alert is shown last.
void tune_model(py::object state, const Args&) {
    py::dict st = state;
    py::object self = st["panel"];
    py::object out = st["tune_out"];
    pn::set_hidden(st["progress"], false);
    std::string failure;
    const char* cls = "mx-4 my-2";
    try {
        // Cleared first, so no earlier chart stands beside this run's outcome.
        inside(out, [&] { late("IPython.display", "clear_output")(); });
        // A new wrapper for each run, so list parameters set for an earlier search do not carry
        // over. It is created within the try, so an unknown key or a failing constructor ends as
        // an alert.
        self.attr("model") = config("MODEL_DICT")[self.attr("model_obj")]();
        tune_run(st);
    } catch (Stop& stop) {
        failure = stop.message;
        cls = stop.cls;
    } catch (py::error_already_set& e) {
        // An interrupt is not reported as a failed run. The bar is hidden, as the lines after the
        // try will not be reached, and the interrupt goes on.
        if (!e.matches(PyExc_Exception)) {
            pn::set_hidden(st["progress"], true);
            throw;
        }
        failure = message_of(e);
    }
    pn::set_hidden(st["progress"], true);
    if (failure.empty()) return;
    // A leaderboard shown beside a failed run would read as its result.
    pn::set_hidden(self.attr("register_card"), true);
    show_in(out, error_alert(failure, cls));
}

// ---- registration ---------------------------------------------------------------------------------

void register_run(py::dict st, py::object row) {
    // The checks come first, then a copy of the tuned model takes the chosen candidate's
    // parameters, is trained in the model collection and is registered with the experiment.
    // Nothing is added to the collection until the name, the search and the missing values have
    // passed.
    py::object self = st["panel"];
    py::object name = st["new_model_name"].attr("v_model");
    std::string problem = bd::name_problem(name);
    if (!problem.empty()) throw Stop{problem, "my-0"};
    py::object tuned = self.attr("tuned_model");
    py::object found = self.attr("new_search_result");
    if (tuned.is_none() || found.is_none()) throw Stop{"There is no tuned model to register: run Tune first", "my-0"};
    py::object index = builtin("int")(row["index"]);
    // Copied because entries are removed from it next; the stored search result must stay whole
    // for further registrations.
    py::dict chosen = late("copy", "deepcopy")(found["params"][index]);
    // List-valued parameters are on the tuned model already, as lists.
    for (auto k : py::list(self.attr("tuned_lists"))) chosen.attr("pop")(k, py::none());
    // Each registration keeps a model of its own: an earlier entry keeps the parameters it was registered with.
    py::object model = late("copy", "deepcopy")(tuned);
    model.attr("set_params")(**chosen);
    // Asked again with the complete set of chosen parameters, since the check before the search
    // tried text candidates one at a time.
    std::string gaps = bd::missing_values_problem(text_of(self.attr("model_name")), bd::gaps_refused(self.attr("ds"), model));
    if (!gaps.empty()) throw Stop{gaps, "my-0"};
    py::object zoo = self.attr("model_zoo");
    // With replace set, registering under a name already in the collection takes the place of the
    // earlier entry.
    zoo.attr("add_model")(model, py::arg("name") = name, py::arg("replace") = true);
    inside(st["mute_train"], [&] { zoo.attr("train")(name); });
    // Registered only after training has returned, so a model whose training raises is never
    // handed to the experiment.
    self.attr("experiment").attr("register_model")(py::arg("name") = name, py::arg("modelzoo") = zoo);
    // The snackbar is created in show_panel, so the panel must have been shown before a
    // registration can end here.
    self.attr("snackbar").attr("v_model") = true;
}

py::object register_model(const Args& a) {
    py::dict st = a["state"];
    py::object self = st["panel"];
    py::object board = self.attr("result_table");
    // Registration trains a model and can take a while, so the icons are disabled until it ends.
    board.attr("disable_btn") = true;
    pn::set_hidden(st["progress"], false);
    std::string failure;
    const char* cls = "my-0";
    try {
        register_run(st, a["data"]);
    } catch (Stop& stop) {
        failure = stop.message;
        cls = stop.cls;
    } catch (py::error_already_set& e) {
        // Both the bar and the icons are restored before an interrupt goes on, as the normal
        // clean-up below is skipped.
        if (!e.matches(PyExc_Exception)) {
            pn::set_hidden(st["progress"], true);
            board.attr("disable_btn") = false;
            throw;
        }
        failure = message_of(e);
    }
    pn::set_hidden(st["progress"], true);
    if (!failure.empty()) show_in(st["tune_out"], error_alert(failure, cls));
    board.attr("disable_btn") = false;
    return py::none();
}

// ---- the tab --------------------------------------------------------------------------------------

py::object title(const char* text) {
    return vw("Html", {{"tag", s("div")}, {"class_", s("text-subtitle1")}, {"children", pn::list_of({s(text)})}});
}

py::object row_of(const char* cls, py::object child) {
    pn::Kw kw = {{"align", s("center")}, {"children", pn::list_of({child})}};
    if (cls) kw.push_back({"class_", s(cls)});
    return vw("Row", kw);
}

// Builds the tab's widgets and the state mapping its handlers share. Each build makes a new state
// with empty row areas, while the selects and the leaderboard table belong to the panel and are
// used again.
void tune_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object output = late("ipywidgets", "Output");
    py::dict st;
    st["panel"] = self;
    // Takes what training prints. It is left out of the widget list given to the tab at the end,
    // so that text does not appear beside the results.
    st["mute_train"] = output();
    st["tune_out"] = output();
    py::object progress = vw("ProgressLinear", {{"indeterminate", py::bool_(true)}, {"style_", s("width: 80%; margin: 20px")}});
    pn::set_hidden(progress, true);
    st["progress"] = progress;
    py::object add_but = vw("Btn", {{"class_", s("py-2")}, {"color", s("primary")}, {"outlined", py::bool_(true)}, {"children", pn::list_of({s("ADD")})}});
    st["area"] = vw("Col", {{"class_", s("pb-0")}, {"align", s("center")}, {"children", py::list()}});
    py::dict available;
    for (auto item : items_of(params_of_model(self))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object type = kv[1]["type"];
        // The choices of a tuning row: text and numeric parameters. List parameters have no range
        // editor, and random_state is left out, so a seed is not searched over.
        if ((is_type(type, "str") || is_type(type, "float") || is_type(type, "int")) && text_of(kv[0]) != "random_state") available[kv[0]] = kv[1];
    }
    st["available"] = available;
    py::object card = vw("Card", {{"class_", s("mb-2 px-4 pt-4 mt-2")}, {"children", pn::list_of({
        vw("Html", {{"tag", s("div")}, {"class_", s("text-subtitle1")}, {"style_", s("font-size: 20px")}, {"children", pn::list_of({s("Tuning Leaderboard")})}}),
        row_of(nullptr, self.attr("result_table"))})}});
    // Stays hidden until a search succeeds; tune_run shows it, and tune_model hides it again after
    // a failure.
    pn::set_hidden(card, true);
    self.attr("register_card") = card;
    py::object name = vw("TextField", {{"label", s("Model Name")}, {"v_model", py::str(bd::default_name(self.attr("model_name")) + "-Tuned")},
                                       {"required", py::bool_(true)}, {"hide_details", py::bool_(true)}, {"dense", py::bool_(true)},
                                       {"outlined", py::bool_(true)}, {"disabled", py::bool_(true)}});
    st["new_model_name"] = name;
    add_but.attr("on_event")("click", pn::handler(m, "_add_one_line", st, add_one_line));
    py::object second_add_but = vw("Btn", {{"class_", s("py-2")}, {"color", s("primary")}, {"outlined", py::bool_(true)}, {"children", pn::list_of({s("ADD")})}});
    st["area2"] = vw("Col", {{"class_", s("pb-0")}, {"align", s("center")}, {"children", py::list()}});
    second_add_but.attr("on_event")("click", pn::handler(m, "_add_one_line2", st, add_one_line2));
    py::object tune_btn = vw("Btn", {{"color", s("primary")}, {"style_", s("width: 100%")}, {"children", pn::list_of({s("Tune")})}});
    tune_btn.attr("on_event")("click", pn::handler(m, "_tune_model", st, tune_model));
    // One iteration-field handler per panel: a rebuild replaces it rather than adding another.
    py::object method = self.attr("method_select");
    // The method select lives on when the tab is rebuilt. Removing a handler takes the same object
    // that was added, which is why it is kept on the panel; on the first build there is none yet.
    if (py::hasattr(self, "_iter_handler")) method.attr("on_event")("change", self.attr("_iter_handler"), py::arg("remove") = true);
    self.attr("_iter_handler") = pn::handler(m, "_iter_show", self, iter_show);
    method.attr("on_event")("change", self.attr("_iter_handler"));
    py::object reg = pn::module_function(m, "_register_model", {arg("state"), arg("data")}, register_model);
    // The partial fixes the state as the first argument, and the table supplies the clicked row as
    // the second, which register_model receives as data.
    self.attr("result_table").attr("on_click")(py::module_::import("functools").attr("partial")(reg, st));

    py::object settings = vw("Card", {{"class_", s("px-4 py-4 mb-4")}, {"children", pn::list_of({
        row_of(nullptr, title("Tuning Parameters")), row_of("pb-0", st["area"]), row_of("pb-2 pt-0 px-4", add_but),
        row_of("py-2", vw("Divider")), row_of(nullptr, title("Fixed Parameters")), row_of("pb-0", st["area2"]),
        row_of("pb-2 pt-0 px-4", second_add_but), row_of(nullptr, progress)})}});
    auto action_col = [](py::object w) {
        return vw("Col", {{"class_", s("d-flex py-0")}, {"cols", s("12")}, {"sm", s("3")}, {"children", pn::list_of({w})}});
    };
    py::object actions = vw("Row", {{"class_", s("mb-2 pb-2 pt-0 px-4")}, {"align", s("center")}, {"children", pn::list_of({action_col(tune_btn), action_col(name)})}});
    py::object out_card = vw("Card", {{"class_", s("my-2")}, {"children", pn::list_of({
        vw("Html", {{"tag", s("div")}, {"align", s("center")}, {"children", pn::list_of({st["tune_out"]})}})})}});
    self.attr("_tune_state") = st;
    self.attr("switch_dict")["tune"]["output_area"] = pn::list_of({settings, actions, out_card, card});
}

// ---- page and selects -----------------------------------------------------------------------------

// What belonged to the earlier data set or model type: its leaderboard rows no longer register.
void forget_search(py::object self) {
    // Clearing tuned_model and new_search_result is what makes register_run refuse until a new
    // search has run; emptying the board removes the rows themselves.
    self.attr("model") = py::none();
    self.attr("tuned_model") = py::none();
    self.attr("tuned_lists") = py::dict();
    self.attr("new_search_result") = py::none();
    py::object board = self.attr("result_table");
    board.attr("items") = py::list();
    board.attr("headers") = py::list();
}

// The order matters: the data is loaded first, then everything derived from it is replaced, and
// the tab is rebuilt last so that its new widgets read the new model key and choices.
void connect_data(py::object self, const Args& a) {
    py::object name = self.attr("get_registered_data_name")(a["data"]);
    if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
    py::object ds = self.attr("ds");
    self.attr("model_zoo") = late("lorimet.models.model_collection", "ModelCollection")(
        ds, py::arg("experiment_name") = py::str(ds.attr("name")) + py::str(":") + py::str(self.attr("experiment").attr("name")));
    forget_search(self);
    self.attr("switch_dict")["tune"]["latest_result"] = py::none();
    auto [task, features] = task_and_features(self);
    self.attr("model_obj") = wrapper_key(self, task);
    py::list metrics = metric_choices(task);
    py::object sel = self.attr("metric_select");
    // The metric list changes only when the task does. Between two data sets of the same task the
    // user's chosen metrics stay; otherwise the first metric of the new list is selected.
    if (!py_eq(py::list(sel.attr("items")), metrics)) {
        sel.attr("items") = metrics;
        sel.attr("v_model") = pn::list_of({metrics[0]});
    }
    monotone_choices(self, features);
    self.attr("initialize_panel")();
}

void change_model_type(py::object self, const Args& a) {
    forget_search(self);
    // The type has to be set before the two lines below, as both derive from it. The metrics are
    // left alone because they depend on the task, not on the model.
    self.attr("model_type") = self.attr("inverse_name_dict")[a["data"]];
    self.attr("model_obj") = wrapper_key(self, task_and_features(self).first);
    self.attr("model_name") = config("MODEL_NAME_GENERAL")[self.attr("model_type")];
    self.attr("initialize_panel")();
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object box = vw("Container", {{"class_", s("mb-0")}, {"align", s("center")},
                                      {"children", pn::list_of({self.attr("method_select"), self.attr("metric_select"), self.attr("grid_select")})}});
    py::object nav = self.attr("navigator")(py::arg("title") = "Model Tuning",
                                            py::arg("select_list") = pn::list_of({self.attr("dataset_select"), self.attr("model_type_select")}),
                                            py::arg("custom_widgets") = pn::list_of({box}));
    self.attr("panel_template")(nav);
    self.attr("initialize_panel")();
    py::object bar = component("custom_snackbar")("Model Registered");
    self.attr("snackbar") = bar;
    // The snackbar joins the children of the panel's first child, through a copied list so that
    // the page is sent the change.
    py::object first = self.attr("whole_panel").attr("children")[py::int_(0)];
    py::list kids = copy_of(first.attr("children"));
    kids.append(bar);
    first.attr("children") = kids;
    self.attr("dataset_select").attr("on_event")("change", pn::handler(m, "_connect_data", self, connect_data));
    self.attr("model_type_select").attr("on_event")("change", pn::handler(m, "_change_model_type", self, change_model_type));
    return self.attr("whole_panel");
}

}  // namespace

// The name given here must equal the last part of the path that self_module imports, or the
// handlers could not find their module.
PYBIND11_MODULE(tuning_panel, m) {
    m.doc() = "The dashboard's model tuning panel: grid or random search over chosen parameters, its chart and leaderboard, registration.";
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "TuningPanel", py::make_tuple(base), "Panel for tuning and registering models");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel);
    cb.method("show_panel", {}, show_panel);
    cb.action("_tune_panel", {}, tune_panel);
    // The defaults agree with each other: method Grid needs a count and gets 5, on a linear,
    // non-integer scale. For 0 to 1 that is 0, 0.25, 0.5, 0.75, 1.
    cb.method("_get_search_space",
              {arg("min_"), arg("max_"), arg("grid_", 5), arg("method", "Grid"), arg("integer", false), arg("transform", "Linear")},
              search_space);
    cb.finish();
}
