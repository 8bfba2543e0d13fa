// ModelCollection: the models of one data set under unique names, their training and leaderboard,
// and the model registry in the local tracking store.
#include <cctype>

#include "lorimet/py.hpp"
#include "lorimet/tracking_store.hpp"
#include "lorimet/user_checks.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace store = lorimet::store;

namespace {

// `CLS` is both the Python name of the class and the class handed to the private-member helpers.
// The method name `_ModelCollection__validate_model` further down spells out Python's mangled form
// of `__validate_model` for this class name, so a rename has to change both places.
const char* const CLS = "ModelCollection";
const char* const MOD = "lorimet.models.model_collection";

py::object P(py::handle self, const char* member) { return get_private(self, CLS, member); }
void S(py::handle self, const char* member, py::object v) { set_private(self, CLS, member, std::move(v)); }

[[noreturn]] void value_error(const std::string& msg) { raise(PyExc_ValueError, msg); }

py::object constant(const char* name) { return late("lorimet.utils.constants", name); }

py::object mlflow_exception() { return late("mlflow.exceptions", "MlflowException"); }

// The tag of a registration run that holds the SHA-256 of one registered file.
std::string hash_tag(const std::string& register_name) { return "lorimet.sha256/" + register_name + ".pkl"; }


// Ids read back from the store become folder names: only plain ids are accepted.
bool plain_id(const std::string& s) {
    // Empty text, more than 64 characters and any character other than a letter or digit are
    // refused. That keeps "/", "." and ".." out, so an accepted id is exactly one path component:
    // "ab12" passes, "ab/12" and ".." do not.
    if (s.empty() || s.size() > 64) return false;
    // The loop reads the bytes as `unsigned char` because `std::isalnum` is undefined for negative
    // values, which a plain `char` can hold for non-ASCII text.
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

std::string text_of(py::handle v) { return v.is_none() ? std::string("None") : store::shown(v); }

// get_scorer_funcs of the metric lookup, looked up at each call.
py::object scorer_funcs() {
    // `train_one` asks for this before it fetches data or fits, so an installation without the
    // metric lookup fails at once and not after a long fit.
    return import_or_not_implemented("lorimet.factsheet.utils.metric_lookup",
                                     "Training scores models with lorimet.factsheet.utils.metric_lookup (get_scorer_funcs), which this "
                                     "installation of lorimet does not have yet.")
        .attr("get_scorer_funcs");
}

py::object registry_helper(const char* name) {
    return import_or_not_implemented("lorimet.utils.registry", std::string("Listing and deleting registered models use lorimet.utils.registry (") +
                                                                   name + "), which this installation of lorimet does not have yet.")
        .attr(name);
}

py::object metric_list(py::handle dataset) {
    // The result for any other task type is an empty handle, not Python's None. Callers have to
    // test it with `!metrics` before using it, as `train_one` does; `is_none()` would not detect
    // it.
    py::object task = py::reinterpret_borrow<py::object>(dataset).attr("task_type");
    if (py_eq(task, constant("REGRESSION"))) return constant("REGRESSION_METRICS");
    if (py_eq(task, constant("CLASSIFICATION"))) return constant("CLASSIFICATION_METRICS");
    return py::object();
}

std::string local_time(double seconds) {
    // The fraction is cut off before the conversion, so 12.9 seconds is shown as second 12.
    // Without a time zone argument `fromtimestamp` gives local time. The text is only for display;
    // the duration is computed from the unrounded clock values.
    py::object dt = late("datetime", "datetime").attr("fromtimestamp")(static_cast<long long>(std::floor(seconds)));
    return py::str(dt.attr("strftime")("%Y-%m-%d %H:%M:%S"));
}


// Registration and loading both use this function, so the two digests are the same kind of text
// (lower-case hexadecimal) and can be compared as strings.
std::string sha256_hex(py::handle data) { return py::str(late("hashlib", "sha256")(data).attr("hexdigest")()); }

// Everything that can be refused early is checked before the fit: the task type, the model's name,
// the scoring module and the shape of the data tuples. After the fit, each metric is computed on
// both splits and the finished log is stored in `run_logs`.
void train_one(py::object self, const std::string& name) {
    py::object dataset = P(self, "__dataset");
    py::object metrics = metric_list(dataset);
    if (!metrics)
        value_error("The data set's task type " + py::repr(dataset.attr("task_type")).cast<std::string>() + " is neither " +
                    py::str(constant("REGRESSION")).cast<std::string>() + " nor " + py::str(constant("CLASSIFICATION")).cast<std::string>() +
                    "; set the task type before training.");
    // The log is collected in a local dict and stored only in the last statement. If fitting or
    // scoring raises, `run_logs` keeps whatever it held for this model before.
    py::dict log;
    py::object model = self.attr("get_model")(name);
    py::object get_funcs = scorer_funcs();
    py::tuple train = dataset.attr("get_X_y_data")(py::arg("dataset") = "train");
    py::tuple test = dataset.attr("get_X_y_data")(py::arg("dataset") = "test");
    // Both tuples are indexed up to position 2 below, so the length is checked here, before the
    // fit. The third item is the sample weight, handed on as it comes to `fit` and to the scorers.
    if (py::len(train) != 3 || py::len(test) != 3) raise(PyExc_ValueError, "get_X_y_data must return (X, y, sample_weight).");
    py::object clock = late("time", "time");
    // The two clock readings enclose only the fit, so fetching the data and scoring do not count
    // towards "Duration".
    double start = clock().cast<double>();
    model.attr("fit")(train[0], train[1], py::arg("sample_weight") = train[2]);
    double end = clock().cast<double>();
    log["start_time"] = local_time(start);
    log["end_time"] = local_time(end);
    log["Duration"] = end - start;
    // The model is looked up again so that scoring uses the object the collection holds under this
    // name after the fit, even if the entry was exchanged while fitting.
    model = self.attr("get_model")(name);
    for (auto metric : metrics) {
        // The lookup must give a sequence of at least three items for a model and a metric. Item 1
        // is the scorer, called with the keywords `y`, `prediction` and `sample_weight`; item 2
        // turns the features into the prediction that scorer expects. Item 0 is not used here.
        py::tuple funcs = get_funcs(model, metric);
        py::object scorer = funcs[1], predict = funcs[2];
        std::string m = py::str(metric);
        // These keys become the leaderboard's columns: a metric called "M" gives "train M" and
        // "test M", and `order_by` has to use that full text. The prediction is made anew for each
        // metric because the prediction function comes from the metric's own lookup.
        log[py::str("train " + m)] = scorer(py::arg("y") = train[1], py::arg("prediction") = predict(train[0]), py::arg("sample_weight") = train[2]);
        log[py::str("test " + m)] = scorer(py::arg("y") = test[1], py::arg("prediction") = predict(test[0]), py::arg("sample_weight") = test[2]);
    }
    // `py::dict` around an object that already is a dict only takes another reference, so the
    // assignment reaches the collection's own `run_logs`. Any other mapping type would be
    // converted to a new dict and the entry lost. Training a model again replaces its earlier log.
    py::dict(self.attr("run_logs"))[py::str(name)] = log;
}

// The worker of `register`: the run, the file and its hash, the registered model and the version.
void register_model(py::object self, const Args& a, const std::string& reg_name) {
    // The order of steps matters: the run is chosen and checked, the file is stored, its hash is
    // tagged, and the version is created last. A version therefore appears in the registry only
    // once its file and digest are in place.
    py::object client = self.attr("mlflow_client");
    py::object own_exp = self.attr("experiment_id");
    // The version's tags: a copy of the caller's, the caller's dict stays as it was.
    py::dict tags = store::copy_tags(a["tags"]);
    // This is set after the copy, so a "dataset" tag given by the caller is overwritten by the
    // data set's name.
    tags["dataset"] = P(self, "__dataset").attr("name");
    py::object run_id = a["run_id"];
    if (run_id.is_none()) {
        run_id = client.attr("create_run")(own_exp).attr("info").attr("run_id");
    } else {
        // The file must lie where loading looks for it: in a run of this collection's experiment.
        py::object run = client.attr("get_run")(run_id);
        // A run given by the caller has to pass two tests, the experiment and the absence of an
        // earlier file of this register name. A run created above needs neither, as it belongs to
        // this experiment and is still empty.
        py::object info = run.attr("info");
        std::string rid = py::str(run_id);
        if (!py_eq(info.attr("experiment_id"), own_exp)) value_error("Run " + rid + " is not a run of this collection's experiment.");
        // One file and one hash per register name and run: a second version there would replace the
        // first one's file, and loading the first would give the second.
        std::string file = reg_name + ".pkl";
        py::object isfile = late("os.path", "isfile");
        // The tag and the file are looked for separately, because either can exist alone:
        // `log_artifact` runs before `set_tag`, so an interrupted registration can leave a file
        // without a tag. For experiment "3", run "ab12" and name "m" the file looked for is
        // 3/ab12/artifacts/m.pkl under the artifact root.
        bool held = contains(run.attr("data").attr("tags"), py::str(hash_tag(reg_name))) ||
                    truthy(isfile(late("os.path", "join")(store::artifact_root(), py::str(own_exp), py::str(run_id), "artifacts", file)));
        // The run's own artifact location may differ from the folder built above, so it is tried
        // as well. It is skipped when the location has no local path.
        py::object local = store::local_path_of(info.attr("artifact_uri"));
        if (!held && !local.is_none()) held = truthy(isfile(late("os.path", "join")(local, file)));
        if (held)
            value_error("Run " + rid + " already holds " + file + ", the file of a registered version of '" + reg_name +
                        "'; a second registration there would replace it. Leave run_id out (a new run) or give another register_name.");
    }
    // The model is saved to a private folder first because `log_artifact` copies an existing file
    // and keeps its base name. The file must therefore already be called `reg_name` + ".pkl" here,
    // the name `version_file` looks for when loading.
    py::object tmp = late("tempfile", "mkdtemp")(py::arg("prefix") = "lorimet-model-");
    try {
        py::object path = tmp + py::str("/" + reg_name + ".pkl");
        a["model"].attr("save")(path);
        // The digest is taken from the bytes on disk, not from the model in memory, since pickling
        // the same model again need not give the same bytes.
        std::string digest = sha256_hex(store::read_bytes(path));
        client.attr("log_artifact")(run_id, path);
        client.attr("set_tag")(run_id, hash_tag(reg_name), digest);
    } catch (...) {
        // Errors while removing the folder are ignored so that they cannot take the place of the
        // failure being passed on.
        late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
        throw;
    }
    late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
    py::dict reg_tags;
    // These tags belong to the registered model as a whole and take effect only when the name is
    // registered for the first time. For a known name the creation below is refused and the
    // existing tags stay; the per-version tags are in `tags`.
    reg_tags["artifact_type"] = self.attr("mlflow_tag");
    if (!a["experiment_id"].is_none()) reg_tags["experiment_id"] = a["experiment_id"];
    try {
        client.attr("create_registered_model")(reg_name, py::arg("tags") = reg_tags);
    } catch (py::error_already_set& e) {
        // Only "already registered" is expected here; a store that cannot be written is reported.
        if (!e.matches(mlflow_exception()) || !py_eq(py::getattr(e.value(), "error_code", py::none()), py::str("RESOURCE_ALREADY_EXISTS"))) throw;
    }
    std::string rid = py::str(run_id);
    // With an experiment id the source reads "3/ab12" (experiment, run); without one it is
    // "runs:/ab12". `version_file` splits this text at its first slash, so the two formats have to
    // change together.
    std::string source = a["experiment_id"].is_none() ? "runs:/" + rid : a.str("experiment_id") + "/" + rid;
    client.attr("create_model_version")(reg_name, source, run_id, py::arg("description") = a["description"], py::arg("tags") = tags);
}

const char* CLASS_DOC =
    "The models of one data set: add, train, rank and register them.\n\n"
    "Parameters\n----------\n"
    "dataset : TabularDataSet\n    The data set the models are trained and scored on.\n"
    "models : dict, default=None\n    Models by name to start with (kept as given, not checked).\n"
    "name : str, default=None\n    Name of the registry experiment when `experiment_name` is None.\n"
    "random_state : int, default=0\n    Kept for the caller.\n"
    "experiment_name : str, default=None\n"
    "    Name of the registry experiment in the local tracking store; by default `name`, or \"modelzoo-\"\n"
    "    followed by eight random hexadecimal digits.\n";

// The constructor has to set `experiment_name` before this runs. It leaves `mlflow_client`,
// `mlflow_tag` and `experiment_id` on the instance, and the registry methods rely on them.
py::object init_mlflow(const Args& a) {
    py::object self = a.self();
    py::tuple cfg = late("lorimet.utils.mlflow", "get_mlflow_config")();
    // Item 1 of the configuration is the tracking URI; `version_file` takes item 2 of the same
    // tuple as the folder of the artifacts.
    py::object uri = cfg[1];
    late("mlflow", "set_tracking_uri")(uri);
    // Opened through the store helper so that a new store is created without migration noise.
    py::object client = late("lorimet.utils.mlflow", "_open_client")(uri);
    self.attr("mlflow_client") = client;
    self.attr("mlflow_tag") = constant("LORIMET_MODEL_TAG");
    py::object name = self.attr("experiment_name");
    py::dict tags;
    tags["register_purpose"] = "True";  // the text MLflow keeps for a true tag
    store::store_call(client, "Opening the model registry experiment '" + text_of(name) + "'", [&] {
        try {
            // Creation is tried first and a refusal is taken as a hint that the name may exist.
            // This way there is no gap between a check and the creation. The tag is only given to
            // a new experiment; a found one keeps its own tags.
            self.attr("experiment_id") = client.attr("create_experiment")(name, py::arg("tags") = tags);
        } catch (py::error_already_set& e) {
            if (!e.matches(mlflow_exception())) throw;
            late("mlflow", "set_experiment")(name);
            py::object exp = late("mlflow", "get_experiment_by_name")(name);
            if (exp.is_none()) throw;  // no such experiment after all: the store's own refusal
            self.attr("experiment_id") = exp.attr("experiment_id");
        }
    });
    return py::object(py::none());
}

py::object train_all(const Args& a) {
    py::object self = a.self();
    py::object models = P(self, "__models");
    // The pairs are copied into a list so that a change to the map during training cannot break
    // the iteration. The list also gives the progress bar its total and the error message its
    // count.
    py::object items = py::list(models.attr("items")());
    py::object iter = items;
    if (!a.truth("silent")) iter = late("tqdm", "tqdm")(items, py::arg("leave") = true);
    // A failing model does not keep the others from training; every failure is reported at the end.
    py::list failed;
    py::object first;
    for (auto pair : iter) {
        py::object name = py::reinterpret_borrow<py::tuple>(pair)[0];
        // Training goes through the Python attribute, so a subclass that overrides `train` is
        // respected.
        catch_ordinary([&] { self.attr("train")(name); },
                       [&](py::error_already_set& e) {
                           py::object exc = e.value();
                           if (!first) first = exc;
                           failed.append(py::make_tuple(name, exc));
                       });
    }
    if (py::len(failed) > 0) {
        // With three models of which "a" fails, the text reads: Training failed for 1 of 3 models:
        // 'a' (ValueError: bad input). The other models are trained.
        std::string msg = "Training failed for " + std::to_string(py::len(failed)) + " of " + std::to_string(py::len(items)) + " models: ";
        bool sep = false;
        for (auto f : failed) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(f);
            if (sep) msg += "; ";
            sep = true;
            msg += py::repr(t[0]).cast<std::string>() + " (" + py::str(py::type::of(t[1]).attr("__name__")).cast<std::string>() + ": " +
                   py::str(t[1]).cast<std::string>() + ")";
        }
        msg += ". The other models are trained.";
        py::object err = builtin("RuntimeError")(msg);
        // `PyException_SetCause` takes over a reference, so `first` needs the extra `inc_ref`;
        // without it the exception would be released once too often. `PyErr_SetObject` takes its
        // own reference, so `err` is passed plainly.
        PyException_SetCause(err.ptr(), first.inc_ref().ptr());
        PyErr_SetObject(PyExc_RuntimeError, err.ptr());
        throw py::error_already_set();
    }
    return py::object(py::none());
}

// Where one registered version's file is kept, read from the store; the newest version when `version` is
// None. Returns the version (an int) and the download location.
std::pair<py::object, std::string> version_location(py::object self, const std::string& name, py::object version) {
    // With no version given, the newest one is looked up and its number is returned along with the
    // location, so the caller can name the loaded model after the real version. Store errors about
    // unknown names or versions come out as ValueError.
    py::object client = self.attr("mlflow_client");
    auto latest_versions = [&] {
        py::object latest;
        py::object warnings = py::module_::import("warnings");
        py::object ctx = warnings.attr("catch_warnings")();
        try {
            // The filter is changed inside `catch_warnings`, so the caller's warning settings
            // return when the block ends. It is there because MLflow marks `get_latest_versions`
            // as deprecated and warns on use.
            with_block(ctx, [&] {
                warnings.attr("simplefilter")("ignore", builtin("FutureWarning"));
                latest = client.attr("get_latest_versions")(py::arg("name") = name);
            });
        } catch (py::error_already_set& e) {
            // Only MLflow's own refusal is read as "not registered"; any other error passes
            // through unchanged.
            if (!e.matches(mlflow_exception())) throw;
            value_error("Cannot find registered model " + name + ".");
        }
        return latest;
    };
    py::object location;
    if (version.is_none()) {
        py::object latest = latest_versions();
        if (py::len(latest) == 0) value_error("Registered model " + name + " has no version.");
        py::object rec = py::list(latest)[0];
        py::object v = rec.attr("version");
        // The store gives versions as text of digits.
        if (PyUnicode_Check(v.ptr())) {
            std::string s = py::str(v);
            // Only text made up entirely of digits is converted: "12" becomes 12, while "" or "v2"
            // stays text and is refused by the type check that follows.
            bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
            if (digits) v = builtin("int")(v);
        }
        // The exact check also refuses subclasses of int, bool among them.
        if (!PyLong_CheckExact(v.ptr())) raise_arg_type("version", "int", v);
        version = v;
        location = client.attr("get_model_version_download_uri")(name, version);
    } else {
        try {
            location = client.attr("get_model_version_download_uri")(name, version);
        } catch (py::error_already_set& e) {
            if (!e.matches(mlflow_exception())) throw;
            // A model that is not registered at all is named as such.
            latest_versions();
            // This is reached only when the lookup just above found the name, so the message can
            // blame the version alone.
            value_error("Cannot find version " + py::str(version).cast<std::string>() + " of registered model " + name + ".");
        }
    }
    return {version, py::str(location).cast<std::string>()};
}

// A version's file and the id of the run that holds it, from its download location.
struct VersionFile {
    // `vtext` is the version as text, for messages and for the loaded model's name. `exp_id` and
    // `run_id` have passed `plain_id` by the time `version_file` fills them in.
    std::string name, vtext, exp_id, run_id;
    py::object path;
};

// The location is split at its first slash. "3/ab12" gives experiment "3" and run "ab12";
// "runs:/ab12" gives the prefix "runs:" and run "ab12". Text without a slash leaves the run empty,
// and "3/ab12/x" leaves "ab12/x"; `plain_id` refuses both.
VersionFile version_file(py::object self, const std::string& name, py::handle version, const std::string& loc) {
    py::tuple cfg = late("lorimet.utils.mlflow", "get_mlflow_config")();
    py::object artifacts = cfg[2];
    std::string vtext = py::str(version);
    size_t cut = loc.find('/');
    std::string prefix = cut == std::string::npos ? loc : loc.substr(0, cut);
    std::string rest = cut == std::string::npos ? "" : loc.substr(cut + 1);
    // A "runs:" location does not say which experiment holds the run, so this collection's own is
    // assumed.
    std::string exp_id = prefix == "runs:" ? py::str(self.attr("experiment_id")).cast<std::string>() : prefix;
    // The check has to come before the join: `os.path.join` drops everything before an absolute
    // component and keeps "..", so an unchecked id could lead out of the artifacts folder.
    if (!plain_id(exp_id) || !plain_id(rest))
        value_error("Registered model " + name + " version " + vtext + " points to a location this version does not read: " + loc);
    // The values must follow the field order of `VersionFile`; four of them are strings, so a swap
    // would still compile. `name` becomes part of the file name, and both callers pass it through
    // `store::register_name` first.
    return {name, vtext, exp_id, rest, late("os.path", "join")(artifacts, exp_id, rest, "artifacts", name + ".pkl")};
}

// The file unpickled, only when it is byte for byte the one registered (the SHA-256 in its run's tags).
py::object load_verified(const VersionFile& f, py::handle run_tags) {
    // The file is read once, and the same bytes are hashed and unpickled. Opening it a second time
    // for unpickling would allow the content to differ from what was checked.
    py::bytes data = store::read_bytes(f.path);
    // The key has to be built exactly as at registration: for the name "m" it is
    // "lorimet.sha256/m.pkl".
    py::object recorded = py::reinterpret_borrow<py::object>(run_tags).attr("get")(hash_tag(f.name));
    if (recorded.is_none())
        value_error("Registered model " + f.name + " version " + f.vtext +
                    " has no recorded SHA-256 of its file, so it is not loaded: files are only unpickled when they can be verified.");
    // The comparison must stay ahead of `pickle.loads`, because unpickling can already run code
    // stored in the data.
    if (py::str(recorded).cast<std::string>() != sha256_hex(data))
        value_error("The file of registered model " + f.name + " version " + f.vtext +
                    " does not match the SHA-256 recorded when it was registered; it has been changed and is not loaded.");
    py::object model = late("pickle", "loads")(data);
    // Version 3 of "m" is named "m-3", so several versions can be added to one collection without
    // their default names clashing.
    model.attr("name") = py::str(f.name + "-" + f.vtext);
    return model;
}

py::object load_registered_model(const Args& a) {
    py::object self = a.self();
    std::string name = store::register_name(a["name"]);
    // The version from here on is the resolved one: when the caller passed None it is now the
    // newest version's number.
    auto [version, loc] = version_location(self, name, a["version"]);
    VersionFile f = version_file(self, name, version, loc);
    return load_verified(f, self.attr("mlflow_client").attr("get_run")(f.run_id).attr("data").attr("tags"));
}

// Several versions at once: the tags of their runs come from one search of the store (a run it does not
// return is read on its own), each file checked against its digest as load_registered_model does.
py::object load_registered_versions(const Args& a) {
    py::object self = a.self();
    py::object client = self.attr("mlflow_client");
    // Every pair is checked and located before the first file is read, so a bad pair or an unknown
    // version fails before anything is unpickled.
    std::vector<VersionFile> files;
    for (auto item : a["versions"]) {
        py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(item));
        if (py::len(pair) != 2) raise(PyExc_ValueError, "versions must hold (name, version) pairs.");
        std::string name = store::register_name(pair[0]);
        py::object version = pair[1];
        // In Python a bool is an int, so True would pass as version 1 without the second test.
        // None is refused too: this method has no "latest version".
        if (!PyLong_Check(version.ptr()) || PyBool_Check(version.ptr())) raise_arg_type("versions", "(str, int) pairs", version);
        auto [v, loc] = version_location(self, name, version);
        files.push_back(version_file(self, name, v, loc));
    }
    // This maps run ids to their tags and stays empty for a single file, where one direct read of
    // the run does the same as a search.
    py::dict tags;
    if (files.size() > 1) {
        // Run ids are plain (checked above), so they can stand in the filter.
        std::string ids;
        py::set seen;
        for (const auto& f : files) {
            // One run can hold files of several register names, so its id may turn up more than
            // once. Each id enters the filter once, and the size of `seen` is then the exact
            // number of runs to expect.
            if (seen.contains(py::str(f.run_id))) continue;
            seen.add(py::str(f.run_id));
            // Two runs give 'ab12', 'cd34' for the IN list; the comma is left out only before the
            // first id.
            ids += std::string(ids.empty() ? "" : ", ") + "'" + f.run_id + "'";
        }
        py::list experiments;
        for (const auto& f : files)
            if (!contains(experiments, py::str(f.exp_id))) experiments.append(py::str(f.exp_id));
        // The search would otherwise cover active runs only; with `ALL` it also returns deleted
        // ones, which saves reading them singly.
        py::object all_views = late("mlflow.entities", "ViewType").attr("ALL");
        py::object runs;
        try {
            // The result limit equals the number of distinct ids, so all matching runs fit on one
            // page and no paging is needed.
            runs = client.attr("search_runs")(py::arg("experiment_ids") = experiments, py::arg("filter_string") = "attributes.run_id IN (" + ids + ")",
                                              py::arg("run_view_type") = all_views, py::arg("max_results") = py::len(seen));
        } catch (py::error_already_set& e) {
            // An experiment the store no longer knows: each run is read on its own below.
            if (!e.matches(mlflow_exception())) throw;
            runs = py::list();
        }
        for (auto run : runs) tags[run.attr("info").attr("run_id")] = run.attr("data").attr("tags");
    }
    py::list out;
    for (const auto& f : files) {
        py::str id(f.run_id);
        py::object run_tags = tags.contains(id) ? py::object(tags[id]) : client.attr("get_run")(f.run_id).attr("data").attr("tags");
        // The results follow the order of the pairs, and a pair given twice is loaded twice. One
        // file that fails its check ends the whole call, with no partial list returned.
        out.append(load_verified(f, run_tags));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(model_collection, m) {
    m.doc() = "The model collection of a data set and its model registry.";

    ClassBuilder cb(m, CLS, py::tuple(), CLASS_DOC);

    cb.method("__init__",
              {arg("dataset"), arg("models", py::none(), T::Dict), arg("name", py::none(), T::Str), arg("random_state", 0, T::Int),
               arg("experiment_name", py::none(), T::Str)},
              [](const Args& a) {
                  py::object self = a.self();
                  S(self, "__dataset", a["dataset"]);
                  S(self, "__models", a["models"].is_none() ? py::object(py::dict()) : a["models"]);
                  self.attr("random_state") = a["random_state"];
                  py::object exp = a["experiment_name"];
                  // An explicit `experiment_name` wins over `name`; the random name is used only
                  // when both are None.
                  if (exp.is_none()) exp = a["name"];
                  if (exp.is_none()) {
                      // The first eight characters of a UUID's text are the hexadecimal digits
                      // before its first hyphen, so "3f2a91bc-..." gives "modelzoo-3f2a91bc".
                      std::string u = py::str(late("uuid", "uuid4")());
                      exp = py::str("modelzoo-" + u.substr(0, 8));
                  }
                  self.attr("experiment_name") = exp;
                  // This comes after `experiment_name` is set, because opening the experiment
                  // reads it. A store that cannot be opened makes the constructor raise.
                  self.attr("_init_mlflow")();
                  self.attr("run_logs") = py::dict();
                  return py::object(py::none());
              });

    cb.property("dataset", [](py::object self) { return P(self, "__dataset"); }, "The data set of the collection.");
    cb.property("models", [](py::object self) { return P(self, "__models"); }, "The models by name (the collection's own map).");

    cb.method("_init_mlflow", {}, init_mlflow);

    cb.method("_ModelCollection__validate_model", {arg("model")}, [](const Args& a) {
        py::object model = a["model"];
        // Any `ModelBase` passes, whatever the task type; the task only decides which wrapper
        // functions the error message suggests.
        if (py::isinstance(model, late("lorimet.models.base", "ModelBase"))) return py::object(py::none());
        py::object task = P(a.self(), "__dataset").attr("task_type");
        std::string which = "lorimet_sklearn_classifier or lorimet_arbitrary_classifier";
        if (py_eq(task, constant("REGRESSION"))) which = "lorimet_sklearn_regressor or lorimet_arbitrary_regressor";
        else if (!py_eq(task, constant("CLASSIFICATION"))) which = "lorimet_sklearn_regressor or lorimet_sklearn_classifier";
        PyErr_SetString(late("lorimet.exceptions", "ModelNotSupported").ptr(),
                        ("Model not supported. Make sure to wrap your model using lorimet.models.wrappers.api." + which).c_str());
        throw py::error_already_set();
    });

    cb.method("add_model", {arg("model"), arg("name", py::none(), T::Str), arg("replace", false)}, [](const Args& a) {
        py::object self = a.self();
        py::object model = a["model"];
        py::object name = a["name"];
        if (name.is_none()) {
            // A model without a `name` leaves None here on purpose of the test below: a bare
            // estimator then goes on to the validation, which tells the caller to wrap it, instead
            // of failing on the type of a name.
            name = py::getattr(model, "name", py::none());
            if (!name.is_none() && !PyUnicode_CheckExact(name.ptr())) raise_arg_type("name", "str", name);
        }
        py::object models = P(self, "__models");
        if (!a.truth("replace") && contains(models, name))
            raise(PyExc_NameError, "Model name " + text_of(name) + " exists, please provide a new name.");
        // Validation comes before the assignment, so a refused model leaves the collection as it
        // was, even with `replace`.
        self.attr("_ModelCollection__validate_model")(model);
        // Replacing an entry keeps its place in the dict's order, and with it its place in
        // `list_model_names` and in the training order.
        models[name] = model;
        return py::object(py::none());
    }, "Add a wrapped model under `name` (default: the model's own name).\n\n"
       "Parameters\n----------\nmodel : ModelBase\n    A lorimet model wrapper.\n"
       "name : str, default=None\n    The name in the collection; None takes the model's `name`.\n"
       "replace : bool, default=False\n    Replace a model of that name instead of refusing it.");

    // The list is a new one, so changing it does not touch the collection.
    cb.method("list_model_names", {}, [](const Args& a) -> py::object { return py::list(P(a.self(), "__models")); },
              "The names of the models, in the order they were added.");

    cb.method("get_model", {arg("name", T::Str)}, [](const Args& a) -> py::object {
        py::object models = P(a.self(), "__models");
        if (!contains(models, a["name"])) value_error("Model " + a.str("name") + " not found");
        return models[a["name"]];
    }, "The model held under `name`.");

    cb.method("train", {arg("name", T::Str)}, [](const Args& a) {
        train_one(a.self(), a.str("name"));
        return py::object(py::none());
    }, "Fit the model `name` on the \"train\" split and score it on the \"train\" and \"test\" splits.\n\n"
       "The run log (start and end time, duration of the fit, the train and test value of every metric of the\n"
       "task type) goes to the leaderboard.");

    cb.method("train_all", {arg("silent", false)}, train_all,
       "Train every model of the collection, with a progress bar unless `silent` is true.\n\n"
       "A model that fails does not stop the others; afterwards a RuntimeError names every model that failed\n"
       "and why (the first failure is its cause).");

    cb.method("leaderboard", {arg("order_by", py::none(), T::Str), arg("ascending", false)}, [](const Args& a) -> py::object {
        py::object logs = a.self().attr("run_logs");
        // `run_logs` is a dict of dicts; with `orient="index"` the outer keys (model names) become
        // the rows and the log keys the columns.
        py::object table = pandas().attr("DataFrame").attr("from_dict")(logs, py::arg("orient") = "index");
        // `order_by` must be a column such as "Duration" or "test " followed by a metric. The
        // default order is descending, which puts the largest value on top; for error metrics pass
        // `ascending=True` to see the best model first.
        if (!a["order_by"].is_none()) table = table.attr("sort_values")(a["order_by"], py::arg("ascending") = a["ascending"]);
        return table;
    }, "The run logs of the trained models as a table, one row per model, optionally sorted by a column.");

    // ---- registry -----------------------------------------------------------------------------
    cb.method("register",
              {arg("name", T::Str), arg("register_name", py::none(), T::Str), arg("description", py::none(), T::Str),
               arg("tags", py::none(), T::Dict), arg("run_id", py::none(), T::Str)},
              [](const Args& a) {
                  py::object self = a.self();
                  py::object model = self.attr("get_model")(a["name"]);
                  // The collection's experiment id is always passed on here, so versions
                  // registered this way get the "experiment/run" form of source and can be located
                  // from a collection with a different experiment.
                  self.attr("_register_model")(a["name"], model, py::arg("register_name") = a["register_name"],
                                               py::arg("description") = a["description"], py::arg("tags") = a["tags"],
                                               py::arg("experiment_id") = self.attr("experiment_id"), py::arg("run_id") = a["run_id"]);
                  return py::object(py::none());
              },
              "Register the model `name` in the local tracking store as a new version of a registered model.\n\n"
              "Parameters\n----------\nname : str\n    The model's name in the collection.\n"
              "register_name : str, default=None\n    The registered model's name (default `name`): letters, digits, spaces, '_', '-', '.'.\n"
              "description : str, default=None\n    Description of the new version.\n"
              "tags : dict, default=None\n    Tags of the new version (copied); \"dataset\" is set to the data set's name.\n"
              "run_id : str, default=None\n    An existing run of the collection's experiment to hold the file; a run holds one\n"
              "    version of a register name.");

    cb.method("_register_model",
              {arg("name"), arg("model"), arg("register_name", py::none(), T::Str), arg("description", py::none(), T::Str),
               arg("tags", py::none(), T::Dict), arg("experiment_id", py::none(), T::Str), arg("run_id", py::none(), T::Str)},
              [](const Args& a) {
                  py::object self = a.self();
                  py::object reg = a["register_name"].is_none() ? a["name"] : a["register_name"];
                  if (!PyUnicode_CheckExact(reg.ptr())) raise_arg_type("name", "str", reg);
                  // The checked name is used from here on for the registered model, the file and
                  // the hash tag alike, so all three agree when the version is loaded.
                  std::string reg_name = store::register_name(reg);
                  // A model that was never trained would load back unfitted.
                  lorimet::checks::require_fitted(a["model"], "name", "before it is registered");
                  py::object client = self.attr("mlflow_client");
                  store::store_call(client, "Registering model '" + reg_name + "'", [&] { register_model(self, a, reg_name); });
                  return py::object(py::none());
              });

    cb.method("load_registered_model", {arg("name", T::Str), arg("version", py::none(), T::Int)}, load_registered_model,
       "Load a registered model (the latest version when `version` is None).\n\n"
       "The loaded model's name is the registered name, \"-\" and the version. The file is checked against the\n"
       "SHA-256 recorded at registration before it is unpickled; a missing or different hash is refused.");

    cb.method("_load_registered_versions", {arg("versions")}, load_registered_versions,
              "Load several registered versions, given as (name, version) pairs, in their order; each file is checked\n"
              "against its recorded SHA-256 as load_registered_model does, the digests read in one search of the store.");

    cb.method("_list_registered_versions", {}, [](const Args& a) -> py::object {
        return registry_helper("list_registered_versions_")(py::arg("mlflow_client") = a.self().attr("mlflow_client"));
    }, "Every version of every registered model from one listing: records of \"Name\", \"Version\", \"Tags\", \"Run\",\n"
       "by name and newest version first.");

    cb.method("list_registered_models", {arg("name", py::none(), T::Str), arg("format", "frame", T::Str), arg("flat", false)},
              [](const Args& a) -> py::object {
                  py::object self = a.self();
                  return registry_helper("list_registered_models_")(py::arg("mlflow_client") = self.attr("mlflow_client"), py::arg("name") = a["name"],
                                                                    py::arg("experiment_id") = self.attr("experiment_id"),
                                                                    py::arg("format") = a["format"], py::arg("flat") = a["flat"]);
              },
              "The registered models of the tracking store (filtered by `name` when given).");

    cb.method("delete_registered_model", {arg("name", T::Str), arg("dataset", T::Str)}, [](const Args& a) {
        py::object self = a.self();
        registry_helper("delete_registered_model_")(py::arg("mlflow_client") = self.attr("mlflow_client"), py::arg("name") = a["name"],
                                                   py::arg("dataset") = a["dataset"], py::arg("experiment_id") = self.attr("experiment_id"));
        return py::object(py::none());
    }, "Delete the registered model `name` trained on the data set `dataset`.");

    cb.finish();
}
