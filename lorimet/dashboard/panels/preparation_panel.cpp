// The data preparation panel: the feature table of the experiment's data set, per-feature imputation,
// binning, encoding and scaling settings, then a random sample, a train/test split and the
// registration of the processed data set, linked to the experiment.
//
// A run checks every setting text and run setting before it touches the data set: a bad one shows its
// message and changes nothing. A failure after that shows its message and leaves the status "error".
#include <cmath>
#include <string>
#include <vector>

#include "lorimet/panel.hpp"
#include "lorimet/tracking_store.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Key of the page's only tab in switch_dict; init_panel writes the entry and processing_panel
// reads it back under the same key.
const char* TAB = "processing";
// These strings serve at once as summary table columns, as the ops_type values set_preprocess
// accepts, and as the branches of plan_steps. The last branch there takes whatever is not one of
// the first three as scaling, so a new name needs its own branch, and a header in headers().
const char* const STEP_COLUMNS[] = {"imputation", "binning", "encoding", "scaling"};

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.preparation_panel"); }
py::object widget(const char* name) { return late("lorimet.dashboard.custom_widgets.process", name); }
py::object pandas_obj() { return pandas(); }

// The None default makes an object without a "data" attribute count the same as one whose data is
// None.
bool has_data(py::object ds) { return !ds.is_none() && !py::getattr(ds, "data", py::none()).is_none(); }

std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }

