// The model test panel: one registered model of the experiment's data set tested for performance,
// prediction-interval reliability, robustness to perturbed inputs and resilience to a shift toward its
// worst samples. The last three tabs show the linked shift display: the distance bar of each feature
// between the test's two sample groups, the density chart of the feature picked there, and the test's
// own chart; registering carries the picked feature into the kept result.
//
// A tab keeps the suite and split of its last run, so a tab shown after a model, data-set or split
// change runs again instead of showing (and registering) another model's result. A run replaces its
// shift object, event id and kept result together, and only when it has made all three. Failures that
// would leave a handler show as a dismissible error alert above the tab's content.
#include <string>

#include "lorimet/panel.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace pn = lorimet::panel;
using pn::vw;

namespace {

// Each name is at once a switch_dict key and the prefix of that tab's attributes, such as
// robustness_event_id and robustness_dist_shift, so the spelling must match the strings used in
// init_panel and the update functions.
const char* SHIFT_TABS[] = {"resilience", "reliability", "robustness"};  // register_test's order

py::module_ self_module() { return py::module_::import("lorimet.dashboard.panels.check_panel"); }
py::object constant(const char* n) { return late("lorimet.utils.constants", n); }
py::object display_fn(const char* n) { return late("IPython.display", n); }
py::object sk_plot() { return late("lorimet.skorvi", "skorvi_plot"); }

// Converting an object that is already a dict to py::dict keeps a reference to it and makes no
// copy. A write through the returned entry, such as setting latest_result, therefore lands in the
// panel's own switch_dict.
py::dict entry(py::object self, const char* tab) { return py::dict(self.attr("switch_dict"))[tab]; }
// init_panel skips load_model when the data set has no model, so the attribute may not exist yet.
// A missing suite and one cleared to None both read as None here.
py::object suite_of(py::object self) { return py::getattr(self, "ts", py::none()); }

// ---- errors ---------------------------------------------------------------------------------------

std::string message_of(py::error_already_set& e) {
    std::string text = py::str(e.value()).cast<std::string>();
    // Python renders a KeyError as just the repr of its key, so a missing key 'data_info' would
    // show as a bare quoted word. With the prefix it reads: Missing entry 'data_info'.
    if (e.matches(PyExc_KeyError)) text = "Missing entry " + text;
    // An exception raised without arguments has empty text. Its type name, for example
    // AssertionError, is shown instead of a blank alert.
    return text.empty() ? py::str(e.type().attr("__name__")).cast<std::string>() : text;
}

// One error alert at a time, above what the content area shows.
void show_error(py::object self, const std::string& text) {
    py::object alert = vw("Alert", {{"children", pn::list_of({py::str(text)})}, {"type", py::str("error")}, {"dense", py::bool_(true)},
                                    {"dismissible", py::bool_(true)}});
    py::object area = self.attr("content_area");
    // The previous alert is recognised by object identity. If the content area has been refilled
    // since, it is simply not found and nothing else is dropped.
    py::object old = py::getattr(self, "error_alert", py::none());
    py::list children;
    children.append(alert);
    for (auto c : py::list(area.attr("children")))
        if (old.is_none() || !c.is(old)) children.append(c);
    area.attr("children") = children;
    self.attr("error_alert") = alert;
}

// Runs `fn`; an ordinary failure shows as the panel's error alert and goes on to the caller.
void alerting(py::object self, const std::function<void()>& fn) {
    try {
        fn();
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so an interrupted run
        // passes through without an alert.
        if (!e.matches(PyExc_Exception)) throw;
        show_error(self, message_of(e));
        // Rethrowing lets the caller stop its own work: lay_out then leaves the tab unbuilt, and
        // rerun_if_stale leaves the content area alone.
        throw;
    }
}

// A handler's body: an ordinary failure ends it as an error alert instead of reaching the widget toolkit.
void handled(py::object self, const std::function<void()>& fn) {
    // A failure inside an update may already have been shown by alerting before it arrives here.
    // Showing it again replaces that alert, because show_error removes the previous one, so the
    // user still sees a single message.
    catch_ordinary(fn, [&](py::error_already_set& e) { show_error(self, message_of(e)); });
}

// ---- models and settings ------------------------------------------------------------------------

// The registered name of a loaded model: its name without the last hyphen and what follows.
py::str registered_name(py::handle loaded) {
    // For example fraud-xgb-3 splits into fraud, xgb and 3; the last part is popped and the rest
    // rejoin as fraud-xgb. The name needs at least one hyphen, since a name without one would come
    // out empty.
    py::list parts = py::str(loaded).attr("split")("-");
    parts.attr("pop")();
    return py::str("-").attr("join")(parts);
}

// Needs self.ds to be the data set the model belongs to already, and choice to be a key of
// related_models, where its version is looked up. connect_dataset loads the data before it gets
// here, and connect_model_body checks the key first.
void load_model(py::object self, py::object choice) {
    py::object m = self.attr("model_zoo").attr("load_registered_model")(py::arg("name") = choice,
                                                                         py::arg("version") = py::dict(self.attr("related_models"))[choice]);
    m.attr("name") = registered_name(m.attr("name"));
    self.attr("target_model") = m;
    // A new suite is built on each load, even for the same model. rerun_if_stale compares suites
    // by identity, so selecting a model again makes the results of earlier runs stale.
    self.attr("ts") = late("lorimet.factsheet.validation_suite", "ValidationSuite")(self.attr("ds"), py::arg("model") = m);
}

// One entry of the settings table. The info argument holds either a list of choices or a dict of
// step, min and max. No output field is written here, yet output_of reads one, so the table must
// have passed through sort_out_param before a test runs.
py::dict setting(py::object def, py::object type, py::object info, const char* label) {
    py::dict s;
    s["default"] = def;
    s["type"] = type;
    s["info"] = info;
    s["label"] = label;
    return s;
}

py::dict bounds(double step, double lo, double hi) {
    py::dict b;
    b["step"] = step;
    b["min"] = lo;
    b["max"] = hi;
    return b;
}

// Kept apart from bounds so that the limits reach Python as int and not as float, matching a
// setting whose type is int.
py::dict bounds_int(long step, long lo, long hi) {
    py::dict b;
    b["step"] = step;
    b["min"] = lo;
    b["max"] = hi;
    return b;
}

py::list metric_names(bool classification) {
    return py::list(constant(classification ? "CLASSIFICATION_METRICS" : "REGRESSION_METRICS"));
}

// Stands in for indexing wherever a list may be empty: no models gives None, no metrics or data
// sets gives an empty text.
py::object first_or(py::list l, py::object fallback) { return py::len(l) ? py::object(l[0]) : fallback; }

// Builds the nested table of tab, setting and fields that output_of walks. Lists that depend on
// the data, namely metrics, features and target, are filled from the experiment here and replaced
// by connect_dataset when another data set is chosen.
py::dict default_settings(py::object experiment) {
    py::dict info = experiment.attr("get_dataset_info")();
    const bool cls = py_eq(info["task_type"], py::str("Classification"));
    py::list metrics = metric_names(cls);
    py::list features(info["feature_names"]);
    py::object target = info["target_name"];
    py::object str = builtin("str"), flt = builtin("float"), integer = builtin("int");
    py::dict pd, perf, rel, rob, res;
    py::list xaxis;
    // The target comes first because it is also the default x-axis; the features follow in the
    // data set's order.
    xaxis.append(target);
    for (auto f : features) xaxis.append(f);
    perf["metric"] = setting(first_or(metrics, py::str("")), str, metrics, "Metric");
    perf["residual_feature"] = setting(target, str, xaxis, "X-Axis:");
    // Despite its key alpha, this holds the expected coverage, and update_reliability turns it
    // into one minus the value. It is disabled for classification, and connect_dataset switches
    // that flag when the task type changes.
    py::dict coverage = setting(py::str("0.9"), flt, bounds(0.1, 0, 1), "Expected Coverage");
    coverage["disabled"] = py::bool_(cls);
    rel["alpha"] = coverage;
    rel["threshold"] = setting(py::str("0.1"), flt, bounds(0.1, 0, 1), "Worst Ratio");
    py::list perturb;
    perturb.append("All Features");
    for (auto f : features) perturb.append(f);
    rob["perturb_features"] = setting(py::str("All Features"), str, perturb, "Perturb Features");
    rob["perturb_method"] = setting(py::str("quantile"), str, pn::list_of({py::str("normal"), py::str("quantile")}), "Perturb Method");
    rob["noise_levels"] = setting(py::str("0.1"), flt, bounds(0.1, 0, 10), "Noise Level");
    rob["threshold"] = setting(py::str("0.1"), flt, bounds(0.1, 0, 1), "Worst Ratio");
    rob["metric"] = setting(first_or(metrics, py::str("")), str, metrics, "Metric");
    rob["random_state"] = setting(py::str("0"), integer, bounds_int(1, 0, 10000), "Random State");
    py::list methods = pn::list_of({py::str("worst-sample"), py::str("worst-cluster"), py::str("outer-sample"), py::str("hard-sample")});
    py::list ratios;
    // Rounding removes binary noise before the number becomes text: 3 * 0.1 is 0.30000000000000004
    // and would otherwise be offered as that long string instead of 0.3.
    for (int k = 1; k <= 9; ++k) ratios.append(py::str(builtin("round")(py::float_(k * 0.1), 1)));
    res["method"] = setting(py::str("worst-sample"), str, methods, "Method");
    // The type is str because the ratio is picked from a list of texts. ratio_entry turns the
    // chosen text back into a number.
    res["alpha"] = setting(py::str("0.1"), str, ratios, "Worst Ratio");
    res["metric"] = setting(first_or(metrics, py::str("")), str, metrics, "Metric");
    pd["performance"] = perf;
    pd["reliability"] = rel;
    pd["robustness"] = rob;
    pd["resilience"] = res;
    return pd;
}

py::object output_of(const py::dict& pd, const char* tab, const char* key) { return py::dict(py::dict(pd[tab])[key])["output"]; }
py::object output_of(py::object self, const char* tab, const char* key) { return output_of(py::dict(self.attr("param_dict")), tab, key); }

// k times a setting, in exact decimal arithmetic from its shortest text, as the nearest double.
py::object decimal_times(py::object value, int k) {
    // The repr of a float is its shortest exact text, so 0.1 enters as Decimal 0.1 and three times
    // it is 0.3. Plain float multiplication would give 0.30000000000000004 and put that into the
    // noise levels.
    py::object D = late("decimal", "Decimal");
    return builtin("float")(D(py::repr(builtin("float")(value))) * py::int_(k));
}

// ---- construction ---------------------------------------------------------------------------------

void init_panel(const Args& a) {
    py::object self = a.self();
    late("lorimet.dashboard.panels.base", "BasePanel").attr("__init__")(
        self, py::arg("experiment") = a["experiment"], py::arg("data_select_disable") = a["data_select_disable"],
        py::arg("overflow_y") = "visible", py::arg("param_dict") = a["param_dict"]);
    // The selects are made in dependency order: the data-set select comes before dataset_list is
    // read, its first entry chooses which models are listed, and the first of those models becomes
    // the selection.
    self.attr("get_dataset_select")(py::arg("splitted") = true);
    self.attr("data_select") = self.attr("get_data_select")(py::arg("default") = "test");
    py::list datasets(self.attr("dataset_list"));
    self.attr("get_model_select")(py::arg("relate_data") = first_or(datasets, py::str("")));
    py::list models(self.attr("model_list"));
    py::object choice = first_or(models, py::none());
    self.attr("target_model_select") = vw("Select", {{"class_", py::str("my-2")}, {"required", py::bool_(true)}, {"dense", py::bool_(true)},
                                                     {"outlined", py::bool_(true)}, {"hide_details", py::bool_(true)},
                                                     {"label", py::str("Select Model")}, {"items", models}, {"v_model", choice}});
    // These start as None so that register_test can pass over a tab that has not run yet.
    for (const char* t : SHIFT_TABS) self.attr((std::string(t) + "_event_id").c_str()) = py::none();
    self.attr("error_alert") = py::none();
    // Per tab: (suite, split) of its last kept result.
    self.attr("run_sources") = py::dict();
    // Without a model no suite is created. The panel can still be built, and blocked later shows
    // an alert in place of the tabs.
    if (!choice.is_none()) load_model(self, choice);
    // Only settings made here are passed through sort_out_param. A param_dict given by the caller
    // goes to the base constructor and is not replaced.
    if (a["param_dict"].is_none()) {
        self.attr("param_dict") = default_settings(self.attr("experiment"));
        self.attr("sort_out_param")();
    }
    // The method names given as text must match those registered on the class at the end of the
    // module, because the entry's update function is what rerun_if_stale calls.
    py::dict sd;
    sd["performance"] = pn::tab_entry(self, "Performance", "_performance_panel", "_update_performance", "mdi-chart-bar");
    sd["reliability"] = pn::tab_entry(self, "Reliability", "_reliability_panel", "_update_reliability", "mdi-sticker-check-outline");
    sd["robustness"] = pn::tab_entry(self, "Robustness", "_robustness_panel", "_update_robustness", "mdi-clipboard-list-outline");
    sd["resilience"] = pn::tab_entry(self, "Resilience", "_resilience_panel", "_update_resilience", "mdi-file-search-outline");
    self.attr("switch_dict") = sd;
    // Each chart area gets its own Output widget, created once. The cards hold these same widgets,
    // so a later run only clears and refills them and the layout does not have to be rebuilt.
    py::object Output = late("ipywidgets", "Output");
    for (const char* n : {"performance_output", "reliability_output", "reliability_output2", "reliability_output3", "robustness_output",
                          "robustness_output2", "robustness_output3", "resilience_output", "resilience_output2", "resilience_output3"})
        self.attr(n) = Output();
    py::dict kw;
    kw["style_"] = "width: 100%; align-items: center; display: grid;";
    self.attr("performance_table") = late("lorimet.dashboard.custom_widgets", "LorimetSimpleTable")(**kw);
}

// ---- tab layouts ----------------------------------------------------------------------------------

py::object card(py::object self, const char* out, py::object lg, bool padding_x) {
    py::dict kw;
    // With None the argument is left out altogether, so display_card applies its own default
    // width.
    if (!lg.is_none()) kw["lg"] = lg;
    kw["padding_x"] = py::bool_(padding_x);
    kw["padding_y"] = py::bool_(false);
    return self.attr("display_card")(self.attr(out), **kw);
}

void lay_out(py::object self, const char* tab, py::list cards) {
    py::dict e = entry(self, tab);
    // A non-empty output_area marks the tab as built. Showing it again returns here, and
    // rerun_if_stale decides whether its contents must be computed again.
    if (py::len(e["output_area"]) > 0) return;
    py::object row = vw("Row", {{"children", cards}});
    // The run comes before output_area is filled. If it throws, the tab still counts as unbuilt
    // and the next time it is shown the build is tried again.
    self.attr(("_update_" + std::string(tab)).c_str())();
    e["output_area"] = pn::list_of({row});
}

void performance_panel(const Args& a) {
    py::object self = a.self();
    lay_out(self, "performance", pn::list_of({card(self, "performance_table", py::int_(12), true), card(self, "performance_output", py::int_(12), true)}));
    // (the table's card keeps the base's horizontal padding default of the table: none)
}

// The distance and density cards side by side (half the row each), the test's chart under them.
void shift_panel(py::object self, const std::string& t) {
    // The three Output attributes of a shift tab follow one pattern, for example
    // robustness_output, robustness_output2 and robustness_output3 for distance, density and the
    // test's chart. The widths 6, 6 and 12 fill two rows of a twelve-column grid.
    std::string o = t + "_output";
    lay_out(self, t.c_str(), pn::list_of({card(self, o.c_str(), py::int_(6), true), card(self, (o + "2").c_str(), py::int_(6), true),
                                          card(self, (o + "3").c_str(), py::int_(12), true)}));
}

// ---- runs -----------------------------------------------------------------------------------------

py::object require_suite(py::object self) {
    // Called at the start of each update, so a run without a model stops with a readable message
    // before any widget or kept result is touched.
    py::object ts = suite_of(self);
    if (ts.is_none()) raise(PyExc_ValueError, "No model is selected: register a model for this data set and select it.");
    return ts;
}

py::object split_of(py::object self) { return self.attr("data_select").attr("v_model"); }

void remember_source(py::object self, const char* tab) {
    // Call this only after the result has been stored: the pair is what marks a tab as up to date.
    // The tuple also keeps the suite alive, so a later identity test cannot be fooled by a new
    // suite placed at the address of a freed one.
    py::dict(self.attr("run_sources"))[tab] = py::make_tuple(suite_of(self), split_of(self));
}

py::dict canvas(py::object h, py::object w) {
    py::dict c;
    c["height"] = h;
    c["width"] = w;
    return c;
}

void update_performance(const Args& a) {
    py::object self = a.self();
    alerting(self, [&] {
        py::object ts = require_suite(self);
        py::object split = split_of(self);
        py::object acc = ts.attr("diagnose_accuracy_table")(py::arg("test_dataset") = split);
        // reset_index turns the row labels into the first column, so each row sent to the widget
        // carries its own label.
        py::object table = acc.attr("table").attr("reset_index")();
        // Rounding is for display only; the unrounded table is the one stored in the kept result
        // below.
        py::object shown = table.attr("round")(6);
        // The object dtype lets text labels and numbers share one array without being forced to a
        // common type, and tolist then gives plain row lists.
        py::object rows = shown.attr("to_numpy")(py::arg("dtype") = builtin("object")).attr("tolist")();
        py::object widget = self.attr("performance_table");
        widget.attr("desserts") = rows;
        py::list headers;
        headers.append(py::str(""));
        py::list cols(table.attr("columns"));
        // Starts at 1 because the first column is the former index, whose heading was already
        // added as a blank. Columns index, A and B give the headings blank, A and B, in step with
        // the row cells.
        for (size_t i = 1; i < py::len(cols); ++i) headers.append(cols[i]);
        widget.attr("headers") = headers;
        // Left null on purpose. An ipywidgets Output used as a context in a running kernel prints
        // an exception in its own area and swallows it, so after the block a null value is the
        // sign that the analysis failed.
        py::object residual;
        with_block(self.attr("performance_output"), [&] {
            display_fn("clear_output")();
            residual = ts.attr("diagnose_residual_analysis")(py::arg("features") = output_of(self, "performance", "residual_feature"),
                                                             py::arg("dataset") = split);
            py::object options = residual.attr("options");
            options["canvas_size"] = canvas(self.attr("flex_height")(py::arg("cols") = 2, py::arg("rows") = 2), self.attr("flex_width")());
            sk_plot()(options);
        });
        if (!residual) raise(PyExc_ValueError, "The residual analysis failed (its report is in the chart area); the tab keeps its earlier result.");
        // The copy keeps the result apart from the object the suite returned, so replacing its
        // table with the accuracy table does not alter that object.
        py::object kept = late("copy", "deepcopy")(residual);
        kept.attr("table") = table;
        entry(self, "performance")["latest_result"] = kept;
        remember_source(self, "performance");
    });
}

// The linked shift display of a test result R over the sample groups `info`, and the kept result.
void show_shift(py::object self, const std::string& tab, py::object R, py::object info) {
    // Draws all three charts first and stores state only at the end. A failure that reaches the
    // caller before then leaves the tab's earlier shift object, event id and kept result matching
    // one another.
    py::object ts = require_suite(self);
    py::object H = self.attr("flex_height")(py::arg("cols") = 2, py::arg("rows") = 2);
    py::object W = self.attr("flex_width")();
    // Width for two charts side by side. Note the two forms of size used below: the canvas dict
    // names height and width, while the tuples are ordered width, then height.
    py::object W2 = self.attr("flex_width")(py::arg("cols") = 2);
    py::object summary = R.attr("options");
    summary["canvas_size"] = canvas(H, W);
    py::object shift = late("lorimet.dashboard.utils.distribution_shift", "DistributionShift")(ts);
    // The time in the id makes it differ from run to run, so a click on this distance chart is
    // tied to this run's density chart and not to one drawn earlier.
    py::object link = py::str("distribution_shift") + py::repr(late("time", "time")());
    py::dict extra;
    extra["canvas_size"] = py::make_tuple(W2, H);
    extra["link_id"] = link;
    py::object d = shift.attr("distribution_shift")(py::arg("data_info") = info, py::arg("distance_metric") = "PSI", py::arg("link_id") = link,
                                                    py::arg("additional_info") = extra, py::arg("canvas_size") = py::make_tuple(W2, H));
    py::object D = d.attr("options");
    // register_test later uses this id to look up which feature was picked in the distance chart.
    py::object event_id = D["event"]["event_id"];
    auto hidden_overflow = [](py::object chart) {
        py::object style = chart.contains("style") ? py::object(chart["style"]) : py::object(py::none());
        // Covers both a chart without a style and one whose style is not a dict; a fresh dict is
        // attached to the chart so that the next write reaches it.
        if (!PyDict_Check(style.ptr())) {
            style = py::dict();
            chart["style"] = style;
        }
        style["overflow"] = "hidden";
    };
    with_block(self.attr((tab + "_output").c_str()), [&] {
        display_fn("clear_output")();
        hidden_overflow(D);
        sk_plot()(D);
    });
    // Assigned only on the last line of the block below. The Output context can swallow an
    // exception, so a null T means that some step of building or drawing the density chart did not
    // finish.
    py::object T;
    with_block(self.attr((tab + "_output2").c_str()), [&] {
        display_fn("clear_output")();
        // An empty chart of the link id: where a click on a distance bar draws its answer until a chart of
        // that link (the density chart below) stands there; the answers then take that chart's place.
        py::dict kw;
        kw["chart_id"] = link;
        kw["canvas_size"] = py::make_tuple(W2, H);
        late("lorimet.skorvi", "Figure")(**kw).attr("show")();
        // Before anything is picked, the density chart shows the first feature of the distance
        // result, and that chart is also the one kept for registration.
        py::object F = py::list(d.attr("value")["features"])[0];
        py::object chart = py::dict(shift.attr("options_all")["density"])[F];
        chart["canvas_size"] = canvas(H, W2);
        chart["link_id"] = link;
        hidden_overflow(chart);
        sk_plot()(chart);
        T = chart;
    });
    with_block(self.attr((tab + "_output3").c_str()), [&] {
        display_fn("clear_output")();
        sk_plot()(summary);
    });
    if (!T) raise(PyExc_ValueError, "The density chart could not be shown (its report is in its area); the tab keeps its earlier result.");
    py::object kept = late("copy", "deepcopy")(R);
    // The kept copy gets one options dict holding all three charts. register_test replaces only
    // its distribution_shift part when another feature was picked.
    py::dict options;
    options["summary"] = summary;
    options["distance"] = D;
    options["distribution_shift"] = T;
    kept.attr("options") = options;
    // Together: a later pick is looked up in the object that drew the chart it was made in.
    self.attr((tab + "_dist_shift").c_str()) = shift;
    self.attr((tab + "_event_id").c_str()) = event_id;
    entry(self, tab.c_str())["latest_result"] = kept;
    remember_source(self, tab.c_str());
}

void update_reliability(const Args& a) {
    py::object self = a.self();
    alerting(self, [&] {
        py::object ts = require_suite(self);
        // The chosen split is passed as both the train and the test data set of the diagnosis.
        py::object split = split_of(self);
        py::object r = output_of(self, "reliability", "threshold");
        py::object D = late("decimal", "Decimal");
        // Turns coverage into its complement in decimal arithmetic: 0.9 gives exactly 0.1, while 1
        // - 0.9 in doubles is 0.09999999999999998.
        py::object alpha = builtin("float")(D(1) - D(py::repr(builtin("float")(output_of(self, "reliability", "alpha")))));
        py::object R = ts.attr("diagnose_reliability")(py::arg("train_dataset") = split, py::arg("test_dataset") = split,
                                                       py::arg("width_threshold") = r, py::arg("alpha") = alpha);
        show_shift(self, "reliability", R, R.attr("value")["data_info"]);
    });
}

void update_robustness(const Args& a) {
    py::object self = a.self();
    alerting(self, [&] {
        py::object ts = require_suite(self);
        py::object n = output_of(self, "robustness", "noise_levels");
        py::list levels;
        // A noise level of 0.1 is tested at 0.1, 0.2, 0.3 and 0.4.
        for (int k = 1; k <= 4; ++k) levels.append(decimal_times(n, k));
        py::object R = ts.attr("diagnose_robustness")(
            py::arg("dataset") = split_of(self), py::arg("threshold") = output_of(self, "robustness", "threshold"),
            py::arg("perturb_features") = output_of(self, "robustness", "perturb_features"),
            py::arg("perturb_method") = output_of(self, "robustness", "perturb_method"), py::arg("noise_levels") = levels,
            py::arg("metric") = output_of(self, "robustness", "metric"), py::arg("random_state") = output_of(self, "robustness", "random_state"));
        show_shift(self, "robustness", R, R.attr("value")["data_info"]);
    });
}

// The entry of a resilience value for the worst ratio chosen as text: the ratios are the nearest
// doubles of 0.1 ... 0.9, found among the value's keys (a float key is never looked up as it stands).
py::object ratio_entry(py::object value, py::object text) {
    double want = builtin("float")(text).cast<double>();
    // A value that is not a dict skips the search and ends in the same error as a ratio that is
    // not among the keys.
    if (PyDict_Check(value.ptr()))
        for (auto item : py::dict(value)) {
            py::handle k = item.first;
            // Python's bool is a subclass of int, so True would otherwise be read as the ratio
            // 1.0. Keys that are not numbers are passed over and not converted, which could throw.
            if (!PyFloat_Check(k.ptr()) && !(PyLong_Check(k.ptr()) && !PyBool_Check(k.ptr()))) continue;
            double key = py::float_(py::reinterpret_borrow<py::object>(k)).cast<double>();
            // The tolerance absorbs binary noise: a key of 0.30000000000000004 matches the text
            // 0.3, while neighbouring ratios lie 0.1 apart and cannot be confused.
            if (std::abs(key - want) < 1e-9) return py::reinterpret_borrow<py::object>(item.second);
        }
    raise(PyExc_ValueError, "The resilience result has no samples for the worst ratio " + py::str(text).cast<std::string>() + ".");
}

void update_resilience(const Args& a) {
    py::object self = a.self();
    alerting(self, [&] {
        py::object ts = require_suite(self);
        py::object R = ts.attr("diagnose_resilience")(py::arg("dataset") = split_of(self), py::arg("method") = output_of(self, "resilience", "method"),
                                                      py::arg("metric") = output_of(self, "resilience", "metric"));
        // The test is run without the worst ratio, and its value has an entry per ratio. The
        // setting only selects whose sample groups feed the shift display; the whole result goes
        // on to be kept.
        py::object info = ratio_entry(R.attr("value"), output_of(self, "resilience", "alpha"))["data_info"];
        show_shift(self, "resilience", R, info);
    });
}

// ---- page and handlers ------------------------------------------------------------------------------

// The loading alerts when the panel cannot run (no data, no model): shown instead of the tab content.
bool blocked(py::object self) {
    // Besides answering, this fills the content area with the alerts when it returns true, so a
    // caller must then leave that area alone.
    py::object choice = self.attr("target_model_select").attr("v_model");
    py::list chosen;
    if (!choice.is_none()) chosen.append(choice);
    py::list alerts = self.attr("get_loading_error")(py::arg("model_selected") = chosen);
    // Both conditions are needed: the base may report no problem while no suite has been loaded,
    // and in that case the warning below is added so that the area is not left empty.
    if (py::len(alerts) == 0 && !suite_of(self).is_none()) return false;
    if (py::len(alerts) == 0) alerts.append(vw("Alert", {{"type", py::str("warning")}, {"dense", py::bool_(true)}, {"outlined", py::bool_(true)},
                                                          {"children", pn::list_of({py::str("No model is loaded.")})}}));
    self.attr("content_area").attr("children") = alerts;
    return true;
}

void start(py::object self) {
    if (!blocked(self)) self.attr("initialize_panel")();
}

// A built tab whose last run used another suite or split runs again when shown.
void rerun_if_stale(py::object self) {
    py::object tab = self.attr("current_tab");
    // Nothing to refresh before a tab has been shown. A tab with an empty output_area is skipped
    // as well, since lay_out runs the test when it builds it.
    if (tab.is_none()) return;
    py::dict e = py::dict(self.attr("switch_dict"))[tab];
    if (py::len(e["output_area"]) == 0) return;
    py::dict sources = self.attr("run_sources");
    bool fresh = false;
    if (sources.contains(tab)) {
        py::tuple s = sources[tab];
        // The suite is compared by identity and the split by value. A tab just built by lay_out
        // has both equal to the current ones, so it does not run twice.
        fresh = py::object(s[0]).is(suite_of(self)) && py_eq(s[1], split_of(self));
    }
    if (!fresh) {
        // If the run throws, the next line is skipped and the error alert stays on screen. The
        // tab's recorded source is unchanged too, so it is still stale and runs again when next
        // shown.
        e["update_func"]();
        // Putting the tab's own content back also clears an error alert left by an earlier
        // failure.
        self.attr("content_area").attr("children") = py::list(e["output_area"]);
    }
}

void switch_btn(py::object self, const Args& a) {
    handled(self, [&] {
        if (blocked(self)) return;
        self.attr("switch_tab_general")(a["data"]);
        // Must follow the switch, because it looks at current_tab and at whether that tab has been
        // built.
        rerun_if_stale(self);
    });
}

void connect_data(py::object self, const Args&) {
    handled(self, [&] { start(self); });
}

// Kept separate from its handler so that connect_dataset can run it inside its own handled call,
// where a failure ends the whole data-set change and is reported once.
void connect_model_body(py::object self) {
    py::object choice = self.attr("target_model_select").attr("v_model");
    if (choice.is_none() || !py::dict(self.attr("related_models")).contains(choice)) {
        // Nothing to test: the earlier model's suite must not run on this selection.
        self.attr("target_model") = py::none();
        self.attr("ts") = py::none();
        // Called for its effect: with the suite cleared it returns true and puts the alerts in
        // place of the earlier model's charts.
        blocked(self);
        return;
    }
    load_model(self, choice);
    start(self);
}

void connect_model(py::object self, const Args&) {
    handled(self, [&] { connect_model_body(self); });
}

void connect_dataset(py::object self, const Args& a) {
    handled(self, [&] {
        py::object name = self.attr("get_registered_data_name")(a["data"]);
        // Loading comes first because the settings below and the suite built by load_model both
        // read the data set from self.ds.
        if (!name.is_none()) self.attr("load_experiment_data")(py::arg("name") = name);
        py::object ds = self.attr("ds");
        const bool cls = py_eq(ds.attr("task_type"), py::str("Classification"));
        py::list metrics = metric_names(cls);
        py::dict pd = self.attr("param_dict");
        py::list features(ds.attr("feature_names"));
        py::list xaxis, perturb;
        xaxis.append(ds.attr("target_feature_name"));
        perturb.append("All Features");
        for (auto f : features) {
            xaxis.append(f);
            perturb.append(f);
        }
        // Changes the panel's settings table in place, since the py::dict conversions refer to the
        // same dicts. A tab or key that is absent is skipped, which allows for a param_dict from
        // the caller that does not hold all the settings.
        auto set = [&](const char* tab, const char* key, const char* field, py::object v) {
            if (!pd.contains(tab) || !py::dict(pd[tab]).contains(key)) return;
            py::dict(py::dict(pd[tab])[key])[field] = v;
        };
        set("performance", "metric", "info", metrics);
        set("performance", "metric", "default", first_or(metrics, py::str("")));
        set("performance", "residual_feature", "info", xaxis);
        set("performance", "residual_feature", "default", ds.attr("target_feature_name"));
        set("robustness", "metric", "info", metrics);
        set("robustness", "metric", "default", first_or(metrics, py::str("")));
        set("robustness", "perturb_features", "info", perturb);
        set("robustness", "perturb_features", "default", py::str("All Features"));
        set("resilience", "metric", "info", metrics);
        set("resilience", "metric", "default", first_or(metrics, py::str("")));
        set("reliability", "alpha", "disabled", py::bool_(cls));
        // Runs after the new choices and defaults are in place and before the widgets are
        // refreshed. Settings that do not depend on the data, such as thresholds and noise level,
        // were not touched above.
        self.attr("sort_out_param")();
        for (const char* t : {"performance", "robustness", "resilience", "reliability"}) self.attr("refresh_setting_widgets")(t);
        self.attr("get_model_select")(py::arg("relate_data") = name);
        py::list models(self.attr("model_list"));
        py::object sel = self.attr("target_model_select");
        sel.attr("items") = models;
        sel.attr("v_model") = first_or(models, py::none());
        // The selection was changed from code, so the model step is run explicitly here. With no
        // model for the data set the select holds None, and the call clears the suite and shows
        // the alerts.
        connect_model_body(self);
    });
}

// Carries the feature picked in each shift tab's distance chart into that tab's kept result, then
// registers the shown tab's result. A pick is used only when it names a feature of the run whose
// chart it was made in; a tab without a kept result or a pick is left as it is.
void register_test(const Args& a) {
    py::object self = a.self();
    py::object deepcopy = late("copy", "deepcopy");
    py::dict copies;
    // All copies are made before any kept result is replaced, so a copy that fails leaves every
    // tab as it was. A tab that has not run yields None and is skipped below.
    for (const char* t : SHIFT_TABS) copies[t] = deepcopy(entry(self, t)["latest_result"]);
    for (const char* t : SHIFT_TABS) {
        std::string tab = t;
        py::object event_id = py::getattr(self, (tab + "_event_id").c_str(), py::none());
        py::object copy = copies[t];
        if (event_id.is_none() || copy.is_none()) continue;
        py::object resource = late("lorimet.skorvi.render.local_server.utils", "get_resource")(event_id);
        if (resource.is_none() || !contains(resource, py::str("selected"))) continue;
        py::object feature = resource["selected"];
        py::object shift = py::getattr(self, (tab + "_dist_shift").c_str(), py::none());
        // A pick that is not text cannot be a feature name, and without the shift object of that
        // run there is no density chart to look it up in.
        if (!PyUnicode_Check(feature.ptr()) || shift.is_none()) continue;
        py::object all = shift.attr("options_all");
        if (!contains(all, py::str("density"))) continue;
        py::object density = all["density"];
        if (!contains(density, feature)) continue;
        // The feature name and its chart are set on the copy first, and the copy then takes the
        // place of the kept result in one step, so a failure in between cannot leave a result
        // naming one feature and showing another.
        copy.attr("inputs")["feature"] = feature;
        copy.attr("options")["distribution_shift"] = density[feature];
        entry(self, t)["latest_result"] = copy;
    }
    self.attr("register_test_general")();
}

py::object show_panel(const Args& a) {
    py::object self = a.self();
    py::module_ m = self_module();
    py::object comp = py::module_::import("lorimet.dashboard.panels.component");
    py::object button = comp.attr("register_btn_popup")(py::arg("experiment") = self.attr("experiment").attr("name"),
                                                        py::arg("register_func") = self.attr("register_test"));
    py::object container = comp.attr("custom_widgets_container")(pn::list_of({button}));
    py::object nav = self.attr("navigator")(
        py::arg("title") = "Model Test", py::arg("tab_area") = true,
        py::arg("select_list") = pn::list_of({self.attr("dataset_select"), self.attr("data_select"), self.attr("target_model_select")}),
        py::arg("custom_widgets") = pn::list_of({container}));
    self.attr("panel_template")(nav);
    // An ordinary failure of the first run becomes an alert, so the handlers below are still
    // connected and the page is returned; the user can then choose another model or split.
    handled(self, [&] { start(self); });
    self.attr("selected_item").attr("on_event")("change", pn::handler(m, "_switch_btn", self, switch_btn));
    self.attr("dataset_select").attr("on_event")("change", pn::handler(m, "_connect_dataset", self, connect_dataset));
    self.attr("data_select").attr("on_event")("change", pn::handler(m, "_connect_data", self, connect_data));
    self.attr("target_model_select").attr("on_event")("change", pn::handler(m, "_connect_model", self, connect_model));
    return self.attr("whole_panel");
}

}  // namespace

