// The validation suite's test methods in one table: each method's parameters (order, declared kind,
// default, role), the arguments it passes through `hash_list_dict`, the class method whose documentation
// it carries, and the test the engines run for it. The suite, the four engines, the tests' own run
// signatures and the documentation-only stand-ins all read it from this module's METHODS, so a change
// here rebuilds this module alone.
#include <string>
#include <vector>

#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Declared kind of a parameter: Str/Int accept exactly that type (None only where the default is
// None), Float converts any real number, Tuple accepts exactly a tuple, Any is not checked.
enum class K { Str, Int, Float, Tuple, Any };
// Tells which default a parameter has, and so which of the fields s, i and f in ParamEntry counts.
// True and Tuple01 need no field, as default_value builds them itself. Required means there is no
// default at all, which is different from a default of None.
enum class D { Required, None, Str, Int, Float, True, Tuple01 };
// What a parameter's value names, by which the tests check it before any work: one feature, one
// feature or the target, feature names (or a batch of slicings), a split of the data set, a
// performance metric (or several), noise levels. None: the test checks it itself, if at all.
enum class R { None, Feature, FeatureOrTarget, Features, Split, Metric, NoiseLevels };
// The group a method belongs to. engine_name turns it into text and lets Interpret fall into its
// default branch, so a new engine needs its own case there or it will be reported as "interpret".
enum class Engine { Explain, Diagnose, Compare, Interpret };
// Who hosts an interpretation method: the model's own interpreter (mixture-of-experts models get
// theirs), the ReLU-network interpreter, the decision-tree interpreter or the mixture interpreter.
enum class Host { None, Model, ReLU, Tree, Mix };

// One parameter of a suite method. The helpers below fill it by position, so a field inserted or
// moved here shifts their values. Strings are held as bare pointers and must therefore live as
// long as the table, which literals do.
struct ParamEntry {
    const char* name;
    K kind;
    // Decides which of the next three fields is read. The other two keep their initial values and
    // mean nothing.
    D def;
    const char* s = nullptr;
    long long i = 0;
    double f = 0;
    const char* ann = nullptr;  // annotation text of unchecked parameters
    // The positional helpers stop before this field, so a role is set through as() alone.
    R role = R::None;
};

// A parameter the caller must give. An annotation is worth passing when the kind is Any, because
// annotation() has no text of its own for that kind.
ParamEntry req(const char* n, K k, const char* ann = nullptr) { return {n, k, D::Required, nullptr, 0, 0, ann}; }
ParamEntry str(const char* n, const char* v) { return {n, K::Str, D::Str, v}; }
ParamEntry int_(const char* n, long long v) { return {n, K::Int, D::Int, nullptr, v}; }
// The kind can be overridden for parameters whose default is one number but which also take other
// types. noise_levels has the default 0.1 and kind Any, so a tuple of levels is not turned away by
// a kind check.
ParamEntry flt(const char* n, double v, K k = K::Float, const char* ann = nullptr) { return {n, k, D::Float, nullptr, 0, v, ann}; }
// The kind still applies to values other than None: none("metric", K::Str) accepts None or exactly
// a string.
ParamEntry none(const char* n, K k, const char* ann = nullptr) { return {n, k, D::None, nullptr, 0, 0, ann}; }
// An integer default with an unchecked kind. bins uses it: the default is 10, but a dictionary of
// bin edges is accepted as well.
ParamEntry any_int(const char* n, long long v, const char* ann) { return {n, K::Any, D::Int, nullptr, v, 0, ann}; }
// There is no boolean kind, so the parameter is declared Any and "bool" appears as annotation text
// only.
ParamEntry truth(const char* n) { return {n, K::Any, D::True, nullptr, 0, 0, "bool"}; }
ParamEntry tup01(const char* n) { return {n, K::Tuple, D::Tuple01, nullptr, 0, 0, "Tuple"}; }
// Works on a copy and returns it, so it can wrap any of the helpers above, as in
// metric(none("metric", K::Str)). Wrapping twice keeps the outer role, since the later assignment
// wins.
ParamEntry as(R r, ParamEntry p) {
    p.role = r;
    return p;
}
ParamEntry one(ParamEntry p) { return as(R::Feature, p); }
ParamEntry names(ParamEntry p) { return as(R::Features, p); }
ParamEntry metric(ParamEntry p) { return as(R::Metric, p); }
ParamEntry noise(ParamEntry p) { return as(R::NoiseLevels, p); }
// Data set choices go through here, so they have kind Str, a default and the Split role together.
ParamEntry split(const char* n, const char* v) { return as(R::Split, str(n, v)); }

// One row of the table. The lambdas test and interp in methods() fill it by position, so the order
// of the fields matters. The documentation source and the test to run are separate triples because
// for some interpretation methods one class documents what another class runs.
struct MethodEntry {
    const char* name;
    Engine engine;
    std::vector<ParamEntry> params;
    // Entries refer to parameters by name, so renaming a parameter in params means renaming it
    // here as well.
    std::vector<const char*> hashed;  // in the order they are replaced
    // Documentation source: module (below lorimet.factsheet), class, method.
    const char* doc_module;
    // Together with doc_method this is also the key into summary_of, so a row with a new
    // documentation class or method needs a summary line there.
    const char* doc_class;
    const char* doc_method;
    // What the engine runs: module (below lorimet.factsheet), class, method; for interpretation
    // methods the class is the one that brings the method to its host.
    const char* test_module;
    const char* test_class;
    const char* test_method;
    // Remains None for the explanation, diagnosis and comparison rows, whose tests are classes
    // with a run method of their own. The interp lambda sets it.
    Host host = Host::None;
    // Set for the two resilience rows, where the hashed argument is metric, a parameter declared
    // as a string or None.
    bool text_hash = false;  // the hashed value must come back as a text or None
    // Only the test class's own test_method answers (the linear interpreter's run_ei gives coefficients;
    // other interpreters' run_ei, effect importance, does not answer for it, nor it for them).
    bool test_class_only = false;
    // What a host taking test_method from the test class must supply itself, not keep the test
    // class's empty version of.
    const char* supplied = nullptr;
};

