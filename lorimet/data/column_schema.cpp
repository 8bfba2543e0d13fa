// Column metadata of a data set: one Feature record per column and the schema that holds them,
// keeps the four role slots (target, sample weight, prediction, prediction probability) in step
// with the records' flags, and turns itself into a plain dictionary / reads itself from JSON.
#include "lorimet/py.hpp"

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Each class name is kept in one constant because it is used twice: ClassBuilder registers the
// class under it, and the private field helpers pass it with each member they read or write.
// Changing it here keeps both uses in step.
const char* const FEAT = "Feature";
const char* const DCS = "DataColumnSchema";

py::object none() { return py::none(); }

// The fget and fset pair is for column records, the sget and sset pair for schemas. They differ in
// the class name handed to the private access, so a record's field has to go through the first
// pair and a schema's through the second.
py::object fget(py::handle self, const char* member) { return get_private(self, FEAT, member); }
void fset(py::handle self, const char* member, py::object v) { set_private(self, FEAT, member, std::move(v)); }
py::object sget(py::handle self, const char* member) { return get_private(self, DCS, member); }
void sset(py::handle self, const char* member, py::object v) { set_private(self, DCS, member, std::move(v)); }

// Calls go through attribute lookup so that a derived class overriding a query changes the result.
py::object call0(py::handle obj, const char* method) { return obj.attr(method)(); }
// An overriding query may return something other than a bool; the result is reduced to its truth
// value here, so the C++ callers can branch on it directly.
bool ask(py::handle obj, const char* method) { return truthy(obj.attr(method)()); }

// The column map; the constructor always stores a dict there.
py::dict column_map(py::handle self) { return py::reinterpret_borrow<py::dict>(sget(self, "__features")); }

// ---- Feature --------------------------------------------------------------------------------------

const char* const FEATURE_FIELDS[] = {"id", "name", "type", "active", "target", "sample_weight", "prediction", "prediction_proba",
                                      "statistics"};

