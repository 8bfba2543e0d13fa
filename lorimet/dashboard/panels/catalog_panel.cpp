// The registry hub: two tabs over the local tracking store. "DataSet" lists the registered data sets
// (upload of a CSV file, splits, previews, deletions); "Experiment" lists the dashboard experiments
// with their data, processing steps, registered models and registered test results. Each tab is one
// RegistryWidget whose headers, items, breadcrumbs, title and hooks are rewritten to change page.
#include <cstdio>
#include <new>
#include <string>

#include "lorimet/kernels/csv_shape.hpp"
#include "lorimet/memory_budget.hpp"
#include "lorimet/panel.hpp"
#include "lorimet/tracking_store.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
namespace store = lorimet::store;
using pn::vw;

namespace {

const char* CLS = "CatalogPanel";
// A name in this list is matched whole by is_demo. The listing then marks the row's delete button
// as disabled, and delete_dataset refuses the name again, so adding a name here covers both
// places.
const char* const DEMOS[] = {"Demo-CycleRent", "Demo-HomeValue", "Demo-LoanSynth", "Demo-CardDefault"};
// Both branches of register_upload raise this text, and it is the error snack bar's first content.
// It names the dialog's Override box, so it has to change if that checkbox gets another label.
const char* const NAME_IN_USE = "This name is registered before. Please check \"Override\" to register.";

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.catalog_panel"); }
// Each call makes a fresh data set object, so loading one registered data set into it leaves
// nothing behind for the next action.
py::object new_data_set() { return late("lorimet.data.tabular_dataset", "TabularDataSet")(); }
py::object experiment(py::object name) { return late("lorimet.dashboard.experiment", "Experiment")(py::arg("name") = name); }
py::object dataset_tag() { return late("lorimet.utils.constants", "LORIMET_DATASET_TAG"); }

// One table column: `value` is the key looked up in each item, so header("Sample Size",
// "sample_size") shows row["sample_size"]. The first column is aligned to the start and cannot be
// sorted.
py::dict header(const char* text, const char* value, bool first = false) {
    py::dict h;
    h["text"] = text;
    if (first) {
        h["align"] = "start";
        h["sortable"] = false;
    }
    h["value"] = value;
    return h;
}
// One breadcrumb; the pages pass disabled=true for the page being shown, so that only the pages
// above it can be clicked.
py::dict crumb(py::object text, bool disabled, py::object href) {
    py::dict c;
    c["text"] = text;
    c["disabled"] = disabled;
    c["href"] = href;
    return c;
}
// go_back and go_back2 compare the page they receive with "All", spelt as this crumb's text and
// not as its href, so the text has to change in all three places together.
py::dict all_crumb() { return crumb(py::str("All"), false, py::str("all")); }

bool is_demo(py::handle name) {
    for (const char* d : DEMOS)
        if (py_eq(name, py::str(d))) return true;
    return false;
}

// The mapping is taken as a dict without a check or conversion, so callers must pass a real dict.
// A missing key and a key that holds None both come back as None.
py::object get(py::handle mapping, const char* key) {
    py::dict d = py::reinterpret_borrow<py::dict>(mapping);
    return d.contains(key) ? py::object(d[key]) : py::object(py::none());
}
// A tag's text; a missing tag reads as empty.
std::string tag(const py::dict& tags, const char* key) { return tags.contains(key) ? store::shown(tags[key]) : std::string(); }
// A tag that lists nothing may be absent, which tag() turns into empty text, or hold the text of
// an empty mapping, "{}". Both mean that there is nothing to open.
bool empty_set(const std::string& v) { return v.empty() || v == "{}"; }

// Turns a data frame into a list with one dict per row, keyed by column name, which is the form
// the registry widgets take as items.
py::object records(py::object frame) { return frame.attr("to_dict")("records"); }

// Python's own print is used rather than C++ output, so the line goes wherever sys.stdout points,
// such as the notebook's output.
void out(const std::string& line) { builtin("print")(line); }

// ---- construction and frame ---------------------------------------------------------------------

void init_catalog(const Args& a) {
    py::object self = a.self();
    py::object exp = experiment(dataset_tag());
    py::object base = late("lorimet.dashboard.panels.base", "BasePanel");
    base.attr("__init__")(self, py::arg("experiment") = exp, py::arg("panel_height") = 300);
    py::object uri = late("lorimet.utils.mlflow", "get_mlflow_config")()[py::int_(1)];
    // The tracking URI is set before the client is made: a client built without arguments takes
    // the URI in force at that moment, and this client then serves the experiment lookups of the
    // whole panel.
    py::module_::import("mlflow").attr("set_tracking_uri")(uri);
    self.attr("mlflow_client") = late("mlflow.tracking", "MlflowClient")();
    self.attr("exp") = py::none();
    self.attr("exp_dict") = py::none();
    self.attr("dataset_list") = py::list();
    self.attr("all_dataset_list") = py::list();
    self.attr("fs_list") = py::list();
    self.attr("models") = py::list();
    py::dict pd;
    pd["datasets"] = py::dict();
    pd["experiments"] = py::dict();
    self.attr("param_dict") = pd;
    self.attr("sort_out_param")();
    py::dict sd;
    // The tabs name their builders as text, so "_datasets_panel" and "_experiments_panel" must
    // stay the names under which the module block registers those methods.
    sd["datasets"] = pn::tab_entry(self, "DataSet", "_datasets_panel", nullptr, "mdi-grid");
    sd["experiments"] = pn::tab_entry(self, "Experiment", "_experiments_panel", nullptr, "mdi-test-tube");
    self.attr("switch_dict") = sd;
    py::object registry = late("lorimet.dashboard.custom_widgets.registry", "RegistryWidget");
    // One widget per tab is made here and kept. Pages are changed by rewriting its attributes, so
    // code that holds a widget goes on showing the current page.
    self.attr("exp_registry_widget") = registry();
    self.attr("ds_registry_widget") = registry();
    // Both first pages are filled at once. They write to the two widgets and list experiments
    // through mlflow_client, so these calls have to stay after those attributes are set.
    self.attr("_index_page_")();
    self.attr("_dataset_page_")();
}

void switch_btn(py::object self, const Args& a) { self.attr("switch_tab_general")(a["data"]); }

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::object nav = self.attr("navigator")(py::arg("title") = "Registry Hub", py::arg("tab_area") = true, py::arg("select_list") = py::list());
    self.attr("panel_template")(nav);
    self.attr("selected_item").attr("on_event")("change", pn::handler(self_module(), "_switch_btn", self, switch_btn));
    return self.attr("whole_panel");
}

// ---- data-set tab: upload -----------------------------------------------------------------------

py::dict upload(py::object self) { return self.attr("upload_widgets"); }