std::string strip(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    // The npos test comes first because a blank or empty text has no last character to measure
    // from; it gives an empty string.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of non-ASCII UTF-8 text can be where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only departures from the defaults are written: "align" appears for a start-aligned column and
// "sortable" when sorting is switched off.
py::dict header(const char* text, const char* value, bool sortable = true, bool start = false) {
    py::dict h;
    h["text"] = text;
    h["value"] = value;
    if (start) h["align"] = "start";
    if (!sortable) h["sortable"] = false;
    return h;
}

// The second argument of each header must equal a key of the records made by
// generate_summary_table, since that is how a cell finds its column.
py::list headers() {
    return pn::list_of({header("Feature", "name", true, true), header("Type", "type"), header("Unique", "unique"),
                        header("Missing", "missing"), header("Imputation", "imputation", false), header("Binning", "binning", false),
                        header("Encoding", "encoding", false), header("Scaling", "scaling", false)});
}

// ---- construction -------------------------------------------------------------------------------

void init_panel(const Args& a) {
    py::object self = a.self();
    py::object base = late("lorimet.dashboard.panels.base", "BasePanel");
    base.attr("__init__")(self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
                          py::arg("param_dict") = a["param_dict"]);
    self.attr("get_dataset_select")();
    // Steps left on the data set by earlier work are dropped here, so the page's empty step cells
    // agree with the data set. A panel may also open with no data set, hence the test.
    if (has_data(self.attr("ds"))) self.attr("ds").attr("reset_preprocess")();
    py::dict sd;
    sd[TAB] = pn::tab_entry(self, "Processing", "_processing_panel", nullptr);
    self.attr("switch_dict") = sd;
    py::dict settings;
    for (const char* k : STEP_COLUMNS) settings[k] = py::list();
    self.attr("settings") = settings;

    auto step = [](const char* cls) { return widget(cls)(py::arg("features") = py::list(), py::arg("disabled") = false); };
    py::object impute = step("ImputationWidget"), binning = step("BinningWidget"), scaling = step("ScalingWidget"),
               encoding = step("EncodingWidget");
    py::object other = widget("SplitAndSampleWidget")();
    py::object dp = widget("DataProcessWidget")(py::arg("headers") = headers(), py::arg("rows") = py::list(), py::arg("impute_widget") = impute,
                                                py::arg("binning_widget") = binning, py::arg("encoding_widget") = encoding,
                                                py::arg("scaling_widget") = scaling, py::arg("other_setting_widget") = other,
                                                py::arg("target_features") = py::list());
    self.attr("dp") = dp;
    // The four step widgets share one callback; _set_preprocess_ tells them apart by its ops_type
    // argument. The callbacks here are looked up on self by name, so they must match the names
    // registered at the end of the module.
    for (py::object wdg : {impute, binning, scaling, encoding}) wdg.attr("parent_set_func") = self.attr("_set_preprocess_");
    other.attr("parent_process_func") = self.attr("_process_");
    other.attr("parent_split_func") = self.attr("_split_");
    dp.attr("handle_select_feature_func") = self.attr("_select_features_");
    dp.attr("handle_change_feature_type") = self.attr("_change_feature_type_");
    dp.attr("update_table_func") = self.attr("_update_table_");
    self.attr("error_list") = self.attr("get_loading_error")();
}

void processing_panel(const Args& a) {
    py::dict entry = a.self().attr("switch_dict")[TAB];
    // Filled only while empty, so going back to the tab keeps the same widget and the state it
    // holds.
    if (py::len(entry["output_area"]) == 0) entry["output_area"] = pn::list_of({a.self().attr("dp")});
}

// ---- the feature table --------------------------------------------------------------------------

// One summary part: the "missing" and "unique" columns of a summary table, its type and four "-" cells.
py::object summary_part(py::object table, const char* type) {
    py::list cols = pn::list_of({py::str("missing"), py::str("unique")});
    // The copy keeps the columns added below off the table that belongs to the data set's summary.
    py::object part = table[cols].attr("copy")();
    part["type"] = type;
    // "-" means that no step is set; plan_steps skips such cells, so both places must use the same
    // mark.
    for (const char* k : STEP_COLUMNS) part[k] = "-";
    return part;
}

// The summary rows of `names` (in that order) from the data set's summary, with "name" in front.
py::object summary_rows(py::object ds, py::list names) {
    py::dict tables = ds.attr("summary")().attr("table");
    py::object num = summary_part(tables["numerical"], "numerical");
    py::object cat = summary_part(tables["categorical"], "categorical");
    // Joining the two parts puts all numerical features before the categorical ones. The .loc
    // lookup then restores the order asked for, so for names b (categorical), a (numerical) the
    // rows come out as b, a. A name found in neither part makes pandas raise a KeyError.
    py::object both = pandas_obj().attr("concat")(pn::list_of({num, cat}));
    py::object picked = both.attr("loc")[names];
    // The feature names are the index up to this point; naming the axis and resetting it turns
    // them into the ordinary "name" column that set_preprocess and plan_steps read.
    return picked.attr("rename_axis")("name").attr("reset_index")();
}

// Besides returning the records, this replaces summary_table with a fresh one whose step cells are
// all "-". Each call therefore discards the settings written by set_preprocess.
py::object generate_summary_table(const Args& a) {
    py::object self = a.self();
    py::object ds = self.attr("ds");
    py::object excludes = a["excludes"];
    py::list names;
    for (auto n : ds.attr("all_feature_names"))
        if (!contains(excludes, n)) names.append(n);
    py::object table = summary_rows(ds, names);
    self.attr("summary_table") = table;
    return table.attr("to_dict")("records");
}

// The order of the two calls matters: each one overwrites summary_table, and the second must win
// so that the kept table, which plan_steps turns into steps, has no row for the sample-weight
// column. With no weight chosen the exclude list holds just None and both row sets are alike.
void rebuild_rows(py::object self) {
    py::object dp = self.attr("dp");
    dp.attr("rows") = self.attr("_generate_summary_table_")();
    dp.attr("used_rows") = self.attr("_generate_summary_table_")(py::arg("excludes") = pn::list_of({dp.attr("sample_weight")}));
}

void select_dataset(const Args& a) {
    py::object self = a.self();
    py::object ds = self.attr("ds");
    py::object dp = self.attr("dp");
    py::list names = py::list(ds.attr("all_feature_names"));
    py::list types = py::list(ds.attr("all_feature_types"));
    size_t n = py::len(names);
    dp.attr("target_features") = names;
    // Each column but the last is offered as a weight, as the last becomes the target. For columns
    // a, b, y the choices are a and b and the target is y; with no columns the list is empty and
    // the target None.
    dp.attr("sample_weights") = n ? py::list(names[py::slice(0, static_cast<py::ssize_t>(n) - 1, 1)]) : py::list();
    dp.attr("target_feature") = n ? py::object(names[n - 1]) : py::object(py::none());
    // The type of the last column decides the task: numerical gives regression, anything else
    // classification. The length test guards the index into types.
    bool numerical = n && py::len(types) == n && text_of(types[n - 1]) == "numerical";
    dp.attr("task_type") = numerical ? "Regression" : "Classification";
    // Must be cleared before rebuild_rows, which reads it to decide which column to leave out; a
    // weight from the previous data set would otherwise still be applied.
    dp.attr("sample_weight") = py::none();
    rebuild_rows(self);
    py::dict settings;
    settings["target_feature"] = dp.attr("target_feature");
    settings["task_type"] = dp.attr("task_type");
    settings["sample_weight"] = dp.attr("sample_weight");
    // run_split copies these entries into the settings stored with the registered data set.
    dp.attr("settings") = settings;
    dp.attr("processing") = "init";
    // No rows are selected yet for the new data set, so the step widgets get no features and the
    // run stays disabled until select_features enables it.
    for (const char* w : {"impute_widget", "binning_widget", "encoding_widget", "scaling_widget"}) dp.attr(w).attr("features") = py::list();
    py::object other = dp.attr("other_setting_widget");
    other.attr("disabled") = true;
    py::object reg = self.attr("get_registered_data_name")(self.attr("dataset_select").attr("v_model"));
    if (reg.is_none()) reg = ds.attr("name");
    // Suggested name for the result: the registered name, or the data set's own name when there is
    // none, plus "_md". check_run_settings later appends the experiment's name, so "bank" kept as
    // suggested ends up as "bank_md_" followed by that name.
    other.attr("register_name") = py::str(reg) + py::str("_md");
}

void change_feature_type(const Args& a) {
    py::object self = a.self();
    py::object row = a["feature"];
    if (!PyDict_Check(row.ptr())) raise_arg_type("feature", "dict", row);
    // The type is changed first because the rebuilt rows come from the data set's summary, which
    // keeps numerical and categorical features in separate tables. The rebuild also resets the
    // step cells of all features, not just this one.
    self.attr("ds").attr("set_feature_type")(row["name"], a["type_"]);
    rebuild_rows(self);
}

void update_table(const Args& a) { rebuild_rows(a.self()); }

// Sorts the picked rows by type: binning is offered the numerical ones, encoding the categorical
// ones, imputation and scaling all of them. A row without a "type" goes only to the last two.
void select_features(const Args& a) {
    py::object self = a.self();
    py::object dp = self.attr("dp");
    py::list active, numerical, categorical, all;
    for (auto r : a["features"]) {
        if (!PyDict_Check(r.ptr())) raise(PyExc_TypeError, "_select_features_: every selected row must be a dict, got " + tp_name(r) + ".");
        py::dict row = py::reinterpret_borrow<py::dict>(r);
        active.append(row["name"]);
        all.append(row);
        std::string type = row.contains("type") ? text_of(row["type"]) : "";
        if (type == "numerical") numerical.append(row);
        else if (type == "categorical") categorical.append(row);
    }
    // The target and the weight must be active whichever rows are picked, because run_split
    // narrows the data set to this list before it names them as target and sample weight.
    active.append(dp.attr("target_feature"));
    if (!dp.attr("sample_weight").is_none()) active.append(dp.attr("sample_weight"));
    self.attr("active_features") = active;
    // A new selection puts the page back to its initial state, as select_dataset does.
    dp.attr("processing") = "init";
    dp.attr("impute_widget").attr("features") = all;
    dp.attr("binning_widget").attr("features") = numerical;
    dp.attr("encoding_widget").attr("features") = categorical;
    dp.attr("scaling_widget").attr("features") = py::list(all);
    dp.attr("other_setting_widget").attr("disabled") = py::len(all) == 0;
}

// ---- settings -----------------------------------------------------------------------------------

void set_preprocess(const Args& a) {
    py::object self = a.self();
    std::string ops = text_of(a["ops_type"]);
    bool known = false;
    for (const char* k : STEP_COLUMNS) known = known || ops == k;
    // Checked before any write, since assigning through .loc with an unknown column name would
    // quietly add a new column to the table.
    if (!known) raise(PyExc_ValueError, "_set_preprocess_: ops_type must be \"imputation\", \"binning\", \"encoding\" or \"scaling\", got '" + ops + "'.");
    py::object table = self.attr("summary_table");
    py::object dp = self.attr("dp");
    py::object target = dp.attr("target_feature");
    py::object names = table["name"];
    py::object types = table["type"];
    for (auto item : items_of(a["settings"])) {
        py::object name = item[py::int_(0)], text = item[py::int_(1)];
        py::object mask = names.attr("__eq__")(name);
        // A name without a row, such as the sample-weight column, is skipped and the rest of the
        // batch still applies.
        if (!truthy(mask.attr("any")())) continue;
        if (py_eq(name, target)) {
            bool categorical = truthy(types[mask].attr("eq")("categorical").attr("any")());
            // Only the target's entry is passed over; other features in the same batch still get
            // the setting. A numerical target is not restricted here.
            if (categorical && (py_eq(text, py::str("Onehot")) || ops == "scaling")) continue;
        }
        // Writes into summary_table itself, which is what plan_steps reads later; the records sent
        // to the widget afterwards are only a view for display.
        table.attr("loc")[py::make_tuple(mask, py::str(ops))] = text;
    }
    dp.attr("used_rows") = table.attr("to_dict")("records");
}

// ---- the run ------------------------------------------------------------------------------------

// A problem with what the user asked for, shown as a message; nothing has been changed yet.
struct Refusal {
    std::string message;
};

// Leaves the checks from any depth and is caught in split alone, so it may be called only from
// code that runs inside split's first try block, before the data set is touched.
[[noreturn]] void refuse(const std::string& m) { throw Refusal{m}; }

// One recorded step of the run: the data set's method and its keywords.
struct Call {
    // The same keywords are tried on the recorder in plan_steps and then passed to the data set in
    // run_split, so the run receives what was checked. Grouping may still add names to "features"
    // in between.
    std::string method;
    py::dict kw;
};

// The method and value of a setting text: the method lower-cased, blanks around the ":" dropped, the
// value kept as written inside (a fill "New York" stays "New York"); a second ":" ends the value.
std::pair<std::string, py::object> parse_setting(const std::string& text) {
    // "Uniform: 10" gives "uniform" and "10"; "Mean" gives "mean" and None. "Uniform:" gives an
    // empty text rather than None, so it passes the test for a missing bin count and is refused as
    // not being an integer.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return {lower(text), py::none()};
    std::string rest = text.substr(colon + 1);
    size_t second = rest.find(':');
    if (second != std::string::npos) rest = rest.substr(0, second);
    return {lower(strip(text.substr(0, colon))), py::str(strip(rest))};
}

bool parse_int(const std::string& s, long long& out) {
    try {
        // Python's int does the parsing, so the whole text must be an integer: " 10 " and "-3"
        // pass, while "10.5", "10 bins" and an empty text do not.
        out = builtin("int")(py::str(strip(s))).cast<long long>();
        return true;
    } catch (py::error_already_set& e) {
        // Only errors that mean "not an integer" become false; any other Python error is passed
        // on.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
        return false;
    } catch (py::cast_error&) {
        // Reached when the text is a valid Python integer that does not fit in a long long.
        return false;
    }
}

// A number given as a number or as its text.
bool parse_number(py::handle v, double& out) {
    // Python's bool is a subclass of int, so without this test True would be accepted as 1.
    if (PyBool_Check(v.ptr())) return false;
    if (PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr())) {
        out = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
        return std::isfinite(out);
    }
    if (!PyUnicode_Check(v.ptr())) return false;
    try {
        out = py::float_(builtin("float")(py::str(strip(text_of(v))))).cast<double>();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return false;
    }
    // Python's float accepts "nan" and "inf"; they are turned down here, so callers can compare
    // the result with their limits.
    return std::isfinite(out);
}