// Creates the record class. A record knows its own flags but has no link to the schema that holds
// it, so nothing done here can update the schema's role slots; the schema's setters change both
// sides together.
py::object build_feature(py::module_& m, py::object NUMERICAL, py::object CATEGORICAL) {
    ClassBuilder cb(m, FEAT);
    cb.method("__init__",
              {arg("id", T::Int), arg("name", T::Str), arg("type", T::Str), arg("active", true), arg("target", false),
               arg("sample_weight", false), arg("prediction", false), arg("prediction_proba", false),
               arg("statistics", py::none(), T::Dict)},
              [](const Args& a) {
                  py::object self = a.self();
                  // Field "id" lands in member "__id", "sample_weight" in "__sample_weight", and
                  // so on. The same name is also the lookup key into the arguments, so an entry
                  // added to FEATURE_FIELDS needs a constructor parameter of exactly that name.
                  for (const char* f : FEATURE_FIELDS) fset(self, (std::string("__") + f).c_str(), a[f]);
                  return none();
              });

    for (const char* p : {"id", "name", "type", "statistics"}) {
        // The getter runs long after this loop has ended, so it captures its own std::string, and
        // c_str() is taken afresh at each access.
        std::string member = std::string("__") + p;
        cb.property(p, [member](py::object self) { return fget(self, member.c_str()); });
    }

    const std::pair<const char*, const char*> queries[] = {{"is_active", "__active"},
                                                           {"is_target", "__target"},
                                                           {"is_sample_weight", "__sample_weight"},
                                                           {"is_prediction", "__prediction"},
                                                           {"is_prediction_proba", "__prediction_proba"}};
    for (auto [method, member] : queries) {
        // A structured binding can't be captured by a lambda in C++17, hence the named copy. The
        // queries built here hand back the stored flag as it is, without turning it into a bool.
        std::string mem = member;
        cb.method(method, {}, [mem](const Args& a) { return fget(a.self(), mem.c_str()); });
    }

    // A model column is one that is active and holds none of the four roles. An active column with
    // the target flag set gives False, and so does an inactive one with no role. The schema's
    // feature_names, feature_types and feature_indices all rest on this answer.
    cb.method("is_feature", {}, [](const Args& a) {
        py::object self = a.self();
        if (!ask(self, "is_active")) return py::object(py::bool_(false));
        for (const char* q : {"is_target", "is_prediction_proba", "is_prediction", "is_sample_weight"})
            if (ask(self, q)) return py::object(py::bool_(false));
        return py::object(py::bool_(true));
    });

    // Hands the comparison's own result back to Python instead of reducing it to a C++ bool.
    auto compare_type = [](py::object self, py::object constant) {
        PyObject* r = PyObject_RichCompare(fget(self, "__type").ptr(), constant.ptr(), Py_EQ);
        // A null result means that the comparison raised and the Python error is already set; it
        // has to be rethrown before the pointer is wrapped.
        if (!r) throw py::error_already_set();
        // PyObject_RichCompare returns a new reference, so it is stolen here. Borrowing it would
        // add a second count that nobody releases.
        return py::reinterpret_steal<py::object>(r);
    };
    cb.method("is_numerical", {}, [compare_type, NUMERICAL](const Args& a) { return compare_type(a.self(), NUMERICAL); });
    cb.method("is_categorical", {}, [compare_type, CATEGORICAL](const Args& a) { return compare_type(a.self(), CATEGORICAL); });

    // Marking a role makes the column active first; no other role is cleared here (the schema
    // refuses columns that already hold another role).
    for (const char* role : {"target", "sample_weight", "prediction", "prediction_proba"}) {
        // The role name yields the member and both method names: "target" gives __target,
        // set_as_target and remove_as_target. The schema builds the same method names from
        // Role::key, so the two spellings must stay equal.
        std::string member = std::string("__") + role;
        cb.method(std::string("set_as_") + role, {}, [member](const Args& a) {
            fset(a.self(), "__active", py::bool_(true));
            fset(a.self(), member.c_str(), py::bool_(true));
            return none();
        });
        // Dropping a role leaves the active flag alone. A column that was made target and is then
        // released therefore stays active and, with no other role, counts as a model column again.
        cb.method(std::string("remove_as_") + role, {}, [member](const Args& a) {
            fset(a.self(), member.c_str(), py::bool_(false));
            return none();
        });
    }
    // The tags cleared here are the four role flags of this record, not the schema's tags
    // dictionary. The active flag is left as it is, and the schema's role slots are not reached
    // from here.
    cb.method("remove_all_tags", {}, [](const Args& a) {
        for (const char* member : {"__target", "__sample_weight", "__prediction", "__prediction_proba"})
            fset(a.self(), member, py::bool_(false));
        return none();
    });
    cb.method("activate", {}, [](const Args& a) {
        fset(a.self(), "__active", py::bool_(true));
        return none();
    });
    cb.method("deactivate", {}, [](const Args& a) {
        fset(a.self(), "__active", py::bool_(false));
        return none();
    });

    cb.method("set_type", {arg("type_value", T::Str)}, [NUMERICAL, CATEGORICAL](const Args& a) {
        py::object v = a["type_value"];
        // The check comes before the store, so a refused value leaves the previous type in place.
        // Both tests use Python equality, so any string equal to one of the constants is accepted.
        if (!py_eq(v, NUMERICAL) && !py_eq(v, CATEGORICAL))
            raise(PyExc_ValueError, "Invalid feature type, must be numerical or categorical");
        fset(a.self(), "__type", v);
        return none();
    });
    cb.method("set_statistics", {arg("statistics", T::Dict)}, [](const Args& a) {
        fset(a.self(), "__statistics", a["statistics"]);
        return none();
    });

    // The keys are the constructor's parameter names, so the result can be passed back as keyword
    // arguments to build an equal record. The light form, which is the default, leaves out
    // statistics; a record rebuilt from it gets None there, the constructor's default.
    cb.method("to_dict", {arg("light", true)}, [](const Args& a) {
        py::object self = a.self();
        bool light = truthy(a["light"]);
        py::dict d;
        for (const char* f : FEATURE_FIELDS) {
            if (light && std::string(f) == "statistics") continue;
            d[f] = fget(self, (std::string("__") + f).c_str());
        }
        return py::object(d);
    });
    return cb.finish();
}

// ---- DataColumnSchema -----------------------------------------------------------------------------

const char* const SCHEMA_DOC = R"(Dataset ColumnSchema

Attributes
----------
name : str
    dataset name
description : str
    dataset description
tags : Dict[str, str]
    dataset tags
version : int
    dataset version
features : Dict[str, Feature]
    dictionary of all the features with summary

Properties
----------
all_feature_names : List[str]
    list of all the feature names
feature_indices : List[int]
    active features index (without target feature index)
feature_names : List[str]
    active feature names (without target feature)
feature_types : List[str]
    active feature types (without target feature)
target_feature_index : int
    target feature index
target_feature_name : str
    target feature name
)";

// One row per role, holding the names under which the schema offers it. The key does the most
// work: "is_", "set_as_" and "remove_as_" are put in front of it to reach the record's methods, so
// a new role needs matching methods in build_feature and its own case in conflicts_of.
struct Role {
    const char* key;      // "target", also the record flag's name and the label in messages
    const char* setter;   // set_target_feature
    const char* slot;     // __target_feature
    const char* has;      // has_target
    const char* name_view;
    const char* index_view;
    const char* summary;
    const char* described;  // "target feature" in the docstring
};

