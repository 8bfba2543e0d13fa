// Listings of the registered test results and models in the local tracking store, and the removal
// of a registered model. Names are matched here, never placed into the store's filter strings.
#include "lorimet/py.hpp"
#include "lorimet/tracking_store.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace store = lorimet::store;

namespace {

// Copies the tags and leaves out keys that begin with "mlflow.", so "mlflow.runName" goes and
// "dataset" stays. None gives an empty dict. The borrow below neither converts nor checks, so
// anything else passed in must already be a real dict.
py::dict user_tags(py::handle tags) {
    py::dict d;
    if (tags.is_none()) return d;
    // rfind with start position 0 can match only at the very beginning, so a key such as
    // "my.mlflow.x" is kept.
    for (auto item : py::reinterpret_borrow<py::dict>(tags))
        if (py::str(item.first).cast<std::string>().rfind("mlflow.", 0) != 0) d[item.first] = item.second;
    return d;
}

// Cells are matched to columns by position, so each row must hold its values in the order of
// `columns`. Naming the columns here also gives an empty `rows` a frame with its headings.
py::object frame(py::list rows, std::initializer_list<const char*> columns) {
    py::list cols;
    for (const char* c : columns) cols.append(c);
    return pandas().attr("DataFrame")(rows, py::arg("columns") = cols);
}

// Every version of every registered lorimet model (the "artifact_type" tag), newest version first.
py::list lorimet_versions(py::object client, py::object name) {
    py::str tag(late("lorimet.utils.constants", "LORIMET_MODEL_TAG"));
    py::list models = store::all_pages([&](py::object token) {
        return client.attr("search_registered_models")(py::arg("max_results") = 1000, py::arg("page_token") = token);
    });
    // Only the registered model's own tag decides. Versions are matched by model name below, so a
    // version needs no "artifact_type" tag of its own.
    py::set ours;
    for (auto rm : models) {
        py::dict tags = py::dict(rm.attr("tags"));
        if (tags.contains("artifact_type") && py_eq(tags["artifact_type"], tag)) ours.add(rm.attr("name"));
    }
    py::list versions = store::all_pages([&](py::object token) {
        return client.attr("search_model_versions")(py::arg("max_results") = 10000, py::arg("page_token") = token);
    });
    py::list out;
    for (auto v : versions) {
        if (!ours.contains(v.attr("name"))) continue;
        if (!name.is_none() && !py_eq(v.attr("name"), name)) continue;
        out.append(v);
    }
    // Names ascend and the negated number puts the newest version first: versions 2 and 10 of "a"
    // give ("a", -2) and ("a", -10), so 10 leads. The number is compared as an integer because as
    // text "9" would rank above "10". Callers rely on this order to find the newest version.
    py::object key = py::cpp_function([](py::object v) { return py::make_tuple(v.attr("name"), -py::int_(v.attr("version")).cast<long long>()); });
    out.attr("sort")(py::arg("key") = key);
    return out;
}

// The versions of `name` registered for `dataset`, their runs and files; the registered model itself
// when no version is left.
void delete_model(py::object client, py::object name, py::object dataset) {
    py::list versions = lorimet_versions(client, name);
    // A version goes only when its "dataset" tag equals `dataset`; one that lacks the tag is kept,
    // and so keeps the registered model alive too.
    py::list gone, kept;
    for (auto v : versions) {
        py::dict tags = py::dict(v.attr("tags"));
        bool match = tags.contains("dataset") && py_eq(tags["dataset"], dataset);
        (match ? gone : kept).append(v);
    }
    // This must come before the last step: for a name with no lorimet versions `kept` is empty as
    // well, and the registered model would be deleted although nothing matched.
    if (py::len(gone) == 0) return;
    // Several versions can point to one run. If versions 1 and 2 share a run and only version 1
    // matches, the run and its files must stay for version 2.
    py::set kept_runs;
    for (auto v : kept) kept_runs.add(v.attr("run_id"));
    py::object mlflow_error = late("mlflow.exceptions", "MlflowException");
    for (auto v : gone) {
        client.attr("delete_model_version")(name, v.attr("version"));
        py::object run_id = v.attr("run_id");
        if (run_id.is_none() || kept_runs.contains(run_id)) continue;
        // The version's run holds its artifact; a run already gone is no error, a store that
        // cannot be written is.
        try {
            // The run is read first because the file removal needs the object. The files go last,
            // so a failing delete_run leaves them in place.
            py::object run = client.attr("get_run")(run_id);
            client.attr("delete_run")(run_id);
            store::remove_run_files(store::artifact_root(), run);
        } catch (py::error_already_set& e) {
            // Rethrowing ends the loop: versions already deleted stay deleted, while the later
            // ones and the registered model remain. A swallowed error skips the rest of this run's
            // cleanup and goes on with the next version.
            if (!e.matches(mlflow_error) || !store::database_error(e.value()).is_none()) throw;
        }
    }
    // With versions 1 and 2 for data set "A" and 3 for "B", deleting "A" leaves the model with
    // version 3, and deleting "B" afterwards removes the model too.
    if (py::len(kept) == 0) client.attr("delete_registered_model")(name);
}

}  // namespace