// An integer given as an integer or as its text (not a fraction, not a flag).
bool parse_state(py::handle v, long long& out) {
    // The integer 42 and the text "42" pass; 42.0, "4.2" and True do not. Floats fall through to
    // the text test below and fail there.
    if (PyBool_Check(v.ptr())) return false;
    if (PyLong_Check(v.ptr())) {
        try {
            out = py::reinterpret_borrow<py::object>(v).cast<long long>();
            return true;
        } catch (py::cast_error&) {
            return false;
        }
    }
    if (!PyUnicode_Check(v.ptr())) return false;
    return parse_int(text_of(v), out);
}

// Looks at how the column is stored, not at the type the user gave the feature: signed, unsigned
// and floating kinds count as numbers, while booleans and object columns do not. A missing column
// gives false.
bool numeric_column(py::object ds, py::object name) {
    py::object data = ds.attr("data");
    if (data.is_none() || !contains(data.attr("columns"), name)) return false;
    std::string kind = text_of(data[name].attr("dtype").attr("kind"));
    return kind == "i" || kind == "u" || kind == "f";
}

// The fill value of a constant imputation: a number for a column of numbers, the text otherwise.
py::object fill_value(py::object ds, py::object name, const std::string& type, py::object v, const std::string& where) {
    // Settings without a value, such as a plain method name, have nothing to convert.
    if (v.is_none()) return v;
    std::string t = text_of(v);
    long long i = 0;
    double d = 0;
    bool is_number = parse_number(v, d);
    if (type == "numerical" && !is_number) refuse(where + ": the fill value of a numerical feature must be a number, got '" + t + "'.");
    // A categorical feature may still be stored as numbers, and then "7" must become the number 7
    // to match its column. In a column of text "7" stays text, and so does a fill that is no
    // number.
    if (!is_number || !(type == "numerical" || numeric_column(ds, name))) return v;
    // Integers are tried first so that "5" becomes the int 5 and not 5.0; "2.5" fails that test
    // and becomes a float.
    if (parse_int(t, i)) return py::int_(i);
    return py::float_(d);
}