// The table has static storage, so the property and method lambdas of the schema can keep plain
// pointers to its rows for as long as the module lives. Its order is also the order in which roles
// are listed in the HTML table.
const Role ROLES[] = {
    {"target", "set_target_feature", "__target_feature", "has_target", "target_feature_name", "target_feature_index",
     "Remove previous target feature and set new target feature", "target feature"},
    {"sample_weight", "set_sample_weight", "__sample_weight_feature", "has_sample_weight", "sample_weight_name",
     "sample_weight_index", "Remove previous sample_weight feature and set new sample_weight feature", "sample_weight feature"},
    {"prediction", "set_prediction", "__prediction_feature", "has_prediction", "prediction_name", "prediction_index",
     "Remove previous prediction feature and set new prediction feature.", "prediction feature"},
    {"prediction_proba", "set_prediction_proba", "__prediction_proba_feature", "has_prediction_proba", "prediction_proba_name",
     "prediction_proba_index", "Remove previous prediction probability feature and set new prediction probability feature.",
     "prediction probability feature"},
};

const Role& role_of(const std::string& key) {
    for (const Role& r : ROLES)
        if (key == r.key) return r;
    // Reached only for a key that is not in the table, which is a programming error and not bad
    // user input. pybind11 turns the exception into a RuntimeError when it crosses into Python.
    throw std::logic_error("unknown role " + key);
}

// Other roles a column must not hold before it takes this one, in the order they are tested.
std::vector<std::string> conflicts_of(const std::string& key) {
    // The order matters only for a column that holds several other roles: the first match decides
    // which role the error message names. A column flagged as both prediction and sample_weight is
    // reported as prediction when it is proposed as target.
    if (key == "target") return {"prediction", "prediction_proba", "sample_weight"};
    if (key == "sample_weight") return {"prediction", "prediction_proba", "target"};
    if (key == "prediction") return {"sample_weight", "prediction_proba", "target"};
    // Without a test of its own, this is the case for prediction_proba; a further role added to
    // the table would fall through to it as well.
    return {"prediction", "sample_weight", "target"};
}

// Assembles the setter's docstring from the table row. The sentence for target reads "The name of
// the target feature." while the one for sample_weight ends without the full stop.
std::string role_doc(const Role& r) {
    std::string sentence = std::string("The name of the ") + r.described + (std::string(r.key) == "sample_weight" ? "" : ".");
    return std::string(r.summary) + "\n\nParameters\n----------\nfeature : str\n    " + sentence + "\n    If None, the " +
           r.described + " (if exist) will be removed.\n";
}

// Each role setter checks everything that can refuse the call before it touches the schema, so a
// refused call leaves the previous holder in place.
py::object set_role(const Args& a, const Role& r, py::object REGRESSION, py::object CLASSIFICATION, py::object NUMERICAL,
                    py::object CATEGORICAL) {
    py::object self = a.self();
    py::object feature = a["feature"];
    if (!feature.is_none()) {
        // The loop also validates the name: conflicts_of returns three entries for each role, so
        // get_feature runs at least once and rejects an unknown column before anything is changed.
        // A column "w" that is the sample weight passes the first two tests for target and is
        // refused at the third.
        for (const std::string& other : conflicts_of(r.key)) {
            py::object rec = self.attr("get_feature")(feature);
            if (ask(rec, ("is_" + other).c_str()))
                raise(PyExc_ValueError, "This feature is already assigned to be " + other + ".Please reset " + other +
                                            " to be None or another feature before setting it as " + r.key + " feature.");
        }
    }
    // The old holder is released before the new one is marked, so the slot and the flags don't
    // name two columns at once. Setting the column that already holds the role works too: its flag
    // is cleared here and set again below, and the slot ends with the same name.
    py::object previous = sget(self, r.slot);
    if (!previous.is_none()) {
        self.attr("get_feature")(previous).attr(("remove_as_" + std::string(r.key)).c_str())();
        sset(self, r.slot, none());
    }
    // None asks only for the release done above. For the target this return also means that the
    // task type keeps its last value.
    if (feature.is_none()) return none();
    // The record's method activates the column as well as flagging it, so an inactive column
    // becomes active by being given a role.
    self.attr("get_feature")(feature).attr(("set_as_" + std::string(r.key)).c_str())();
    sset(self, r.slot, feature);
    // The task type is derived from the target at the moment it is set: a numerical column gives
    // regression, a categorical one classification. A type equal to neither constant leaves the
    // stored task type untouched.
    if (std::string(r.key) == "target") {
        py::object type = column_map(self)[feature].attr("type");
        if (py_eq(type, NUMERICAL))
            sset(self, "__task_type", REGRESSION);
        else if (py_eq(type, CATEGORICAL))
            sset(self, "__task_type", CLASSIFICATION);
    }
    return none();
}

// Names of the model columns (active, no role), or a field of theirs.
py::list model_column_values(py::handle self, const char* what) {
    // The result follows the order of the column map, so the lists of names, types and ids line up
    // position by position. With columns 0 and 2 as plain active features and column 1 as target,
    // the ids are [0, 2] and the names are those of the same two columns.
    py::list out;
    for (auto item : column_map(self)) {
        if (!ask(item.second, "is_feature")) continue;
        // The name is taken from the map key and not from the record, since the key is what
        // get_feature and the role slots use. Other values of what are read as attributes of the
        // record.
        if (std::string(what) == "name")
            out.append(item.first);
        else
            out.append(item.second.attr(what));
    }
    return out;
}