// Rebuilds the dialog's rows for the chosen data type: the two fixed widgets come first, then
// those the type needs. "Extra" adds the parent select, because extra data is stored inside a
// registered data set. An unknown type leaves the dialog as it is.
void data_type_layout(py::object self, py::object data) {
    py::dict w = upload(self);
    py::list children = py::reinterpret_steal<py::list>(PySequence_List(w["fix_widgets"].ptr()));  // a copy: fix_widgets stays
    // PySequence_List returns a new reference, hence the steal above, or null with a Python error
    // set, which is passed on here before the list is used.
    if (!children) throw py::error_already_set();
    if (py_eq(data, py::str("Main"))) {
        for (const char* k : {"register_name_wid", "override", "register_btn"}) children.append(w[k]);
        w["register_name_wid"].attr("label") = "Data Name";
    } else if (py_eq(data, py::str("Extra"))) {
        for (const char* k : {"parent_dataset_wid", "register_name_wid", "override", "register_btn"}) children.append(w[k]);
        w["register_name_wid"].attr("label") = "Extra Data Name";
    } else {
        return;
    }
    w["row_widgets"].attr("children") = children;
}

void observe_data_load(py::object self, const Args& a) { data_type_layout(self, a["data"]); }

// Keeps the Register button in step with the file choice: it is enabled only while a file is
// chosen, and clearing the choice leaves the typed name alone.
void observe_upload(py::object self, const Args& a) {
    py::dict w = upload(self);
    py::object files = a["data"];
    if (files.is_none() || py::len(files) == 0) {
        w["register_btn"].attr("disabled") = true;
        return;
    }
    py::object name = py::str(files[py::int_(0)]["name"]);
    // Proposes the file's name without its last four characters, the length of ".csv": "sales.csv"
    // becomes "sales". The user can still edit it before registering.
    w["register_name_wid"].attr("v_model") = name[py::slice(0, -4, 1)];
    w["register_btn"].attr("disabled") = false;
}

// Reads the names from the last listing, in its order, so _get_all_datasets has to run first if
// the store has changed.
py::list dataset_names(py::object self) {
    py::list names;
    for (auto row : py::list(self.attr("all_dataset_list"))) names.append(row["Name"]);
    return names;
}

// Experiments whose raw data set is `name` are reset; tags are read through the client, and only the
// experiments to reset are opened.
void reset_users_of(py::object self, py::object name) {
    // The listing is renewed first, so that experiments made since the page was drawn are reset
    // too.
    self.attr("_get_experiments_")();
    for (auto row : py::list(self.attr("exps"))) {
        // The rows of `exps` cannot answer this from their tags: get_experiments takes raw_dataset
        // out of them and stores the rest as text. The tags are therefore read again by experiment
        // id.
        py::dict tags = py::dict(self.attr("mlflow_client").attr("get_experiment")(row["id"]).attr("tags"));
        if (!tags.contains("raw_dataset") || !py_eq(tags["raw_dataset"], name)) continue;
        py::object e = experiment(py::reinterpret_borrow<py::object>(row["name"]));
        e.attr("clear")();
        out("Experiment " + store::shown(e.attr("name")) + " is reset because it is related to data " + store::shown(name));
    }
}

// What an upload holds at once at the least, beside the file's bytes: the decoded text, 8 bytes a cell of
// the table read (numbers and text references; 28 to 43 bytes a cell were measured through the whole
// upload) and 6 kB a column (9.5 to 12 kB were measured through reading, the data set and its
// registration, most of it the parquet writer's column metadata).
constexpr double CELL_BYTES = 8.0, COLUMN_BYTES = 6000.0;