// The calls of the run's preprocessing, checked: the data set keeps one scaling and one binning step,
// so the features that share one of those settings go into one call, and two different settings of
// either kind are refused.
std::vector<Call> plan_steps(py::object self) {
    // Walks the table row by row and, within a row, in STEP_COLUMNS order. Imputation and encoding
    // give one call per feature; binning and scaling give at most one call each, placed where the
    // first feature using it was met. With a and b both set to "Minmax: [0, 1]" the result is one
    // scaling call with the features a and b.
    py::object ds = self.attr("ds");
    py::object dry = late("lorimet.data.preprocessing.base", "Preprocessing")(py::none());
    std::vector<Call> calls;
    // An index is kept rather than a pointer or reference, because later push_back calls may move
    // the vector's elements; -1 means that no such call exists yet.
    long long grouped[2] = {-1, -1};  // index in calls of the binning / scaling call
    std::string grouped_text[2], grouped_first[2];
    for (auto rec : self.attr("summary_table").attr("to_dict")("records")) {
        py::dict row = py::reinterpret_borrow<py::dict>(rec);
        py::object name = row["name"];
        std::string type = text_of(row["type"]);
        for (const char* col : STEP_COLUMNS) {
            std::string ops = col;
            std::string text = text_of(row[col]);
            if (text == "-") continue;
            std::string where = "Feature '" + text_of(name) + "', " + ops + " '" + text + "'";
            auto [method, value] = parse_setting(text);
            Call c;
            c.kw["features"] = pn::list_of({name});
            c.kw["method"] = py::str(method);
            if (ops == "imputation") {
                c.method = "impute_missing";
                c.kw["fill_value"] = fill_value(ds, name, type, value, where);
            } else if (ops == "binning") {
                c.method = "bin_numerical";
                long long bins = 0;
                if (value.is_none()) refuse(where + ": the number of bins is missing (\"Uniform: 10\").");
                if (!parse_int(text_of(value), bins)) refuse(where + ": the number of bins must be an integer.");
                c.kw["bins"] = py::int_(bins);
            } else if (ops == "encoding") {
                c.method = "encode_categorical";
            } else {
                c.method = "scale_numerical";
                py::object range = py::none();
                if (!value.is_none()) {
                    std::string v = text_of(value);
                    while (!v.empty() && v.front() == '[') v.erase(v.begin());
                    while (!v.empty() && v.back() == ']') v.pop_back();
                    // For "Minmax: [0, 1]" the value is "[0, 1]"; without its brackets it is "0,
                    // 1", which splits into "0" and " 1", and parse_int strips the blank, giving
                    // the tuple (0, 1). Without a value the range stays None.
                    py::list parts = py::str(v).attr("split")(",");
                    long long lo = 0, hi = 0;
                    if (py::len(parts) < 2 || !parse_int(text_of(parts[0]), lo) || !parse_int(text_of(parts[1]), hi))
                        refuse(where + ": the range must be two integers (\"Minmax: [0, 1]\").");
                    range = py::make_tuple(lo, hi);
                }
                c.kw["minmax_range"] = range;
            }
            // The data set's own checks of the step, on a recorder that touches no data.
            catch_ordinary([&] { dry.attr(c.method.c_str())(**c.kw); },
                           [&](py::error_already_set& e) { refuse(where + ": " + text_of(e.value())); });
            int g = ops == "binning" ? 0 : ops == "scaling" ? 1 : -1;
            if (g < 0) {
                calls.push_back(std::move(c));
                continue;
            }
            // Compared by what the step receives: "Uniform: 10" and "uniform:10" are one setting.
            py::dict same = c.kw.attr("copy")();
            // The feature list must go, as it differs between features that share a setting, and
            // it is removed from a copy so the call keeps it. For "Uniform: 10" the key is then
            // the text of a dict holding just the method 'uniform' and bins 10.
            same.attr("pop")("features");
            std::string key = text_of(py::repr(same));
            if (grouped[g] < 0) {
                grouped[g] = static_cast<long long>(calls.size());
                grouped_text[g] = key;
                grouped_first[g] = "'" + text_of(name) + "' (" + text + ")";
                calls.push_back(std::move(c));
            } else if (key == grouped_text[g]) {
                // Wrapping an existing Python list in py::list refers to that same list and makes
                // no copy, so the append reaches the stored call.
                py::list(calls[static_cast<size_t>(grouped[g])].kw["features"]).append(name);
            } else {
                refuse("The data set keeps one " + ops + " step for all its features: " + grouped_first[g] + " and '" + text_of(name) +
                       "' (" + text + ") ask for different ones. Give every feature the same " + ops + " setting.");
            }
        }
    }
    return calls;
}

