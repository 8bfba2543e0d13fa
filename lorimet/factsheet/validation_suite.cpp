// ValidationSuite: one data set and one model (or a list of models for comparisons), the four test
// engines built from them, the 48 test methods that check their arguments and state and forward to
// the engines, and the registry of test results in the local tracking store.
#include <cmath>

#include "lorimet/py.hpp"
#include "lorimet/result_json.hpp"
#include "lorimet/suite_methods.hpp"
#include "lorimet/tracking_store.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace su = lorimet::suite;
namespace store = lorimet::store;
namespace rj = lorimet::result_json;

namespace {

// The one spelling of the class name, used for private members, method signatures and the lookup
// of the class in the module. The mangled name "_ValidationSuite__check_compare" is written out in
// run_test_method and in the module init, so renaming the class means changing those too.
const char* const CLS = "ValidationSuite";

// Members are named as they would be inside the class body, such as "__dataset". check_compare
// counts on this read raising for a member that was never set.
py::object P(py::handle self, const char* member) { return get_private(self, CLS, member); }
void S(py::handle self, const char* member, py::object v) { set_private(self, CLS, member, std::move(v)); }

// Kept for the life of the process: never released after the interpreter has finalised.
py::module_& mod() {
    // The object sits on the heap because a plain static would run its destructor at process exit.
    // It is an empty handle until the module init assigns it, so G must not be called earlier.
    static py::module_* m = new py::module_();
    return *m;
}
// Module names are read at each call, so that they can be replaced (engines, helpers, store).
py::object G(const char* name) { return mod().attr(name); }


// ---- the test methods ---------------------------------------------------------------------------

void check_kind(const su::ParamEntry& p, py::object v) {
    // Float parameters have already been converted when this runs, and the remaining kinds go to
    // the engine unchecked.
    if (p.kind != su::K::Str && p.kind != su::K::Int && p.kind != su::K::Tuple) return;
    // None passes only where None is itself the declared default. p.def may be an empty handle, so
    // it is tested before its value is looked at.
    if (v.is_none() && p.def && p.def.is_none()) return;
    const char* label = p.kind == su::K::Str ? "str" : p.kind == su::K::Int ? "int" : "tuple";
    T t = p.kind == su::K::Str ? T::Str : p.kind == su::K::Int ? T::Int : T::Tuple;
    // None reaches this line only for a parameter whose default is not None, and is refused
    // whatever exact_type would say of it.
    if (v.is_none() || !exact_type(v, t)) raise_arg_type(p.name, label, v);
}

// Runs one table entry in a fixed order: convert reals, check kinds, check the suite's state,
// hash, then call the engine method of the same name. Bad arguments are therefore reported before
// a missing data set, model or comparer.
py::object run_test_method(const su::MethodEntry& ms, const Args& a) {
    py::object self = a.self();
    std::vector<py::object> vals;
    // Position 0 holds self, which add_test_methods puts in front of the binder parameters, so
    // params[i] is found at i + 1. The two lists must keep the same order.
    for (size_t i = 0; i < ms.params.size(); ++i) vals.push_back(a[i + 1]);
    // Real-valued parameters are converted first, with the conversion's own error.
    for (size_t i = 0; i < ms.params.size(); ++i) {
        if (ms.params[i].kind != su::K::Float) continue;
        // An exact float keeps its object. Anything else is converted, so 3 becomes 3.0, while
        // None or a text raises the TypeError of the conversion.
        if (PyFloat_CheckExact(vals[i].ptr())) continue;
        double d = PyFloat_AsDouble(vals[i].ptr());
        // -1.0 is both a legal value and the error mark of PyFloat_AsDouble; only a pending Python
        // error tells them apart.
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        vals[i] = py::float_(d);
    }
    // A separate pass, so that a failed real conversion is reported before a wrong str, int or
    // tuple, even when the real parameter comes later in the signature.
    for (size_t i = 0; i < ms.params.size(); ++i) check_kind(ms.params[i], vals[i]);
    // Comparisons need the comparer; the other engines need both a data set and a model. Both
    // checks are looked up on self, so an override in a subclass takes effect.
    if (ms.engine == su::Engine::Compare)
        self.attr("_ValidationSuite__check_compare")();
    else
        self.attr("_validate")();
    // Hashing waits until the state check has passed. The result replaces the caller's value in
    // vals, and a listed name that matches no parameter is skipped without an error.
    for (const std::string& h : ms.hashed) {
        for (size_t i = 0; i < ms.params.size(); ++i) {
            if (ms.params[i].name != h) continue;
            vals[i] = G("hash_list_dict")(vals[i]);
            if (ms.text_hash) expect(vals[i], T::Str, "unicode");
        }
    }
    py::dict kwargs;
    // Each parameter is passed by keyword, defaults included. The names in the table must
    // therefore match those of the engine method, and the engine's own defaults do not come into
    // play.
    for (size_t i = 0; i < ms.params.size(); ++i) kwargs[py::str(ms.params[i].name)] = vals[i];
    // The engine is read only now, because its member exists only once _setup has built it.
    py::object engine = self.attr(su::engine_attr(ms.engine));
    return engine.attr(ms.name.c_str())(**kwargs);
}

// The class whose method documents a test: the test's own module when this installation has it,
// else the documentation-only stand-in of the suite.
py::object doc_class(const su::MethodEntry& ms) {
    py::object module = import_optional(su::full_module(ms.doc_module));
    if (!module) module = py::module_::import("lorimet.factsheet.doc_sources");
    return module.attr(ms.doc_class.c_str());
}

// ---- registry -------------------------------------------------------------------------------------

py::object artifact_root() { return G("get_mlflow_config")()[py::int_(2)]; }

// The newest active run of the suite's experiment with this run name (and run id) that `accept`
// takes, or None.
py::object find_run(py::object self, const std::string& name, py::object run_id,
                    const std::function<bool(py::object)>& accept = nullptr) {
    // The first accepted run wins, so "newest" rests on the order in which store::find_runs yields
    // the runs.
    for (auto run : store::find_runs(self.attr("mlflow_client"), self.attr("experiment_id"), py::str(name), run_id)) {
        py::object r = py::reinterpret_borrow<py::object>(run);
        if (!accept || accept(r)) return r;
    }
    return py::none();
}

// Puts a slash between parts but none before the first non-empty one: {"root", "7", "abc"} gives
// "root/7/abc", and {"", "7"} gives "7", not "/7".
std::string join_path(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}


// The run's folder in this store's layout and, for an experiment made elsewhere, where its artifact
// address points, each only inside the artifact folder.
void remove_run_folders(py::object self, py::object run) { store::remove_run_files(artifact_root(), run, self.attr("experiment_id")); }

// Drop a run that was made for a registration that failed: out of every listing, and out of the
// store where the store allows it.
void discard_run(py::object self, py::object run_id) {
    // Each of the three steps has its own catch_ordinary, so a failure in one does not stop the
    // next and does not replace the error that register_test is about to rethrow.
    py::object client = self.attr("mlflow_client");
    catch_ordinary([&] {
        // The run is fetched before it is deleted, because removing its folders needs the run
        // object and not just its id.
        py::object run = client.attr("get_run")(run_id);
        remove_run_folders(self, run);
    }, [](py::error_already_set&) {});
    catch_ordinary([&] { client.attr("delete_run")(run_id); }, [](py::error_already_set&) {});
    catch_ordinary([&] {
        // delete_run in MLflow only marks a run as deleted. The hard delete is an internal method
        // of the store object, so its presence is tested first.
        py::object store = client.attr("_tracking_client").attr("store");
        if (py::hasattr(store, "_hard_delete_run")) store.attr("_hard_delete_run")(run_id);
    }, [](py::error_already_set&) {});
}

// Writes the result as JSON into a temporary folder and logs that file as an artifact of a new
// run, or of the run given by run_id. The run name is the register name, which is what load_test
// and delete_test search by.
py::object register_test(const Args& a) {
    py::object self = a.self();
    py::object name = a["name"];
    py::object register_name = a["register_name"];
    if (register_name.is_none()) register_name = name;
    std::string rn = store::register_name(register_name);
    // Tag values are texts in the store; the caller's dict is kept as it was.
    py::dict tags = store::copy_tags(a["tags"]);
    // Everything that can fail on the result's content fails here, before the store is touched.
    std::string text = rj::artifact_text(a["test_result"], G("NumpyEncoder"));
    py::object client = self.attr("mlflow_client");
    py::object tmp = late("tempfile", "mkdtemp")(py::arg("prefix") = "lorimet-test-");
    py::object run_id = a["run_id"];
    // Tells a run made here from one the caller passed in. Only the former may be discarded on
    // failure; the caller's run can hold other results.
    bool created = false;
    try {
        // log_artifact keeps the file's base name, and result_file looks for the register name
        // plus ".json", so the two must stay in step.
        std::string path = py::str(tmp).cast<std::string>() + "/" + rn + ".json";
        py::object fh = builtin("open")(path, "w", py::arg("encoding") = "utf-8");
        // The block closes the file before log_artifact reads it; otherwise buffered text could be
        // missing from the stored copy.
        with_block(fh, [&] { fh.attr("write")(text); });
        store::store_call(client, "Registering test result '" + rn + "'", [&] {
            // run_id is captured by reference, so the id of a new run is visible to the catch
            // block below.
            if (run_id.is_none()) {
                py::object run = client.attr("create_run")(self.attr("experiment_id"), py::arg("run_name") = rn, py::arg("tags") = tags);
                run_id = run.attr("info").attr("run_id");
                // Set only after the id has been read, so whenever created is true, discard_run
                // gets a real id.
                created = true;
            }
            client.attr("log_artifact")(run_id, path);
        });
    } catch (...) {
        // A caught error_already_set has taken the error out of the interpreter, so Python calls
        // can be made here. ignore_errors keeps a failed cleanup from hiding the first error.
        late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
        if (created) discard_run(self, run_id);
        // Rethrows the original exception, Python or C++, once the cleanup is done.
        throw;
    }
    late("shutil", "rmtree")(tmp, py::arg("ignore_errors") = true);
    return py::none();
}

// The result file of a registration run; when the run holds none, None (or the path where it
// belongs, with `or_expected`).
py::object result_file(py::object self, py::object run, const std::string& name, bool or_expected = false) {
    // Looks in two places: first the path built from the artifact folder, experiment id and run
    // id, then the run's own artifact address, if that has a local path.
    py::object info = run.attr("info");
    std::string root = py::str(artifact_root());
    std::string file = name + ".json";
    py::str path(join_path({root, py::str(self.attr("experiment_id")).cast<std::string>(), py::str(info.attr("run_id")).cast<std::string>(),
                            "artifacts", file}));
    py::object exists = late("os.path", "isfile");
    if (truthy(exists(path))) return path;
    py::object local = store::local_path_of(info.attr("artifact_uri"));
    if (!local.is_none()) {
        py::str alt(py::str(local).cast<std::string>() + "/" + file);
        if (truthy(exists(alt))) return alt;
    }
    // With or_expected the caller gets the path that should have held the file, so the gap shows
    // up when it is read and not as a None passed along.
    return or_expected ? py::object(path) : py::object(py::none());
}

// Finds the run by register name, reads its JSON file and returns the content as a dict with a new
// name. With an explicit run id the file is not required during the search, so a run without one
// goes on to the read.
py::object load_test(const Args& a) {
    py::object self = a.self();
    std::string name = store::register_name(a["name"]);
    py::object run_id = a["run_id"];
    // Without a run id, the newest registration that holds its file: a registration cut off before
    // its file was stored does not hide the one before it.
    py::object run = run_id.is_none() ? find_run(self, name, run_id, [&](py::object r) { return !result_file(self, r, name).is_none(); })
                                      : find_run(self, name, run_id);
    // No matching run gives None rather than an error.
    if (run.is_none()) return py::none();
    py::object info = run.attr("info");
    py::object path = result_file(self, run, name, true);
    py::object raw = store::read_bytes(path);
    py::dict doc = rj::read_artifact(py::module_::import("json").attr("loads")(raw));
    // The start time keeps registrations of one name apart: name "t1" with start time
    // 1700000000000 gives "t1-1700000000000". It replaces any name stored in the file.
    doc["name"] = py::str(name + "-" + py::str(info.attr("start_time")).cast<std::string>());
    return doc;
}

// Removes one registration per call: the given run, or the newest active one of that name. Unlike
// load_test it does not ask for a result file, so a run cut off before its file was stored can be
// deleted too.
py::object delete_test(const Args& a) {
    py::object self = a.self();
    std::string name = store::register_name(a["name"]);
    py::object run = find_run(self, name, a["run_id"]);
    if (run.is_none()) return py::none();
    py::object client = self.attr("mlflow_client");
    // The run goes first: a store that refuses it keeps the registration whole.
    store::store_call(client, "Deleting test result '" + name + "'", [&] { client.attr("delete_run")(run.attr("info").attr("run_id")); });
    // Works on the run object fetched above, so it does not need the store to return the deleted
    // run.
    remove_run_folders(self, run);
    return py::none();
}

// A class bound in the module, such as a replacement, comes first. Otherwise the import is tried
// again, since bind_imports leaves None there when the module was absent at load time.
py::object report_layout() {
    py::object cls = py::getattr(mod(), "ReportLayout", py::none());
    if (!cls.is_none()) return cls;
    py::object module = import_optional("lorimet.dashboard.report_layout");
    return module ? module.attr("ReportLayout") : py::object(py::none());
}

const char* CLASS_DOC =
    "Validation suite of one data set and one model, or of one data set and several models.\n\n"
    "Parameters\n----------\n"
    "dataset : TabularDataSet, default=None\n    The data set the tests run on.\n"
    "model : ModelBase, default=None\n    The model under test.\n"
    "models : list of ModelBase, default=None\n    The models to compare.\n"
    "name : str, default=\"factsheet\"\n    The suite's name; it also names the suite's registry experiment.\n";

const char* REGISTER_DOC =
    "Register a test into MLFlow.\n\n"
    "Parameters\n----------\n"
    "name : str\n    The current name of the test to be registered.\n"
    "test_result : ValidationResult\n    The validation result object of test.\n"
    "register_name : str, default=None\n    The register name of the test in MLFlow.\n    If None, will be the same as name.\n"
    "description : str, default=None\n    The description of this test.\n"
    "tags : dict, default=None\n    The tags.\n"
    "run_id : str, default=None\n    The run id in MLFLow.\n";

const char* LOAD_DOC =
    "Load config and result of registered tests.\n\n"
    "Parameters\n----------\n"
    "name : str\n    The name of test used for filtering.\n"
    "run_id : str, default=None\n    run id of the registered test.\n";

const char* LIST_DOC =
    "Return the list all registered tests.\n\n"
    "Parameters\n----------\n"
    "name : str, default=None\n    The name of test used for filtering.\n";

const char* DISPLAY_DOC =
    "Get ValidationResult object of registered test.\n\n"
    "Parameters\n----------\n"
    "factsheet_name : str\n    The factsheet to display.\n"
    "test_list : list, default=None\n    The content list of test.\n"
    "    e.g. [{\"name\": \"test1\", \"run_id\": \"...\", \"display_table\": True, \"display_plot\": True},\n"
    "          {\"name\": \"test2\", \"display_table\": True, \"display_plot\": False}]\n"
    "    or a plain list of test names: [\"test1\", \"test2\"].\n";

// Fills the module with the names that G later reads by text. A name dropped here fails only when
// the code using it runs, not at build time.
void bind_imports(py::module_ m) {
    for (const char* name : {"shutil", "tempfile", "uuid", "mlflow"}) m.attr(name) = py::module_::import(name);
    m.attr("Path") = late("pathlib", "Path");
    for (const char* name : {"Tuple", "List", "Dict", "Union", "Any", "Optional"}) m.attr(name) = late("typing", name);
    m.attr("MlflowException") = late("mlflow.exceptions", "MlflowException");
    m.attr("MlflowClient") = late("mlflow.tracking", "MlflowClient");
    m.attr("pd") = pandas();
    m.attr("Explainer") = late("lorimet.factsheet.explain.base", "Explainer");
    m.attr("Diagnoser") = late("lorimet.factsheet.diagnose.base", "Diagnoser");
    m.attr("Interpreter") = late("lorimet.factsheet.interpret.base", "Interpreter");
    m.attr("Comparer") = late("lorimet.factsheet.compare.base", "Comparer");
    m.attr("tabular_dataset") = py::module_::import("lorimet.data.tabular_dataset");
    // raise_lorimet finds these classes by name, so the strings it is given must appear in this
    // list.
    for (const char* name : {"EmptyDataset", "EmptyModel", "ComparisonNotEnable"}) m.attr(name) = late("lorimet.exceptions", name);
    m.attr("LORIMET_TEST_TAG") = late("lorimet.utils.constants", "LORIMET_TEST_TAG");
    for (const char* name : {"hash_list_dict", "add_docs", "convert_timestamp_to_datetime", "NumpyEncoder"})
        m.attr(name) = late("lorimet.utils.helper", name);
    m.attr("get_mlflow_config") = late("lorimet.utils.mlflow", "get_mlflow_config");
    m.attr("list_registered_tests_") = late("lorimet.utils.registry", "list_registered_tests_");
    m.attr("ValidationResult") = late("lorimet.utils.results", "ValidationResult");
    // Modules that later parts of the package bring; the suite works without them.
    py::object layout = import_optional("lorimet.dashboard.report_layout");
    m.attr("ReportLayout") = layout ? layout.attr("ReportLayout") : py::object(py::none());
    // Bound only when the import succeeds. The annotations of __init__ mention base as plain text
    // and so do not need it.
    if (py::object base = import_optional("lorimet.models.base")) m.attr("base") = base;
}

// The order matters: _setup reads the three private members, and _init_mlflow reads
// experiment_name.
void init_suite(const Args& a) {
    py::object self = a.self();
    py::object name = a["name"];
    self.attr("name") = name;
    // All three are stored even when None, because setup reads each of them without asking whether
    // it exists.
    S(self, "__dataset", a["dataset"]);
    S(self, "__model", a["model"]);
    S(self, "__models", a["models"]);
    self.attr("_setup")();
    if (name.is_none()) {
        // The first eight characters of a uuid4 are its first group of hex digits, so an id
        // starting "3f2b8c1d-" gives "factsheet-3f2b8c1d". A suite with name None thus gets an
        // experiment of its own each time.
        std::string id = py::str(G("uuid").attr("uuid4")());
        self.attr("experiment_name") = py::str("factsheet-" + id.substr(0, 8));
    } else {
        self.attr("experiment_name") = name;
    }
    self.attr("_init_mlflow")();
}

// Builds new engines from the current members, which is why set_dataset and set_model call it
// after storing their value; engines built earlier would still hold the old inputs.
void setup(const Args& a) {
    py::object self = a.self();
    py::object ds = P(self, "__dataset"), model = P(self, "__model"), models = P(self, "__models");
    if (!ds.is_none() && !model.is_none()) {
        S(self, "__explainer", G("Explainer")(ds, model));
        S(self, "__diagnoser", G("Diagnoser")(ds, model));
        S(self, "__interpreter", G("Interpreter")(ds, model));
    }
    // The comparer needs the data set and the list of models but no single model. While either is
    // missing the member is not set, and check_compare reads that as comparison not enabled.
    if (!ds.is_none() && !models.is_none()) S(self, "__comparer", G("Comparer")(ds, models));
}

void init_mlflow(const Args& a) {
    py::object self = a.self();
    // The configuration is read by position: index 1 is the tracking address here, index 2 the
    // artifact folder in artifact_root.
    py::tuple cfg = G("get_mlflow_config")();
    py::object mlflow = G("mlflow");
    // The module-level mlflow calls below use this process-wide address, while the client is
    // opened on the same one explicitly. Both must name the same store, or runs would be created
    // under an experiment id from another.
    mlflow.attr("set_tracking_uri")(cfg[1]);
    // The first opening of a new store is made quietly (its schema migrations log at length).
    self.attr("mlflow_client") = late("lorimet.utils.mlflow", "_open_client")(cfg[1]);
    self.attr("mlflow_tag") = G("LORIMET_TEST_TAG");
    py::object exp_name = self.attr("experiment_name");
    py::dict tags;
    // list_suites filters experiments on this tag, so changing the key or value here would hide
    // new suites from it.
    tags["type"] = G("LORIMET_TEST_TAG");
    tags["register_purpose"] = true;
    store::store_call(self.attr("mlflow_client"), "Opening the test registry experiment '" + store::shown(exp_name) + "'", [&] {
        try {
            // Creation is tried first. When a suite is reopened its name already exists,
            // create_experiment raises MlflowException, and the handler looks up the existing id.
            self.attr("experiment_id") = mlflow.attr("create_experiment")(exp_name, py::arg("tags") = tags);
        } catch (py::error_already_set& e) {
            // Errors of other types have nothing to do with an existing name and pass through
            // unchanged.
            if (!e.matches(G("MlflowException"))) throw;
            mlflow.attr("set_experiment")(exp_name);
            py::object exp = mlflow.attr("get_experiment_by_name")(exp_name);
            if (exp.is_none()) throw;  // no such experiment after all: the store's own refusal
            // An MLflow entity iterates as pairs of property name and value, so dict() turns it
            // into a plain mapping.
            py::dict info = builtin("dict")(exp);
            self.attr("experiment_id") = info["experiment_id"];
        }
    });
}

// The class is looked up in the module at the time of the raise. PyErr_SetString sets the pending
// Python error, which error_already_set then carries through the C++ frames.
[[noreturn]] void raise_lorimet(const char* exception, const char* message) {
    PyErr_SetString(G(exception).ptr(), message);
    throw py::error_already_set();
}

// The data set is checked first, so a suite with neither reports EmptyDataset.
void validate(const Args& a) {
    py::object self = a.self();
    if (P(self, "__dataset").is_none())
        raise_lorimet("EmptyDataset", "Dataset cannot be empty. Set the dataset using set_dataset or load registered dataset using load_dataset.");
    if (P(self, "__model").is_none())
        raise_lorimet("EmptyModel", "Model cannot be empty. Set the model using set_model or load registered model using load_model.");
}

void check_compare(const Args& a) {
    bool ok = true;
    // Only the presence of the member counts; its value is dropped. An ordinary error while
    // reading it is taken to mean that setup never built a comparer.
    catch_ordinary([&] { P(a.self(), "__comparer"); }, [&](py::error_already_set&) { ok = false; });
    if (!ok) raise_lorimet("ComparisonNotEnable", "Please enable model comparison by running the compare_models function.");
}

// The suites of the store: every experiment tagged as a test registry.
py::object list_suites(const Args&) {
    // The tag is placed between single quotes as it is, so it must not contain one: a tag "abc"
    // gives the filter tags.type = 'abc'.
    std::string filter = "tags.type = '" + py::str(G("LORIMET_TEST_TAG")).cast<std::string>() + "'";
    py::object exps = G("mlflow").attr("search_experiments")(py::arg("filter_string") = filter);
    py::list rows;
    py::object conv = G("convert_timestamp_to_datetime");
    for (auto e : exps) {
        py::list row;
        row.append(e.attr("name"));
        row.append(conv(e.attr("creation_time")));
        rows.append(row);
    }
    py::list cols;
    cols.append("Name");
    cols.append("Creation Time");
    // The columns are named explicitly, so a store without suites still gives a table with both
    // headings and no rows.
    return G("pd").attr("DataFrame")(rows, py::arg("columns") = cols);
}

// The public entry point: it replaces missing tags with an empty dict and forwards by keyword to
// _register_test on self, where a subclass can step in. It returns nothing to the caller.
void register_(const Args& a) {
    py::object tags = a["tags"];
    if (tags.is_none()) tags = py::dict();
    a.self().attr("_register_test")(py::arg("name") = a["name"], py::arg("test_result") = a["test_result"],
                                    py::arg("register_name") = a["register_name"], py::arg("description") = a["description"],
                                    py::arg("tags") = tags, py::arg("run_id") = a["run_id"]);
}

// The experiment id limits the listing to this suite's registrations; a name of None is passed on
// as it is.
py::object list_tests(const Args& a) {
    py::object self = a.self();
    return G("list_registered_tests_")(py::arg("mlflow_client") = self.attr("mlflow_client"), py::arg("name") = a["name"],
                                        py::arg("experiment_id") = self.attr("experiment_id"));
}

py::object display_test_results(const Args& a) {
    // Builds a fresh suite under the given name, so the displayed results need not belong to self.
    // Construction opens the experiment, and creates it when the store has none of that name.
    py::object ts = G(CLS)(py::arg("name") = a["factsheet_name"]);
    py::object test_list = a["test_list"];
    if (test_list.is_none()) {
        py::list names;
        py::object listing = ts.attr("list_registered_tests")();
        // The length is tested first, so the Name column is not asked of an empty listing.
        if (truthy(builtin("len")(listing))) {
            for (auto n : listing["Name"]) {
                // A test registered several times appears several times in the listing. Keeping
                // first occurrences turns t1, t2, t1 into t1, t2.
                if (!contains(names, n)) names.append(n);
            }
        }
        test_list = names;
    }
    py::object layout = report_layout();
    if (layout.is_none())
        raise(PyExc_NotImplementedError, "display_test_results needs lorimet.dashboard.report_layout, which this installation of lorimet does not have.");
    return layout(py::arg("ts") = ts).attr("show_panel")(py::arg("component_list") = test_list);
}

// The test methods, each carrying the documentation of the class method that does the work.
void add_test_methods(py::module_ m, ClassBuilder& cb, const std::string& modname) {
    py::object add_docs = G("add_docs");
    for (const auto& ms : su::methods()) {
        std::vector<Param> ps = su::binder_params(ms);
        ps.insert(ps.begin(), arg("self"));
        // The function keeps this pointer long after the loop ends, so su::methods() must return a
        // reference to a table that lives as long as the module.
        const su::MethodEntry* entry = &ms;
        py::object f = make_cy_function(modname, Sig(std::string(CLS) + "." + ms.name, std::move(ps), true),
                                        [entry](const Args& a) { return run_test_method(*entry, a); });
        // A parameter for which su::annotation returns null is left out of the annotations.
        py::dict ann;
        for (const auto& p : ms.params)
            if (const char* t = su::annotation(p)) ann[py::str(p.name)] = t;
        f.attr("__annotations__") = ann;
        py::object source = doc_class(ms);
        // A test class that does not offer the method yet (its module is still being filled in)
        // documents the suite method from the stand-in rather than keeping the suite from loading.
        if (!py::hasattr(source, ms.doc_method.c_str())) source = late("lorimet.factsheet.doc_sources", ms.doc_class.c_str());
        const char* dc = ms.doc_class.c_str();
        // Several tests can share a documentation class. The one already bound in the module stays
        // unless it lacks this method, in which case the source chosen for this test replaces it.
        if (!py::hasattr(m, dc) || !py::hasattr(m.attr(dc), ms.doc_method.c_str())) m.attr(dc) = source;
        py::object text = source.attr(ms.doc_method.c_str()).attr("__doc__");
        // add_docs(text) returns a decorator, and what goes into the class is the result of
        // applying it to f.
        cb.attr(ms.name.c_str(), add_docs(text)(f));
    }
}

}  // namespace