std::string escape(py::handle v) {
    // html.escape works on strings, while ids, versions and flags are not, so the value is turned
    // into text first. This also lets the caller pass map keys and attributes without caring about
    // their type.
    return py::str(late("html", "escape")(py::str(v))).cast<std::string>();
}

// Builds a heading and a table with one row per column, inactive ones included. Name, task type
// and version appear in the heading only when they are not None, so a bare schema shows just the
// class name.
std::string schema_html(py::handle self) {
    std::string h = "<div class=\"lorimet-column-schema\">";
    h += "<p><b>DataColumnSchema</b>";
    py::object name = sget(self, "__name");
    if (!name.is_none()) h += " " + escape(name);
    py::object task = sget(self, "__task_type");
    if (!task.is_none()) h += " &middot; task: " + escape(task);
    py::object version = sget(self, "__version");
    if (!version.is_none()) h += " &middot; version: " + escape(version);
    h += "</p>";
    h += "<table><thead><tr><th>id</th><th>name</th><th>type</th><th>active</th><th>role</th></tr></thead><tbody>";
    for (auto item : column_map(self)) {
        py::handle rec = item.second;
        std::string roles;
        // Role names come from the constant table, so they go into the cell unescaped, unlike the
        // values supplied by the user. A column with two flags shows both, separated by a comma;
        // one without a role gets an empty cell.
        for (const Role& r : ROLES)
            if (ask(rec, ("is_" + std::string(r.key)).c_str())) roles += (roles.empty() ? "" : ", ") + std::string(r.key);
        h += "<tr><td>" + escape(rec.attr("id")) + "</td><td>" + escape(item.first) + "</td><td>" + escape(rec.attr("type")) +
             "</td><td>" + escape(call0(rec, "is_active")) + "</td><td>" + roles + "</td></tr>";
    }
    h += "</tbody></table></div>";
    return h;
}