struct RunSettings {
    // A flag is set when its section is present in the settings. The matching numbers, or the
    // name, carry meaning only when the flag is true.
    bool sample = false, split = false, reg = false;
    double sample_ratio = 0, split_ratio = 0;
    long long sample_state = 0, split_state = 0;
    std::string name;
};

// Expects the caller to have tested that the key is present; it checks only that the section is a
// dict, so that field() can look into it.
py::dict entry_of(py::dict settings, const char* key) {
    py::object e = settings[key];
    if (!PyDict_Check(e.ptr())) refuse(std::string("The \"") + key + "\" settings must be a mapping, got " + tp_name(e) + ".");
    return py::reinterpret_borrow<py::dict>(e);
}

py::object field(py::dict e, const char* section, const char* key) {
    if (!e.contains(key)) refuse(std::string("The \"") + section + "\" settings lack \"" + key + "\".");
    return e[key];
}

// Turns the run dialog's settings into plain values. A missing section means that the step is not
// wanted; a section that is present must have all the fields read here.
RunSettings check_run_settings(py::object self, py::dict settings) {
    RunSettings r;
    if (settings.contains("sample")) {
        py::dict e = entry_of(settings, "sample");
        r.sample = true;
        py::object method = field(e, "sample", "method");
        if (!py_eq(method, py::str("Random")))
            refuse("Sampling method " + text_of(py::repr(method)) + " is not available: the sample is drawn with \"Random\".");
        py::object ratio = field(e, "sample", "ratio");
        // A ratio of 1 is allowed for the sample, as it keeps every row. The split below excludes
        // 1, since a test share of 1 would leave nothing to train on.
        if (!parse_number(ratio, r.sample_ratio) || !(r.sample_ratio > 0 && r.sample_ratio <= 1))
            refuse("The sample ratio must be a number above 0 and at most 1, got " + text_of(py::repr(ratio)) + ".");
        py::object state = field(e, "sample", "random_state");
        if (!parse_state(state, r.sample_state)) refuse("The sample's random state must be an integer, got " + text_of(py::repr(state)) + ".");
    }
    if (settings.contains("split")) {
        py::dict e = entry_of(settings, "split");
        r.split = true;
        py::object ratio = field(e, "split", "ratio");
        if (!parse_number(ratio, r.split_ratio) || !(r.split_ratio > 0 && r.split_ratio < 1))
            refuse("The test ratio must be a number between 0 and 1, got " + text_of(py::repr(ratio)) + ".");
        py::object state = field(e, "split", "random_state");
        if (!parse_state(state, r.split_state)) refuse("The split's random state must be an integer, got " + text_of(py::repr(state)) + ".");
    }
    if (settings.contains("register")) {
        py::dict e = entry_of(settings, "register");
        r.reg = true;
        py::object name = field(e, "register", "name");
        if (!PyUnicode_Check(name.ptr())) refuse("The register name must be text, got " + tp_name(name) + ".");
        // The experiment's name is added before the check, so the check covers the full name used
        // for registering and linking.
        r.name = text_of(name) + "_" + text_of(self.attr("experiment").attr("name"));
        catch_ordinary([&] { lorimet::store::check_name(r.name, "Invalid register name"); },
                       [&](py::error_already_set& e) { refuse(text_of(e.value())); });
    }
    return r;
}