// Groups digits in threes for messages. A comma goes in where the digits left are a multiple of
// three: for 1234567 that is at i = 1 and i = 4, giving "1,234,567". It expects a count of zero or
// more, since a minus sign would be grouped like a digit.
std::string count_text(long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The reader makes up a name for each unnamed column ("Unnamed: <i>") and each repeated one ("<name>.<k>") by
// searching lists of the header's columns, and keeps the columns of a header without rows the same way: steps
// that grow with the column count times those columns (60,000 unnamed columns took 44 s). Past this many
// steps (a few seconds) the file is refused before it is read.
constexpr double NAMING_STEPS = 2e8;

// Each of the k unnamed columns is charged the n - k named ones and, on average, half of the
// unnamed; each repeated one is charged all n. With 60,000 columns, all unnamed, this gives
// 60,000² / 2 = 1.8e9 steps, which is refused. With 20,000 it gives exactly 2e8, which still
// passes because the test is "greater than".
double naming_steps(const lorimet::kernels::CsvShape& s) {
    const double n = static_cast<double>(s.columns), k = static_cast<double>(s.unnamed), d = static_cast<double>(s.repeated);
    double steps = (n - k) * k + k * k / 2 + d * n;
    // A header without rows costs time even when every name is present and distinct: 30,000 such
    // columns give 4.5e8 steps and are refused, while the same header with rows gives 0.
    if (s.rows == 0) steps += n * n / 2;
    return steps;
}

// Adds the plural "s" for every count but one: "1 column", "0 rows", "2,000 fields".
std::string counted(long long n, const char* one) { return count_text(n) + " " + one + (n == 1 ? "" : "s"); }

// The file's shape is read off its bytes before they are decoded or parsed: NUL bytes and rows of another
// field count than the header's are refused (the reader would drop the rest of a field after a NUL, and
// take a row's extra leading field as its index or fill a short row's end), and so are a header whose
// names would take the reader too long to make up and a table whose columns and rows cannot fit in memory.
void check_csv(py::bytes content, const std::string& file) {
    char* buf = nullptr;
    Py_ssize_t len = 0;
    // Because the length is asked for, bytes that contain NULs are accepted here, so the scan can
    // find and report them. The buffer belongs to `content` and must not be used after it is
    // released.
    if (PyBytes_AsStringAndSize(content.ptr(), &buf, &len) != 0) throw py::error_already_set();
    lorimet::kernels::CsvShape s;
    {
        // The scan touches only the raw buffer, which `content` keeps alive and which does not
        // change, so other Python threads may run meanwhile. No Python object may be used inside
        // this block.
        py::gil_scoped_release nogil;
        s = lorimet::kernels::csv_shape(buf, static_cast<size_t>(len));
    }
    // Line numbers above zero mean that something was found. The NUL test comes before the field
    // counts, so a file saved as UTF-16 is told about its encoding rather than about uneven rows.
    if (s.nul_line > 0)
        raise(PyExc_ValueError, "The file '" + file + "' holds a NUL byte on line " + count_text(s.nul_line) +
                                    ": a CSV file is text without NUL bytes (files that are not text, or text saved as UTF-16, have them).");
    if (s.ragged_line > 0)
        raise(PyExc_ValueError, "Line " + count_text(s.ragged_line) + " of the file '" + file + "' has " + counted(s.ragged_fields, "field") +
                                    " where its header has " + count_text(s.columns) +
                                    ": every row of a CSV file needs as many fields as the header.");
    if (naming_steps(s) > NAMING_STEPS) {
        // Without rows the cost may come from the column count alone, with no unnamed or repeated
        // column to mention, so this case has a message of its own.
        if (s.rows == 0)
            raise(PyExc_ValueError, "The file '" + file + "' has a header of " + counted(s.columns, "column") +
                                        " and no rows: a data set needs rows, and the reader's time over a header without rows grows "
                                        "with the square of its column count, too long for this one.");
        // With rows present, the steps can pass the limit only through unnamed or repeated
        // columns, so at least one of the two parts below is filled in. With both, it reads like
        // "30,000 without a name and 5 repeating an earlier column's name".
        std::string which;
        if (s.unnamed > 0) which = count_text(s.unnamed) + " without a name";
        if (s.repeated > 0) which += (which.empty() ? "" : " and ") + count_text(s.repeated) + " repeating an earlier column's name";
        raise(PyExc_ValueError, "The file '" + file + "' has " + counted(s.columns, "column") + " in its header, " + which +
                                    ": the reader names such columns in time that grows with the square of the column count, too long "
                                    "for this header. Give every column a name of its own, or register fewer columns at a time.");
    }
    // The estimate is worked out in doubles, so a huge columns-times-rows product cannot overflow
    // an integer. For 100 columns and 1,000,000 rows it is the file's size plus 600 kB for the
    // columns plus 800 MB for the cells.
    const double cols = static_cast<double>(s.columns), rows = static_cast<double>(s.rows);
    lorimet::budget::require_for("The file '" + file + "' (" + counted(s.columns, "column") + " x " + counted(s.rows, "row") + ")",
                                 static_cast<double>(len) + cols * COLUMN_BYTES + cols * rows * CELL_BYTES, "reading and registering it",
                                 "Register fewer columns or rows at a time.");
}

// The file's text; bytes that are not UTF-8 are refused naming the file, the byte and its line.
py::object decoded(py::bytes content, const std::string& file) {
    try {
        return content.attr("decode")("utf-8");
    } catch (py::error_already_set& e) {
        // Only a decoding failure is reworded; any other Python error goes on unchanged.
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        // `start` is the index of the first byte that could not be decoded. It counts from the
        // beginning of the file, so it can index the buffer and be turned into a line number.
        const auto at = e.value().attr("start").cast<Py_ssize_t>();
        char* buf = nullptr;
        Py_ssize_t len = 0;
        if (PyBytes_AsStringAndSize(content.ptr(), &buf, &len) != 0) throw py::error_already_set();
        // The index is checked against the buffer before it is used; if it lies outside, the
        // decoder's own error is passed on instead.
        if (at < 0 || at >= len) throw;
        // The byte goes through unsigned char first. Where plain char is signed, 0xe9 would
        // otherwise widen to a negative number and print as 0xffffffe9.
        const std::string hex = format_c("0x%02x", static_cast<unsigned>(static_cast<unsigned char>(buf[at])));
        raise(PyExc_ValueError, "The file '" + file + "' is not UTF-8 text: byte " + hex + " on line " +
                                    count_text(lorimet::kernels::line_at(buf, static_cast<size_t>(at))) +
                                    " is no UTF-8 character (text saved as Latin-1 or Windows-1252 has such bytes). "
                                    "Save the file as UTF-8 and upload it again.");
    }
}

// Takes the chosen file through shape check, decoding, parsing and registration, then refreshes
// the table and closes the dialog. Any refusal is raised as a Python error, which register_data
// shows; the closing steps are then skipped, so the dialog stays open with the user's input.
void register_upload(py::object self) {
    py::dict w = upload(self);
    py::object files = w["file_input_wid"].attr("get_files")();
    if (py::len(files) == 0) raise(PyExc_ValueError, "Choose a CSV file first.");
    py::object chosen = files[py::int_(0)];
    py::object content = chosen["file_obj"].attr("read")();
    // The file object may hand back another bytes-like type, while the checks below read the
    // buffer through the bytes API, which needs a real bytes object.
    if (!PyBytes_Check(content.ptr())) content = builtin("bytes")(content);
    py::object file_name = py::dict(chosen).attr("get")("name", "");
    const std::string file = store::shown(file_name);
    // The order matters for memory and time: the shape check works on the raw bytes, so a file too
    // large or too slow to read is refused before its decoded text and its table are built.
    check_csv(content, file);
    py::object text = decoded(content, file);
    // read_csv takes a path or a file-like object, so the text is wrapped in a StringIO; given as
    // a plain string it would be taken for a path.
    py::object table = pandas().attr("read_csv")(py::module_::import("io").attr("StringIO")(text));
    py::object ds = new_data_set();
    py::object name = w["register_name_wid"].attr("v_model");
    // A cleared text field may give None; it becomes empty text so that the name rule is applied
    // to a string.
    if (name.is_none()) name = py::str("");
    store::register_name(name);  // the registry's name rule: nothing that changes a path
    bool override = truthy(w["override"].attr("v_model"));
    if (py_eq(w["data_type_select"].attr("v_model"), py::str("Main"))) {
        ds.attr("load_dataframe")(table);
        // The data set's own refusal of a taken name speaks to library callers (override=True): the dialog
        // points to its Override box, as for extra data.
        if (!override && py::len(ds.attr("list_registered_data")(name)) > 0) raise(PyExc_ValueError, NAME_IN_USE);
        ds.attr("register")(py::arg("name") = name, py::arg("override") = override);
        // Experiments built on this name are reset only after the registration has succeeded, so a
        // failed upload leaves them as they were.
        reset_users_of(self, name);
    } else {
        py::object parent = w["parent_dataset_wid"].attr("v_model");
        if (parent.is_none()) raise(PyExc_ValueError, "Choose the data set the extra data belongs to.");
        // Extra data has no registry entry of its own. The parent is loaded, the table is added to
        // it under the given name, and the whole parent is registered again.
        ds.attr("load_registered_data")(parent);
        if (contains(ds.attr("get_data_list")(), name)) {
            // This refusal comes before anything is changed in the store. With Override ticked,
            // the old extra data of that name is removed from the loaded copy before the new table
            // is put in.
            if (!override) raise(PyExc_ValueError, NAME_IN_USE);
            ds.attr("delete_extra_data")(name);
        }
        ds.attr("set_raw_extra_data")(py::arg("data") = table, py::arg("name") = name);
        // Override is true here whatever the checkbox says, because the parent's name is already
        // registered. The checkbox only decides about the extra data's name.
        ds.attr("register")(py::arg("name") = parent, py::arg("override") = true);
    }
    // The listing is read again before it is used twice: for the table on the tab, and for the
    // parent select, which can then offer a data set registered just now.
    self.attr("_get_all_datasets")();
    self.attr("ds_registry_widget").attr("items") = self.attr("all_dataset_list");
    w["error_snackbar"].attr("v_model") = false;
    w["snackbar"].attr("v_model") = true;
    w["parent_dataset_wid"].attr("items") = dataset_names(self);
    // Done: the dialog closes and the confirmation shows on the tab, beside the new row.
    w["popup_widget"].attr("v_model") = false;
}

// An error's own message; one without text (a bare MemoryError, say) shows its type instead.
std::string error_text(py::error_already_set& e) {
    std::string text = py::str(e.value()).cast<std::string>();
    // A message made only of spaces or line breaks counts as no text, since it would show as an
    // empty snack bar.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return py::str(py::type::of(e.value()).attr("__name__")).cast<std::string>();
    return text;
}

// Reading and parsing the file are guarded too: a file that is not UTF-8 text or not CSV shows the
// reader's message in the error snack bar. The answers of an earlier click are taken down first, so that
// this click's answer shows anew even where the page has already hidden the earlier one.
void register_data(py::object self, const Args&) {
    py::dict w = upload(self);
    w["snackbar"].attr("v_model") = false;
    w["error_snackbar"].attr("v_model") = false;
    // The text is put in before the bar is shown. The success bar is hidden as well, so the two
    // answers never stand side by side.
    auto fail = [&](const std::string& text) {
        w["error_snackbar"].attr("children") = pn::list_of({py::str(text)});
        w["snackbar"].attr("v_model") = false;
        w["error_snackbar"].attr("v_model") = true;
    };
    // Two layers are needed: catch_ordinary deals with Python errors, while std::bad_alloc comes
    // from C++ allocation and is no Python exception, so it is caught on its own and given a fixed
    // text.
    try {
        catch_ordinary([&] { register_upload(self); }, [&](py::error_already_set& e) { fail(error_text(e)); });
    } catch (const std::bad_alloc&) {
        fail("MemoryError");
    }
}

void datasets_panel(const Args& a) {
    py::object self = a.self();
    py::dict entry = self.attr("switch_dict")["datasets"];
    // A tab that already has content is left alone, so coming back to it keeps the dialog's input
    // and does not attach the event handlers a second time.
    if (py::len(entry["output_area"]) > 0) return;
    // This has to run before the parent select is made below, which takes its choices from the
    // listing.
    self.attr("_get_all_datasets")();
    py::module_ m = self_module();
    py::dict w;
    auto T = py::bool_(true);
    // The button starts disabled because no file is chosen yet; observe_upload enables it.
    w["register_btn"] = vw("Btn", {{"color", py::str("primary")}, {"class_", py::str("mt-3")}, {"style_", py::str("width: 100%")},
                                   {"children", pn::list_of({py::str("Register")})}, {"disabled", T}});
    w["data_type_select"] = vw("Select", {{"class_", py::str("my-2")}, {"required", T}, {"dense", T}, {"outlined", T}, {"hide_details", T},
                                          {"v_model", py::str("Main")}, {"label", py::str("Data Type")},
                                          {"items", pn::list_of({py::str("Main"), py::str("Extra")})}});
    w["parent_dataset_wid"] = vw("Select", {{"class_", py::str("my-2")}, {"required", T}, {"dense", T}, {"outlined", T}, {"hide_details", T},
                                            {"v_model", py::none()}, {"label", py::str("Dataset")}, {"items", dataset_names(self)}});
    w["register_name_wid"] = vw("TextField", {{"label", py::str("Data Name")}, {"class_", py::str("")}, {"v_model", py::str("Dataset")},
                                              {"required", T}, {"hide_details", T}, {"dense", T}, {"outlined", T}});
    w["override"] = vw("Checkbox", {{"label", py::str("Override")}, {"hide_details", T}, {"dense", T}, {"v_model", py::bool_(false)}});
    w["file_input_wid"] = late("lorimet.dashboard.custom_widgets.file_input", "LorimetFileInput")(
        py::arg("label") = "CSV File", py::arg("style_") = "width: 100%", py::arg("loading") = false, py::arg("hide_details") = true,
        py::arg("placeholder") = "Select a csv file");
    py::object snack = late("lorimet.dashboard.panels.component", "custom_snackbar");
    w["snackbar"] = snack("Data Registered", py::arg("absolute") = true, py::arg("left") = false);
    // An error stays until the next click (a timeout of 0: none) while the dialog is open: long messages need reading.
    w["error_snackbar"] = snack(NAME_IN_USE, py::arg("color") = "error", py::arg("absolute") = true, py::arg("left") = false,
                                py::arg("timeout") = 0);
    // The dict is stored before it is complete. data_type_layout and the event handlers find the
    // widgets through this attribute, and the entries added to `w` further down appear there too,
    // as it is the same dict.
    self.attr("upload_widgets") = w;
    w["register_btn"].attr("on_event")("click", pn::handler(m, "register_data", self, register_data));
    // These two head the dialog for both data types. data_type_layout copies this list each time,
    // so it must hold only what the two layouts share.
    w["fix_widgets"] = pn::list_of({w["file_input_wid"], w["data_type_select"]});
    w["row_widgets"] = vw("Col", {{"style_", py::str("padding: 10px 24px 20px 24px;")}, {"children", py::list()}});
    data_type_layout(self, py::str("Main"));
    w["data_type_select"].attr("on_event")("change", pn::handler(m, "observe_data_load", self, observe_data_load));
    w["file_input_wid"].attr("on_event")("change", pn::handler(m, "observe_upload", self, observe_upload));
    // The activator slot is what opens the dialog: Vuetify passes its event listeners in under the
    // name "x", and the button attaches them through v_on "x.on". The two names have to agree.
    py::dict slot;
    slot["name"] = "activator";
    slot["variable"] = "x";
    slot["children"] = vw("Btn", {{"v_on", py::str("x.on")}, {"color", py::str("info")}, {"class_", py::str("my-1")}, {"dark", T},
                                  {"children", pn::list_of({py::str("Upload Data")})}});
    py::object card = vw("Card", {{"children", pn::list_of({vw("CardTitle", {{"class_", py::str("headline gray lighten-2")}, {"primary_title", T},
                                                                             {"children", pn::list_of({py::str("Upload Data")})}}),
                                                           w["row_widgets"]})}});
    w["popup_widget"] = vw("Dialog", {{"width", py::str("450px")}, {"v_model", py::bool_(false)}, {"v_slots", pn::list_of({slot})},
                                      {"children", pn::list_of({card, w["error_snackbar"]})}});
    // The confirmation lives on the tab, not in the dialog, which closes once the data is registered.
    entry["output_area"] = pn::list_of({vw("Card", {{"style_", py::str("padding: 20px")},
                                                    {"children", pn::list_of({w["popup_widget"], w["snackbar"], self.attr("ds_registry_widget")})}})});
}

// ---- data-set tab: pages ------------------------------------------------------------------------

py::object ds_widget(py::object self) { return self.attr("ds_registry_widget"); }

// Every registered data set, split or not (the processed data sets of the preparation panel are split);
// with splitted=True only those registered with splits, as the panels' data-set selects take them.
void get_all_datasets(const Args& a) {
    py::object self = a.self();
    py::object flag = a["splitted"];
    // Only a real bool is accepted, so a value such as 1 or "True" is refused instead of being
    // read by its truth value.
    if (!PyBool_Check(flag.ptr())) raise_arg_type("splitted", "bool", flag);
    const bool only_split = truthy(flag);
    py::object ds = new_data_set();
    py::list rows;
    // A new list is made on each call and filled below, rather than clearing the old one, which a
    // widget may still be showing.
    self.attr("all_dataset_list") = rows;
    // The latest update comes first. The stable sort keeps data sets with equal times in the order
    // the store listed them, so rows do not swap places between refreshes.
    py::object listing = ds.attr("list_registered_data")().attr("sort_values")("Updated Time", py::arg("ascending") = false, py::arg("kind") = "stable");
    for (auto rec : records(listing)) {
        py::dict row = py::reinterpret_borrow<py::dict>(rec);
        py::object tags_obj = get(row, "Tags");
        py::dict tags = PyDict_Check(tags_obj.ptr()) ? py::dict(tags_obj) : py::dict();
        row["disable_detail"] = false;
        if (is_demo(row["Name"])) row["disable_delete"] = true;
        // The tag is compared as text: only "True" counts as split, and a data set without the tag
        // is left out when the flag is set.
        if (only_split && !(tags.contains("splitted") && store::shown(tags["splitted"]) == "True")) continue;
        rows.append(row);
    }
}

// Shows the top page of the tab. The listing is renewed first, so this call is also how a deletion
// becomes visible. The hooks are the Python methods of this object, which the widget calls for its
// buttons.
void dataset_page(const Args& a) {
    py::object self = a.self();
    self.attr("_get_all_datasets")();
    py::object w = ds_widget(self);
    w.attr("headers") = pn::list_of({header("Name", "Name", true), header("Updated Time", "Updated Time"), header("Detail", "view_detail"),
                                     header("Delete", "delete")});
    w.attr("items") = self.attr("all_dataset_list");
    w.attr("handle_go_back") = self.attr("_go_back2_");
    w.attr("handle_view_detail_item") = self.attr("_view_dataset_");
    w.attr("handle_delete_item") = self.attr("_delete_dataset_");
}

// Gives one row per split from the data set's `data_splits` tag, without loading the data. A tag
// of "{'main': 800, 'test': 200}" gives two rows, with the delete button disabled for "main".
py::object get_data_splits(const Args& a) {
    py::object name = a["ds_name"];
    py::list rows;
    bool failed = false;
    catch_ordinary([&] {
        py::object listing = new_data_set().attr("list_registered_data")(name);
        // The tags are taken from the first row of the listing; a name with no rows fails here and
        // so ends as an empty list.
        py::dict tags = py::dict(listing["Tags"].attr("iloc")[py::int_(0)]);
        // The tag is text that holds a dict. literal_eval accepts only Python literals, so the
        // text cannot run code.
        py::object splits = late("ast", "literal_eval")(tags["data_splits"]);
        if (!PyDict_Check(splits.ptr())) raise(PyExc_ValueError, "data_splits is not a mapping");
        for (auto item : items_of(splits)) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            py::dict r;
            r["Name"] = kv[0];
            r["sample_size"] = kv[1];
            r["disable_delete"] = py_eq(kv[0], py::str("main"));
            rows.append(r);
        }
    }, [&](py::error_already_set&) { failed = true; });
    // On a failure the rows gathered so far are dropped too, so the page shows either every split
    // or none.
    return failed ? py::list() : rows;
}