PYBIND11_MODULE(registry, m) {
    m.doc() = "Listings of registered test results and models, and removal of registered models.";

    def(m, "list_registered_tests_", {arg("mlflow_client"), arg("name", py::none(), T::Str), arg("experiment_id", py::none())},
        [](const Args& a) -> py::object {
            py::object client = a["mlflow_client"];
            py::object name = a["name"];
            py::object exp = a["experiment_id"];
            py::list rows;
            // When no experiment is given the store is not queried, and the result is an empty
            // frame with the same five columns.
            if (!exp.is_none()) {
                py::list runs = store::find_runs(client, py::str(exp), name);
                py::object conv = late("lorimet.utils.helper", "convert_timestamp_to_datetime");
                for (auto run : runs) {
                    py::object info = run.attr("info");
                    // The order of these appends must match the column names given to `frame`
                    // after the loop.
                    py::list row;
                    row.append(info.attr("experiment_id"));
                    row.append(info.attr("run_id"));
                    row.append(info.attr("run_name"));
                    row.append(conv(info.attr("start_time")));
                    row.append(user_tags(run.attr("data").attr("tags")));
                    rows.append(row);
                }
            }
            return frame(rows, {"Experiment Id", "Id", "Name", "Start Time", "Tags"});
        },
        "The registered test results of a suite's registry experiment, newest first.\n\n"
        "Parameters\n----------\nmlflow_client : MlflowClient\n    The tracking client of the store.\n"
        "name : str, default=None\n    Only the results registered under this name; None lists all.\n"
        "experiment_id : str\n    The registry experiment.\n\n"
        "Returns\n-------\npandas.DataFrame\n    Columns \"Experiment Id\", \"Id\" (run id), \"Name\", \"Start Time\" and \"Tags\".");

    def(m, "list_registered_models_",
        {arg("mlflow_client"), arg("name", py::none(), T::Str), arg("experiment_id", py::none()), arg("format", "frame", T::Str),
         arg("flat", false)},
        [](const Args& a) -> py::object {
            std::string format = a.str("format");
            // Checked before the listing, so a wrong format fails without a call to the store.
            if (format != "frame" && format != "records")
                raise(PyExc_ValueError, "format must be \"frame\" or \"records\", got '" + format + "'.");
            py::object name = a["name"];
            py::list versions = lorimet_versions(a["mlflow_client"], name);
            py::list records;
            // Works only because the versions arrive newest first within each name: the first one
            // met is the newest, and later ones of that name are skipped.
            py::set seen;
            for (auto v : versions) {
                // Without a name: one row per model, its newest version; with a name: every version.
                if (name.is_none()) {
                    if (seen.contains(v.attr("name"))) continue;
                    seen.add(v.attr("name"));
                }
                py::dict rec;
                rec["Name"] = v.attr("name");
                rec["Version"] = py::int_(v.attr("version"));
                py::dict tags = user_tags(v.attr("tags"));
                // In the flat layout a tag called "Name" or "Version" is dropped rather than
                // allowed to overwrite the model's own value. A tag "dataset" with value "d"
                // becomes a column "dataset" holding "d".
                if (truthy(a["flat"])) {
                    for (auto item : tags)
                        if (!rec.contains(item.first)) rec[item.first] = item.second;
                } else {
                    rec["Tags"] = tags;
                }
                records.append(rec);
            }
            if (format == "records") return records;
            // A frame built from an empty list has no columns, so the nested layout names its
            // three here. Flat columns depend on the tags found, so an empty flat listing has
            // none.
            if (py::len(records) == 0 && !truthy(a["flat"])) return frame(py::list(), {"Name", "Version", "Tags"});
            // Flat records may carry different tags; pandas takes the union of their keys as
            // columns and fills the gaps with missing values.
            return pandas().attr("DataFrame")(records);
        },
        "The registered lorimet models of the store.\n\n"
        "Parameters\n----------\nmlflow_client : MlflowClient\n    The tracking client of the store.\n"
        "name : str, default=None\n    None lists each registered model once (its newest version); a name lists every version\n"
        "    of that model, newest first.\n"
        "experiment_id : str, default=None\n    Not used to filter: a model registered through one collection is listed for all.\n"
        "format : str, default=\"frame\"\n    \"frame\" for a data frame, \"records\" for a list of row dictionaries.\n"
        "flat : bool, default=False\n    Give each version tag its own column instead of one \"Tags\" mapping.\n\n"
        "Returns\n-------\npandas.DataFrame or list\n    Columns \"Name\", \"Version\" and \"Tags\".");

    def(m, "list_registered_versions_", {arg("mlflow_client")},
        [](const Args& a) -> py::object {
            py::list records;
            for (auto v : lorimet_versions(a["mlflow_client"], py::none())) {
                py::dict rec;
                rec["Name"] = v.attr("name");
                rec["Version"] = py::int_(v.attr("version"));
                rec["Tags"] = user_tags(v.attr("tags"));
                rec["Run"] = v.attr("run_id");
                records.append(rec);
            }
            return records;
        },
        "Every version of every registered lorimet model from one listing of the store, by name and newest\n"
        "version first: records with \"Name\", \"Version\", \"Tags\" and \"Run\" (the version's run id).");

    def(m, "delete_registered_model_",
        {arg("mlflow_client"), arg("name", T::Str), arg("dataset", T::Str), arg("experiment_id", py::none())},
        [](const Args& a) -> py::object {
            py::object client = a["mlflow_client"];
            // This form of the name goes only into the message text; delete_model compares the
            // argument as it was given with the names in the store.
            std::string name = store::register_name(a["name"]);
            store::store_call(client, "Deleting registered model '" + name + "'", [&] { delete_model(client, a["name"], a["dataset"]); });
            return py::none();
        },
        "Remove the registered model `name` registered for the data set `dataset`: its versions for that\n"
        "data set, their runs and artifact files; the registered model itself when no version is left.");
}