// The message goes both to the page and to the run dialog's widget, because a failure can come
// while the dialog is still open. error_status is false for a refusal, which leaves the status as
// it was.
void show_failure(py::object self, const std::string& message, bool error_status) {
    py::object dp = self.attr("dp");
    if (error_status) dp.attr("status") = "error";
    dp.attr("message") = message;
    py::object other = dp.attr("other_setting_widget");
    if (!other.is_none()) other.attr("message") = message;
}

py::object features_tag(py::object self, py::object ds, py::object dp) {
    py::list records = self.attr("summary_table").attr("to_dict")("records");
    py::object sw = dp.attr("sample_weight");
    // rebuild_rows keeps the weight column out of summary_table, so its row is added here for the
    // stored record. It comes fresh from the summary, with "-" in all four step cells.
    if (!sw.is_none()) {
        py::list names;
        for (auto n : ds.attr("all_feature_names"))
            if (py_eq(n, sw)) names.append(n);
        for (auto r : summary_rows(ds, names).attr("to_dict")("records")) records.append(r);
    }
    return records;
}

// Must run only after plan_steps and check_run_settings have passed, as it changes the data set
// from its first line. A Python error may leave it half way; split reports that error, and the
// next run begins with a reset.
void run_split(py::object self, py::dict other, const std::vector<Call>& calls, const RunSettings& rs) {
    py::object ds = self.attr("ds");
    py::object dp = self.attr("dp");
    // Without the reset, the steps of an earlier run would still be in place and this run's would
    // be added to them.
    ds.attr("reset_preprocess")();
    ds.attr("set_active_features")(self.attr("active_features"));
    ds.attr("set_task_type")(dp.attr("task_type"));
    ds.attr("set_target")(dp.attr("target_feature"));
    if (!dp.attr("sample_weight").is_none()) ds.attr("set_sample_weight")(dp.attr("sample_weight"));
    for (const Call& c : calls) ds.attr(c.method.c_str())(**c.kw);
    ds.attr("preprocess")();
    // The dialog closes only once preprocessing has succeeded; if a step fails before this, it
    // stays open and show_failure puts the message in it.
    dp.attr("other_setting_widget").attr("dialog") = false;
    dp.attr("status") = "processing";
    // Adds target, task type and weight to the dict passed in by the caller, so the registered tag
    // holds the page's choices next to the sample, split and register settings.
    for (auto item : items_of(dp.attr("settings"))) other[item[py::int_(0)]] = item[py::int_(1)];
    other["active"] = self.attr("active_features");
    if (rs.sample) {
        py::object sampler = late("lorimet.data.subsampling.base", "SubSampling")(ds);
        py::object result = sampler.attr("subsample_random")(py::arg("dataset") = "main", py::arg("sample_size") = rs.sample_ratio,
                                                            py::arg("random_state") = rs.sample_state);
        ds.attr("set_active_samples")(py::arg("sample_idx") = result.attr("value")["sample_idx"]);
    }
    // Comes after the sample has been made the active rows, so the order of these two blocks
    // should be kept.
    if (rs.split) ds.attr("set_random_split")(py::arg("test_ratio") = rs.split_ratio, py::arg("random_state") = rs.split_state);
    if (rs.reg) {
        py::dict pre;
        pre["features"] = features_tag(self, ds, dp);
        pre["global_settings"] = other;
        py::dict tags;
        tags["preprocessing"] = pre;
        py::str name(rs.name);
        // Registering comes before linking, and with override a second run under the same name
        // replaces the first. The experiment's link to that name is dropped and then made again.
        ds.attr("register")(py::arg("name") = name, py::arg("tags") = tags, py::arg("override") = true);
        py::object exp = self.attr("experiment");
        exp.attr("unlink_dataset")(py::arg("name") = name, py::arg("md") = true);
        exp.attr("link_dataset")(py::arg("name") = name, py::arg("md") = true);
    }
    dp.attr("status") = "success";
    // Without registration the message is set to empty, which clears the text of an earlier
    // failure from the page.
    dp.attr("message") = rs.reg ? "Registered as \"" + rs.name + "\"." : std::string();
}

