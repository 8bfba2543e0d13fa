// Experiment: one named experiment of the local tracking store with the data set, model collection
// and validation suite the dashboard panels work on. Its state (raw data set, processed data sets,
// models, data-set policy) lives in four tags of the store experiment, read afresh at each use.
#include "lorimet/py.hpp"
#include "lorimet/tracking_store.hpp"

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace lorimet::py;
namespace store = lorimet::store;

namespace {

const char* const CLS = "Experiment";

py::object data_set_class() { return late("lorimet.data.tabular_dataset", "TabularDataSet"); }
py::object new_data_set() { return data_set_class()(); }
py::object mlflow_error() { return late("mlflow.exceptions", "MlflowException"); }

py::object client(py::handle self) { return self.attr("mlflow_client"); }
py::object exp_id(py::handle self) { return self.attr("experiment_id"); }

// Each call fetches the experiment record again, so a dict taken before a set_tag or clear() does
// not show that write. Code that writes and then decides on the tags has to call this again, as
// data_load does.
py::dict tags_of(py::handle self) { return py::dict(self.attr("get_mlflow_experiment")().attr("tags")); }

// A tag's text, or "" when the tag is missing (a store experiment made outside the dashboard).
std::string tag_text(const py::dict& tags, const char* key) {
    if (!tags.contains(key)) return std::string();
    return store::shown(tags[key]);
}

// The placeholders "{}" (a new experiment) and "" (after clear) both mean: no raw data set.
bool names_data(const std::string& raw) { return !raw.empty() && raw != "{}"; }

// Another object (the catalog, or an `Experiment` of the same name) may delete the store experiment
// while this one is open; the store then refuses every write with a message about lifecycle states.
bool deleted(py::handle record) {
    // A record without a lifecycle_stage counts as not deleted, so the check cannot block work on
    // a store whose records lack the field.
    py::object stage = py::getattr(record, "lifecycle_stage", py::none());
    return !stage.is_none() && py_eq(stage, py::str("deleted"));
}

// Builds the exception object itself instead of raising from a text, because error_code has to be
// set on the instance. PyErr_SetObject then makes it Python's current error, and error_already_set
// picks that up for the C++ side.
[[noreturn]] void raise_deleted(py::handle self) {
    std::string name = store::shown(self.attr("name"));
    py::object err = mlflow_error()("The experiment '" + name +
                                    "' was deleted from the tracking store (by another Experiment object or the catalog) "
                                    "while this object was open. Make Experiment('" + name +
                                    "') again: it restores the experiment, cleared.");
    err.attr("error_code") = "INVALID_STATE";
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
    throw py::error_already_set();
}

// Checked before an action that changes anything outside the tags (registries, test results).
void require_active(py::handle self) {
    // The answer holds for this moment only. A deletion that comes after it is still reported by
    // set_tag, which asks the store again when a write is refused.
    if (deleted(self.attr("get_mlflow_experiment")())) raise_deleted(self);
}

// Writes one tag of the experiment and overwrites its old text. When the store refuses, the
// experiment's state is looked up: for a deleted experiment the caller gets the message of
// raise_deleted with the store's error as its cause, and in other cases the store's own error
// unchanged.
void set_tag(py::handle self, const char* key, py::object value) {
    py::object c = client(self);
    try {
        store::store_call(c, std::string("Writing the experiment tag '") + key + "'",
                          [&] { c.attr("set_experiment_tag")(exp_id(self), key, value); });
    } catch (py::error_already_set& e) {
        if (!e.matches(mlflow_error())) throw;
        bool gone = false;
        // This lookup may fail as well, for instance when the store cannot be reached. Its error
        // is dropped and `gone` stays false, so the caller sees the error of the write and not
        // that of the follow-up question.
        try {
            gone = deleted(c.attr("get_experiment")(exp_id(self)));
        } catch (py::error_already_set&) {
        }
        if (!gone) throw;
        // The store's error is kept as an object of its own here, because within the inner catch
        // `e` is no longer the exception that `throw;` would pass on.
        py::object cause = e.value();
        try {
            raise_deleted(self);
        } catch (py::error_already_set& clear) {
            // PyException_SetCause takes over a reference, which is why `cause` is released and
            // not merely borrowed. The `throw;` after it passes on the exception of raise_deleted,
            // the innermost one being handled.
            PyException_SetCause(clear.value().ptr(), cause.release().ptr());
            throw;
        }
    }
}

// Set-valued tags keep their members joined by ","; a name holding "," would become two members.
void refuse_comma(const char* argument, py::handle value) {
    // The value is compared as text, so a name that is not a str is checked in the form it would
    // be stored in. Without the refusal, "a,b" added to the tag "x" would read back as the three
    // members x, a and b.
    if (contains(py::str(value), py::str(",")))
        raise(PyExc_ValueError, std::string("Argument '") + argument + "' must not hold \",\" (got '" + store::shown(value) +
                                    "'): the experiment keeps its names joined by commas.");
}

// A linked data set is a registered one: the registry's name rule refuses "," and ":" (a model entry
// is "<data set>:<model>", so a ":" would make entries of two data sets look alike).
void refuse_data_set_name(py::handle value) {
    for (const char* c : {",", ":"})
        if (contains(py::str(value), py::str(c)))
            raise(PyExc_ValueError, std::string("Argument 'name' must not hold \"") + c + "\" (got '" + store::shown(value) +
                                        "'): registered data-set names use letters, digits, spaces, '_', '-' and '.' only.");
}

// The members of a set-valued tag text in stored order, each once. The placeholders "{}" (a new
// experiment) and "" (after clear) are no members, also inside texts written by earlier versions.
py::list members(py::handle text) {
    // The list keeps the order and the set only answers "seen before?". For example "{},a,b,a"
    // gives ["a", "b"], and both "" and "{}" give an empty list.
    py::list out;
    py::set seen;
    for (auto m : py::str(text).attr("split")(",")) {
        if (py_eq(m, py::str("")) || py_eq(m, py::str("{}")) || seen.contains(m)) continue;
        seen.add(m);
        out.append(m);
    }
    return out;
}

// The reverse of members(). An empty list gives "", which members() reads as no members, so
// removing the last name needs no case of its own.
py::str joined(py::handle items) { return py::str(",").attr("join")(items); }

// Asks the registry again at each call, so a name registered in the meantime shows up. The listing
// is a table whose "Name" column becomes a plain Python list, which may hold a name more than once
// if the registry lists it so.
py::list registered_names(py::handle ds) {
    py::object listing = py::reinterpret_borrow<py::object>(ds).attr("list_registered_data")();
    return py::list(listing["Name"].attr("tolist")());
}

// ---- construction and state ---------------------------------------------------------------------

// The experiment's processed data sets are registered as "<data set>_md_<name>"; with a one-letter
// data set name that must pass the registry's name rule.
bool gives_registrable_names(py::handle name) {
    // Only a ValueError, the refusal of the name rule, turns into false; other errors pass
    // through. The prefix "d_md_" adds five characters, so a name of 195 characters, the longest
    // the refusal message in init_mlflow_settings allows, is checked as one of 200.
    try {
        store::checked_name(py::str("d_md_") + py::str(name), "Invalid register name");
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return false;
    }
}

// Connects to the store and finds or makes the experiment, leaving mlflow_client and experiment_id
// on self. It reads self.name, which therefore has to be set before, and it may set clear_tag to
// ask init_experiment for a reset.
void init_mlflow_settings(const Args& a) {
    py::object self = a.self();
    py::object mlflow = py::module_::import("mlflow");
    py::object uri = late("lorimet.utils.mlflow", "get_mlflow_config")()[py::int_(1)];
    // The module-level calls below, such as create_experiment and get_experiment_by_name, use
    // mlflow's global tracking URI, while the client gets the same URI directly. Both must point
    // at one store, or the id found by name would be unknown to the client.
    mlflow.attr("set_tracking_uri")(uri);
    // The first opening of a new store runs its schema migrations quietly.
    self.attr("mlflow_client") = late("lorimet.utils.mlflow", "_open_client")(uri);
    py::object name = self.attr("name");
    // Refused only when the store experiment would be new: stored experiments of any name keep opening.
    if (!gives_registrable_names(name) && mlflow.attr("get_experiment_by_name")(name).is_none())
        raise(PyExc_ValueError, "Invalid experiment name '" + store::shown(name) + "': its processed data sets are registered as '<data set>_md_" +
                                    store::shown(name) +
                                    "', a name the data-set registry refuses. Use letters, digits, spaces, '_', '-' and '.' only, "
                                    "without '..', at most 195 characters.");
    // These starting tags reach the store only when create_experiment succeeds; an experiment that
    // exists keeps its own. "single_dataset" is not among them, as init_experiment adds it
    // whenever it is missing.
    py::dict tags;
    tags["md_datasets"] = "{}";
    tags["raw_dataset"] = "";
    tags["models"] = "{}";
    store::store_call(client(self), "Opening the experiment '" + store::shown(name) + "'", [&] {
        try {
            // Creation is tried first and a taken name is handled afterwards, so there is no gap
            // between asking whether the name exists and creating it.
            self.attr("experiment_id") = mlflow.attr("create_experiment")(name, py::arg("tags") = tags);
            return;
        } catch (py::error_already_set& e) {
            if (!e.matches(mlflow_error())) throw;
            py::object exp = mlflow.attr("get_experiment_by_name")(name);
            if (exp.is_none()) throw;  // not a taken name: the store's own refusal stands
            // Iterating an mlflow experiment yields pairs of property name and value, so dict()
            // turns it into a plain mapping.
            py::dict info = builtin("dict")(exp);
            self.attr("experiment_id") = info["experiment_id"];
            // A deleted experiment comes back cleared; an active one is reused with its tags.
            if (py::str(exp.attr("lifecycle_stage")).cast<std::string>() == "deleted") {
                // The restore has to come before the reset, because a deleted experiment refuses
                // tag writes.
                client(self).attr("restore_experiment")(self.attr("experiment_id"));
                // Only a request: clear() also deletes registered tests through self.fs, which
                // init_experiment creates after this method has returned.
                self.attr("clear_tag") = true;
            } else {
                mlflow.attr("set_experiment")(name);
            }
        }
    });
}

// The order of steps counts here. name and clear_tag are set before _init_mlflow_settings, which
// reads the first and may change the second; fs is made before clear(), which uses it; and the
// tags are read after clear(), so that a restored experiment does not load its former data.
void init_experiment(const Args& a) {
    py::object self = a.self();
    self.attr("name") = a["name"];
    self.attr("clear_tag") = false;
    self.attr("_init_mlflow_settings")();
    self.attr("ds") = new_data_set();
    // The model collection starts with an empty data set of its own, separate from the one in
    // self.ds.
    self.attr("mz") = late("lorimet.models.model_collection", "ModelCollection")(py::arg("dataset") = new_data_set());
    self.attr("fs") = late("lorimet.factsheet.validation_suite", "ValidationSuite")(py::arg("name") = a["name"]);
    if (truthy(self.attr("clear_tag"))) self.attr("clear")();
    py::dict tags = tags_of(self);
    std::string raw = tag_text(tags, "raw_dataset");
    if (names_data(raw)) {
        // A data set deleted outside the catalog must not lock the experiment: it opens without data.
        if (contains(registered_names(self.attr("ds")), tags["raw_dataset"])) {
            // Example for the name built next: with the data set "Demo-CycleRent" and an
            // experiment called "Experiment", md_data_name becomes "Demo-CycleRent_md_Experiment".
            // This is the pattern gives_registrable_names checks beforehand.
            self.attr("ds").attr("load_registered_data")(tags["raw_dataset"]);
            self.attr("md_data_name") = py::str(self.attr("ds").attr("name")) + py::str("_md_") + py::str(self.attr("name"));
        } else {
            late("warnings", "warn")("Experiment '" + store::shown(self.attr("name")) + "': its data set '" + raw +
                                         "' is no longer registered, so it opens without data. Load another data set with "
                                         "data_load(..., override=True), or reset it with clear().",
                                     builtin("UserWarning"), py::arg("stacklevel") = 2);
        }
    }
    self.attr("register_name") = py::none();
    // Written only when missing, so a "False" set by support_multiple_datasets survives reopening
    // the experiment. `tags` was read after a possible clear(), which writes this tag itself.
    if (!tags.contains("single_dataset")) set_tag(self, "single_dataset", py::str("True"));
    // Runs at each opening and costs little once the demonstration data sets exist, since
    // register_builtin skips the names it finds in the registry.
    self.attr("_register_bulitin_dataset")();
}

py::object get_dataset_info(const Args& a) {
    py::object ds = a.self().attr("ds");
    py::dict info;
    // Without data the result has the same keys as with data, filled with placeholders: two empty
    // strings for all_feature_names, "Classification" as task type, no features and an empty
    // target. Callers can read the keys without asking first whether data is loaded.
    if (ds.attr("data").is_none()) {
        info["all_feature_names"] = py::list(py::make_tuple("", ""));
        info["task_type"] = "Classification";
        info["feature_names"] = py::list();
        info["target_name"] = "";
        return info;
    }
    info["all_feature_names"] = ds.attr("all_feature_names");
    info["task_type"] = ds.attr("task_type");
    info["feature_names"] = ds.attr("feature_names");
    info["target_name"] = ds.attr("target_feature_name");
    return info;
}

// Registry experiments (test suites, model collections, the data-set registry) are not dashboard
// experiments: tagged "register_purpose", named as the data-set registry, or typed as a registry.
bool is_registry(py::handle exp) {
    // Each test alone is enough. A record that has neither "register_purpose" nor the registry's
    // name nor a "type" tag counts as a dashboard experiment.
    py::dict tags = py::dict(exp.attr("tags"));
    if (tags.contains("register_purpose")) return true;
    py::object dataset_tag = late("lorimet.utils.constants", "LORIMET_DATASET_TAG");
    if (py_eq(exp.attr("name"), dataset_tag)) return true;
    if (!tags.contains("type")) return false;
    // The strings are names of constants in lorimet.utils.constants; the "type" tag is compared
    // with the values found there and not with these names.
    for (const char* k : {"LORIMET_DATASET_TAG", "LORIMET_MODEL_TAG", "LORIMET_TEST_TAG"})
        if (py_eq(tags["type"], late("lorimet.utils.constants", k))) return true;
    return false;
}

py::object list_experiments(const Args& a) {
    py::object c = client(a.self());
    // The lambda fetches one page for a given token and all_pages gathers the results, so the
    // listing does not end at the store's page size.
    py::list exps = store::all_pages([&](py::object token) { return c.attr("search_experiments")(py::arg("page_token") = token); });
    py::object conv = late("lorimet.utils.helper", "convert_timestamp_to_datetime");
    py::list rows;
    for (auto e : exps) {
        py::object created = conv(e.attr("creation_time"));
        py::object updated = conv(e.attr("last_update_time"));
        if (is_registry(e)) continue;
        py::list row;
        row.append(e.attr("experiment_id"));
        row.append(e.attr("name"));
        row.append(created);
        row.append(updated);
        // The tags go into one cell as the text of a Python dict, so a caller gets a str there and
        // not a mapping.
        row.append(py::str(py::dict(e.attr("tags"))));
        rows.append(row);
    }
    // With no experiments to show, the frame has no columns either, so a caller has to test for
    // emptiness before it picks a column such as "name".
    if (py::len(rows) == 0) return pandas().attr("DataFrame")();
    return pandas().attr("DataFrame")(rows, py::arg("columns") = py::make_tuple("id", "name", "creation_time", "last_update_time", "tags"));
}

// The tag update rule: "raw_dataset" is replaced; any other tag is a list of distinct comma-separated
// members, a new one added at the end.
void set_experiment_tag(const Args& a) {
    // Examples for "models": the tag "{}" with the name "d:m1" becomes "d:m1", then adding "d:m2"
    // gives "d:m1,d:m2", and adding "d:m1" again leaves that text as it is. A missing tag is
    // created with the name as its whole text.
    py::object self = a.self();
    std::string resources = a.str("resources");
    py::object name = a["name"];
    py::dict tags = tags_of(self);
    py::object value = name;
    if (resources != "raw_dataset") {
        refuse_comma("name", name);
        if (tags.contains(a["resources"])) {
            // Insertion order: the first linked data set stays first, whatever the hash seed.
            py::list kept = members(tags[a["resources"]]);
            if (!contains(kept, name) && !py_eq(name, py::str("")) && !py_eq(name, py::str("{}"))) kept.append(name);
            value = joined(kept);
        }
    }
    // Written even when the name was already a member. This also tidies an older text, since
    // placeholders and repeated members were dropped by members().
    set_tag(self, resources.c_str(), value);
}

// ---- data loading and reset ---------------------------------------------------------------------

void clear(const Args& a) {
    py::object self = a.self();
    self.attr("ds") = new_data_set();
    // The first of these writes also shows whether the experiment still accepts changes: on a
    // deleted one set_tag raises here, before any registered test is removed.
    set_tag(self, "md_datasets", py::str(""));
    set_tag(self, "raw_dataset", py::str(""));
    set_tag(self, "models", py::str(""));
    set_tag(self, "single_dataset", py::str("True"));
    py::object fs = self.attr("fs");
    py::object listing = fs.attr("list_registered_tests")();
    // The two lists come from the same table, so index i is one registration in both. Name and run
    // id are passed together, which picks out a single registration even if a name occurs twice.
    py::list names(listing["Name"].attr("tolist")()), ids(listing["Id"].attr("tolist")());
    for (size_t i = 0; i < names.size(); ++i) fs.attr("delete_registed_test")(py::arg("name") = names[i], py::arg("run_id") = ids[i]);
}

const std::pair<const char*, const char*> DEMOS[] = {
    {"Demo-CycleRent", "CycleRentals"}, {"Demo-HomeValue", "HomeValues"}, {"Demo-LoanSynth", "LoanSynth"}, {"Demo-CardDefault", "CardDefault"}};

// Loads and registers the demonstration data sets the registry lacks. It works on a data set
// object of its own, so self.ds keeps what the experiment has loaded.
void register_builtin(const Args&) {
    py::object local = new_data_set();
    for (const auto& [reg, builtin_name] : DEMOS) {
        // The registry is asked anew for each entry, so one that another process has just added is
        // skipped before its data is loaded.
        if (contains(registered_names(local), py::str(reg))) continue;
        local.attr("load")(builtin_name);
        // Another process may register it in between: a name found taken afterwards is no failure.
        try {
            local.attr("register")(py::arg("name") = reg);
        } catch (py::error_already_set& e) {
            // The error is dropped only if both hold: it is a ValueError, and the name is listed
            // by now. A ValueError for another reason leaves the name unlisted and is passed on.
            if (!e.matches(PyExc_ValueError) || !contains(registered_names(local), py::str(reg))) throw;
        }
    }
}

// What a name the registry lacks is answered with: the names it holds, the demonstration data sets
// first, and the registered name of a built-in data set asked for by its own name.
std::string known_names(py::list names, py::handle asked) {
    py::list order;
    std::string hint;
    // Goes through DEMOS in its own order, so the demonstration names come first however the
    // registry sorts them. Asking for "CycleRentals" also yields the hint that it is registered as
    // 'Demo-CycleRent', provided that entry is in the registry.
    for (const auto& [reg, builtin_name] : DEMOS) {
        if (!contains(names, py::str(reg))) continue;
        order.append(py::str(reg));
        if (py_eq(asked, py::str(builtin_name))) hint = std::string(" The built-in data set ") + builtin_name + " is registered as '" + reg + "'.";
    }
    for (auto n : names)
        if (!contains(order, n)) order.append(n);
    // Keeps the message readable for a large registry: of 23 names it shows 20 and ends with "...
    // (3 more)".
    const size_t shown_max = 20;
    size_t count = py::len(order);
    if (count == 0) return ". The data-set registry is empty." + hint;
    std::string text = ". Registered data sets: ";
    for (size_t i = 0; i < count && i < shown_max; ++i) text += (i ? ", " : "") + store::shown(order[i]);
    if (count > shown_max) text += ", ... (" + std::to_string(count - shown_max) + " more)";
    return text + "." + hint;
}

// Every refusal comes before any change: a refused load leaves the data set, results and tags as
// they were, also with override.
void data_load(const Args& a) {
    // Two kinds of input share this method. A str loads a registered data set into self.ds; an
    // object is registered under a new name and then takes the place of self.ds. Both ways end
    // with the "raw_dataset" tag and md_data_name set for the new data.
    py::object self = a.self();
    require_active(self);
    py::object dataset = a["dataset"], register_name = a["register_name"];
    bool override = truthy(a["override"]);
    // Without override, an experiment that already names a raw data set refuses the load. The
    // placeholders "" and "{}" do not count as one, so a new or cleared experiment passes.
    if (!override) {
        py::dict tags = tags_of(self);
        if (tags.contains("single_dataset") && names_data(tag_text(tags, "raw_dataset")))
            raise(PyExc_ValueError, "run exp.clear() or set override to True first");
    }
    const bool by_name = PyUnicode_Check(dataset.ptr());
    py::object reg;
    if (by_name) {
        py::list names = registered_names(self.attr("ds"));
        if (!contains(names, dataset)) raise(PyExc_ValueError, "No registered dataset " + store::shown(dataset) + known_names(names, dataset));
    } else {
        // An object is accepted for what it offers and not for its class: it needs register,
        // list_registered_data and data, which are the members used below.
        if (!py::hasattr(dataset, "register") || !py::hasattr(dataset, "list_registered_data") || !py::hasattr(dataset, "data"))
            raise_arg_type("dataset", "TabularDataSet or str", dataset);
        if (dataset.attr("data").is_none()) raise(PyExc_ValueError, "Argument 'dataset' holds no data: load data into it first.");
        // Without a register_name the data set's own name is used, and it goes through the same
        // name rule and the same check for a taken name.
        reg = register_name.is_none() ? py::object(dataset.attr("name")) : register_name;
        store::register_name(reg);
        if (contains(registered_names(dataset), reg)) raise(PyExc_ValueError, "Register name is exist, please change another one");
    }
    if (override) {
        // clear() sets "single_dataset" back to "True", so the former setting is read before it
        // and restored after it. Otherwise an override would silently end the support for multiple
        // data sets.
        py::dict tags = tags_of(self);
        bool multiple = tags.contains("single_dataset") && tag_text(tags, "single_dataset") == "False";
        self.attr("clear")();
        if (multiple) self.attr("support_multiple_datasets")();
    }
    if (by_name) {
        // Fetched after the possible clear(), which puts a new object into self.ds; a reference
        // taken earlier would load into the discarded one.
        py::object ds = self.attr("ds");
        ds.attr("load_registered_data")(dataset);
        self.attr("_set_experiment_tag_")("raw_dataset", py::str(ds.attr("name")));
        self.attr("md_data_name") = py::str(ds.attr("name")) + py::str("_md_") + py::str(self.attr("name"));
        return;
    }
    // Registration comes before the assignments: if it fails, neither self.ds nor the tag refers
    // to a data set the registry does not know.
    dataset.attr("register")(py::arg("name") = reg);
    self.attr("ds") = dataset;
    self.attr("register_name") = reg;
    self.attr("_set_experiment_tag_")("raw_dataset", reg);
    self.attr("md_data_name") = py::str(reg) + py::str("_md_") + py::str(self.attr("name"));
}

// ---- registrations and links --------------------------------------------------------------------

void register_model(const Args& a) {
    // The names are checked in full before the model is registered, because a comma found only
    // when the tag is written would leave a registered model without an entry in the experiment.
    py::object self = a.self();
    py::object mz = a["modelzoo"];
    if (mz.is_none()) {
        mz = self.attr("mz");
    } else if (!py::isinstance(mz, late("lorimet.models.model_collection", "ModelCollection"))) {
        raise_arg_type("modelzoo", "ModelCollection", mz);
    }
    refuse_comma("name", a["name"]);
    // For a model "glm" trained on "Demo-CycleRent" the entry is "Demo-CycleRent:glm".
    // delete_model builds the same text to find it again, so the two must change together.
    py::str entry = py::str(mz.attr("dataset").attr("name")) + py::str(":") + py::str(a["name"]);
    if (contains(entry, py::str(",")))
        raise(PyExc_ValueError, "The model's data set name '" + store::shown(mz.attr("dataset").attr("name")) +
                                    "' holds \",\": the experiment keeps its models joined by commas.");
    require_active(self);
    // Registering comes first, so the tag does not gain an entry for a model the collection
    // refused.
    mz.attr("register")(a["name"]);
    self.attr("_set_experiment_tag_")("models", entry);
}

void delete_model(const Args& a) {
    // Removes the model from its registry and then its entry from the "models" tag. The store
    // location comes from the model collection's own client and experiment id, not from those of
    // this experiment.
    py::object self = a.self();
    py::object mz = self.attr("mz");
    require_active(self);
    // The registered model goes first: a refused deletion leaves the experiment's record whole.
    late("lorimet.utils.registry", "delete_registered_model_")(py::arg("mlflow_client") = mz.attr("mlflow_client"),
                                                                py::arg("name") = a["name"], py::arg("dataset") = a["dataset"],
                                                                py::arg("experiment_id") = mz.attr("experiment_id"));
    py::dict tags = tags_of(self);
    if (!tags.contains("models")) return;
    // The entry is compared whole, so deleting "glm" of one data set leaves a "glm" trained on
    // another in place.
    py::object entry = py::str(a["dataset"]) + py::str(":") + py::str(a["name"]);
    py::list kept;
    for (auto m : members(tags["models"]))
        if (!py_eq(m, entry)) kept.append(m);
    set_tag(self, "models", joined(kept));
}

void register_factsheet(const Args& a) {
    // The type is checked before the store is asked, so a wrong argument is reported as such even
    // when the experiment has been deleted.
    py::object result = a["test_result"];
    if (!py::isinstance(result, late("lorimet.utils.results", "ValidationResult"))) raise_arg_type("test_result", "ValidationResult", result);
    require_active(a.self());
    // The result's data, model and inputs are stored as their str() text. They describe the
    // registered test in its tags; the result object itself is passed separately.
    py::dict tags;
    tags["dataset"] = py::str(result.attr("data"));
    tags["model"] = py::str(result.attr("model"));
    tags["inputs"] = py::str(result.attr("inputs"));
    a.self().attr("fs").attr("register")(py::arg("name") = a["name"], py::arg("test_result") = result, py::arg("tags") = tags);
}

void delete_factsheet(const Args& a) {
    require_active(a.self());
    a.self().attr("fs").attr("delete_registed_test")(py::arg("name") = a["name"], py::arg("run_id") = a["run_id"]);
}

py::object list_factsheet(const Args& a) {
    py::object table = a.self().attr("fs").attr("list_registered_tests")();
    // slice(None) and slice(1, None) together are iloc[:, 1:]: all rows, without the first column
    // of the listing.
    py::object all = builtin("slice")(py::none());
    return table.attr("iloc")[py::make_tuple(all, builtin("slice")(1, py::none()))];
}

void link_dataset(const Args& a) {
    refuse_data_set_name(a["name"]);
    // The tag rule does the rest: a processed data set is added to the members of "md_datasets",
    // while a raw one replaces the former text. Only the tag changes; self.ds is not loaded here.
    a.self().attr("_set_experiment_tag_")(truthy(a["md"]) ? "md_datasets" : "raw_dataset", a["name"]);
}

// Unlinking a processed data set drops that one member and the model entries trained on it.
void unlink_dataset(const Args& a) {
    py::object self = a.self();
    py::object name = a["name"];
    py::dict tags = tags_of(self);
    // For the raw data set, unlinking means a full clear(), including the registered tests. A name
    // that is not the current raw data set changes nothing.
    if (!truthy(a["md"])) {
        if (tags.contains("raw_dataset") && py_eq(tags["raw_dataset"], name)) self.attr("clear")();
        return;
    }
    if (!tags.contains("md_datasets")) return;
    py::list md = members(tags["md_datasets"]);
    // A name that is not linked ends the call before anything is written, so its model entries
    // stay too.
    if (!contains(md, name)) return;
    py::list kept;
    for (auto m : md)
        if (!py_eq(m, name)) kept.append(m);
    set_tag(self, "md_datasets", joined(kept));
    if (!tags.contains("models")) return;
    // An entry's data set is the text before its last ":" (model names hold no ":"), compared whole:
    // unlinking "p" keeps the models of "p:x".
    py::list models;
    for (auto e : members(tags["models"])) {
        // rpartition splits at the last ":", so "p:x:m1" gives "p:x", ":" and "m1", and unlinking
        // "p" does not match it. An entry without ":" gives an empty middle part and is kept.
        py::tuple parts = py::str(e).attr("rpartition")(":");
        if (!py_eq(parts[1], py::str(":")) || !py_eq(parts[0], name)) models.append(e);
    }
    set_tag(self, "models", joined(models));
}

// ---- report -------------------------------------------------------------------------------------

// JSON as the standard encoder writes it; numpy values become their Python values.
py::object json_text(py::handle value) {
    // The encoder calls this only for values it cannot write itself: a numpy scalar becomes its
    // Python value, an array becomes nested lists. Other types raise a TypeError, so an
    // unsupported value stops the export instead of going into the page as something else.
    py::object plain = py::cpp_function([](py::object v) -> py::object {
        py::object np = numpy();
        if (py::isinstance(v, np.attr("generic"))) return v.attr("item")();
        if (py::isinstance(v, np.attr("ndarray"))) return v.attr("tolist")();
        PyErr_Format(PyExc_TypeError, "Object of type %.200s is not JSON serializable", Py_TYPE(v.ptr())->tp_name);
        throw py::error_already_set();
    });
    return late("json", "dumps")(value, py::arg("default") = plain);
}

// Brings the accepted shapes to one list: None or an empty value gives no charts, a dict with
// "chart_id" is one chart, another dict is a collection whose values are the charts, and anything
// else is kept whole as one entry. The keys of a collection are dropped.
py::list charts_of(py::handle options) {
    py::list charts;
    if (options.is_none() || !truthy(options)) return charts;
    if (PyDict_Check(options.ptr())) {
        if (py::reinterpret_borrow<py::dict>(options).contains("chart_id")) {
            charts.append(options);
        } else {
            for (auto v : py::reinterpret_borrow<py::dict>(options).attr("values")()) charts.append(v);
        }
        return charts;
    }
    charts.append(options);
    return charts;
}

py::object table_text(py::handle table) {
    // A result without a table still needs valid JSON in its record, hence the empty object.
    if (table.is_none()) return py::str("{}");
    // Rounds numeric columns to six decimals, so 0.12345678 is written as 0.123457.
    py::object t = py::reinterpret_borrow<py::object>(table).attr("round")(6);
    py::object np = numpy();
    // Missing cells have to become None, which JSON writes as null, whereas NaN is not valid JSON.
    // The conversion to object comes first, because a float column would turn the None back into
    // NaN.
    t = t.attr("astype")(builtin("object")).attr("where")(t.attr("notna")(), py::none());
    py::dict split = t.attr("to_dict")(py::arg("orient") = "split");
    py::dict out;
    out["index"] = split["index"];
    out["columns"] = split["columns"];
    out["data"] = split["data"];
    return json_text(out);
}

// Removes the temporary files that exports of `target` by processes no longer running left beside it
// (".<name>.<pid>.<random>.tmp"): an export killed before its rename. Those of running processes, this
// one included, may still be renamed and stay.
void remove_left_overs(py::module_ os, py::object folder, const std::string& stem) {
    const long long own = os.attr("getpid")().cast<long long>();
    py::list entries;
    try {
        entries = os.attr("listdir")(folder);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return;  // the write itself reports a folder it cannot use
    }
    for (auto entry : entries) {
        if (!PyUnicode_Check(entry.ptr())) continue;
        const std::string name = py::str(entry);
        // The name must start with the stem, end with ".tmp" and be longer than both together, so
        // that the process id part between them is not empty.
        if (name.size() <= stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string rest = name.substr(stem.size());
        const size_t dot = rest.find('.');
        // Only digits may stand before the first dot, and at most nine of them, which keeps
        // std::stoll within range. For ".report.html.4711.ab12.tmp" and the stem ".report.html."
        // the rest is "4711.ab12.tmp", dot is 4 and the process id 4711; a file with another
        // pattern is left alone.
        if (dot == 0 || dot == std::string::npos || dot > 9 || rest.find_first_not_of("0123456789") != dot) continue;
        const long long pid = std::stoll(rest.substr(0, dot));
        if (pid == own) continue;
        try {
            // Signal 0 sends nothing and only reports whether the process exists.
            os.attr("kill")(pid, 0);
            continue;  // still running (or another user's)
        } catch (py::error_already_set& e) {
            // Only "no such process" proves the writer gone. A permission error means that the
            // process exists under another user, so the file stays.
            if (!e.matches(PyExc_ProcessLookupError)) continue;
        }
        // A failed removal is ignored, for example when another export has just deleted the same
        // file: a left-over must not stop the new report.
        catch_ordinary([&] { os.attr("unlink")(os.attr("path").attr("join")(folder, entry)); }, [](py::error_already_set&) {});
    }
}

// Writes `text` to a new file beside `path` and renames it over `path`: a failure keeps the old file.
void write_whole(py::object path, py::object text) {
    py::module_ os = py::module_::import("os");
    py::object os_path = os.attr("path");
    // The absolute path gives a plain "report.html" a real folder, where dirname would otherwise
    // be empty. The temporary file goes into that same folder because a rename works only within
    // one file system.
    py::object target = os_path.attr("abspath")(path);
    py::object folder = os_path.attr("dirname")(target);
    // For "report.html" the stem is ".report.html."; remove_left_overs recognises files by it, so
    // the prefix given to mkstemp below has to begin with the same text.
    const std::string stem = "." + py::str(os_path.attr("basename")(target)).cast<std::string>() + ".";
    remove_left_overs(os, folder, stem);
    // The writer's process id in the name tells a later export whether the file is left over.
    py::tuple made = late("tempfile", "mkstemp")(py::arg("dir") = folder,
                                                 py::arg("prefix") = stem + std::to_string(os.attr("getpid")().cast<long long>()) + ".",
                                                 py::arg("suffix") = ".tmp");
    py::object fd = made[0], tmp = made[1];
    try {
        // fdopen takes over the descriptor mkstemp opened, and newline="" writes line ends as they
        // stand in the text. The block closes the file before its mode is set and it is renamed,
        // so the whole text has been handed over by then.
        py::object fh = os.attr("fdopen")(fd, "w", py::arg("encoding") = "utf-8", py::arg("newline") = "");
        with_block(fh, [&] { fh.attr("write")(text); });
        // The new file gets the old one's permissions, or those a newly created file would get.
        int mode;
        try {
            // The mask 07777 keeps the permission bits and drops the file type. mkstemp makes
            // files for their owner alone, so without this step a report that others could read
            // would become private.
            mode = os.attr("stat")(target).attr("st_mode").cast<int>() & 07777;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            // The umask can only be read by setting it, so it is put to 0 and restored at once. A
            // umask of 022 gives 0666 & ~022 = 0644.
            int mask = os.attr("umask")(0).cast<int>();
            os.attr("umask")(mask);
            mode = 0666 & ~mask;
        }
        // The mode is set before the rename, so the report does not appear under its final name
        // with the temporary file's permissions.
        os.attr("chmod")(tmp, mode);
        os.attr("replace")(tmp, target);
    } catch (...) {
        try {
            // Removes the unfinished file. If that fails too, the second error is dropped, so that
            // the `throw;` below passes on the one that stopped the write.
            os.attr("unlink")(tmp);
        } catch (py::error_already_set&) {
        }
        throw;
    }
}

void export_report(const Args& a) {
    py::object self = a.self();
    // Deleted elsewhere, the experiment lists no results: the report would be empty without a word.
    require_active(self);
    py::object fs = self.attr("fs");
    py::object listing = fs.attr("list_registered_tests")();
    // The tests are loaded by name alone, so a name listed more than once must give only one
    // record. The list keeps the order in which the listing first shows each name.
    py::list names;
    for (auto n : py::list(listing["Name"].attr("tolist")()))
        if (!contains(names, n)) names.append(n);
    py::list records;
    for (auto n : names) {
        py::object res = fs.attr("load_registered_test")(py::arg("name") = n);
        if (res.is_none()) continue;  // deleted since the listing
        py::dict rec;
        rec["name"] = n;
        // Each part is encoded to a JSON text of its own, so the page builder receives strings
        // rather than Python objects. Only the table goes through table_text, for its rounding and
        // missing cells.
        rec["data"] = json_text(res["data"]);
        rec["model"] = json_text(res["model"]);
        rec["inputs"] = json_text(res["inputs"]);
        rec["table"] = table_text(res["table"]);
        rec["plots"] = json_text(charts_of(res["options"]));
        records.append(rec);
    }
    py::object html = late("lorimet.dashboard.utils.report", "create_html_reprt")(self.attr("name"), records);
    // Checked before the file is touched. The whole page exists at this point, so a failure while
    // loading or building leaves an earlier report as it was.
    if (!PyUnicode_Check(html.ptr())) raise(PyExc_TypeError, "create_html_reprt must return the page as str");
    write_whole(a["path"], html);
}

py::object report(const Args& a) {
    py::object self = a.self();
    return self.attr("fs").attr("display_test_results")(py::arg("factsheet_name") = self.attr("name"), py::arg("test_list") = a["factsheets"]);
}

// ---- launchers ----------------------------------------------------------------------------------

struct Launcher {
    const char* method;
    const char* cls;
    const char* module;
    // When true, the panel's data_select_disable follows the experiment's "single_dataset" tag;
    // when false it is simply False, and the tags are not read.
    bool tag_rule;
    const char* doc;
};

// The methods bound at the end of the module keep pointers into this array, so it has to outlive
// them; at namespace scope it does. A new panel needs only a new row.
const Launcher LAUNCHERS[] = {
    {"data_summary", "ProfilePanel", "profile_panel", false, "Open the data summary panel (ProfilePanel)."},
    {"data_process", "PreparationPanel", "preparation_panel", true, "Open the data processing panel (PreparationPanel)."},
    {"explore_2d", "Explore2DPanel", "explore2d_panel", false, "Open the two-feature exploration panel (Explore2DPanel)."},
    {"explore_3d", "ScatterPanel", "scatter_panel", false, "Open the 3-D scatter exploration panel (ScatterPanel)."},
    {"eda_multivariate", "ProjectionPanel", "projection_panel", false, "Open the multivariate exploration panel (ProjectionPanel)."},
    {"model_compare", "ModelContrastPanel", "contrast_panel", true, "Open the model comparison panel (ModelContrastPanel)."},
    {"model_train", "TrainingPanel", "training_panel", true, "Open the model training panel (TrainingPanel)."},
    {"model_tune", "TuningPanel", "tuning_panel", true, "Open the model tuning panel (TuningPanel)."},
    {"model_leaderboard", "ModelRankingPanel", "ranking_panel", true, "Open the registered model leaderboard panel (ModelRankingPanel)."},
    {"model_test", "ModelCheckPanel", "check_panel", true, "Open the model test panel (ModelCheckPanel)."},
    {"test_explainability", "InsightPanel", "insight_panel", true, "Open the model explainability panel (InsightPanel)."},
    {"test_weakness", "WeaknessPanel", "weakness_panel", true, "Open the model weakness panel (WeaknessPanel)."},
    {"test_fairness", "EquityPanel", "equity_panel", true, "Open the model fairness panel (EquityPanel)."},
};

py::object launch(const Launcher& l, const Args& a) {
    py::object self = a.self();
    bool flag = false;
    if (l.tag_rule) {
        py::dict tags = tags_of(self);
        // Only the exact text "True" turns the flag on. After support_multiple_datasets the tag
        // says "False", and a missing tag counts the same way.
        flag = tags.contains("single_dataset") && tag_text(tags, "single_dataset") == "True";
    }
    std::string module = std::string("lorimet.dashboard.panels.") + l.module;
    // The panel module is imported when its method is called and not when this module loads, so an
    // installation lacking one panel can still use the rest of the class. The message names the
    // method, class and module.
    py::object mod = import_or_not_implemented(module, std::string(l.method) + " opens " + l.cls + " (" + module +
                                                           "), which this installation of lorimet does not have.");
    py::object panel = mod.attr(l.cls)(py::arg("experiment") = self, py::arg("data_select_disable") = flag);
    return panel.attr("show_panel")();
}

const char* INIT_DOC =
    "Experiment\n\n"
    "Parameters\n----------\n"
    "name : str, default='Experiment'\n"
    "    The name of experiment, by default 'Experiment'. An existing name loads the previous\n"
    "    experiment; a new name creates a new one.\n";

const char* DATA_LOAD_DOC =
    "Load dataset to experiment\n\n"
    "Parameters\n----------\n"
    "dataset : Union[TabularDataSet, str]\n"
    "    A str loads the registered data set of that name; a data set object is loaded and registered.\n"
    "register_name : Optional[str], default=None\n"
    "    The register name of dataset, by default None. Used only for a data set object (its own name when None).\n"
    "override : bool, default=False\n"
    "    Replace the registered data the experiment already holds (the experiment is cleared first).\n";

}  // namespace

PYBIND11_MODULE(experiment, m) {
    m.doc() = "The dashboard's experiment: tracking-store state, data loading, registrations, report and panel launchers.";

    // Functions that return nothing are bound with action, those that return an object with
    // method. The C++ code calls clear, _set_experiment_tag_ and get_mlflow_experiment through
    // attributes of self, so these names are part of how it works and an override in a Python
    // subclass takes effect there as well.
    ClassBuilder cb(m, CLS);
    cb.action("__init__", {arg("name", "Experiment", T::Str)}, init_experiment, INIT_DOC);
    cb.action("_init_mlflow_settings", {}, init_mlflow_settings, "Initialize mlflow.");
    cb.method("get_dataset_info", {}, get_dataset_info, "Get dataset info");
    cb.action("support_multiple_datasets", {}, [](const Args& a) { set_tag(a.self(), "single_dataset", py::str("False")); },
              "Make this experiment support multiple datasets selection");
    cb.method("get_mlflow_experiment", {}, [](const Args& a) { return client(a.self()).attr("get_experiment")(exp_id(a.self())); },
              "Get experiment of mlflow");
    cb.method("list_experiments", {}, list_experiments, "List all experiments");
    cb.action("_set_experiment_tag_", {arg("resources", T::Str), arg("name", T::Str)}, set_experiment_tag);

    cb.action("clear", {}, clear, "Remove all records of this experiment, including all registered factsheets.");
    cb.action("_register_bulitin_dataset", {}, register_builtin);
    cb.action("data_load", {arg("dataset"), arg("register_name", py::none(), T::Str), arg("override", false)}, data_load, DATA_LOAD_DOC);

    cb.action("delete_factsheet", {arg("name", T::Str), arg("run_id", T::Str)}, delete_factsheet,
              "Delete test result of experiment\n\nParameters\n----------\nname : str\n    The registered test name.\n"
              "run_id : str\n    The run id of the registration.\n");
    cb.action("link_dataset", {arg("name", T::Str), arg("md", false)}, link_dataset,
              "Link dataset to experiment\n\nParameters\n----------\nname : str\n    The registered data set name.\n"
              "md : bool, default=False\n    True for a processed data set, False for the raw data set.\n");
    cb.action("unlink_dataset", {arg("name", T::Str), arg("md", false)}, unlink_dataset,
              "Unlink dataset from experiment\n\nParameters\n----------\nname : str\n    The registered data set name.\n"
              "md : bool, default=False\n    True forgets that processed data set and its models; False resets the experiment\n"
              "    when `name` is its raw data set.\n");
    cb.action("delete_model", {arg("name", T::Str), arg("dataset", T::Str)}, delete_model,
              "Delete model from experiment\n\nParameters\n----------\nname : str\n    The model name.\n"
              "dataset : str\n    The name of the data set the model was trained on.\n");
    cb.action("register_model", {arg("name", T::Str), arg("modelzoo", py::none())}, register_model,
              "Log model to experiment\n\nParameters\n----------\nname : str\n    The model name in the collection.\n"
              "modelzoo : ModelCollection, default=None\n    The collection holding the model; the experiment's own when None.\n");
    cb.action("register_factsheet", {arg("name", T::Str), arg("test_result")}, register_factsheet,
              "Log factsheet to experiment\n\nParameters\n----------\nname : str\n    The register name.\n"
              "test_result : ValidationResult\n    The test result.\n");
    cb.method("list_factsheet", {}, list_factsheet, "List registered factsheet");

    cb.action("export_report", {arg("path", "report.html", T::Str)}, export_report,
              "Export report to html\n\nParameters\n----------\npath : str, default=\"report.html\"\n    The export path.\n");
    cb.method("report", {arg("factsheets", py::none(), T::List)}, report,
              "Generate report of experiment\n\nParameters\n----------\nfactsheets : list, default=None\n"
              "    The registered tests to display; all of them when None.\n");

    for (const Launcher& l : LAUNCHERS) {
        // The lambda captures a pointer to the row in LAUNCHERS, and its value is copied into each
        // method. Capturing the loop variable by reference would not express that the array, and
        // not the loop, keeps the row alive.
        const Launcher* lp = &l;
        cb.method(l.method, {}, [lp](const Args& a) { return launch(*lp, a); }, l.doc);
    }
    py::object cls = cb.finish();
    // Needs the finished class, because the annotations are set on its __init__. They name only
    // the parameter `name`, with its type as the text "str".
    py::dict ann;
    ann["name"] = "str";
    cls.attr("__init__").attr("__annotations__") = ann;
}
