// Where the local MLflow tracking store lives: a home folder holding the SQLite database and the
// artifact folder "mlruns". Paths are built by plain concatenation so that a home given with
// backslashes keeps them.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// MLflow keeps its default local artifact location in these module attributes; all of them must
// point at our artifact folder or some code paths would still write to "./mlruns".
const char* const kDefaultLocationModules[] = {
    "mlflow.store.tracking",
    "mlflow.store.model_registry",
    "mlflow.store.tracking.file_store",
    "mlflow.store.model_registry.file_store",
    "mlflow.tracking._tracking_service.utils",
};

py::object default_home() {
    return late("os.path", "join")("~", "lorimet_mlflow");
}

py::object expand(py::object path) { return late("os.path", "expanduser")(path); }

void make_dirs(py::object path) {
    py::dict kw;
    kw["exist_ok"] = true;
    late("os", "makedirs")(path, **kw);
}

// Python strings throughout: a home from the environment may hold undecodable bytes (surrogates).
py::str home_now() {
    py::object environ = late("os", "environ");
    py::object raw = environ.attr("get")("MLFLOW_HOME");
    if (raw.is_none()) raw = default_home();
    py::str home(expand(raw));
    // A relative home is resolved once, against the folder of its first use, and kept in the
    // environment: the database and the artifacts stay together when the working folder changes.
    if (!truthy(late("os.path", "isabs")(home))) {
        home = py::str(late("os.path", "abspath")(home));
        environ[py::str("MLFLOW_HOME")] = home;
    }
    make_dirs(home);
    py::str artifacts = home + py::str("/mlruns");
    // "%", "#" and "?" in a home must not decode into other characters or end the path. Only these are
    // quoted: MLflow decodes the path as UTF-8, so other characters (undecodable bytes among them) stay.
    py::str quoted = artifacts.attr("replace")("%", "%25").attr("replace")("#", "%23").attr("replace")("?", "%3F");
    py::str uri = py::str("file://") + quoted;
    for (const char* mod : kDefaultLocationModules) py::module_::import(mod).attr("DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH") = uri;
    return home;
}

// The database URL. A home holding "?", "#" or "%" is given as an SQLite URI filename, whose
// percent-quoting SQLite decodes itself; the URL parser would cut or decode the plain form.
py::str database_uri(py::str home) {
    py::str db = home + py::str("/lorimet.db");
    bool plain = true;
    for (const char* c : {"?", "#", "%"}) plain = plain && !contains(db, py::str(c));
    if (plain) return py::str("sqlite:///") + db;
    py::str quoted = late("urllib.parse", "quote")(db, py::arg("safe") = "/:\\", py::arg("errors") = "surrogateescape");
    return py::str("sqlite:///file:") + quoted + py::str("?uri=true");
}

}  // namespace

PYBIND11_MODULE(mlflow, m) {
    m.doc() = "Location of the local MLflow tracking store (home folder, SQLite database, artifact folder).";

    def(m, "get_mlflow_home", {},
        [](const Args&) -> py::object { return home_now(); },
        "Return the path of the mlflow home directory.\n\n"
        "By default the folder is named 'lorimet_mlflow' in the user home folder. It can be set by the\n"
        "'MLFLOW_HOME' environment variable or programmatically by giving an explicit folder path\n"
        "(see `set_mlflow_home`). A leading \"~\" is expanded to the user home folder, a relative path is\n"
        "made absolute against the working folder of its first use (and kept so in 'MLFLOW_HOME'), and\n"
        "the folder is created when it does not exist.\n\n"
        "Returns\n-------\nstr\n    The mlflow home folder.");

    def(m, "get_mlflow_config", {}, [](const Args&) -> py::object {
        py::str h = home_now();
        return py::make_tuple(h, database_uri(h), h + py::str("/mlruns"));
    });
    m.attr("get_mlflow_config").attr("__doc__") = py::none();

    def(m, "set_mlflow_home", {arg("mlflow_home", py::none(), T::Str)},
        [](const Args& a) -> py::object {
            py::object home = a["mlflow_home"];
            if (home.is_none()) home = default_home();
            home = late("os.path", "abspath")(expand(home));
            late("os", "environ")[py::str("MLFLOW_HOME")] = home;
            make_dirs(home);
            return py::none();
        },
        "Set the environment variable MLFLOW_HOME, which is the path of the mlflow home directory.\n\n"
        "Parameters\n----------\nmlflow_home : str, default=None\n"
        "    The path to mlflow directory. If `None`, the default path is `~/lorimet_mlflow`. A relative\n"
        "    path is taken from the working folder.");

    // Only what the store is made of goes: the database (with SQLite's side files) and the artifact
    // folder. The home folder itself goes only when that leaves it empty, so a home pointed at a
    // folder holding anything else keeps it.
    def(m, "clear_mlflow_home", {},
        [](const Args&) -> py::object {
            py::str home = home_now();
            py::module_ os = py::module_::import("os");
            py::object path = os.attr("path");
            for (const char* suffix : {"/lorimet.db", "/lorimet.db-journal", "/lorimet.db-wal", "/lorimet.db-shm"}) {
                py::str f = home + py::str(suffix);
                if (truthy(path.attr("islink")(f)) || truthy(path.attr("isfile")(f))) os.attr("remove")(f);
            }
            py::str artifacts = home + py::str("/mlruns");
            if (truthy(path.attr("islink")(artifacts)))
                os.attr("remove")(artifacts);
            else if (truthy(path.attr("isdir")(artifacts)))
                late("shutil", "rmtree")(artifacts);
            try {
                os.attr("rmdir")(home);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_OSError)) throw;
            }
            return py::none();
        },
        "Delete all the content of the data home cache.");

    // Creating a new SQLite store runs MLflow's schema migrations, which reconfigure the process's
    // logging (root handler, alembic at INFO) and print dozens of lines. The first opening is done
    // here with records up to INFO held back and the caller's root logging put back as it was.
    def(m, "_open_client", {arg("tracking_uri", T::Str)},
        [](const Args& a) -> py::object {
            py::object client;
            py::object logging = py::module_::import("logging");
            py::object root = logging.attr("getLogger")();
            // A copy: the migrations change the root's handler list in place.
            PyObject* copy = PySequence_List(root.attr("handlers").ptr());
            if (!copy) throw py::error_already_set();
            py::object handlers = py::reinterpret_steal<py::object>(copy);
            py::object level = root.attr("level");
            py::object alembic = logging.attr("getLogger")("alembic");
            py::object alembic_level = alembic.attr("level");
            py::object disabled = root.attr("manager").attr("disable");
            auto restore = [&] {
                logging.attr("disable")(disabled);
                root.attr("handlers") = handlers;
                root.attr("setLevel")(level);
                alembic.attr("setLevel")(alembic_level.cast<int>() ? alembic_level : py::object(logging.attr("WARNING")));
            };
            logging.attr("disable")(logging.attr("INFO"));
            try {
                client = late("mlflow.tracking", "MlflowClient")(py::arg("tracking_uri") = a["tracking_uri"]);
                client.attr("search_experiments")(py::arg("max_results") = 1);
            } catch (...) {
                restore();
                throw;
            }
            restore();
            return client;
        },
        "Tracking client of the store at `tracking_uri`, the store created quietly when it is new.");
}