// Annotation texts used by many rows. They are shown in signatures and documentation, and this
// module checks nothing against them.
const char* const U_FEAT = "Union[str, Tuple, List]";
const char* const U_BINS = "Union[int, Dict]";
const char* const U_THR = "Union[float, int]";

// Builds the table on the first call and returns the same object from then on. Initialisation of a
// local static is thread-safe in C++, and the reference stays valid until the program ends. The
// order of the calls below becomes the order of METHODS.
const std::vector<MethodEntry>& methods() {
    static const std::vector<MethodEntry> table = [] {
        using E = Engine;
        std::vector<MethodEntry> t;
        // Adds a row for a test class whose run method is both the documentation source and the
        // code to run, so module and class are written into both triples. The vectors are taken by
        // value and moved into the row.
        auto test = [&](const char* name, E e, std::vector<ParamEntry> ps, std::vector<const char*> h, const char* mod, const char* cls,
                        bool text_hash = false) {
            t.push_back({name, e, std::move(ps), std::move(h), mod, cls, "run", mod, cls, "run", Host::None, text_hash});
        };
        // ---- explanation -----------------------------------------------------------------------
        test("explain_shuffle_importance", E::Explain,
             {split("dataset", "test"), int_("sample_size", 5000), int_("n_repeats", 10), int_("random_state", 0)}, {},
             "explain.shuffle_importance", "ShuffleImportanceExplainer");
        // percentiles is the one kind checked as exactly a tuple, so a list such as [0, 1] does
        // not match its declaration.
        test("explain_hstatistic", E::Explain,
             {split("dataset", "test"), int_("sample_size", 5000), tup01("percentiles"), int_("grid_resolution", 10),
              str("response_method", "auto"), int_("random_state", 0)},
             {}, "explain.hstatistic", "HStatistics");
        // features is unchecked by kind since it may be a string or a tuple. The Features role is
        // what gets the names checked before any work starts.
        test("explain_pdp", E::Explain,
             {names(req("features", K::Any, "Union[str, Tuple[str]]")), split("dataset", "test"), int_("sample_size", 5000), tup01("percentiles"),
              int_("grid_resolution", 20), str("response_method", "auto"), int_("random_state", 0)},
             {}, "explain.pdp", "PDPExplainer");
        // Has the parameters of the partial dependence row except percentiles.
        test("explain_ale", E::Explain,
             {names(req("features", K::Any, "Union[str, Tuple[str]]")), split("dataset", "test"), int_("sample_size", 5000),
              int_("grid_resolution", 20), str("response_method", "auto"), int_("random_state", 0)},
             {}, "explain.ale", "ALEExplainer");
        test("explain_lime", E::Explain, {split("dataset", "test"), int_("sample_index", 0), truth("centered"), int_("random_state", 0)}, {},
             "explain.lime", "LIMEExplainer");
        // The explained sample comes from the test split and the background samples from the train
        // split by default. Both parameters carry the Split role. With baseline_sample_index left
        // at None the background is drawn at random, 500 samples by default.
        test("explain_shap", E::Explain,
             {split("dataset", "test"), int_("sample_index", 0), split("baseline_dataset", "train"), none("baseline_sample_index", K::Int),
              int_("baseline_sample_size", 500), int_("random_state", 0)},
             {}, "explain.shap", "SHAPExplainer");
        // ---- diagnosis -------------------------------------------------------------------------
        // Parameter lists a diagnosis and its comparison share.
        const std::vector<ParamEntry> reliability = {split("train_dataset", "test"), split("test_dataset", "test"), flt("test_size", 0.5),
                                                     flt("alpha", 0.1), int_("max_depth", 5), none("precision", K::Int),
                                                     flt("width_threshold", 0.1), int_("random_state", 0)};
        // metric is declared Str but defaults to None, so both None and a single metric name pass
        // the kind check. The Metric role covers the name itself.
        const std::vector<ParamEntry> resilience = {split("dataset", "test"), str("method", "worst-sample"), metric(none("metric", K::Str)),
                                                    int_("n_clusters", 10)};
        // metric has no role here: it names a fairness metric, while the Metric role stands for
        // performance metrics. Giving it that role would have it checked as the wrong sort of
        // name.
        const std::vector<ParamEntry> fairness = {req("group_config", K::Any), int_("favorable_label", 1), split("dataset", "test"),
                                                  none("metric", K::Str), none("threshold", K::Any, U_THR)};
        // metric may be one name or a list or tuple of names, so its kind is Any and the Metric
        // role does the checking. That role allows several metrics as well as one.
        test("diagnose_accuracy_table", E::Diagnose,
             {split("train_dataset", "train"), split("test_dataset", "test"), metric(none("metric", K::Any, "Union[str, List, Tuple]"))}, {},
             "diagnose.accuracy", "AccuracyTable");
        // Takes exactly one name, which may also be the target, hence the role of its own. Unlike
        // most rows it looks at the train split by default.
        test("diagnose_residual_analysis", E::Diagnose,
             {as(R::FeatureOrTarget, req("features", K::Str)), split("dataset", "train"), int_("sample_size", 2000), int_("random_state", 0)}, {},
             "diagnose.residual", "ResidualAnalysis");
        // bins may be a dictionary, which Python cannot hash, so it is listed among the arguments
        // that go through hash_list_dict.
        test("diagnose_residual_importance", E::Diagnose,
             {split("dataset", "test"), str("method", "uniform"), any_int("bins", 10, U_BINS), int_("n_estimators", 1000)}, {"bins"},
             "diagnose.residual_importance", "ResidualFeatureImportance");
        // features may be a list and bins a dictionary, neither of which Python can hash, so both
        // are listed as hashed. The list gives the order of replacement, which need not match the
        // order of the parameters.
        test("diagnose_slicing_accuracy", E::Diagnose,
             {names(req("features", K::Any, U_FEAT)), split("dataset", "test"), metric(none("metric", K::Str)), str("method", "uniform"),
              any_int("bins", 10, U_BINS), int_("n_estimators", 1000), none("threshold", K::Any, U_THR)},
             {"features", "bins"}, "diagnose.slicing_accuracy", "SlicingAccuracy");
        // The gap between two splits is what is measured, so there are two Split parameters, with
        // different defaults.
        test("diagnose_slicing_overfit", E::Diagnose,
             {names(req("features", K::Any, U_FEAT)), split("train_dataset", "train"), split("test_dataset", "test"), metric(none("metric", K::Str)),
              str("method", "uniform"), any_int("bins", 10, U_BINS), int_("n_estimators", 1000), none("threshold", K::Any, U_THR)},
             {"features", "bins"}, "diagnose.slicing_overfit", "SlicingOverfit");
        // Both splits default to "test", the case in which test_size applies: with 1000 rows and
        // 0.5, 500 are evaluated and 500 calibrate the intervals. metric is a plain string here
        // and has no Metric role, since its default "width" refers to the intervals and is no
        // performance metric.
        test("diagnose_slicing_uncertainty", E::Diagnose,
             {names(req("features", K::Any, U_FEAT)), split("train_dataset", "test"), split("test_dataset", "test"), flt("test_size", 0.5),
              str("method", "uniform"), any_int("bins", 10, U_BINS), int_("n_estimators", 1000), none("threshold", K::Any, U_THR),
              str("metric", "width"), flt("alpha", 0.1), int_("max_depth", 5), none("precision", K::Int), flt("width_threshold", 0.1),
              int_("random_state", 0)},
             {"features", "bins"}, "diagnose.slicing_uncertainty", "SlicingUncertainty");
        // Two parameters carry the Features role: the slicing features, which are required, and
        // the features to perturb, where None means all of them. noise_levels is annotated as a
        // single number here, while the robustness rows also allow a tuple or list.
        test("diagnose_slicing_stability", E::Diagnose,
             {names(req("features", K::Any, U_FEAT)), split("dataset", "test"), str("method", "uniform"), any_int("bins", 10, U_BINS),
              metric(none("metric", K::Str)), int_("n_estimators", 1000), none("threshold", K::Any, U_THR), int_("n_repeats", 10),
              names(none("perturb_features", K::Any, U_FEAT)), str("perturb_method", "normal"), noise(flt("noise_levels", 0.1, K::Any, U_THR)),
              int_("random_state", 0)},
             {"features", "bins", "perturb_features", "noise_levels"}, "diagnose.slicing_stability", "SlicingStability");
        // group_config is required and comes first, so a positional call gives the groups before
        // the features. metric has no role because it is a fairness metric.
        test("diagnose_slicing_parity", E::Diagnose,
             {req("group_config", K::Any), names(req("features", K::Any, U_FEAT)), int_("favorable_label", 1), split("dataset", "test"),
              none("metric", K::Str), str("method", "uniform"), any_int("bins", 10, U_BINS), int_("n_estimators", 1000),
              none("threshold", K::Any, U_THR)},
             {"features", "group_config"}, "diagnose.slicing_parity", "SlicingParity");
        // threshold is a real number with default 0.1, not None as in the slicing rows, so it is
        // declared Float and an integer is converted. noise_levels may hold several levels, which
        // is why it is hashed along with perturb_features.
        test("diagnose_robustness", E::Diagnose,
             {split("dataset", "test"), flt("threshold", 0.1), metric(none("metric", K::Str)), int_("n_repeats", 10),
              names(none("perturb_features", K::Any, U_FEAT)), str("perturb_method", "normal"),
              noise(flt("noise_levels", 0.1, K::Any, "Union[float, int, Tuple, List]")), int_("random_state", 0)},
             {"perturb_features", "noise_levels"}, "diagnose.robustness", "RobustnessTest");
        // The shared vector is copied into the row, so it is still whole when the comparison below
        // uses it again. Editing it changes the signature of both methods at once.
        test("diagnose_reliability", E::Diagnose, reliability, {}, "diagnose.reliability", "ReliabilityTest");
        // The final true sets text_hash, so the replaced metric has to come back as a text or
        // None.
        test("diagnose_resilience", E::Diagnose, resilience, {"metric"}, "diagnose.resilience", "ResilienceTest", true);
        test("diagnose_fairness", E::Diagnose, fairness, {"group_config"}, "diagnose.fairness", "FairnessTest");
        // Holds two metrics. The fairness metric has no role, and performance_metric carries the
        // Metric role. proba_cutoff is either a count or the cutoff points themselves, so it is
        // unchecked by kind and passed through the hashing.
        test("diagnose_fair_thresholding", E::Diagnose,
             {req("group_config", K::Any), int_("favorable_label", 1), split("dataset", "test"), none("metric", K::Str),
              metric(none("performance_metric", K::Str)), none("proba_cutoff", K::Any, "Union[int, Tuple, List]")},
             {"group_config", "proba_cutoff"}, "diagnose.fair_thresholding", "FairThresholding");
        // binning_features may be None, and its Features role covers the names when they are
        // given. The method parameter is called binning_method here, so it gets its own text in
        // param_text with a shorter list of choices.
        test("diagnose_fair_binning", E::Diagnose,
             {req("group_config", K::Any), int_("favorable_label", 1), split("dataset", "test"), none("metric", K::Str),
              metric(none("performance_metric", K::Str)), names(none("binning_features", K::Any, U_FEAT)), str("binning_method", "uniform"),
              any_int("bins", 10, U_BINS)},
             {"group_config", "bins"}, "diagnose.fair_binning", "FairBinning");
        // ---- comparison ------------------------------------------------------------------------
        test("compare_accuracy_table", E::Compare,
             {split("train_dataset", "train"), split("test_dataset", "test"), metric(none("metric", K::Any, "Union[str, List, Tuple]"))}, {"metric"},
             "compare.accuracy", "CompareAccuracyTable");
        // The comparison rows slice by one feature, so features has kind Str, where the diagnosis
        // accepts a tuple or list. A string needs no replacing, which leaves bins as the hashed
        // argument.
        test("compare_slicing_accuracy", E::Compare,
             {names(req("features", K::Str)), split("dataset", "test"), metric(none("metric", K::Str)), str("method", "uniform"), any_int("bins", 10, U_BINS),
              int_("n_estimators", 1000), none("threshold", K::Any, U_THR)},
             {"bins"}, "compare.slicing_accuracy", "CompareSlicingAccuracy");
        // Apart from the single feature, the parameters and defaults are those of
        // diagnose_slicing_overfit, and the two lists are written out separately, so a change to
        // one does not reach the other.
        test("compare_slicing_overfit", E::Compare,
             {names(req("features", K::Str)), split("train_dataset", "train"), split("test_dataset", "test"), metric(none("metric", K::Str)),
              str("method", "uniform"), any_int("bins", 10, U_BINS), int_("n_estimators", 1000), none("threshold", K::Any, U_THR)},
             {"bins"}, "compare.slicing_overfit", "CompareSlicingOverfit");
        // width_threshold differs from the diagnosis: it defaults to None and is unchecked by
        // kind, where diagnose_slicing_uncertainty has a Float with default 0.1.
        test("compare_slicing_uncertainty", E::Compare,
             {names(req("features", K::Str)), split("train_dataset", "test"), split("test_dataset", "test"), flt("test_size", 0.5),
              str("method", "uniform"), any_int("bins", 10, U_BINS), int_("n_estimators", 1000), none("threshold", K::Any, U_THR),
              str("metric", "width"), flt("alpha", 0.1), int_("max_depth", 5), none("precision", K::Int),
              none("width_threshold", K::Any, U_THR), int_("random_state", 0)},
             {"bins"}, "compare.slicing_uncertainty", "CompareSlicingUncertainty");
        // features is missing from the hashed list because it is a plain string. perturb_features
        // can still be a list and stays in it.
        test("compare_slicing_stability", E::Compare,
             {names(req("features", K::Str)), split("dataset", "test"), metric(none("metric", K::Str)), str("method", "uniform"), any_int("bins", 10, U_BINS),
              int_("n_estimators", 1000), none("threshold", K::Any, U_THR), int_("n_repeats", 10), names(none("perturb_features", K::Any, U_FEAT)),
              str("perturb_method", "normal"), noise(flt("noise_levels", 0.1, K::Any, U_THR)), int_("random_state", 0)},
             {"bins", "perturb_features", "noise_levels"}, "compare.slicing_stability", "CompareSlicingStability");
        // As in the diagnosis, group_config is required and precedes features. metric again has no
        // role, being a fairness metric.
        test("compare_slicing_parity", E::Compare,
             {req("group_config", K::Any), names(req("features", K::Str)), int_("favorable_label", 1), split("dataset", "test"),
              none("metric", K::Str), str("method", "uniform"), any_int("bins", 10, U_BINS), int_("n_estimators", 1000),
              none("threshold", K::Any, U_THR)},
             {"group_config", "bins"}, "compare.slicing_parity", "CompareSlicingParity");
        // Has no threshold, unlike diagnose_robustness, so the positions of the later parameters
        // differ between the two methods.
        test("compare_robustness", E::Compare,
             {split("dataset", "test"), metric(none("metric", K::Str)), int_("n_repeats", 10), names(none("perturb_features", K::Any, U_FEAT)),
              str("perturb_method", "normal"), noise(flt("noise_levels", 0.1, K::Any, "Union[float, int, Tuple, List]")), int_("random_state", 0)},
             {"perturb_features", "noise_levels"}, "compare.robustness", "CompareRobustness");
        // Uses the same parameter list as diagnose_reliability, so the two signatures cannot drift
        // apart.
        test("compare_reliability", E::Compare, reliability, {}, "compare.reliability", "CompareReliability");
        // Shares the list of diagnose_resilience and sets text_hash in the same way.
        test("compare_resilience", E::Compare, resilience, {"metric"}, "compare.resilience", "CompareResilience", true);
        test("compare_fairness", E::Compare, fairness, {"group_config"}, "compare.fairness", "CompareFairness");
        // ---- interpretation ---------------------------------------------------------------------
        // Their feature lists may hold None (dropped), so they take no role; a run checks by role where it calls
        // checks::require_roles itself (the region profile).
        auto interp = [&](const char* name, std::vector<ParamEntry> ps, std::vector<const char*> h, const char* dmod, const char* dcls,
                          const char* dmeth, const char* tmod, const char* tcls, Host host) {
            // The documentation method name also goes into the test triple. A row can therefore
            // take its documentation and its test from different classes, but the method must have
            // the same name in both.
            t.push_back({name, E::Interpret, std::move(ps), std::move(h), dmod, dcls, dmeth, tmod, tcls, dmeth, host, false});
        };
        // Short names for module paths that several rows use. They point to literals, so storing
        // the pointers in the rows is fine after this lambda has returned.
        const char* FB = "interpret.fanova.base";
        // The get_ prefix of the method name matters: doc_text uses it to document a returned list
        // of names instead of a ValidationResult.
        interp("get_main_effects", {}, {}, FB, "InterpretFANOVA", "get_main_effects", FB, "InterpretFANOVA", Host::Model);
        interp("get_interactions", {}, {}, FB, "InterpretFANOVA", "get_interactions", FB, "InterpretFANOVA", Host::Model);
        // features may be a list, so it is hashed. It has no role, which means that this table
        // asks for no check of the names.
        interp("interpret_effects", {req("features", K::Any, U_FEAT), split("dataset", "test"), int_("grid_size", 100)}, {"features"}, FB,
               "InterpretFANOVA", "run_effects", FB, "InterpretFANOVA", Host::Model);
        // Here the two triples differ: InterpretFANOVA documents run_ei, while
        // GlobalEffectImportance is the class that brings it to the model's interpreter.
        interp("interpret_ei", {split("dataset", "test")}, {}, FB, "InterpretFANOVA", "run_ei", "interpret.fanova.overall_ei",
               "GlobalEffectImportance", Host::Model);
        // Split in the same way as the row above, with LocalEffectImportance bringing the method
        // that InterpretFANOVA documents.
        interp("interpret_sample_ei", {split("dataset", "test"), int_("sample_index", 0)}, {}, FB, "InterpretFANOVA", "run_sample_ei",
               "interpret.fanova.sample_ei", "LocalEffectImportance", Host::Model);
        // Uses the method name run_ei like interpret_ei, but from another class. features may be
        // left at None.
        interp("interpret_coef", {none("features", K::Any, U_FEAT)}, {"features"}, "interpret.linear_family.base", "InterpretLinearFamily",
               "run_ei", "interpret.linear_family.base", "InterpretLinearFamily", Host::Model);
        // back() is the row just added, so this line must stay directly below the call for
        // interpret_coef. It keeps this row and interpret_ei apart although both run a method
        // named run_ei.
        t.back().test_class_only = true;
        interp("interpret_fi", {split("dataset", "test")}, {}, "interpret.fanova.global_fi", "GlobalFeatureImportance", "run_fi",
               "interpret.fanova.global_fi", "GlobalFeatureImportance", Host::Model);
        interp("interpret_local_fi", {split("dataset", "test"), int_("sample_index", 0), truth("centered")}, {}, "interpret.fanova.local_fi",
               "LocalFeatureImportance", "run_local_fi", "interpret.fanova.local_fi", "LocalFeatureImportance", Host::Model);
        interp("interpret_sample_linear_fi", {split("dataset", "test"), int_("sample_index", 0), truth("centered")}, {},
               "interpret.fanova.sample_linear_fi", "LocalLinearFeatureImportance", "run_sample_linear_fi",
               "interpret.fanova.sample_linear_fi", "LocalLinearFeatureImportance", Host::Model);
        // Also belongs to the row just above. A host that takes run_sample_linear_fi from the test
        // class has to bring its own calculate_sample_linear_fi.
        t.back().supplied = "calculate_sample_linear_fi";
        const char* NB = "interpret.noumira.base";
        // The rows from here to the violin plot are hosted by the interpreter of ReLU networks, so
        // they are marked Host::ReLU instead of Host::Model.
        interp("interpret_llm_summary", {split("dataset", "test")}, {}, NB, "InterpretReLUDNN", "run_llm_summary", NB, "InterpretReLUDNN",
               Host::ReLU);
        interp("interpret_llm_pc", {split("dataset", "test")}, {}, NB, "InterpretReLUDNN", "run_llm_pc", NB, "InterpretReLUDNN", Host::ReLU);
        // The documentation comes from InterpretReLUDNN and the code from RegionProfile. The
        // region profile module looks up its parameter roles by this test module, class and
        // method, so a change to any of the three has to be made there too. nllms is not among the
        // parameters here, and the method's own default for it is 30.
        interp("interpret_region_profile", {one(none("feature", K::Str)), split("dataset", "test")}, {}, NB, "InterpretReLUDNN",
               "run_region_profile", "interpret.noumira.region_profile", "RegionProfile", Host::ReLU);
        // feature has the same declaration as in the region profile: a string or None, with the
        // Feature role.
        interp("interpret_llm_violin", {one(none("feature", K::Str)), split("dataset", "test")}, {}, NB, "InterpretReLUDNN", "run_llm_violin", NB,
               "InterpretReLUDNN", Host::ReLU);
        const char* DT = "interpret.decision_tree";
        // Takes no parameters, since the whole fitted tree is shown and no sample has to be
        // chosen.
        interp("interpret_global_tree", {}, {}, DT, "InterpretDecisionTree", "run_global_tree", DT, "InterpretDecisionTree", Host::Tree);
        interp("interpret_local_tree", {split("dataset", "test"), int_("sample_index", 0)}, {}, DT, "InterpretDecisionTree", "run_local_tree",
               DT, "InterpretDecisionTree", Host::Tree);
        const char* MX = "interpret.mix";
        interp("interpret_local_mix_weights", {split("dataset", "test"), int_("sample_index", 0)}, {}, MX, "InterpretMixFANOVA",
               "run_local_mix_weights", MX, "InterpretMixFANOVA", Host::Mix);
        // features is required and may be one name or a tuple or list. The average over the
        // clusters is computed from a sample, so this row adds sample_size and random_state to the
        // parameters of interpret_effects.
        interp("interpret_effects_mix_average",
               {req("features", K::Any, U_FEAT), split("dataset", "test"), int_("grid_size", 100), int_("sample_size", 5000),
                int_("random_state", 0)},
               {}, MX, "InterpretMixFANOVA", "run_effects_mix_average", MX, "InterpretMixFANOVA", Host::Mix);
        // The suite name contains "mix" but the method is plain run_cluster_analysis, so one
        // cannot be derived from the other.
        interp("interpret_mix_cluster_analysis", {split("dataset", "test")}, {}, MX, "InterpretMixFANOVA", "run_cluster_analysis", MX,
               "InterpretMixFANOVA", Host::Mix);
        return t;
    }();
    return table;
}