void view_dataset(const Args& a) {
    py::object self = a.self();
    py::object row = a["dataset"];
    // Despite its name, this attribute holds the whole table row, not just the name. view_preview,
    // go_back2 and delete_detail rely on it to know which data set is open, so this page has to
    // come before them.
    self.attr("dataset_name") = row;
    py::object w = ds_widget(self);
    w.attr("headers") = pn::list_of({header("Data", "Name", true), header("Sample Size", "sample_size"), header("Preview", "view_processing"),
                                     header("Delete", "delete")});
    py::object name = row["Name"];
    w.attr("items") = self.attr("_get_data_splits")(py::arg("ds_name") = name);
    w.attr("breadcrumbs") = pn::list_of({all_crumb(), crumb(name, true, name)});
    w.attr("handle_go_back") = self.attr("_go_back2_");
    w.attr("handle_view_processing_item") = self.attr("_view_perview_");
    w.attr("handle_delete_item") = self.attr("_delete_detail_");
    w.attr("title") = "Data Details";
}

void view_preview(const Args& a) {
    py::object self = a.self();
    // The clicked row describes only a split; the data set it belongs to is the one remembered by
    // view_dataset.
    py::object name = self.attr("dataset_name")["Name"];
    py::object split = a["dataset"]["Name"];
    py::object ds = new_data_set();
    ds.attr("load_registered_data")(name);
    py::list headers;
    for (auto c : ds.attr("raw_data").attr("columns")) {
        py::dict h;
        // The column's name is both the heading and the key, so it must match the column names
        // given to the frame below, from which the records take their keys.
        h["text"] = c;
        h["value"] = c;
        headers.append(h);
    }
    py::object w = ds_widget(self);
    w.attr("headers") = headers;
    py::object frame = pandas().attr("DataFrame")(ds.attr("get_data")(py::arg("dataset") = split), py::arg("columns") = ds.attr("all_feature_names"));
    // Only the first ten rows go to the widget, which keeps the page light for large splits.
    w.attr("items") = records(frame.attr("head")(10));
    w.attr("breadcrumbs") = pn::list_of({all_crumb(), crumb(name, false, name), crumb(split, true, split)});
    w.attr("handle_go_back") = self.attr("_go_back2_");
    w.attr("title") = "Preview";
}