void split(const Args& a) {
    py::object self = a.self();
    py::dict other = a["other_settings"];
    // Declared outside the try block because the second phase uses what the checks produced.
    std::vector<Call> calls;
    RunSettings rs;
    try {
        // Both attributes first appear on the panel when their step runs: summary_table when the
        // rows are built, active_features when rows are selected. Testing for them turns a run
        // started too early into a message instead of an AttributeError.
        if (!py::hasattr(self, "summary_table")) refuse("There is no feature table yet: choose a data set first.");
        if (!py::hasattr(self, "active_features")) refuse("Select the features to keep first.");
        calls = plan_steps(self);
        rs = check_run_settings(self, other);
    } catch (Refusal& r) {
        show_failure(self, r.message, false);
        return;
    }
    // From here on the data set is being changed, so a failure also sets the status to "error",
    // unlike a refusal above.
    catch_ordinary([&] { run_split(self, other, calls, rs); },
                   [&](py::error_already_set& e) { show_failure(self, text_of(e.value()), true); });
}

// ---- the page -----------------------------------------------------------------------------------

py::object error_alert(const std::string& text) {
    return vw("Alert", {{"type", py::str("error")}, {"dense", py::bool_(true)}, {"dismissible", py::bool_(true)},
                        {"class_", py::str("ma-2")}, {"children", pn::list_of({py::str(text)})}});
}