// Builds the Python value of a default from the field that def selects: int_("n_repeats", 10)
// gives 10 and tup01("percentiles") gives (0, 1). A new object is made on each call.
py::object default_value(const ParamEntry& p) {
    switch (p.def) {
        case D::None: return py::none();
        case D::Str: return py::str(p.s);
        case D::Int: return py::int_(p.i);
        case D::Float: return py::float_(p.f);
        case D::True: return py::bool_(true);
        case D::Tuple01: return py::make_tuple(0, 1);
        // Required gives a null object, not Python's None. Callers must test for it or avoid the
        // call: default_repr does the first and entries the second.
        default: return py::object();
    }
}

// A text given in the row wins over the one derived from the kind, so noise_levels shows its union
// type. The result is null for an unchecked parameter without a text, such as group_config, and
// callers have to handle that.
const char* annotation(const ParamEntry& p) {
    if (p.ann) return p.ann;
    switch (p.kind) {
        case K::Str: return "str";
        case K::Int: return "int";
        case K::Float: return "float";
        case K::Tuple: return "Tuple";
        default: return nullptr;
    }
}

// A parameter name with the description that all methods using the name share.
struct ParamDoc {
    const char* name;
    const char* text;
};

// Looks up a description by name alone, so a text has to suit every method that has a parameter of
// that name. A parameter that needs another meaning needs another name, as with metric and
// performance_metric.
const char* param_text(const char* name) {
    static const ParamDoc docs[] = {
        {"dataset", "The data set used for calculating the results: one of {\"main\", \"train\", \"test\"}."},
        {"train_dataset", "The data set used for fitting: one of {\"main\", \"train\", \"test\"}."},
        {"test_dataset", "The data set used for evaluation: one of {\"main\", \"train\", \"test\"}."},
        {"baseline_dataset", "The data set the background samples are drawn from: one of {\"main\", \"train\", \"test\"}."},
        {"sample_size", "The number of samples drawn for the calculation; None uses all data."},
        {"n_repeats", "The number of repetitions."},
        {"random_state", "The random seed."},
        {"percentiles", "The lower and upper percentiles that bound the grid of each feature."},
        {"grid_resolution", "The number of grid points of each feature."},
        {"response_method", "How the prediction is taken: \"auto\", \"predict_proba\", \"decision_function\" or \"predict\"."},
        {"features", "The feature name(s) to analyse."},
        {"feature", "The feature name to analyse; None uses every feature."},
        {"sample_index", "The sample index (in the selected data set) to be explained."},
        {"centered", "Whether to center covariates, i.e., subtracting the mean of each feature."},
        {"baseline_sample_index", "The indexes of the background samples; None draws them at random."},
        {"baseline_sample_size", "The number of background samples."},
        {"metric", "The performance metric."},
        {"method", "The binning method: \"uniform\", \"quantile\", \"auto-xgb1\" or \"precompute\"."},
        {"bins", "The number of bins, or a dictionary of bin edges per feature."},
        {"n_estimators", "The number of boosting rounds of the \"auto-xgb1\" binning method."},
        {"threshold", "The threshold that marks a segment as weak."},
        {"test_size", "Used only when train_dataset equals test_dataset: the share of that split evaluated; the rest calibrates the intervals."},
        {"alpha", "The miscoverage level of the prediction intervals."},
        {"max_depth", "Regression only: the maximum depth of the quantile-loss gradient-boosting models of the prediction intervals."},
        {"precision", "Classification only: the number of decimals kept of the predicted probabilities; None keeps them whole."},
        {"width_threshold", "The share of the samples with the widest prediction intervals reported as unreliable."},
        {"perturb_features", "The features to perturb; None perturbs all."},
        {"perturb_method", "The perturbation: \"normal\" or \"quantile\"."},
        {"noise_levels", "The perturbation size(s)."},
        {"n_clusters", "The number of clusters of the distribution-shift method."},
        {"group_config", "The protected and reference group definitions, by group name."},
        {"favorable_label", "The favorable label, 0 or 1."},
        {"performance_metric", "The performance metric reported beside the fairness metric."},
        {"proba_cutoff", "The number of cutoff points, or the cutoff points themselves."},
        {"binning_features", "The features to bin."},
        {"binning_method", "The binning method: \"uniform\" or \"quantile\"."},
        {"grid_size", "The number of grids for visualization."},
    };
    // One side is made a std::string because == on two char pointers would compare addresses, not
    // characters. The search is linear, which matters little as it runs while METHODS is being
    // built.
    for (const auto& d : docs)
        if (std::string(d.name) == name) return d.text;
    // An unknown name gives an empty text, not an error, so a new parameter without an entry shows
    // up with a blank description.
    return "";
}