// Creates the schema class. The record class and the four constants are captured by value in the
// lambdas that need them, which keeps these Python objects alive as long as the methods. Methods
// mostly reach each other through attribute lookup on self, so a derived class can replace single
// steps such as get_feature.
py::object build_schema(py::module_& m, py::object feature_cls, py::object REGRESSION, py::object CLASSIFICATION,
                        py::object NUMERICAL, py::object CATEGORICAL) {
    ClassBuilder cb(m, DCS, py::tuple(), SCHEMA_DOC);

    cb.method("__init__",
              {arg("name", py::none(), T::Str), arg("description", py::none(), T::Str), arg("features", py::none(), T::Dict),
               arg("feature_names", py::none(), T::List), arg("feature_types", py::none(), T::List),
               arg("tags", py::none(), T::Dict), arg("train_idx", py::none()), arg("test_idx", py::none()),
               arg("inactive_sample_idx", py::none()), arg("inactive_sample_idx_train", py::none()),
               arg("inactive_sample_idx_test", py::none()), arg("task_type", py::none(), T::Str),
               nullable(arg("version", 1, T::Int))},
              [](const Args& a) {
                  py::object self = a.self();
                  sset(self, "__name", a["name"]);
                  sset(self, "__description", a["description"]);
                  sset(self, "__tags", a["tags"]);
                  sset(self, "__version", a["version"]);
                  sset(self, "__raw_train_idx", a["train_idx"]);
                  sset(self, "__raw_test_idx", a["test_idx"]);
                  sset(self, "__inactive_sample_idx", a["inactive_sample_idx"]);
                  sset(self, "__inactive_sample_idx_train", a["inactive_sample_idx_train"]);
                  sset(self, "__inactive_sample_idx_test", a["inactive_sample_idx_test"]);
                  sset(self, "__task_type", a["task_type"]);
                  // This has to come after the task type has been stored. The path from scratch
                  // ends by setting a target, which may replace the task type with one derived
                  // from that column; the path from a dictionary keeps the one passed in. When
                  // features is given, feature_names and feature_types are not looked at.
                  if (!a["features"].is_none())
                      self.attr("_init_from_dict")(a["features"]);
                  else
                      self.attr("_init_from_scratch")(a["feature_names"], a["feature_types"]);
                  return none();
              });

    // Gives the schema a dictionary of its own and empties the four slots. Both initialisers call
    // it first, because column_map needs a dictionary to borrow and set_role reads the slot before
    // it writes it.
    auto reset_columns = [](py::handle self) {
        sset(self, "__features", py::dict());
        for (const Role& r : ROLES) sset(self, r.slot, none());
    };

    cb.method("_init_from_dict", {arg("features")}, [feature_cls, reset_columns](const Args& a) {
        py::object self = a.self();
        reset_columns(self);
        py::dict fmap = column_map(self);
        py::object features = a["features"];
        for (py::handle key : features) {
            py::object value = features[key];
            // The role keys are read by subscript, so each column's dictionary must contain all
            // four, even when they are false; a missing one raises KeyError. The slot receives the
            // outer key, which is the name that get_feature can find later.
            for (const char* role : {"sample_weight", "target", "prediction", "prediction_proba"})
                if (truthy(value[py::str(role)])) sset(self, role_of(role).slot, py::reinterpret_borrow<py::object>(key));
            py::dict kwargs(value);
            // The inner dictionary is expanded into keyword arguments, so its keys must be
            // parameter names of the record's constructor, the form that the record's to_dict
            // produces. The roles are set through the flags in it and not through the role
            // setters, so no conflict test and no task type derivation takes place.
            fmap[key] = feature_cls(**kwargs);
        }
        return none();
    });

    cb.method("_init_from_scratch", {arg("feature_names", T::List), arg("feature_types", T::List)},
              [feature_cls, reset_columns](const Args& a) {
                  py::object self = a.self();
                  reset_columns(self);
                  py::dict fmap = column_map(self);
                  py::list names = a["feature_names"], types = a["feature_types"];
                  // The shorter list decides how many columns are made. With three names and two
                  // types, columns 0 and 1 are created and the third name stays unknown, so making
                  // it the target below raises ValueError.
                  size_t n = std::min(names.size(), types.size());
                  // The position becomes the column id. A name that occurs twice keeps its first
                  // place in the map but ends up with the later record: for names a, b, a the
                  // record of "a" has id 2.
                  for (size_t i = 0; i < n; ++i) fmap[names[i]] = feature_cls(py::int_(i), names[i], types[i]);
                  // The Python integer key goes through Python's own item lookup, where -1 means
                  // the last element; a C++ size_t index has no such meaning.
                  py::object last = names[py::int_(-1)];  // IndexError for no names at all
                  // By convention the last column is the target when only names and types are
                  // given. Going through the setter also derives the task type and fills the slot.
                  self.attr("set_target_feature")(last);
                  return none();
              });

    cb.method("_validate_feature_name_", {arg("feature_name", T::Str)}, [](const Args& a) {
        // Looks in the names of all columns, so inactive ones and role holders are valid too. The
        // list is rebuilt for each check, which makes a lookup cost time proportional to the
        // number of columns.
        if (!contains(a.self().attr("all_feature_names"), a["feature_name"])) raise(PyExc_ValueError, "Invalid feature name");
        return none();
    });
    // Validation comes first so that an unknown name raises ValueError with a readable message
    // instead of the KeyError of a plain dictionary lookup. The role setters rely on this to
    // reject bad names.
    cb.method("get_feature", {arg("name", T::Str)}, [](const Args& a) {
        a.self().attr("_validate_feature_name_")(a["name"]);
        return py::object(column_map(a.self())[a["name"]]);
    });
    // Compares the stored task type, not the type of the current target. This and
    // is_classification are both false when the task type equals neither constant.
    cb.method("is_regression", {}, [REGRESSION](const Args& a) {
        return py::object(py::bool_(py_eq(sget(a.self(), "__task_type"), REGRESSION)));
    });
    cb.method("is_classification", {}, [CLASSIFICATION](const Args& a) {
        return py::object(py::bool_(py_eq(sget(a.self(), "__task_type"), CLASSIFICATION)));
    });

    // Stored fields.
    const std::pair<const char*, const char*> stored[] = {{"name", "__name"},
                                                          {"version", "__version"},
                                                          {"description", "__description"},
                                                          {"tags", "__tags"},
                                                          {"task_type", "__task_type"},
                                                          {"features", "__features"},
                                                          {"raw_train_idx", "__raw_train_idx"},
                                                          {"raw_test_idx", "__raw_test_idx"},
                                                          {"inactive_sample_idx", "__inactive_sample_idx"},
                                                          {"inactive_sample_idx_train", "__inactive_sample_idx_train"},
                                                          {"inactive_sample_idx_test", "__inactive_sample_idx_test"}};
    for (auto [prop, member] : stored) {
        std::string mem = member;
        cb.property(prop, [mem](py::object self) { return sget(self, mem.c_str()); });
    }

    // Derived views, computed at each access.
    cb.property("all_feature_names", [](py::object self) {
        py::list out;
        for (auto item : column_map(self)) out.append(item.first);
        return py::object(out);
    });
    cb.property("all_feature_types", [](py::object self) {
        py::list out;
        for (auto item : column_map(self)) out.append(item.second.attr("type"));
        return py::object(out);
    });
    cb.property("feature_names", [](py::object self) { return py::object(model_column_values(self, "name")); });
    cb.property("feature_types", [](py::object self) { return py::object(model_column_values(self, "type")); });
    cb.property("feature_indices", [](py::object self) { return py::object(model_column_values(self, "id")); });

    for (const Role& r : ROLES) {
        // Points at a row of the static table, not at a loop variable that would be gone when the
        // property is read.
        const Role* rp = &r;
        cb.property(r.name_view, [rp](py::object self) { return expect(sget(self, rp->slot), T::Str, "unicode"); });
        // For the three optional roles the index view answers None while the slot is empty. The
        // target view skips that test and passes its slot straight to get_feature.
        bool guarded = std::string(r.key) != "target";
        cb.property(r.index_view, [rp, guarded](py::object self) {
            if (guarded && !ask(self, rp->has)) return none();
            py::object rec = self.attr("get_feature")(sget(self, rp->slot));
            return expect(rec.attr("id"), T::Int, "int");
        });
        cb.method(r.has, {}, [rp](const Args& a) { return py::object(py::bool_(!sget(a.self(), rp->slot).is_none())); });
    }
    // Counts model columns only: a schema whose single active column is the target answers False.
    cb.method("has_features", {},
              [](const Args& a) { return py::object(py::bool_(py::len(a.self().attr("feature_indices")) > 0)); });

    // Plain setters.
    const std::tuple<const char*, const char*, const char*, T> plain[] = {
        {"set_name", "name", "__name", T::Str},
        {"set_version", "version", "__version", T::Int},
        {"set_description", "description", "__description", T::Str},
        {"set_tags", "tags", "__tags", T::Dict},
        {"set_train_idx", "train_idx", "__raw_train_idx", T::Any},
        {"set_test_idx", "test_idx", "__raw_test_idx", T::Any},
        {"set_inactive_sample_idx", "inactive_sample_idx", "__inactive_sample_idx", T::Any},
        {"set_inactive_sample_idx_train", "inactive_sample_idx_train", "__inactive_sample_idx_train", T::Any},
        {"set_inactive_sample_idx_test", "inactive_sample_idx_test", "__inactive_sample_idx_test", T::Any},
        {"set_task_type", "task", "__task_type", T::Str},
    };
    // These setters store the value and do nothing else. A task type set this way lasts until
    // set_target_feature is called with a column whose type maps to one of the two tasks.
    for (auto [method, param, member, type] : plain) {
        std::string p = param, mem = member;
        cb.method(method, {arg(param, type)}, [p, mem](const Args& a) {
            sset(a.self(), mem.c_str(), a[p]);
            return none();
        });
    }

    cb.method(
        "set_active_features", {arg("features", T::List)},
        [](const Args& a) {
            py::object self = a.self();
            py::object features = a["features"];
            // Walks the schema's columns and not the given list, so each column gets a new state
            // and a listed name that is not in the schema has no effect. For columns a, b, c and
            // the list [a, z], a becomes active, b and c inactive, and z is ignored.
            for (auto item : column_map(self)) {
                py::object rec = self.attr("get_feature")(item.first);
                call0(rec, contains(features, item.first) ? "activate" : "deactivate");
            }
            return none();
        },
        "Set active features, and features not in the list will be set as inactive features\n\nParameters\n----------\n"
        "features : List[str]\n    Active features.\n");

    cb.method(
        "set_inactive_features", {arg("features")},
        [](const Args& a) {
            py::object self = a.self();
            py::object features = a["features"];
            // A lone name would be matched as substrings of itself; ask for a list instead.
            if (PyUnicode_Check(features.ptr())) raise_arg_type("features", "list", features);
            // Both refusals are decided before the loop below changes any record, so a call that
            // raises leaves all active flags as they were.
            py::object target = sget(self, "__target_feature");
            if (!target.is_none() && contains(features, target))
                raise(PyExc_RuntimeError, "Cannot set target feature as inactive features");
            py::object weight = sget(self, "__sample_weight_feature");
            if (!weight.is_none() && contains(features, weight))
                raise(PyExc_RuntimeError, "Cannot set sample_weight feature as inactive features");
            // The list replaces the earlier state instead of adding to it: columns not named are
            // activated. Excluding [a] and then [b] leaves a active again and only b inactive.
            for (auto item : column_map(self)) call0(item.second, contains(features, item.first) ? "deactivate" : "activate");
            return none();
        },
        "Exclude features, marked as inactive features\n\nParameters\n----------\nfeatures : List[str]\n"
        "    list of features to be excluded\n");

    for (const Role& r : ROLES) {
        const Role* rp = &r;
        std::string doc = role_doc(r);
        cb.method(
            r.setter, {nullable(arg("feature", T::Str))},
            [rp, REGRESSION, CLASSIFICATION, NUMERICAL, CATEGORICAL](const Args& a) {
                return set_role(a, *rp, REGRESSION, CLASSIFICATION, NUMERICAL, CATEGORICAL);
            },
            doc.c_str());
    }

    cb.method("set_feature_type", {arg("feature", T::Str), arg("feature_type", T::Str)}, [](const Args& a) {
        // Two checks guard the call: get_feature raises ValueError for an unknown column, and the
        // record's set_type raises it for an unknown type.
        a.self().attr("get_feature")(a["feature"]).attr("set_type")(a["feature_type"]);
        return none();
    });
    cb.method("set_feature_statistics", {arg("feature", T::Str), arg("statistics", T::Dict)}, [](const Args& a) {
        py::object rec = column_map(a.self())[a["feature"]];  // direct key lookup: KeyError for unknown names
        rec.attr("set_statistics")(a["statistics"]);
        return none();
    });

    // Dictionary and JSON form.
    cb.method(
        "features_to_dict", {},
        [](const Args& a) {
            py::dict out;
            // Called without an argument, so the record's light default applies and the statistics
            // are left out of the result.
            for (auto item : column_map(a.self())) out[item.first] = item.second.attr("to_dict")();
            return py::object(out);
        },
        "Convert DataColumnSchema features to dictionary ** w/wo feature stats **\n\nReturns\n-------\nDict[str, Dict]\n"
        "    Converted features dictionary\n");

    // The keys match the constructor's parameters, so the dictionary can be expanded into a new
    // schema. The names and types lists are there for the reader; on the way back the constructor
    // prefers features when it is present. Column statistics are not carried over, since
    // features_to_dict drops them.
    cb.method("to_dict", {}, [](const Args& a) {
        py::object self = a.self();
        py::dict d;
        d["name"] = sget(self, "__name");
        d["description"] = sget(self, "__description");
        d["tags"] = sget(self, "__tags");
        d["version"] = sget(self, "__version");
        d["features"] = self.attr("features_to_dict")();
        d["feature_names"] = self.attr("all_feature_names");
        d["feature_types"] = self.attr("all_feature_types");
        d["train_idx"] = self.attr("raw_train_idx");
        d["test_idx"] = self.attr("raw_test_idx");
        d["inactive_sample_idx"] = self.attr("inactive_sample_idx");
        d["inactive_sample_idx_train"] = self.attr("inactive_sample_idx_train");
        d["inactive_sample_idx_test"] = self.attr("inactive_sample_idx_test");
        d["task_type"] = self.attr("task_type");
        return py::object(d);
    });

    cb.classmethod(
        "from_json", {arg("path")},
        [](const Args& a) {
            py::object file = builtin("open")(a["path"], "r", py::arg("encoding") = "utf-8");
            py::object doc;
            with_block(file, [&] { doc = late("json", "load")(file); });
            // A file holding just null loads as None. It is caught here to raise the same kind of
            // error as Python's own ** expansion, before the conversion to a dictionary is tried.
            if (doc.is_none()) raise(PyExc_TypeError, "argument after ** must be a mapping, not NoneType");
            py::dict kwargs(doc);
            // Calls the class the method was invoked on, so a derived class gets an instance of
            // its own type from its from_json.
            return a["cls"](**kwargs);
        },
        "Construct DataSetColumnSchema from json file\n\nParameters\n----------\npath : Union[str, Path]\n"
        "    column schema json file path\n\nReturns\n-------\nDataSetColumnSchema\n    return constructed column schema object\n");

    // Jupyter and IPython look for a method of this name to show an object as rich HTML.
    cb.method("_repr_html_", {}, [](const Args& a) { return py::object(py::str(schema_html(a.self()))); });

    return cb.finish();
}