void go_back2(const Args& a) {
    py::object self = a.self();
    // Any page other than "All", None included, leads back to the split list of the remembered
    // data set.
    if (py_eq(a["page"], py::str("All"))) self.attr("_dataset_page_")();
    else self.attr("_view_dataset_")(self.attr("dataset_name"));
}

// The split "main" and the demonstration data sets are refused here too, not only by disabled buttons.
void delete_detail(const Args& a) {
    py::object self = a.self();
    py::object split = a["detail"]["Name"];
    if (py_eq(split, py::str("main"))) raise(PyExc_ValueError, "The split \"main\" cannot be deleted.");
    py::object name = self.attr("dataset_name")["Name"];
    py::object ds = new_data_set();
    ds.attr("load_registered_data")(name);
    if (contains(ds.attr("get_data_list")(), split)) ds.attr("delete_extra_data")(split);
    // The deletion above changes only the loaded copy. Registering it again under the same name,
    // with override, is what writes the change to the store. A split that is not in the data set
    // skips the deletion but is followed by the same registration.
    ds.attr("register")(py::arg("name") = name, py::arg("override") = true);
    self.attr("_view_dataset_")(self.attr("dataset_name"));
}

void delete_dataset(const Args& a) {
    py::object self = a.self();
    py::object name = a["dataset"]["Name"];
    if (is_demo(name)) raise(PyExc_ValueError, "The demonstration data set '" + store::shown(name) + "' cannot be deleted.");
    // Dependent experiments are reset while the data set still exists. If a reset fails, the error
    // ends the call here and the data set is not deleted.
    reset_users_of(self, name);
    new_data_set().attr("delete_registered_data")(name);
    self.attr("_dataset_page_")();
}

// ---- experiment tab -----------------------------------------------------------------------------

py::object exp_widget(py::object self) { return self.attr("exp_registry_widget"); }