// Uses Python's repr so that the documentation shows defaults as they would be typed: 'test' with
// quotes, 0.1, None or (0, 1).
std::string default_repr(const ParamEntry& p) {
    py::object d = default_value(p);
    // A required parameter gives a null object, and taking the repr of that would fail.
    if (!d) return "";
    return py::repr(d).cast<std::string>();
}

// The first line of a method's documentation, with the class and method it belongs to.
struct DocLine {
    const char* cls;
    const char* method;
    const char* summary;
};

// Class and method are both needed as the key: many classes share the name run, and run_ei occurs
// for InterpretFANOVA and InterpretLinearFamily. The key is the documentation class, so the region
// profile is found under InterpretReLUDNN and not under RegionProfile.
const char* summary_of(const std::string& cls, const std::string& method) {
    static const DocLine lines[] = {
        {"ShuffleImportanceExplainer", "run", "Get permutation feature importance."},
        {"HStatistics", "run", "Get the pairwise interaction strength of the features (Friedman's H-statistic)."},
        {"PDPExplainer", "run", "Get the partial dependence of the prediction on one or two features."},
        {"ALEExplainer", "run", "Get the accumulated local effects of one or two features."},
        {"LIMEExplainer", "run", "Explain one sample with a local surrogate linear model (LIME)."},
        {"SHAPExplainer", "run", "Explain one sample with SHAP values."},
        {"AccuracyTable", "run", "Evaluate predictive performance on the train and test data."},
        {"ResidualAnalysis", "run", "Analyze the residuals against one feature of interest."},
        {"ResidualFeatureImportance", "run", "Analyze the importance of X to the absolute residuals."},
        {"SlicingAccuracy", "run", "Get weak regions of predictive performance based on one or two slicing features."},
        {"SlicingOverfit", "run", "Get overfit regions (train-test performance gap) based on one or two slicing features."},
        {"SlicingUncertainty", "run", "Get unreliable regions based on one or two slicing features."},
        {"SlicingStability", "run", "Get unreliable regions based on one or two slicing features."},
        {"SlicingParity", "run", "Evaluate the fairness metric across segments of one or two slicing features."},
        {"RobustnessTest", "run", "Robustness test."},
        {"ReliabilityTest", "run", "Reliability test: conformal prediction intervals."},
        {"ResilienceTest", "run", "Resilience test: performance under distribution shift toward the worst samples."},
        {"FairnessTest", "run", "Evaluate the fairness metric between protected and reference groups."},
        {"FairThresholding", "run", "Mitigate a model's unfairness by changing cutoff points for binary classification tasks."},
        {"FairBinning", "run", "Mitigate a model's unfairness by feature value binning."},
        {"CompareAccuracyTable", "run", "Evaluate predictive performance."},
        {"CompareSlicingAccuracy", "run", "Compare the predictive performance of several models across segments of one feature."},
        {"CompareSlicingOverfit", "run", "Compare the overfit of several models across segments of one feature."},
        {"CompareSlicingUncertainty", "run", "Compare the prediction-interval reliability of several models across segments of one feature."},
        {"CompareSlicingStability", "run", "Compare the robustness of several models across segments of one feature."},
        {"CompareSlicingParity", "run", "Evaluate a model's slicing parity metric across different protected - reference groups."},
        {"CompareRobustness", "run", "Compare the robustness of several models to input perturbation."},
        {"CompareReliability", "run", "Compare the prediction-interval reliability of several models."},
        {"CompareResilience", "run", "Compare the resilience of several models under distribution shift."},
        {"CompareFairness", "run", "Compare multiple model's fairness metric of different protected - reference groups."},
        {"InterpretFANOVA", "get_main_effects", "Get the names of the model's main effects."},
        {"InterpretFANOVA", "get_interactions", "Get the names of the model's pairwise interactions."},
        {"InterpretFANOVA", "run_effects", "Interpret the relationship between 1 or 2 features with the model output."},
        {"InterpretFANOVA", "run_ei", "Interpret effect importance"},
        {"InterpretFANOVA", "run_sample_ei", "Interpret local effect importance"},
        {"InterpretLinearFamily", "run_ei", "Interpret the coefficients of a linear model."},
        {"GlobalFeatureImportance", "run_fi", "Interpret global feature importance"},
        {"LocalFeatureImportance", "run_local_fi", "Interpret local feature importance"},
        {"LocalLinearFeatureImportance", "run_sample_linear_fi", "Interpret local feature importance"},
        {"InterpretReLUDNN", "run_llm_summary", "Summarize the local linear models of a ReLU network."},
        {"InterpretReLUDNN", "run_llm_pc", "Show the coefficients of the local linear models in parallel coordinates."},
        {"InterpretReLUDNN", "run_region_profile", "Interpret local feature importance"},
        {"InterpretReLUDNN", "run_llm_violin", "Show the distribution of the local linear models' coefficients."},
        {"InterpretDecisionTree", "run_global_tree", "Show the fitted decision tree."},
        {"InterpretDecisionTree", "run_local_tree", "Show the decision path of one sample."},
        {"InterpretMixFANOVA", "run_local_mix_weights", "Interpret local effect importance"},
        {"InterpretMixFANOVA", "run_effects_mix_average",
         "Interpret the relationship between 1 or 2 features with the model output (Average of all clusters' estimators)."},
        {"InterpretMixFANOVA", "run_cluster_analysis", "Summarize cluster-wise information"},
    };
    for (const auto& l : lines)
        if (cls == l.cls && method == l.method) return l.summary;
    // A missing pair gives an empty summary and no error, so the documentation would begin with
    // its parameter section.
    return "";
}