// Loads, rebuilds and fills, in that order: _select_dataset_ reads the data set and the page
// widget that the earlier steps must have put in place. When no registered name is found, loading
// is skipped and the data set already on the panel is used.
void connect_data(py::object self, const Args& a) {
    catch_ordinary([&] {
        py::object name = self.attr("get_registered_data_name")(a["data"]);
        if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
        self.attr("initialize_panel")();
        self.attr("_select_dataset_")();
    }, [&](py::error_already_set& e) {
        // An error replaces the content area with an alert, so the user sees it on the page and
        // can still choose another data set.
        self.attr("content_area").attr("children") = pn::list_of({error_alert(text_of(e.value()))});
    });
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::object nav = self.attr("navigator")(py::arg("title") = "Data Processing", py::arg("tab_area") = false,
                                            py::arg("custom_widgets") = py::list());
    self.attr("panel_template")(nav);
    self.attr("initialize_panel")();
    py::object handler = pn::handler(self_module(), "_connect_data", self, connect_data);
    py::list errors = self.attr("error_list");
    if (py::len(errors)) {
        // The index path relies on the layout that panel_template builds, so a change there must
        // be followed here.
        self.attr("whole_panel").attr("children")[py::int_(1)].attr("children")[py::int_(0)].attr("children") = errors;
    } else {
        // Called once by hand to fill the page for the data set already chosen; the three None
        // values stand for the widget, event and data that a real "change" event passes.
        handler(py::none(), py::none(), py::none());
    }
    // Connected in both cases, so after a loading error the user can still pick a data set and get
    // a filled page.
    self.attr("dataset_select").attr("on_event")("change", handler);
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(preparation_panel, m) {
    m.doc() = "The dashboard's data preparation panel.";
    // The base class is imported while this module loads, because the Python class created below
    // needs it as its parent.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "PreparationPanel", py::make_tuple(base), "Panel for data processing");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Bind the panel to the experiment's data set (its preprocessing is dropped) and build the page's widgets.");
    cb.action("_processing_panel", {}, processing_panel, "Put the page widget into the tab, once.");
    cb.action("_select_dataset_", {}, select_dataset,
              "Fill the page for the loaded data set: target the last column, no sample weight, fresh rows, empty steps.");
    cb.action("_change_feature_type_", {arg("feature"), arg("type_")}, change_feature_type,
              "Change a feature's type in the data set and rebuild the rows.");
    cb.action("_update_table_", {}, update_table, "Rebuild the rows (without the sample-weight column in used_rows).");
    cb.action("_select_features_", {arg("features", T::List)}, select_features,
              "Take the selected rows: active features, the step widgets' features, the run enabled when any is selected.");
    cb.action("_set_preprocess_", {arg("ops_type", T::Str), arg("settings", T::Dict)}, set_preprocess,
              "Write the step's setting texts into the summary table (a categorical target takes no one-hot encoding "
              "and no scaling).");
    // It has to exist although it does nothing, because init_panel looks it up on self and hands
    // it to the sample-and-split widget.
    cb.action("_process_", {}, [](const Args&) {}, "Called when the run dialog opens; nothing to do.");
    cb.action("_split_", {arg("other_settings", T::Dict)}, split,
              "Run the processing: check every setting, preprocess from the raw data, sample, split, register and link "
              "the processed data set; the status and any message show on the page.");
    cb.method("_generate_summary_table_", {arg("excludes", py::list())}, generate_summary_table,
              "The feature table (name, missing, unique, type and the four step columns) as records, kept as summary_table.");
    cb.method("show_panel", {}, show_panel, "The page: the feature table, the step widgets and the run.");
    cb.finish();
}