PYBIND11_MODULE(validation_suite, m) {
    m.doc() = "The validation suite: tests, explanations, interpretations and comparisons of models on a data set.";
    // Must come before add_test_methods, which calls G. bind_imports must also run first, since it
    // binds the add_docs that G looks up there.
    mod() = m;
    bind_imports(m);
    const std::string modname = "lorimet.factsheet.validation_suite";

    ClassBuilder cb(m, CLS, py::tuple(), CLASS_DOC);
    const Wording W = Wording::Compiled;
    // The name is nullable despite its default: leaving it out gives "factsheet", while an
    // explicit None asks init_suite for a generated experiment name.
    cb.action("__init__",
              {arg("dataset", py::none()), arg("model", py::none()), arg("models", py::none(), T::List),
               nullable(arg("name", "factsheet", T::Str))},
              init_suite, nullptr, W);
    cb.action("_setup", {}, setup, nullptr, W);
    cb.action("_init_mlflow", {}, init_mlflow, nullptr, W);
    cb.action("_validate", {}, validate, nullptr, W);
    // Registered under the mangled name because run_test_method looks it up from C++, where
    // Python's name mangling does not apply.
    cb.action("_ValidationSuite__check_compare", {}, check_compare, nullptr, W);
    cb.method("get_dataset", {}, [](const Args& a) { return P(a.self(), "__dataset"); }, nullptr, W);
    cb.method("get_model", {}, [](const Args& a) { return P(a.self(), "__model"); }, nullptr, W);
    // The member is stored before _setup runs, since _setup builds the engines from the stored
    // members.
    cb.action("set_dataset", {arg("dataset")}, [](const Args& a) {
        S(a.self(), "__dataset", a["dataset"]);
        a.self().attr("_setup")();
    }, nullptr, W);
    cb.action("set_model", {arg("model")}, [](const Args& a) {
        S(a.self(), "__model", a["model"]);
        a.self().attr("_setup")();
    }, nullptr, W);
    add_test_methods(m, cb, modname);

    // ---- registry ----
    cb.attr("list", builtin("classmethod")(make_cy_function(modname, Sig(std::string(CLS) + ".list", {arg("cls")}, true), list_suites)));
    // Shared by _register_test and register, so that the keywords register_ forwards stay valid
    // for both.
    std::vector<Param> reg_params = {arg("name", T::Str),           arg("test_result"),           arg("register_name", py::none(), T::Str),
                                     arg("description", py::none(), T::Str), arg("tags", py::none(), T::Dict), arg("run_id", py::none(), T::Str)};
    cb.method("_register_test", reg_params, register_test, nullptr, W);
    cb.action("register", reg_params, register_, REGISTER_DOC, W);
    cb.method("delete_registed_test", {arg("name"), arg("run_id", py::none(), T::Str)}, delete_test, nullptr, W);
    cb.method("load_registered_test", {arg("name", T::Str), arg("run_id", py::none(), T::Str)}, load_test, LOAD_DOC, W);
    cb.method("list_registered_tests", {arg("name", py::none(), T::Str)}, list_tests, LIST_DOC, W);
    cb.method("display_test_results", {arg("factsheet_name"), arg("test_list", py::none())}, display_test_results, DISPLAY_DOC, W);

    // The class object exists only from here on, so methods must be added to the builder before
    // this, and the annotations of __init__ can only be set after it.
    py::object cls = cb.finish();
    py::dict init_ann;
    // Annotations are given as text, so neither the data set class nor the optional base module
    // has to be resolved at load time.
    init_ann["dataset"] = "tabular_dataset.TabularDataSet";
    init_ann["model"] = "base.ModelBase";
    init_ann["models"] = "List[base.ModelBase]";
    init_ann["name"] = "str";
    cls.attr("__init__").attr("__annotations__") = init_ann;
}