// The documentation text of a test method, from its summary and the suite method's parameters.
std::string doc_text(const MethodEntry& ms) {
    // Copied into a std::string, to which the sections below are appended in order.
    std::string s = summary_of(ms.doc_class, ms.doc_method);
    if (!ms.params.empty()) {
        s += "\n\nParameters\n----------\n";
        for (const auto& p : ms.params) {
            s += p.name;
            const char* ann = annotation(p);
            if (ann) s += std::string(" : ") + ann;
            // A default is introduced by a comma after an annotation and by a colon without one.
            // dataset reads "dataset : str, default='test'", and the required group_config, which
            // has neither, is just its name.
            if (p.def != D::Required) s += (ann ? ", default=" : " : default=") + default_repr(p);
            // The four spaces indent the description below its parameter, as the numpy docstring
            // layout wants it.
            s += "\n    ";
            s += param_text(p.name);
            s += "\n";
        }
    }
    // Keeps one blank line before the Returns section. With parameters the text already ends in a
    // line break, while a bare summary does not and gets one here.
    if (ms.params.empty()) s += "\n";
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    // get_main_effects is documented as returning a list, run_effects as returning a
    // ValidationResult.
    bool returns_result = std::string(ms.doc_method).rfind("get_", 0) != 0;
    s += returns_result ? "\nReturns\n-------\nValidationResult\n    The result of the test.\n" : "\nReturns\n-------\nlist\n    The names.\n";
    return s;
}

