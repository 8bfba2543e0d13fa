// WeaknessSlicing: the weak segments of one target model on one data set, each feature sliced on its
// own, by one of four kinds of weakness (performance, overfit, reliability, robustness), optionally
// scored for other models on the very same segments. The slicing tests do the work; the bins are
// found once from the target model and handed to every model's test as given edges, so all models
// are scored on identical segments.
#include "lorimet/py.hpp"
#include "lorimet/category_names.hpp"
#include "lorimet/model_test.hpp"
#include "lorimet/user_checks.hpp"

#include <string>

namespace py = pybind11;
using namespace lorimet::py;
namespace tk = lorimet::testkit;

namespace {

const char* CLASS_DOC =
    "Weak segments of a target model, alone or against other models.\n\n"
    "Parameters\n----------\n"
    "dataset : TabularDataSet\n    The data set whose splits are sliced.\n"
    "model : model\n    The target model.\n\n"
    "Attributes\n----------\n"
    "result : ValidationResult or None\n"
    "    The last diagnosis: `table` lists every segment worst first, labelled by its number among its\n"
    "    feature's segments, with the columns \"Feature\", \"Segment\", \"Size\", the target's score and one\n"
    "    score column per compared model (a categorical feature's segments by category name); `value` maps each\n"
    "    feature to its segment records (which keep the category codes); `options` maps each feature to its chart.\n";

const char* DIAGNOSE_DOC =
    "Slice every feature (or the given ones) into segments and score the target model in each.\n\n"
    "Parameters\n----------\n"
    "compared_models : list of models, default=None\n"
    "    Models scored on the same segments beside the target; None or an empty list for none.\n"
    "dataset : {\"train\", \"test\", \"main\"}, default=\"test\"\n"
    "    The split diagnosed (for \"overfit\" the split compared with \"train\", which it cannot be).\n"
    "method : {\"uniform\", \"quantile\", \"auto-xgb1\"}, default=\"uniform\"\n    The binning method of numerical features.\n"
    "features : str or list of str, default=None\n    The features sliced; None slices every feature.\n"
    "bins : int, default=10\n    The (maximum) number of bins of a numerical feature.\n"
    "metric : {\"performance\", \"overfit\", \"reliability\", \"robustness\"}, default=\"performance\"\n"
    "    The kind of weakness: the performance metric per segment, the train-test gap of that metric, the\n"
    "    width of the prediction intervals, or the performance metric under input perturbation.\n"
    "performance_metric : str, default=None\n"
    "    The performance metric (not used by \"reliability\"); None means \"MSE\" for regression and \"AUC\"\n"
    "    for classification.\n\n"
    "Returns\n-------\nValidationResult\n    The diagnosis, also kept as `result`.\n";

// The accepted kinds. test_of treats any other text as robustness and run_test treats it as
// reliability, so every kind must pass kind_of first, and a new kind needs a branch in both.
const char* KINDS[] = {"performance", "overfit", "reliability", "robustness"};

// The test of each kind: module, class.
std::pair<const char*, const char*> test_of(const std::string& kind) {
    if (kind == "performance") return {"lorimet.factsheet.diagnose.slicing_accuracy", "SlicingAccuracy"};
    if (kind == "overfit") return {"lorimet.factsheet.diagnose.slicing_overfit", "SlicingOverfit"};
    if (kind == "reliability") return {"lorimet.factsheet.diagnose.slicing_uncertainty", "SlicingUncertainty"};
    return {"lorimet.factsheet.diagnose.slicing_stability", "SlicingStability"};
}

std::string kind_of(py::handle metric) {
    if (!PyUnicode_Check(metric.ptr())) raise_arg_type("metric", "str", metric);
    std::string k = tk::text(metric);
    for (const char* c : KINDS)
        if (k == c) return k;
    raise(PyExc_ValueError, "metric must be one of \"performance\", \"overfit\", \"reliability\", \"robustness\", got " +
                                py::repr(metric).cast<std::string>() + ".");
}

// Resolves the features argument to a list without duplicates, in the order given: ["b", "a", "b"]
// gives ["b", "a"]. diagnose relies on this, since it keys its results by feature and matches the
// test's records to features by position.
py::list feature_list(py::object ds, py::object features) {
    py::list names(ds.attr("feature_names"));
    // Constructing a py::list from an object that is already a list refers to that same list, so
    // the result may be the data set's own and callers must not modify it.
    if (features.is_none()) return names;
    lorimet::checks::require_features(ds, features, "features");
    py::list out;
    // A single name has to be caught before the loop, because a str is itself iterable and would
    // be split into characters.
    if (PyUnicode_Check(features.ptr())) {
        out.append(features);
        return out;
    }
    for (auto f : snapshot(features))
        if (!contains(out, f)) out.append(f);
    if (py::len(out) == 0) raise(PyExc_ValueError, "features is empty: name at least one feature, or None for every feature.");
    return out;
}

// None and an empty list both give an empty result, which leaves the target alone in the
// diagnosis. The check for predict fails early, before any bins are computed.
py::list model_list(py::object compared) {
    py::list out;
    if (compared.is_none()) return out;
    if (!PyList_Check(compared.ptr()) && !PyTuple_Check(compared.ptr())) raise_arg_type("compared_models", "list", compared);
    for (auto m : snapshot(compared)) {
        if (!py::hasattr(m, "predict")) raise(PyExc_TypeError, "compared_models must hold models (with predict), got " + tp_name(m) + ".");
        out.append(m);
    }
    return out;
}

// Distinct display names: a repeated name gets " (2)", " (3)", ...
py::list distinct_names(const py::list& models) {
    py::list out;
    for (auto m : models) {
        // A model without a name, or whose name is None, is shown by its type name, so two unnamed
        // models of one class also need the numbering below.
        py::object n = py::getattr(m, "name", py::none());
        std::string base = n.is_none() ? tp_name(m) : tk::text(n);
        std::string name = base;
        // Every try starts again from the base name and checks all names taken so far. Three
        // models called "A" become "A", "A (2)" and "A (3)"; if "A (2)" is already taken by
        // another model, the next "A" gets "A (3)".
        for (int k = 2; contains(out, py::str(name)); ++k) name = base + " (" + std::to_string(k) + ")";
        out.append(py::str(name));
    }
    return out;
}

// What the table and the charts show for each segment of each feature, in record order: a categorical
// feature's categories by name (the records keep their codes), every other segment as its record says.
py::dict segment_labels(py::object ds, py::object split, const py::list& features, py::dict value) {
    py::list names(ds.attr("feature_names")), types(ds.attr("feature_types"));
    py::object categorical = late("lorimet.utils.constants", "CATEGORICAL");
    py::object X;
    py::dict out;
    for (auto f : features) {
        py::list recs = value[f];
        py::list shown, codes;
        // Remembers the record position of each numeric code, because segments that are not
        // numbers are skipped. With segments 0, "x" and 2, codes is [0, 2] and coded is [0, 2], so
        // the second label returned goes to shown[2].
        std::vector<size_t> coded;
        for (size_t k = 0; k < py::len(recs); ++k) {
            py::object seg = recs[k]["Segment"];
            shown.append(seg);
            if (PyFloat_Check(seg.ptr()) || PyLong_Check(seg.ptr()) || py::isinstance(seg, tk::np().attr("number"))) {
                codes.append(seg);
                coded.push_back(k);
            }
        }
        py::object col = names.attr("index")(f);
        if (py_eq(types[col], categorical) && py::len(codes)) {
            // X starts as a null handle and is fetched at the first categorical feature that has
            // codes, then reused. A purely numerical selection doesn't fetch the split here.
            if (!X) X = tk::xyw(ds, split).X;
            py::object labels = lorimet::interp::code_labels(ds, split, X, col, py::reinterpret_borrow<py::object>(f), codes);
            // When no names are found, the codes put into `shown` above remain as the labels.
            if (!labels.is_none())
                for (size_t i = 0; i < coded.size(); ++i) shown[coded[i]] = py::list(labels)[i];
        }
        out[f] = shown;
    }
    return out;
}

// The bins every model is scored on: the numerical features' edges found once from the target model.
py::dict shared_edges(py::object ds, py::object model, py::object split, py::object method, py::object bins) {
    // The residuals of the target's predictions go into the bin search, so the edges depend on the
    // target model. Calling this once per compared model could give different segments and make
    // the scores incomparable.
    tk::XYW d = tk::xyw(ds, split);
    py::object pred = tk::task_prediction(ds, model, d.X);
    py::tuple found = late("lorimet.factsheet.utils.slicing_utils", "get_slicing_bins")(
        py::arg("X") = d.X, py::arg("residuals") = tk::residuals(d.y, pred), py::arg("sample_weight") = d.w,
        py::arg("feature_names") = ds.attr("feature_names"), py::arg("feature_types") = ds.attr("feature_types"),
        py::arg("method") = method, py::arg("bins") = bins, py::arg("n_estimators") = 1000);
    py::dict edges;
    py::list names(ds.attr("feature_names")), types(ds.attr("feature_types"));
    py::object numerical = late("lorimet.utils.constants", "NUMERICAL");
    py::dict all = found[0];
    for (size_t j = 0; j < py::len(names); ++j)
        if (py_eq(types[j], numerical) && all.contains(names[j]) && py::len(all[names[j]]) >= 2) edges[names[j]] = all[names[j]];
    return edges;
}

// One model's batch of one-feature slicings of the kind on the shared edges.
py::object run_test(const std::string& kind, py::object ds, py::object model, py::list features, py::object split, py::dict edges,
                    py::object performance_metric) {
    auto [mod, cls] = test_of(kind);
    py::object test = late(mod, cls)(py::arg("dataset") = ds, py::arg("model") = model);
    py::list batch;
    // Each feature becomes a one-element tuple, so the test slices it alone instead of crossing it
    // with others. The batch order is what lets diagnose read the records of features[i] at
    // position i.
    for (auto f : features) batch.append(py::make_tuple(f));
    py::dict kw;
    kw["features"] = batch;
    // Tells the test to take the edges in "bins" as they are, in place of searching for its own.
    kw["method"] = "precompute";
    kw["bins"] = edges;
    if (kind == "performance" || kind == "robustness") {
        kw["dataset"] = split;
        kw["metric"] = performance_metric;
    } else if (kind == "overfit") {
        kw["train_dataset"] = "train";
        kw["test_dataset"] = split;
        kw["metric"] = performance_metric;
    } else {
        // Both sides get the diagnosed split, and the metric is fixed to the interval width, so
        // the caller's performance_metric has no effect for this kind.
        kw["train_dataset"] = split;
        kw["test_dataset"] = split;
        kw["metric"] = "width";
    }
    return test.attr("run")(**kw);
}

// Scores of larger value better? (performance and robustness: by the metric; gaps and widths: no)
bool higher_is_better(const std::string& kind, py::object model, py::object key) {
    // A larger gap or a wider interval is the weaker result whatever the performance metric, so
    // these kinds return before the scorer lookup, which is meant for a metric name.
    if (kind == "overfit" || kind == "reliability") return false;
    py::tuple f = py::tuple(late("lorimet.factsheet.utils.metric_lookup", "get_scorer_funcs")(model, key));
    // The direction is read from the first item of the lookup: a value above zero means that
    // larger scores are better.
    return truthy(f[0].attr("__gt__")(0));
}

py::object diagnose(const Args& a) {
    py::object self = a.self();
    py::object ds = self.attr("dataset"), model = self.attr("model");
    std::string kind = kind_of(a["metric"]);
    py::object split = a["dataset"];
    // Comparing the train split with itself would give no gap to diagnose, so this is refused
    // before any model runs.
    if (kind == "overfit" && tk::text(split) == "train")
        raise(PyExc_ValueError, "Overfit compares the \"train\" split with another split: dataset must not be \"train\".");
    py::object method = a["method"];
    // "precompute" is the method run_test uses internally with the shared edges. A caller choosing
    // it would have no edges to give, as bins is declared as an int here.
    if (tk::text(method) == "precompute") raise(PyExc_ValueError, "method must be \"uniform\", \"quantile\" or \"auto-xgb1\", got \"precompute\".");
    if (!a["performance_metric"].is_none()) lorimet::checks::require_performance_metric(ds, a["performance_metric"], "performance_metric");
    py::list features = feature_list(ds, a["features"]);
    py::list compared = model_list(a["compared_models"]);
    py::list everyone;
    everyone.append(model);
    for (auto m : compared) everyone.append(m);
    // The target comes first, so names[0] is the target and the compared model c has names[c + 1].
    // The tables, the score dicts and the comparison chart all depend on that offset.
    py::list names = distinct_names(everyone);
    // Every model's classes before any work: the bins come from the target's prediction, and the tests
    // read the favourable class's probability of each model.
    const auto [mod, cls] = test_of(kind);
    // sizeof counts the terminating null, so one is subtracted to cut exactly the prefix:
    // "lorimet.factsheet.diagnose.slicing_accuracy" leaves "diagnose.slicing_accuracy".
    const std::string test = tk::suite_method_of(std::string(mod).substr(sizeof("lorimet.factsheet.") - 1), cls, "run");
    tk::check_classes(ds, everyone, test, lorimet::model_output::Classes::Binary);

    // For overfit the edges come from the train split, although the gap is then measured against
    // the chosen one. The other kinds find them on the split they diagnose.
    py::dict edges = shared_edges(ds, model, kind == "overfit" ? py::object(py::str("train")) : split, method, a["bins"]);
    py::object target = run_test(kind, ds, model, features, split, edges, a["performance_metric"]);
    py::list per_feature = target.attr("value");
    // The score column is found by position, fourth after feature, segment and size, because its
    // name depends on the kind and metric. The same name is then used to read the records of every
    // model, which works because all of them ran the same test with the same metric.
    py::object key = py::list(target.attr("table").attr("columns"))[3];

    py::dict value, options, compared_scores;
    for (size_t i = 0; i < py::len(features); ++i) {
        // Records are taken by position and charts by feature name, so `features` must keep the
        // order in which it was handed to run_test.
        value[features[i]] = per_feature[i];
        options[features[i]] = target.attr("options")[features[i]];
    }
    for (size_t c = 0; c < py::len(compared); ++c) {
        py::object other = run_test(kind, ds, compared[c], features, split, edges, a["performance_metric"]);
        py::list recs = other.attr("value");
        py::dict by_feature;
        for (size_t i = 0; i < py::len(features); ++i) {
            py::list scores;
            // Just the scores are kept for a compared model. They are matched to the target's
            // segments by position, which holds because both were sliced on the same edges.
            for (auto rec : recs[i]) scores.append(rec[key]);
            by_feature[features[i]] = scores;
        }
        compared_scores[names[c + 1]] = by_feature;
    }

    py::dict shown = segment_labels(ds, split, features, value);
    // One row per segment, labelled by its number among its feature's segments.
    py::list rows, labels;
    for (size_t i = 0; i < py::len(features); ++i) {
        py::list recs = per_feature[i];
        for (size_t j = 0; j < py::len(recs); ++j) {
            py::dict row;
            py::object rec = recs[j];
            for (const char* k : {"Feature", "Segment", "Size"}) row[k] = rec[k];
            // Replaces the raw segment of the record with its display label. The record itself is
            // left alone, so `value` still carries the category code.
            row["Segment"] = shown[features[i]][py::int_(j)];
            row[key] = rec[key];
            for (size_t c = 0; c < py::len(compared); ++c) row[names[c + 1]] = compared_scores[names[c + 1]][features[i]][py::int_(j)];
            rows.append(row);
            // The row label is the segment number within its feature and so repeats across
            // features: two features with three segments each give 0, 1, 2, 0, 1, 2. A row is
            // identified by feature and label together, as segment_result looks it up.
            labels.append(py::int_(j));
        }
    }
    py::list columns;
    for (const char* k : {"Feature", "Segment", "Size"}) columns.append(k);
    columns.append(key);
    for (size_t c = 0; c < py::len(compared); ++c) columns.append(names[c + 1]);
    // The columns are passed explicitly, which fixes their order and keeps them present even when
    // there are no rows.
    py::object table = tk::pd().attr("DataFrame")(rows, py::arg("columns") = columns, py::arg("index") = labels);
    // Worst first means ascending when larger is better and descending otherwise: an accuracy of
    // 0.6 comes before 0.9, but an error of 0.9 before 0.6. The stable sort keeps tied segments in
    // feature and segment order.
    table = table.attr("sort_values")(key, py::arg("ascending") = higher_is_better(kind, model, key), py::arg("kind") = "stable");

    py::dict inputs;
    for (const char* k : {"dataset", "method", "features", "bins", "metric", "performance_metric"}) inputs[k] = a[k];
    // The inputs record the compared models by display name, with the target left out, rather than
    // holding the model objects.
    inputs["compared_models"] = py::list(names[py::slice(1, py::len(names), 1)]);
    py::object result = late("lorimet.utils.results", "ValidationResult")(
        py::arg("key") = "weakness_" + kind, py::arg("data") = ds.attr("name"), py::arg("model") = names[0], py::arg("inputs") = inputs,
        py::arg("value") = value, py::arg("table") = table, py::arg("options") = options);
    // State is stored after all the work has succeeded, so a diagnosis that raises earlier leaves
    // the previous one usable for plotting. These five attributes belong together: the plot
    // methods combine them by feature and position.
    self.attr("result") = result;
    self.attr("_score_key") = key;
    self.attr("_model_names") = names;
    self.attr("_compared_scores") = compared_scores;
    self.attr("_segment_labels") = shown;
    return result;
}

// ---- segment charts ------------------------------------------------------------------------------

struct Segment {
    py::object feature, record, key;
    py::list records, labels;  // labels: what the charts show of each segment (categories by name)
    long long id;
    bool numerical;
};

py::list column(const py::list& records, const char* k) {
    py::list out;
    for (auto r : records) out.append(r[k]);
    return out;
}
py::list column(const py::list& records, py::object k) {
    py::list out;
    for (auto r : records) out.append(r[k]);
    return out;
}

// Shared first step of both plot methods. It checks the feature and segment number against the
// last diagnosis and gathers what the charts need, so no model is run again.
Segment segment_of(py::object self, const Args& a) {
    py::object result = self.attr("result");
    if (result.is_none()) raise(PyExc_ValueError, "There is no diagnosis yet: run slicing_diagnose first.");
    Segment s;
    s.feature = a["feature"];
    py::dict value = result.attr("value");
    if (!value.contains(s.feature))
        raise(PyExc_ValueError, "feature " + py::repr(s.feature).cast<std::string>() + " was not sliced in the last diagnosis; sliced: " +
                                    py::repr(py::list(value)).cast<std::string>() + ".");
    py::object sid = a["segment_id"];
    // bool is a subclass of int, so True would otherwise pass as segment 1.
    if (PyBool_Check(sid.ptr())) raise_arg_type("segment_id", "int", sid);
    py::object as_int;
    try {
        // operator.index accepts Python and NumPy integers but refuses floats, so 1.0 is reported
        // as a wrong type instead of being truncated.
        as_int = late("operator", "index")(sid);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        raise_arg_type("segment_id", "int", sid);
    }
    s.records = value[s.feature];
    long long n = static_cast<long long>(py::len(s.records));
    // The comparison is done on the Python integer before the cast, so a number too large for long
    // long is reported as out of range rather than failing in the conversion. Negative numbers are
    // refused, not counted from the end.
    if (truthy(as_int.attr("__lt__")(0)) || truthy(as_int.attr("__ge__")(n)))
        raise(PyExc_ValueError, "segment_id " + py::repr(as_int).cast<std::string>() + " is out of range: feature " +
                                    py::repr(s.feature).cast<std::string>() + " has " + std::to_string(n) + " segments.");
    s.id = as_int.cast<long long>();
    s.record = s.records[py::int_(s.id)];
    py::dict shown(py::getattr(self, "_segment_labels", py::dict()));
    // Stored labels are used when there is one for every record. Otherwise the raw segments stand
    // in, so indexing labels by a segment number stays within bounds.
    if (shown.contains(s.feature) && py::len(shown[s.feature]) == py::len(s.records)) s.labels = py::list(shown[s.feature]);
    else s.labels = column(s.records, "Segment");
    s.key = self.attr("_score_key");
    py::list names(self.attr("dataset").attr("feature_names")), types(self.attr("dataset").attr("feature_types"));
    py::object t = types[names.attr("index")(s.feature)];
    s.numerical = py_eq(t, late("lorimet.utils.constants", "NUMERICAL"));
    return s;
}

// Wraps two endpoints as [[a, b]], because an ECharts markArea takes a list of areas, each given
// as a start and end pair.
py::list pn_pair(py::object a, py::object b) {
    py::list pair, outer;
    pair.append(a);
    pair.append(b);
    outer.append(pair);
    return outer;
}

// For feature "colour", segment 1 and label "red" the title reads "colour: segment 1 red".
std::string title_of(const Segment& s) {
    return tk::text(s.feature) + ": segment " + std::to_string(s.id) + " " + tk::text(py::str(s.labels[py::int_(s.id)]));
}

py::list str_list(const py::list& items) {
    py::list out;
    for (auto v : items) out.append(py::str(v));
    return out;
}


void size_canvas(py::object options, py::object canvas) {
    // None leaves whatever size the options already carry. A pair such as (800, 400) becomes width
    // 800 and height 400.
    if (canvas.is_none()) return;
    py::list wh = snapshot(canvas);
    if (py::len(wh) != 2) raise(PyExc_ValueError, "canvas_size must be (width, height), got " + py::repr(canvas).cast<std::string>() + ".");
    py::dict size;
    size["width"] = wh[0];
    size["height"] = wh[1];
    options["canvas_size"] = size;
}

// The chosen segment shaded on the score chart: its share [j/n, (j+1)/n] of a numerical axis, or its
// category band.
void mark_segment(py::object options, const Segment& s) {
    py::list series = options["series"];
    // The area is attached to the first series, so a chart without series has nothing to carry it.
    if (py::len(series) == 0) return;
    py::dict from, to;
    if (s.numerical) {
        double n = static_cast<double>(py::len(s.records));
        // Every segment takes an equal share of the axis whatever its width in feature units:
        // segment 2 of 10 is shaded from 0.2 to 0.3. The cast to double avoids an integer
        // division, which would give 0.
        from["xAxis"] = py::float_(static_cast<double>(s.id) / n);
        to["xAxis"] = py::float_(static_cast<double>(s.id + 1) / n);
    } else {
        // Start and end name the same category, which shades its whole band. The text must equal
        // the axis tick, and both are made by py::str from the same labels.
        from["xAxis"] = py::str(s.labels[py::int_(s.id)]);
        to["xAxis"] = py::str(s.labels[py::int_(s.id)]);
    }
    py::dict style;
    style["color"] = "rgba(250, 190, 60, 0.25)";
    py::dict area;
    area["silent"] = true;
    area["itemStyle"] = style;
    area["data"] = pn_pair(from, to);
    series[0]["markArea"] = area;
}

// Packs a chart with the chosen segment's record and table row in the same result type that
// diagnose returns, so that both can be read alike.
py::object segment_result(py::object self, const Segment& s, py::object options) {
    py::dict rec;
    for (auto item : items_of(s.record)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        // The sample ids are left out of the returned record. It is a new dict, so the record
        // stored in the diagnosis keeps them.
        if (py_eq(kv[0], py::str("Sample_ID"))) continue;
        rec[kv[0]] = kv[1];
    }
    py::object result = self.attr("result");
    // Deep-copied because feature and segment_id are added next. Editing the original would change
    // the inputs of the stored diagnosis.
    py::dict inputs(late("copy", "deepcopy")(result.attr("inputs")));
    inputs["feature"] = s.feature;
    inputs["segment_id"] = py::int_(s.id);
    py::object table = result.attr("table");
    // Filters by feature first and by row label second, as the label alone matches one segment of
    // each feature. Selecting by label also works after the table has been sorted by score.
    py::object rows = table[table["Feature"].attr("__eq__")(s.feature)];
    rows = rows.attr("loc")[rows.attr("index").attr("__eq__")(s.id)];
    return late("lorimet.utils.results", "ValidationResult")(
        py::arg("key") = result.attr("key"), py::arg("data") = result.attr("data"), py::arg("model") = result.attr("model"),
        py::arg("inputs") = inputs, py::arg("value") = rec, py::arg("table") = rows, py::arg("options") = options);
}

py::object base_class() { return late("lorimet.factsheet.utils.slicing_core", "SlicingTestBase"); }

py::object plot_marginal(const Args& a) {
    py::object self = a.self();
    Segment s = segment_of(self, a);
    // The ticks of a numerical chart are the segments as recorded, not the display labels. The
    // categorical branch passes the labels as text so that they agree with the shaded category.
    py::object ticks = column(s.records, "Segment"), counts = column(s.records, "Size"), scores = column(s.records, s.key);
    py::module_ np = tk::np();
    py::object options;
    if (s.numerical)
        options = base_class().attr("_visualize_1D_numerical")(
            py::arg("scores") = np.attr("asarray")(scores, py::arg("dtype") = "float64"), py::arg("ticks") = ticks, py::arg("counts") = counts,
            py::arg("feature_name") = s.feature, py::arg("name") = title_of(s), py::arg("metric") = py::str(s.key));
    else
        options = base_class().attr("_visualize_1D_categorical")(
            py::arg("scores") = scores, py::arg("ticks") = str_list(s.labels), py::arg("counts") = counts, py::arg("feature_name") = s.feature,
            py::arg("name") = title_of(s), py::arg("metric") = py::str(s.key));
    // Shading comes after drawing because it is written into the series the chart function has
    // just built.
    mark_segment(options, s);
    size_canvas(options, a["canvas_size"]);
    return segment_result(self, s, options);
}

py::object plot_compare_marginal(const Args& a) {
    py::object self = a.self();
    Segment s = segment_of(self, a);
    py::module_ np = tk::np();
    py::list names = self.attr("_model_names");
    py::dict compared = self.attr("_compared_scores");
    py::dict scores, labels;
    size_t n = py::len(s.records);
    // Adds one model: its scores as floats, and its name repeated once per segment, so that both
    // arrays have the length of the ticks. With three segments, model "A" gets the labels A, A, A.
    auto add = [&](py::object name, py::object values) {
        scores[name] = np.attr("asarray")(values, py::arg("dtype") = "float64");
        py::list l;
        for (size_t j = 0; j < n; ++j) l.append(name);
        labels[name] = np.attr("asarray")(l, py::arg("dtype") = "object");
    };
    // The target's scores come from its records, and those of the other models from the lists kept
    // by diagnose. Adding the target first makes it the first entry of the dict, followed by the
    // others in the order compared.
    add(names[0], column(s.records, s.key));
    for (size_t c = 1; c < py::len(names); ++c) add(names[c], compared[names[c]][s.feature]);
    py::object ticks = column(s.records, "Segment"), counts = column(s.records, "Size");
    py::object options;
    if (s.numerical)
        options = base_class().attr("_visualize_1D_numerical_multi")(
            py::arg("scores") = scores, py::arg("ticks") = ticks, py::arg("counts") = counts, py::arg("labels") = labels,
            py::arg("feature_name") = s.feature, py::arg("name") = title_of(s), py::arg("metric") = py::str(s.key));
    else
        options = base_class().attr("_visualize_1D_categorical_multi")(
            py::arg("scores") = scores, py::arg("ticks") = str_list(s.labels), py::arg("counts") = counts, py::arg("labels") = labels, py::arg("feature_name") = s.feature, py::arg("name") = title_of(s),
            py::arg("metric") = py::str(s.key));
    mark_segment(options, s);
    size_canvas(options, a["canvas_size"]);
    return segment_result(self, s, options);
}

}  // namespace

