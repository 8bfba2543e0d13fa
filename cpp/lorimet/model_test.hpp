// The tests of a fitted model (diagnose, compare, explain): their class, constructor, run binding and
// result record in one place, so a test module registers only what is its own.
//
// Usage. `ModelTest t(m, {.module_doc = ..., .cls = "ResidualAnalysis", .doc = ..., .key = "diagnose_residual"});`
// sets the module's documentation, re-exports the base class (TestBase, or SlicingTestBase with
// `.slicing = true`) under its own name and builds a class on it whose `__init__(dataset, model)`
// calls the base and sets `key` (and `name`, when `.name` is given). `t.attr(...)` adds class
// attributes (`t.fairness_defaults()` the SMD/AIR pair), `t.builder()` any other member, and
// `t.run(params, body, doc)` binds `run` (`t.run_as(suite_method, checked, body, doc)` takes the params
// from the suite's method table): the body gets a `Run&` holding the bound arguments (`r[name]`),
// the instance, its data set and model, and the inputs the result records (every argument, keys
// sorted). `r.split("dataset")`, `r.predict(X)`, `r.metric_or(...)`, `r.groups()` and
// `r.slicing_bins(...)` are the steps most tests share; `r.result(value, table, options)` builds the
// ValidationResult with the data set's and the model's names (`r.result_as` names them otherwise).
// Before the body, the run refuses an unfitted model and a classifier whose classes the test cannot read
// (text labels; more than two classes unless `.classes = Classes::Any`: the test scores every class),
// and checks every argument by the role the suite's method table gives its parameter (the table must
// have a row that runs the class).
// `rendered(fig)` ends a chart the usual way; `t.finish()` creates and returns the class. A run's
// documentation is `run_doc(purpose, {parameter blocks}, returns)`, shared blocks in `doc::`.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "py.hpp"
#include "suite_params.hpp"
#include "testkit.hpp"
#include "user_checks.hpp"