// These texts become the engine field of the Python records, so changing one changes what readers
// of METHODS see.
const char* engine_name(Engine e) {
    switch (e) {
        case Engine::Explain: return "explain";
        case Engine::Diagnose: return "diagnose";
        case Engine::Compare: return "compare";
        default: return "interpret";
    }
}

// Host::None becomes Python's None, which marks the rows that do not run on an interpreter.
py::object host_name(Host h) {
    switch (h) {
        case Host::Model: return py::str("model");
        case Host::ReLU: return py::str("relu");
        case Host::Tree: return py::str("tree");
        case Host::Mix: return py::str("mix");
        default: return py::none();
    }
}

// The checked kind in lower case. It is not the annotation: percentiles has kind "tuple" and
// annotation "Tuple", and bins has kind "any" although its annotation lists types.
const char* kind_name(K k) {
    switch (k) {
        case K::Str: return "str";
        case K::Int: return "int";
        case K::Float: return "float";
        case K::Tuple: return "tuple";
        default: return "any";
    }
}

// Both branches are converted to py::object because the conditional operator needs one common
// type, and str and none are different classes.
py::object text_or_none(const char* s) { return s ? py::object(py::str(s)) : py::object(py::none()); }

// R::None becomes Python's None, meaning that the parameter is not checked by role. A new role
// needs a case here, or it would silently be reported as no role.
py::object role_name(R r) {
    switch (r) {
        case R::Feature: return py::str("feature");
        case R::FeatureOrTarget: return py::str("feature_or_target");
        case R::Features: return py::str("features");
        case R::Split: return py::str("split");
        case R::Metric: return py::str("metric");
        case R::NoiseLevels: return py::str("noise_levels");
        default: return py::none();
    }
}