PYBIND11_MODULE(check_panel, m) {
    m.doc() = "The dashboard's model test panel: performance, reliability, robustness and resilience of one registered model.";
    // The base class is needed to create the panel class, so importing this module also imports
    // the base panel module.
    py::object base = py::module_::import("lorimet.dashboard.panels.base").attr("BasePanel");
    ClassBuilder cb(m, "ModelCheckPanel", py::make_tuple(base), "Panel for testing model");
    cb.action("__init__", {arg("experiment"), arg("data_select_disable", false), arg("param_dict", py::none(), T::Dict)}, init_panel,
              "Load the first registered model of the experiment's data set, build its suite, the settings of the four tabs "
              "(unless param_dict is given), the tab table and the output areas.");
    cb.action("_performance_panel", {}, performance_panel, "Build the performance tab once (table and residual chart) and run it.");
    // The three shift tabs share one builder; the text passed here selects the tab's widgets and
    // its update method through its name.
    cb.action("_reliability_panel", {}, [](const Args& a) { shift_panel(a.self(), "reliability"); },
              "Build the reliability tab once (distance, density and interval charts) and run it.");
    cb.action("_robustness_panel", {}, [](const Args& a) { shift_panel(a.self(), "robustness"); },
              "Build the robustness tab once (distance, density and perturbation charts) and run it.");
    cb.action("_resilience_panel", {}, [](const Args& a) { shift_panel(a.self(), "resilience"); },
              "Build the resilience tab once (distance, density and worst-sample charts) and run it.");
    // lay_out finds this method and its three siblings by joining _update_ with the tab name, and
    // the tab table names them as text. Renaming one means changing those places as well.
    cb.action("_update_performance", {}, update_performance,
              "Show the accuracy table and the residual chart of the chosen feature on the chosen split; keep the result.");
    cb.action("_update_reliability", {}, update_reliability,
              "Run the reliability test on the chosen split and show its linked shift display; keep the result.");
    cb.action("_update_robustness", {}, update_robustness,
              "Run the robustness test at four multiples of the noise level and show its linked shift display; keep the result.");
    cb.action("_update_resilience", {}, update_resilience,
              "Run the resilience test and show the linked shift display of the chosen worst ratio; keep the result.");
    cb.method("show_panel", {}, show_panel, "The page: data-set, split and model selects, the four tabs, their settings and the register button.");
    cb.action("register_test", {}, register_test,
              "Carry each shift tab's picked feature into its kept result, then register the shown tab's result.");
    cb.finish();
}