// ---- documented types ------------------------------------------------------------------------------

using Ann = std::vector<std::pair<std::string, py::object>>;

// Give a member's signature (and __annotations__) the documented types, so help() shows them.
void annotate(py::object cls, const char* member, const Ann& params, py::object ret = py::object()) {
    // Reads the class dictionary instead of using getattr, which would return a bound method for a
    // classmethod and so hide the wrapper that is unpacked below. A member name that isn't defined
    // on the class raises KeyError, which makes the module import fail.
    py::object raw = cls.attr("__dict__")[member];
    if (py::isinstance(raw, builtin("property")))
        raw = raw.attr("fget");
    else if (py::isinstance(raw, builtin("classmethod")) || py::isinstance(raw, builtin("staticmethod")))
        raw = raw.attr("__func__");
    py::dict ann;
    for (auto& [name, type] : params) ann[py::str(name)] = type;
    py::object sig = raw.attr("__signature__");
    py::list ps;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        py::str name = p.attr("name");
        // Parameters without a documented type, such as self, are kept unchanged. Order, defaults
        // and kinds survive because replace changes only the annotation.
        ps.append(ann.contains(name) ? p.attr("replace")(py::arg("annotation") = ann[name]) : py::reinterpret_borrow<py::object>(p));
    }
    py::dict kw;
    kw["parameters"] = ps;
    // The default argument is an empty handle, which is not the same as Python's None: it means
    // that no return type was documented, and the signature's own return annotation then stays.
    if (ret) {
        kw["return_annotation"] = ret;
        ann["return"] = ret;
    }
    // inspect.Signature objects are immutable, so a changed copy is made and assigned back. The
    // __annotations__ dictionary is set alongside it, because tools such as typing.get_type_hints
    // read that one and not the signature.
    raw.attr("__signature__") = sig.attr("replace")(**kw);
    raw.attr("__annotations__") = ann;
}