void experiments_panel(const Args& a) {
    py::object self = a.self();
    py::dict entry = self.attr("switch_dict")["experiments"];
    // The widget is placed in the tab only once, but the index page below is drawn on every call,
    // so opening this tab shows the store's current experiments and returns to the top page.
    if (py::len(entry["output_area"]) == 0) entry["output_area"] = pn::list_of({exp_widget(self)});
    self.attr("_index_page_")();
}

// Registry experiments (suites, collections, the data-set registry) and the store's own "Default".
bool is_registry(py::handle record, const py::dict& tags) {
    // The tests go from the most direct sign to the least: the purpose tag alone settles it, then
    // the two reserved names, and last the `type` tag compared with the three registry constants.
    if (tags.contains("register_purpose")) return true;
    py::object name = py::reinterpret_borrow<py::object>(record).attr("name");
    if (py_eq(name, dataset_tag()) || py_eq(name, py::str("Default"))) return true;
    if (!tags.contains("type")) return false;
    for (const char* k : {"LORIMET_DATASET_TAG", "LORIMET_MODEL_TAG", "LORIMET_TEST_TAG"})
        if (py_eq(tags["type"], late("lorimet.utils.constants", k))) return true;
    return false;
}

py::object test_listing(py::object name) {
    return late("lorimet.factsheet.validation_suite", "ValidationSuite")(py::arg("name") = name).attr("list_registered_tests")();
}

// Rebuilds `exps`, the list that the index page shows and that go_back, delete_experiment and
// reset_users_of search. Each row also carries the flags that disable buttons for which there is
// nothing to open.
void get_experiments(const Args& a) {
    py::object self = a.self();
    py::list rows;
    self.attr("exps") = rows;
    py::object c = self.attr("mlflow_client");
    // The search returns its results in pages, so it is repeated with each page's token; a single
    // call could leave experiments out.
    py::list found = store::all_pages([&](py::object token) { return c.attr("search_experiments")(py::arg("page_token") = token); });
    py::object conv = late("lorimet.utils.helper", "convert_timestamp_to_datetime");
    for (auto e : found) {
        // A copy is taken because entries are popped below, which must not alter the tags held by
        // the client's experiment object.
        py::dict tags = py::dict(py::dict(e.attr("tags")).attr("copy")());
        if (is_registry(e, tags)) continue;
        // A tag the experiment lacks (one made outside the dashboard) reads as empty.
        std::string raw = tag(tags, "raw_dataset"), md = tag(tags, "md_datasets"), models = tag(tags, "models");
        // These tags are removed only after their values have been read above. What is left
        // becomes the text in the row's `tags`.
        for (const char* k : {"md_datasets", "raw_dataset", "models", "single_dataset"})
            if (tags.contains(k)) tags.attr("pop")(k);
        py::dict row;
        row["id"] = e.attr("experiment_id");
        row["name"] = e.attr("name");
        row["creation_time"] = conv(e.attr("creation_time"));
        row["last_update_time"] = conv(e.attr("last_update_time"));
        row["dataset"] = raw;
        row["tags"] = py::str(tags);
        // Each flag disables one button: no raw data set means no detail page, and a `models` tag
        // that is missing or "{}" means no model page.
        row["disable_detail"] = raw.empty();
        row["disable_processing"] = empty_set(md);
        row["disable_model"] = empty_set(models);
        // This lists the experiment's registered tests once per row, so the time to draw the index
        // grows with the number of experiments.
        row["disable_factsheet"] = py::len(test_listing(e.attr("name"))) == 0;
        rows.append(row);
    }
}

// Draws the top page of the Experiment tab from a fresh listing. The deeper pages replace some of
// these hooks, for instance the delete one, so all of them are set again here.
void index_page(const Args& a) {
    py::object self = a.self();
    self.attr("_get_experiments_")();
    py::object w = exp_widget(self);
    w.attr("headers") = pn::list_of({header("Name", "name", true), header("Last Update Time", "last_update_time"), header("DataSet", "dataset"),
                                     header("Detail", "view_detail"), header("Processing", "view_processing"), header("Model", "view_model"),
                                     header("Factsheet", "view_factsheet"), header("Delete", "delete")});
    w.attr("items") = self.attr("exps");
    w.attr("handle_go_back") = self.attr("_go_back_");
    w.attr("handle_view_detail_item") = self.attr("_view_detail_");
    w.attr("handle_view_processing_item") = self.attr("_view_processing_");
    w.attr("handle_view_model_item") = self.attr("_view_model_");
    w.attr("handle_view_factsheet_item") = self.attr("_view_factsheet_");
    w.attr("handle_delete_item") = self.attr("_delete_experiment_");
}

void go_back(const Args& a) {
    py::object self = a.self();
    py::object page = a["page"];
    if (py_eq(page, py::str("All"))) {
        self.attr("_index_page_")();
    } else if (py_eq(page, py::str("DataSets"))) {
        self.attr("_dataset_page_")();
    } else {
        // Any other text is taken as an experiment's name and leads to its model page. That crumb
        // is clickable only on the parameter page, whose parent is the model list. A name not in
        // the last listing leaves the page as it is.
        for (auto row : py::tuple(snapshot(self.attr("exps")))) {
            if (py_eq(row["name"], page)) {
                self.attr("_view_model_")(row);
                return;
            }
        }
    }
}

// The path "All", then the open experiment. Callers set `exp` first; they pass enabled=false when
// the experiment's crumb is the last one and true when another crumb follows.
py::list exp_crumbs(py::object self, bool enabled) {
    py::object name = self.attr("exp").attr("name");
    return pn::list_of({all_crumb(), crumb(name, !enabled, name)});
}

void view_factsheet(const Args& a) {
    py::object self = a.self();
    // `exp` has to be set before the next calls, since _get_factsheet_ and exp_crumbs read the
    // name from it. `exp_dict` keeps the table row so that delete_factsheet can draw this page
    // again.
    self.attr("exp") = self.attr("mlflow_client").attr("get_experiment")(a["exp"]["id"]);
    self.attr("exp_dict") = a["exp"];
    self.attr("_get_factsheet_")();
    py::object w = exp_widget(self);
    w.attr("headers") = pn::list_of({header("Name", "Name", true), header("Update Time", "update_time"), header("DataSet", "dataset"),
                                     header("Model", "model"), header("Data", "data"), header("Delete", "delete")});
    w.attr("items") = self.attr("fs_list");
    w.attr("breadcrumbs") = exp_crumbs(self, false);
    w.attr("handle_go_back") = self.attr("_go_back_");
    w.attr("handle_delete_item") = self.attr("_delete_factsheet_");
    w.attr("title") = "Factsheet";
}