// The table as Python records: SuiteMethod(..., params=(Parameter(name, kind, default, annotation, role), ...)).
py::tuple entries(py::object suite_method, py::object parameter, py::object required) {
    py::list out;
    // The rows are taken in table order, so METHODS lists explanation, diagnosis, comparison and
    // interpretation in turn.
    for (const MethodEntry& ms : methods()) {
        py::list params;
        for (const ParamEntry& p : ms.params) {
            // Required parameters get the marker passed in, which keeps the null object of
            // default_value away from the Python call.
            py::object d = p.def == D::Required ? required : default_value(p);
            // The values are passed by position, so their order must match the field list given to
            // namedtuple for Parameter.
            params.append(parameter(p.name, kind_name(p.kind), d, text_or_none(annotation(p)), role_name(p.role)));
        }
        py::list hashed;
        for (const char* h : ms.hashed) hashed.append(h);
        // Passed by keyword, so the keys must be exactly the fields of SuiteMethod. A missing or
        // an extra key makes the call raise TypeError, and the import of the module fails with it.
        py::dict kw;
        kw["name"] = ms.name;
        kw["engine"] = engine_name(ms.engine);
        // Converted to a tuple, so that code sharing the record cannot add or remove parameters.
        // The hashed names and the whole table are treated the same way.
        kw["params"] = py::tuple(params);
        kw["hashed"] = py::tuple(hashed);
        kw["doc_module"] = ms.doc_module;
        kw["doc_class"] = ms.doc_class;
        kw["doc_method"] = ms.doc_method;
        kw["test_module"] = ms.test_module;
        kw["test_class"] = ms.test_class;
        kw["test_method"] = ms.test_method;
        kw["host"] = host_name(ms.host);
        kw["text_hash"] = ms.text_hash;
        kw["test_class_only"] = ms.test_class_only;
        kw["supplied"] = text_or_none(ms.supplied);
        // The text is put together here, once per row, so readers of the record need not build it
        // again.
        kw["doc"] = doc_text(ms);
        out.append(suite_method(**kw));
    }
    return py::tuple(out);
}

}  // namespace