// Applies the documented types to both classes. It needs them finished, since it looks up existing
// members and uses the record class itself as a type in the schema's signatures. A renamed member
// or parameter has to be renamed here too.
void annotate_all(py::object feature, py::object schema) {
    py::module_ typing = py::module_::import("typing");
    py::object str = builtin("str"), int_ = builtin("int"), bool_ = builtin("bool"), dict_ = builtin("dict");
    // Does by hand what square brackets do in Python: sub("List", int_) is List[int]. Generics
    // with several parameters take them as one tuple, as in Dict[str, str].
    auto sub = [&](const char* generic, py::object args) { return typing.attr(generic).attr("__getitem__")(args); };
    py::object Dict = typing.attr("Dict"), List_str = sub("List", str), Dict_str_str = sub("Dict", py::make_tuple(str, str));
    py::object Index = sub("Union", py::make_tuple(numpy().attr("ndarray"), typing.attr("List")));

    annotate(feature, "__init__",
             {{"id", int_}, {"name", str}, {"type", str}, {"active", bool_}, {"target", bool_}, {"sample_weight", bool_},
              {"prediction", bool_}, {"prediction_proba", bool_}, {"statistics", Dict}});
    for (const char* q : {"is_active", "is_target", "is_sample_weight", "is_prediction", "is_prediction_proba", "is_feature",
                          "is_numerical", "is_categorical"})
        annotate(feature, q, {}, bool_);
    annotate(feature, "set_type", {{"type_value", str}});
    annotate(feature, "set_statistics", {{"statistics", Dict}});
    annotate(feature, "to_dict", {{"light", bool_}}, dict_);

    annotate(schema, "__init__",
             {{"name", str}, {"description", str}, {"features", sub("Optional", sub("Dict", py::make_tuple(str, feature)))},
              {"feature_names", List_str}, {"feature_types", List_str}, {"tags", Dict_str_str}, {"train_idx", Index},
              {"test_idx", Index}, {"inactive_sample_idx", Index}, {"inactive_sample_idx_train", Index},
              {"inactive_sample_idx_test", Index}, {"task_type", str}, {"version", sub("Optional", int_)}});
    annotate(schema, "get_feature", {{"name", str}}, feature);
    annotate(schema, "_validate_feature_name_", {{"feature_name", str}});
    annotate(schema, "_init_from_scratch", {{"feature_names", List_str}, {"feature_types", List_str}});
    // These are properties, so annotate puts the return type on their getter functions.
    for (const char* v : {"all_feature_names", "all_feature_types", "feature_names", "feature_types"})
        annotate(schema, v, {}, List_str);
    annotate(schema, "feature_indices", {}, sub("List", int_));
    for (const Role& r : ROLES) {
        annotate(schema, r.name_view, {}, str);
        annotate(schema, r.index_view, {}, int_);
        annotate(schema, r.setter, {{"feature", str}});
    }
    annotate(schema, "set_name", {{"name", str}});
    annotate(schema, "set_version", {{"version", int_}});
    annotate(schema, "set_description", {{"description", str}});
    annotate(schema, "set_tags", {{"tags", Dict_str_str}});
    annotate(schema, "set_active_features", {{"features", List_str}});
    annotate(schema, "set_inactive_features", {{"features", sub("Union", py::make_tuple(typing.attr("Tuple"), typing.attr("List")))}});
    annotate(schema, "set_task_type", {{"task", str}});
    annotate(schema, "set_feature_type", {{"feature", str}, {"feature_type", str}});
    annotate(schema, "set_feature_statistics", {{"feature", str}, {"statistics", Dict}});
    annotate(schema, "features_to_dict", {}, sub("Dict", py::make_tuple(str, Dict)));
    annotate(schema, "from_json", {{"path", sub("Union", py::make_tuple(str, late("pathlib", "Path")))}});
}

}  // namespace