// A run without the "dataset", "model" or "inputs" tag, or with inputs that are not a literal
// mapping, shows empty cells; inputs are read with ast.literal_eval only.
void get_factsheet(const Args& a) {
    py::object self = a.self();
    py::object name = self.attr("exp").attr("name");
    py::object listing = test_listing(name);
    py::list rows;
    self.attr("fs_list") = rows;
    // Prepared data sets are named as in md_name. For experiment "exp1" the suffix is "_md_exp1",
    // so "Sales_md_exp1" is shown as "Sales_md"; the experiment is already clear from the page.
    py::str md_suffix = py::str("_md_") + py::str(name);
    for (auto rec : records(listing)) {
        py::object tags_obj = get(rec, "Tags");
        py::dict tags = PyDict_Check(tags_obj.ptr()) ? py::dict(tags_obj) : py::dict();
        py::dict row;
        row["ID"] = rec["Id"];
        row["Name"] = rec["Name"];
        row["update_time"] = rec["Start Time"];
        row["dataset"] = tags.contains("dataset") ? py::object(py::str(tags["dataset"]).attr("replace")(md_suffix, "_md")) : py::object(py::str(""));
        row["model"] = tags.contains("model") ? py::object(tags["model"]) : py::object(py::str(""));
        if (tags.contains("inputs")) {
            py::object inputs = py::none();
            catch_ordinary([&] { inputs = late("ast", "literal_eval")(py::str(tags["inputs"])); }, [&](py::error_already_set&) {});
            if (PyDict_Check(inputs.ptr())) {
                py::dict in = inputs;
                // "dataset" wins over "test_dataset" when both are given. With neither, the row
                // gets no "data" key and the cell stays empty.
                if (in.contains("dataset")) row["data"] = in["dataset"];
                else if (in.contains("test_dataset")) row["data"] = in["test_dataset"];
            }
        }
        rows.append(row);
    }
}

void delete_experiment(const Args& a) {
    py::object self = a.self();
    py::object item = a["item"];
    if (item.is_none()) return;
    py::object name = item["name"];
    // The experiment's own content is cleared first, while it can still be opened by name; after
    // that the store's record is deleted.
    experiment(name).attr("clear")();
    // The store deletes by id, so the id is looked up by name in the last listing. An experiment
    // missing from that listing is cleared but not deleted.
    for (auto row : py::tuple(snapshot(self.attr("exps")))) {
        if (py_eq(row["name"], name)) {
            self.attr("mlflow_client").attr("delete_experiment")(row["id"]);
            break;
        }
    }
    self.attr("_index_page_")();
}

void delete_factsheet(const Args& a) {
    py::object self = a.self();
    // Both the name and the run id are passed, as several runs may share a test name. The page is
    // then drawn again from the row kept in `exp_dict`.
    experiment(self.attr("exp").attr("name")).attr("delete_factsheet")(py::arg("name") = a["fs"]["Name"], py::arg("run_id") = a["fs"]["ID"]);
    self.attr("_view_factsheet_")(self.attr("exp_dict"));
}

// ---- experiment data, processing and models -----------------------------------------------------

py::str md_name(py::handle exp) {
    py::object e = py::reinterpret_borrow<py::object>(exp);
    return py::str(e["dataset"]) + py::str("_md_") + py::str(e["name"]);
}

void view_detail(const Args& a) {
    py::object self = a.self();
    py::object row = a["exp"];
    self.attr("exp") = self.attr("mlflow_client").attr("get_experiment")(row["id"]);
    py::object w = exp_widget(self);
    w.attr("headers") = pn::list_of({header("Data", "Name", true), header("Sample Size", "sample_size")});
    // An experiment without prepared data shows the splits of its raw data set; otherwise those of
    // the prepared one are shown.
    py::object name = truthy(row["disable_processing"]) ? py::object(row["dataset"]) : py::object(md_name(row));
    w.attr("items") = self.attr("_get_data_splits")(py::arg("ds_name") = py::str(name));
    w.attr("breadcrumbs") = exp_crumbs(self, false);
    w.attr("handle_go_back") = self.attr("_go_back_");
    w.attr("title") = "Data Details";
}

py::object get_process_steps(const Args& a) {
    py::object ds = new_data_set();
    ds.attr("load_registered_data")(md_name(a["exp"]));
    py::object pre = ds.attr("column_schema").attr("tags")["preprocessing"];
    py::object global = pre["global_settings"];
    // The rows are changed below, so a deep copy keeps the loaded data set's own schema as it was.
    py::list features = late("copy", "deepcopy")(pre["features"]);
    py::object active = global["active"];
    py::list rows;
    for (auto rec : features) {
        py::dict r = py::reinterpret_borrow<py::dict>(rec);
        // These pops have no default, so a feature record without "missing" or "unique" raises a
        // KeyError.
        r.attr("pop")("missing");
        r.attr("pop")("unique");
        py::object name = r["name"];
        // `active` is a collection and is tested for membership, while the sample weight and the
        // target are single names tested for equality. Either of those two may be absent, and
        // every row then shows "-".
        r["active"] = contains(active, name) ? "Yes" : "-";
        r["sample_weight"] = (global.contains("sample_weight") && py_eq(global["sample_weight"], name)) ? "Yes" : "-";
        r["target_feature"] = (global.contains("target_feature") && py_eq(global["target_feature"], name)) ? "Yes" : "-";
        rows.append(r);
    }
    return rows;
}

void view_processing(const Args& a) {
    py::object self = a.self();
    self.attr("exp") = self.attr("mlflow_client").attr("get_experiment")(a["exp"]["id"]);
    // The steps are read before the widget is touched, so if the data set cannot be loaded the
    // current page stays whole.
    py::object rows = self.attr("_get_process_steps")(a["exp"]);
    py::object w = exp_widget(self);
    w.attr("headers") = pn::list_of({header("Name", "name", true), header("Type", "type"), header("Active", "active"),
                                     header("Imputation", "imputation"), header("Binning", "binning"), header("Encoding", "encoding"),
                                     header("Scaling", "scaling"), header("Target", "target_feature"), header("Sample Weight", "sample_weight")});
    w.attr("items") = rows;
    w.attr("breadcrumbs") = exp_crumbs(self, false);
    w.attr("handle_go_back") = self.attr("_go_back_");
    w.attr("title") = "Processing";
}

void view_model(const Args& a) {
    py::object self = a.self();
    py::object row = a["exp"];
    self.attr("exp") = self.attr("mlflow_client").attr("get_experiment")(row["id"]);
    self.attr("exp_dict") = row;
    // _get_models_ picks models by this name, so it is set before that call; delete_model uses it
    // later to say which data set's model to remove.
    self.attr("ds_name") = md_name(row);
    self.attr("_get_models_")();
    py::object w = exp_widget(self);
    w.attr("headers") = pn::list_of({header("Name", "Name", true), header("Parameters", "view_model"), header("Delete", "delete")});
    w.attr("items") = self.attr("models");
    w.attr("breadcrumbs") = exp_crumbs(self, false);
    w.attr("handle_go_back") = self.attr("_go_back_");
    w.attr("handle_view_model_item") = self.attr("_view_parameter_");
    w.attr("handle_delete_item") = self.attr("_delete_model_");
    w.attr("title") = "Model";
}

py::object collection() {
    return late("lorimet.models.model_collection", "ModelCollection")(new_data_set());
}