// Creates the two record types and the marker for required parameters, then converts the whole
// table. This happens at import, so an error in a row appears there and not at the first use of a
// test.
PYBIND11_MODULE(method_table, m) {
    m.doc() = "The validation suite's test methods: parameters, hashed arguments, documentation source and the test each runs.";
    py::object namedtuple = late("collections", "namedtuple");
    // The module argument sets __module__ on the type. Pickle finds a class by its module and
    // name, so the type must also be published under the same name, as is done below.
    py::object parameter = namedtuple("Parameter", "name kind default annotation role", py::arg("module") = "lorimet.factsheet.method_table");
    py::object suite_method = namedtuple("SuiteMethod",
                                         "name engine params hashed doc_module doc_class doc_method test_module test_class test_method "
                                         "host text_hash test_class_only supplied doc",
                                         py::arg("module") = "lorimet.factsheet.method_table");
    // The marker is inspect.Parameter.empty, the one Python's own signatures use for a missing
    // default. None would not do, because it is a real default of many parameters here.
    py::object required = late("inspect", "Parameter").attr("empty");
    m.attr("Parameter") = parameter;
    m.attr("SuiteMethod") = suite_method;
    m.attr("REQUIRED") = required;
    // The records hold this same marker object, so readers can test a default for identity with
    // REQUIRED.
    m.attr("METHODS") = entries(suite_method, parameter, required);
}