namespace lorimet::testkit {
using lorimet::py::arg;
using lorimet::py::ClassBuilder;
using lorimet::py::late;
using lorimet::py::Param;

// A figure's options with the tests' tooltip precision.
inline py::object rendered(py::handle fig) {
    py::object f = py::reinterpret_borrow<py::object>(fig);
    f.attr("set_tooltip")(py::arg("precision") = 4);
    return f.attr("render")();
}

// Column j of a two-dimensional array (the positive-class probability is column 1).
inline py::object column(py::handle arr, py::ssize_t j) {
    return py::reinterpret_borrow<py::object>(arr)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

// A run's documentation: what it does, its parameters (blocks of "name : type" and indented text),
// and what the ValidationResult holds.
inline std::string run_doc(const std::string& purpose, std::initializer_list<const char*> parameters, const std::string& returns) {
    std::string d = purpose + "\n\nParameters\n----------\n";
    for (const char* p : parameters) d += p;
    return d + "\nReturns\n-------\nValidationResult\n" + returns;
}

// Parameter documentation several tests share.
namespace doc {
inline constexpr const char* TRAIN_DATASET =
    "train_dataset : {\"main\", \"train\", \"test\"}, default=\"train\"\n"
    "    The training data set.\n";
inline constexpr const char* TEST_DATASET =
    "test_dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The testing data set.\n";
inline constexpr const char* GROUP_CONFIG =
    "group_config : dict\n"
    "    The protected and reference groups, by group name. Three forms:\n"
    "\n"
    "    - a numerical feature: {\"feature\": \"Age\", \"protected\": {\"lower\": 60, \"lower_inclusive\": True},\n"
    "      \"reference\": {\"upper\": 60, \"upper_inclusive\": False}}\n"
    "    - a categorical feature: {\"feature\": \"Gender\", \"protected\": \"Female\", \"reference\": \"Male\"}\n"
    "    - membership weights: {\"by_weights\": True, \"protected\": \"ProbFemale\", \"reference\": \"ProbMale\"}\n";
inline constexpr const char* DATASET =
    "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n"
    "    The data set to be tested.\n";
inline constexpr const char* BINNING_METHOD =
    "method : {\"uniform\", \"quantile\", \"auto-xgb1\", \"precompute\"}, default=\"uniform\"\n"
    "    The binning method of numerical features.\n";
inline constexpr const char* FAVORABLE_LABEL =
    "favorable_label : {0, 1}, default=1\n"
    "    For binary classification the preferred class; for regression 1 prefers larger and 0 smaller predictions.\n";
inline constexpr const char* N_ESTIMATORS =
    "n_estimators : int, default=1000\n"
    "    The number of estimators of the boosted model of \"auto-xgb1\".\n";
inline constexpr const char* SLICING_FEATURES =
    "features : str or list or tuple\n"
    "    One feature name, a list or tuple of one or two names (a two-feature slicing over their combination),\n"
    "    or a list or tuple of lists or tuples each beginning with a feature name (a batch of one-feature\n"
    "    slicings).\n";
}  // namespace doc

// One call of a test's run.
struct Run {
    const Args& a;
    py::object self;
    py::dict inputs;  // every argument but self, keys sorted: the result's inputs
    py::object ds, model;

    explicit Run(const Args& args)
        : a(args), self(args.self()), inputs(inputs_sorted(args)), ds(self.attr("dataset")), model(self.attr("model")) {}

    py::object operator[](const char* name) const { return a[name]; }
    py::object task() const { return ds.attr("task_type"); }

    // X, y and sample weights of the split named by argument `split_arg`.
    XYW split(const char* split_arg = "dataset") const { return xyw(ds, a[split_arg]); }
    py::object predict(py::handle X) const { return task_prediction(ds, model, X); }

    // Argument `name`, or when it is None the class attribute that holds the task's default.
    // A performance metric given (the task defaults are REGRESSION_/CLASSIFICATION_METRIC_DEFAULT) is one of the task's.
    py::object metric_or(const char* name, const char* reg_attr, const char* cls_attr) const {
        py::object v = a[name];
        if (v.is_none()) return default_metric(self, task(), reg_attr, cls_attr);
        if (std::string(reg_attr) == "REGRESSION_METRIC_DEFAULT") lorimet::checks::require_performance_metric(ds, v, name);
        return v;
    }

    // The protected features of the split of `split_arg`, and the protected and reference weights of
    // every group of the `group_config` argument on them.
    py::object protected_data(const char* split_arg = "dataset") const {
        return ds.attr("get_protected_data")(py::arg("dataset") = a[split_arg]);
    }
    // The groups come as a dict of our own: the loops over them call back into Python, and a
    // dict that the caller's code still holds could change under them.
    py::dict groups(py::object prot) const {
        py::object g = late("lorimet.factsheet.utils.fairness_measures", "parse_group_config")(
            py::arg("data") = prot, py::arg("feature_names") = ds.attr("protected_feature_names"),
            py::arg("group_config") = a["group_config"]);
        if (!PyDict_Check(g.ptr())) return py::dict(g);
        PyObject* copy = PyDict_Copy(g.ptr());
        if (!copy) throw py::error_already_set();
        return py::reinterpret_steal<py::dict>(copy);
    }
    py::dict groups() const { return groups(protected_data()); }

    // The bin edges per feature of the arguments `method_arg`, "bins" (and "n_estimators" when asked).
    py::object slicing_bins(const XYW& d, py::handle residuals, const char* method_arg = "method", bool n_estimators = true) const {
        py::dict kw;
        kw["X"] = d.X;
        kw["residuals"] = residuals;
        kw["sample_weight"] = d.w;
        kw["feature_names"] = ds.attr("feature_names");
        kw["feature_types"] = ds.attr("feature_types");
        kw["method"] = a[method_arg];
        kw["bins"] = a["bins"];
        if (n_estimators) kw["n_estimators"] = a["n_estimators"];
        return late("lorimet.factsheet.utils.slicing_utils", "get_slicing_bins")(**kw)[py::int_(0)];
    }

    py::object result_as(py::object data, py::object model_name, py::object value, py::object table, py::object options) const {
        return testkit::result(self.attr("key"), std::move(data), std::move(model_name), inputs, std::move(value), std::move(table),
                               std::move(options));
    }
    py::object result(py::object value, py::object table, py::object options) const {
        return result_as(ds.attr("name"), model.attr("name"), std::move(value), std::move(table), std::move(options));
    }
};

using RunBody = std::function<py::object(Run&)>;

// The classifiers of a run whose classes `test` cannot read, refused before any work (a comparison holds
// a list of models); tests that bind their run without the base call it themselves.
inline void check_classes(py::handle ds, py::handle model, const std::string& test, model_output::Classes classes) {
    if (!is_classification(py::getattr(ds, "task_type", py::none()))) return;
    py::tuple models = lorimet::checks::is_seq(model) ? lorimet::py::snapshot(model) : py::make_tuple(model);
    for (auto m : models) model_output::require_classes(m, test, classes, [&] { return xyw(ds, py::str("main")).y; });
}

// The arguments users most often get wrong, refused before any work with the argument, the value and
// what is allowed: an unfitted model, a classifier whose classes the test cannot read (text labels,
// more than two classes where the test reads the favourable class's probability), then every argument
// by the role the suite's method table gives its parameter (feature names the data set lacks, an
// unknown split, a performance metric of the other task, negative noise levels).
inline void check_arguments(const Run& r, const Roles& roles, const std::string& test, model_output::Classes classes) {
    lorimet::checks::require_fitted(r.model, "model");
    check_classes(r.ds, r.model, test, classes);
    lorimet::checks::require_roles(r.ds, roles, r.inputs);
}


struct TestSpec {
    const char* module_doc;
    const char* cls;
    const char* doc = nullptr;   // the class documentation
    const char* key;
    const char* name = nullptr;  // the instance's `name`, when the test has one
    bool slicing = false;        // derive from SlicingTestBase instead of TestBase
    // Binary: the test reads column 1 of predict_proba as the favourable class's probability, so a
    // classifier of more classes is refused before the run; Any: the test scores every class.
    model_output::Classes classes = model_output::Classes::Binary;
};

class ModelTest {
   public:
    ModelTest(py::module_ m, const TestSpec& s)
        : base_(base_of(m, s)),
          cb_(m, s.cls, py::make_tuple(base_), s.doc),
          roles_(roles_of(m, s.cls)),
          test_(suite_method_of(module_of(m), s.cls, "run")),
          classes_(s.classes) {
        py::object base = base_;
        std::string key = s.key;
        std::optional<std::string> name;
        if (s.name) name = s.name;
        cb_.action("__init__", {arg("dataset"), arg("model")}, [base, key, name](const Args& a) {
            base.attr("__init__")(a.self(), a["dataset"], a["model"]);
            a.self().attr("key") = py::str(key);
            if (name) a.self().attr("name") = py::str(*name);
        });
    }

    ModelTest& attr(const char* name, py::object value) {
        cb_.attr(name, std::move(value));
        return *this;
    }
    // The fairness metrics a fairness test falls back on: SMD for regression, AIR for classification.
    ModelTest& fairness_defaults() {
        return attr("FAIRNESS_METRIC_REGRESSION", py::str("SMD")).attr("FAIRNESS_METRIC_CLASSIFICATION", py::str("AIR"));
    }

    ModelTest& run(std::vector<Param> params, RunBody body, const std::string& doc) {
        cb_.method("run", std::move(params), [body = std::move(body), roles = roles_, test = test_, classes = classes_](const Args& a) {
            Run r(a);
            check_arguments(r, roles, test, classes);
            return body(r);
        }, doc.c_str());
        return *this;
    }

    // `run` with the parameters of the suite method that carries it (see suite_params): where the
    // suite method and the run have the same parameters, the method table is their one home.
    ModelTest& run_as(const std::string& suite_method, Checked checked, RunBody body, const std::string& doc) {
        return run(suite_params(suite_method, checked), std::move(body), doc);
    }

    ClassBuilder& builder() { return cb_; }
    py::object base() const { return base_; }
    py::object finish() { return cb_.finish(); }

   private:
    static py::object base_of(py::module_ m, const TestSpec& s) {
        m.doc() = s.module_doc;
        py::object b = s.slicing ? late("lorimet.factsheet.utils.slicing_core", "SlicingTestBase") : test_base();
        m.attr(s.slicing ? "SlicingTestBase" : "TestBase") = b;
        return b;
    }

    // The module's name below lorimet.factsheet, as the method table names test modules.
    static std::string module_of(py::module_ m) {
        std::string module = py::str(m.attr("__name__"));
        const std::string root = "lorimet.factsheet.";
        if (module.rfind(root, 0) == 0) module = module.substr(root.size());
        return module;
    }

    // The roles of the run's parameters, from the table's row that runs this class.
    static Roles roles_of(py::module_ m, const char* cls) {
        Roles roles = param_roles(module_of(m), cls, "run");
        for (const auto& r : roles) lorimet::checks::role_rank(r.second);
        return roles;
    }

    py::object base_;
    ClassBuilder cb_;
    Roles roles_;
    std::string test_;  // the suite method that runs the test: the name refusals give it
    model_output::Classes classes_;
};

// Comparisons: the names of the models under test, distinct and at least one.
inline py::list models_to_compare(py::handle models) {
    py::list names = distinct_model_names(models);
    if (py::len(names) == 0) lorimet::py::raise(PyExc_ValueError, "There is no model to compare.");
    return names;
}

// Comparisons: grouped vertical bars, one group per tick, one bar per entry of `scores` (labelled by
// `labels` under the same key).
inline py::object grouped_bars(py::handle scores, py::handle ticks, py::handle labels) {
    py::module_ np = lorimet::py::numpy();
    py::object lab = py::reinterpret_borrow<py::object>(labels);
    py::list xs, ys, ls;
    for (auto item : py::reinterpret_borrow<py::object>(scores).attr("items")()) {
        py::object kv = py::reinterpret_borrow<py::object>(item);
        xs.append(ticks);
        ys.append(kv[py::int_(1)]);
        ls.append(lab[kv[py::int_(0)]]);
    }
    auto flat = [&](py::list l) { return np.attr("array")(l).attr("ravel")(); };
    return sk().attr("bar_chart")(py::arg("x") = flat(xs), py::arg("y") = flat(ys), py::arg("label") = flat(ls),
                                  py::arg("orient") = "vertical");
}

// Segment tests: one slicing gives its records, table and chart as they are; a batch stacks its
// one-feature slicings worst first and names the data set and model.
inline py::object slicing_result(const Run& r, const SlicingPlan& plan, py::object metric, bool ascending,
                                 const std::function<py::tuple(py::object)>& run_one) {
    if (plan.single) {
        py::tuple one = run_one(plan.features);
        return r.result_as(py::none(), py::none(), one[0], one[1], one[2]);
    }
    BatchResult b = slicing_batch(plan.features, std::move(metric), ascending, run_one);
    return r.result(b.records, b.table, b.options);
}

}  // namespace lorimet::testkit