void get_models(const Args& a) {
    py::object self = a.self();
    py::list models;
    self.attr("models") = models;
    py::object zoo = collection();
    py::object ds_name = self.attr("ds_name");
    // The outer listing gives the model names and the inner one the entries of a single name. The
    // first entry whose `dataset` tag matches is kept and the break ends the search, so a name is
    // added at most once per pass however many of its versions match.
    for (auto name : py::list(zoo.attr("list_registered_models")()["Name"].attr("tolist")())) {
        for (auto rec : records(zoo.attr("list_registered_models")(name))) {
            py::object tags_obj = get(rec, "Tags");
            if (!PyDict_Check(tags_obj.ptr())) continue;
            py::dict tags = tags_obj;
            if (tags.contains("dataset") && py_eq(tags["dataset"], ds_name)) {
                models.append(rec);
                break;
            }
        }
    }
    // This loads every model found, so opening the model page takes longer with more models, but a
    // parameter page then needs no loading. It reads `models`, which therefore has to be filled
    // first.
    self.attr("params") = self.attr("_get_registered_model_params")();
}

py::list param_headers() {
    py::dict p, v;
    p["text"] = "Parameter";
    p["value"] = "Parameter";
    v["text"] = "Value";
    v["value"] = "Value";
    return pn::list_of({p, v});
}

py::dict param_row(py::object name, py::object value) {
    py::dict r;
    r["Parameter"] = name;
    r["Value"] = value;
    return r;
}

// Each row's own version is loaded (the collection checks the file's SHA-256 before unpickling);
// a row that fails shows its error as its table and the page still shows.
py::object get_registered_model_params(const Args& a) {
    py::object self = a.self();
    py::dict out;
    py::object zoo = collection();
    py::object table = late("lorimet.dashboard.panels.config", "MODEL_PARAM_DICT");
    for (auto row : py::tuple(snapshot(self.attr("models")))) {
        py::object name = row["Name"];
        py::list desserts;
        catch_ordinary([&] {
            py::object version = get(row, "Version");
            // The version found by get_models is asked for explicitly, because another version of
            // the same name may belong to a different data set. Without a version the collection
            // makes its own choice.
            py::object model = version.is_none() ? zoo.attr("load_registered_model")(name)
                                                 : zoo.attr("load_registered_model")(name, py::arg("version") = builtin("int")(version));
            py::object cls = py::type::of(model).attr("__name__");
            if (!contains(table, cls)) raise(PyExc_KeyError, "No parameter table for the model class '" + store::shown(cls) + "'.");
            py::object known = table[cls];
            py::object params = model.attr("get_params")();
            if (params.is_none()) raise(PyExc_ValueError, "The model gives no parameters.");
            for (auto item : items_of(params)) {
                py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                // Only parameters listed for the model's class are shown. Values are turned into
                // text, so None, lists or nested objects can be displayed like any other.
                if (contains(known, kv[0])) desserts.append(param_row(kv[0], py::str(kv[1])));
            }
        }, [&](py::error_already_set& e) {
            // The list is replaced, not extended, so parameters gathered before the failure are
            // not mixed with the error row.
            desserts = pn::list_of({param_row(py::str("Error"), py::str(e.value()))});
        });
        py::dict t;
        t["desserts"] = desserts;
        t["headers"] = param_headers();
        out[name] = t;
    }
    return out;
}

// Shows the table that get_registered_model_params prepared for this model name, so the model page
// must have been opened before. The experiment's crumb is enabled here, as it leads back to that
// page through go_back.
void view_parameter(const Args& a) {
    py::object self = a.self();
    py::object name = a["model"]["Name"];
    py::object t = self.attr("params")[name];
    py::object w = exp_widget(self);
    w.attr("headers") = t["headers"];
    w.attr("items") = t["desserts"];
    py::list crumbs = exp_crumbs(self, true);
    crumbs.append(crumb(name, true, name));
    w.attr("breadcrumbs") = crumbs;
    w.attr("handle_go_back") = self.attr("_go_back_");
    w.attr("title") = "Parameters";
}

void delete_model(const Args& a) {
    py::object self = a.self();
    // The model is named together with the open data set, since the same model name may have
    // entries for other data sets. The page is then rebuilt from the remembered row, which also
    // reloads the remaining models' parameters.
    experiment(self.attr("exp").attr("name")).attr("delete_model")(py::arg("name") = a["model"]["Name"], py::arg("dataset") = self.attr("ds_name"));
    self.attr("_view_model_")(self.attr("exp_dict"));
}

}  // namespace

PYBIND11_MODULE(catalog_panel, m) {
    m.doc() = "The registry hub: registered data sets, dashboard experiments, their test results, processing steps and models.";
    // The base class must be imported before the builder runs, because the new Python class is
    // created with it as its parent.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, CLS, py::make_tuple(base), "Panel for managing registry\n    ");
    // Functions that return nothing are registered with `action`, those that return a value with
    // `method`. The names here are the ones the code above looks up through self.attr, so a
    // renamed method, such as "_view_perview_", has to change in both places.
    cb.action("__init__", {}, init_catalog, "Open the data-set registry experiment and read the store's data sets and experiments.");
    cb.method("show_panel", {}, show_panel, "The page: title \"Registry Hub\" and the tabs DataSet and Experiment.");
    cb.action("_datasets_panel", {}, datasets_panel, "Build the DataSet tab once: the upload dialog and the data-set table.");
    cb.action("_dataset_page_", {}, dataset_page);
    cb.action("_get_all_datasets", {arg("splitted", false)}, get_all_datasets);
    cb.action("_view_dataset_", {arg("dataset")}, view_dataset);
    cb.action("_view_perview_", {arg("dataset")}, view_preview);
    cb.method("_get_data_splits", {arg("ds_name", T::Str)}, get_data_splits);
    cb.action("_go_back2_", {arg("page", py::none())}, go_back2);
    cb.action("_delete_detail_", {arg("detail")}, delete_detail);
    cb.action("_delete_dataset_", {arg("dataset")}, delete_dataset);
    cb.action("_experiments_panel", {}, experiments_panel);
    cb.action("_index_page_", {}, index_page);
    cb.action("_get_experiments_", {}, get_experiments);
    cb.action("_go_back_", {arg("page", py::none())}, go_back);
    cb.action("_view_factsheet_", {arg("exp")}, view_factsheet);
    cb.action("_get_factsheet_", {}, get_factsheet);
    cb.action("_delete_experiment_", {arg("item", py::none())}, delete_experiment);
    cb.action("_delete_factsheet_", {arg("fs")}, delete_factsheet);
    cb.action("_view_detail_", {arg("exp")}, view_detail);
    cb.action("_view_processing_", {arg("exp")}, view_processing);
    cb.method("_get_process_steps", {arg("exp")}, get_process_steps);
    cb.action("_view_model_", {arg("exp")}, view_model);
    cb.action("_get_models_", {}, get_models);
    cb.method("_get_registered_model_params", {}, get_registered_model_params);
    cb.action("_view_parameter_", {arg("model")}, view_parameter);
    cb.action("_delete_model_", {arg("model")}, delete_model);
    cb.finish();
}