PYBIND11_MODULE(weakness_slicing, m) {
    m.doc() = "Weak segments of a target model, alone or against other models, for the weakness panel.";
    ClassBuilder cb(m, "WeaknessSlicing", py::tuple(), CLASS_DOC);
    cb.action("__init__", {arg("dataset"), arg("model")}, [](const Args& a) {
        py::object self = a.self();
        self.attr("dataset") = a["dataset"];
        self.attr("model") = a["model"];
        // Sets every attribute that diagnose later fills, so they exist from the start. The None
        // in result is what segment_of tests to report that no diagnosis has been run.
        self.attr("result") = py::none();
        self.attr("_score_key") = py::none();
        self.attr("_model_names") = py::list();
        self.attr("_compared_scores") = py::dict();
        self.attr("_segment_labels") = py::dict();
    });
    cb.method("slicing_diagnose",
              {arg("compared_models", py::none()), arg("dataset", "test", T::Str), arg("method", "uniform", T::Str), arg("features", py::none()),
               arg("bins", 10, T::Int), arg("metric", "performance", T::Str), arg("performance_metric", py::none())},
              diagnose, DIAGNOSE_DOC);
    // segment_id is declared without a type here, which leaves the check, and the acceptance of
    // NumPy integers, to segment_of.
    cb.method("plot_marginal", {arg("feature"), arg("segment_id"), arg("canvas_size", py::none())}, plot_marginal,
              "The chart of one segment's feature for the target model: the score of every segment of that feature above their\n"
              "counts, titled by the chosen segment. Returns a ValidationResult whose value is the segment's record.");
    cb.method("plot_compare_marginal", {arg("feature"), arg("segment_id"), arg("canvas_size", py::none())}, plot_compare_marginal,
              "As plot_marginal, with one series per model: the target and the compared models of the last diagnosis.");
    cb.finish();
}