PYBIND11_MODULE(column_schema, m) {
    m.doc() = "Column metadata of a data set: the column record Feature and the schema DataColumnSchema.";
    // The constants come from the Python package so that both languages compare against the same
    // values. They have to be loaded before the classes are built, because the methods capture
    // them; if this import fails, so does the import of this module.
    py::module_ constants = py::module_::import("lorimet.utils.constants");
    py::object REGRESSION = constants.attr("REGRESSION"), CLASSIFICATION = constants.attr("CLASSIFICATION");
    py::object NUMERICAL = constants.attr("NUMERICAL"), CATEGORICAL = constants.attr("CATEGORICAL");
    // Makes the four constants available from this module as well, next to the classes that use
    // them.
    m.attr("REGRESSION") = REGRESSION;
    m.attr("CLASSIFICATION") = CLASSIFICATION;
    m.attr("NUMERICAL") = NUMERICAL;
    m.attr("CATEGORICAL") = CATEGORICAL;

    // The record class must come first, because the schema's initialisers capture it to create
    // their columns. The type annotations come last, when both classes exist.
    py::object feature_cls = build_feature(m, NUMERICAL, CATEGORICAL);
    py::object schema_cls = build_schema(m, feature_cls, REGRESSION, CLASSIFICATION, NUMERICAL, CATEGORICAL);
    annotate_all(feature_cls, schema_cls);
}
