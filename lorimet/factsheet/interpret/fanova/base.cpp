// InterpretFANOVA: the functional-ANOVA interpreter of one fitted tree model on one data set. It reads
// the effects the model's extract_model_info stored and hosts the effect importance tests.
#include "lorimet/category_names.hpp"
#include "lorimet/effect_features.hpp"
#include "lorimet/suite_params.hpp"
#include "lorimet/interpret_run.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;

using lorimet::testkit::suite_params;

namespace {

// This is the class docstring handed to ClassBuilder in the module init. It spells out formulas
// that calculate_ei, calculate_fi, calculate_sample_ei and calculate_local_fi carry out, such as
// the half share of an interaction, so a change to one of those has to be made here as well.
const char* CLASS_DOC =
    "Functional-ANOVA interpreter of a tree model whose effects were extracted (`interpret(dataset)` of\n"
    "the tree-model wrappers builds it).\n\n"
    "Effect importance (`run_ei`) is the variance of each effect over the rows of the chosen split,\n"
    "divided by the sum of the variances of all effects, so the importances add up to 1. One-sample\n"
    "effect importance (`run_sample_ei`) gives each effect's value at the sample (its score), the\n"
    "feature's value for main effects (NaN for interactions), and the prediction rebuilt from the\n"
    "decomposition: the intercept plus all scores (the model's raw output: log-odds for boosted\n"
    "classifiers, the probability for random-forest classifiers).\n\n"
    "Feature importance (`run_fi`, `run_local_fi`) gathers the effects by feature: a feature gets its main\n"
    "effect and half of every interaction it takes part in. Effect plots (`run_effects`) give one main\n"
    "effect on a grid of the feature's values, or one interaction on the grid of two features.\n\n"
    "Parameters\n"
    "----------\n"
    "model : object\n    The model wrapper, with `lorimet_effects_`, `lorimet_intercept_` and `predict_effect`.\n"
    "dataset : TabularDataSet\n    The data set the tests read.\n";

// Feature indices of a record (an int, or a list or tuple of them).
std::vector<py::ssize_t> record_fidx(py::object fidx) {
    // The indices come back in the record's own order and without a range check. Callers compare
    // them with the number of features before using them as offsets.
    std::vector<py::ssize_t> out;
    // A numpy integer is not a Python int, so PyLong_Check alone would send it to the loop below,
    // where iterating over a scalar raises.
    if (PyLong_Check(fidx.ptr()) || py::isinstance(fidx, numpy().attr("integer"))) {
        out.push_back(py::int_(fidx).cast<py::ssize_t>());
        return out;
    }
    for (auto v : fidx) out.push_back(py::int_(py::reinterpret_borrow<py::object>(v)).cast<py::ssize_t>());
    return out;
}

// The name an effect is reported under: its key, except that a pair is named by its two features in
// the data set's column order, as effects are asked for (LightGBM's linear trees key a pair in the text
// order of its split keys, "x10 & x2"). A record whose indices cannot be read keeps its key.
py::object reported_name(py::object key, py::object rec, const py::list& features) {
    // The key is the fallback. The name is replaced in the last statement of the guarded block, so
    // an early return or a swallowed Python error leaves the key in place.
    py::object name = key;
    catch_ordinary(
        [&] {
            std::vector<py::ssize_t> cols = record_fidx(rec["fidx"]);
            const auto p = static_cast<py::ssize_t>(features.size());
            // A main effect, or a record that names one feature twice, keeps its key, since there
            // are no two distinct features to join.
            if (cols.size() != 2 || cols[0] == cols[1]) return;
            for (auto c : cols)
                if (c < 0 || c >= p) return;
            // With features x1 to x10, a record keyed "x10 & x2" has indices 9 and 1. Sorted they
            // are 1 and 9, and the reported name becomes "x2 & x10".
            std::sort(cols.begin(), cols.end());
            name = py::str(py::str(features[static_cast<size_t>(cols[0])]).cast<std::string>() + " & " +
                           py::str(features[static_cast<size_t>(cols[1])]).cast<std::string>());
        },
        [](py::error_already_set&) {});
    return name;
}

// The data set's feature names, or none when it has no list of them.
py::list feature_list(py::object self) {
    // An empty list is a usable answer: reported_name then finds every index out of range and
    // keeps the key, and require_values shows the column number instead of a name.
    py::list out;
    catch_ordinary([&] { out = py::list(self.attr("dataset").attr("feature_names")); }, [](py::error_already_set&) {});
    return out;
}

// (reported name, record) of every effect, main effects first.
std::vector<std::pair<py::object, py::object>> effects_of(py::object self) {
    // Nothing is sorted here. The order is that of the groups in lorimet_effects_ and of the items
    // inside them, so main effects lead because their group does. The results of calculate_ei and
    // calculate_sample_ei line up with the names by position, which makes this order part of their
    // output.
    std::vector<std::pair<py::object, py::object>> out;
    py::list features = feature_list(self);
    py::object effects = self.attr("model").attr("lorimet_effects_");
    for (auto group : effects.attr("values")())
        for (auto item : py::reinterpret_borrow<py::object>(group).attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            out.emplace_back(reported_name(kv[0], kv[1], features), kv[1]);
        }
    return out;
}

// The reported names of the effects of one group (1: main effects, 2: interactions).
py::list group_names(py::object self, int index) {
    // Names pass through reported_name just as in effects_of, so a string listed here matches the
    // one calculate_ei reports for the same effect. A model without the asked-for group gives an
    // empty list instead of a KeyError.
    py::list out;
    py::object key = late("lorimet.factsheet.interpret.fanova.constants", "EFFECT_NAME")[py::int_(index)];
    py::object effects = self.attr("model").attr("lorimet_effects_");
    if (!effects.contains(key)) return out;
    py::list features = feature_list(self);
    for (auto item : py::reinterpret_borrow<py::object>(effects[key]).attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        out.append(reported_name(kv[0], kv[1], features));
    }
    return out;
}

// One row's effect scores are refused where they cannot add up to the model's output (a missing cell the
// model's splits send different ways); models without that check score every row.
void check_row(py::object model, py::object row) {
    // The one-row methods, calculate_sample_ei and calculate_local_fi, call this before they score
    // anything, so a refused row stops with the model's own error instead of a prediction that
    // does not add up.
    py::object check = py::getattr(model, "lorimet_check_rows_", py::none());
    if (!check.is_none()) check(row);
}

// The effect's value on every row of X as a float vector.
py::object effect_values(py::object model, py::object fidx, py::object X) {
    // Flattening turns an (n, 1) answer into n values, so callers can index by row and take one
    // variance without caring which shape predict_effect returned.
    return numpy().attr("asarray")(model.attr("predict_effect")(fidx, X), py::arg("dtype") = "float64").attr("reshape")(-1);
}

// An effect that has no value on some rows of X is refused, naming the feature whose cell it cannot read:
// a linear leaf that meets a missing value gives its constant alone, which no effect expresses, and a
// variance or mean over such rows would be NaN, or 0 for every feature. `what` is what would be wrong,
// `remedy` what else the caller may do.
void require_values(py::object self, py::object values, py::object fidx, py::object X, const std::string& what, const std::string& remedy) {
    // The work is done in two steps: find the rows whose effect value is NaN or infinite, then
    // look into X at the first such row to name the feature behind it. It returns quietly when all
    // values are finite, and otherwise ends by raising.
    py::array_t<double, py::array::c_style | py::array::forcecast> v = values;
    const double* vp = v.data();
    const py::ssize_t n = v.size();
    py::ssize_t bad = 0, first = -1;
    for (py::ssize_t i = 0; i < n; ++i)
        if (!std::isfinite(vp[i])) {
            if (first < 0) first = i;
            ++bad;
        }
    if (first < 0) return;
    py::list features = feature_list(self);
    std::vector<py::ssize_t> cols = record_fidx(fidx);
    // Falls back to the bare column number when the data set has no name for the index, so
    // building the message cannot fail on a lookup.
    auto shown = [&](py::ssize_t c) {
        return c >= 0 && c < static_cast<py::ssize_t>(features.size()) ? py::repr(features[static_cast<size_t>(c)]).cast<std::string>()
                                                                     : std::to_string(c);
    };
    // Words the place for the message. With 2 bad rows out of 10 it gives " 2 of the 10 rows of
    // the chosen data set"; a single-row call gets the shorter phrase, as a count would say
    // nothing there.
    auto among = [&](py::ssize_t k) {
        return n == 1 ? std::string(" the row asked about") : " " + std::to_string(k) + " of the " + std::to_string(n) + " rows of the chosen data set";
    };
    py::array_t<double, py::array::c_style | py::array::forcecast> M = numpy().attr("asarray")(X, py::arg("dtype") = "float64");
    // The cells are read by raw offset, so the matrix must have one row per effect value;
    // otherwise first * p + c could point past its end.
    if (M.ndim() == 2 && M.shape(0) == n) {
        const py::ssize_t p = M.shape(1);
        const double* m = M.data();
        for (auto c : cols) {
            // The first of the effect's features with a non-finite cell in that row takes the
            // blame. Features outside the effect are not looked at.
            if (c < 0 || c >= p || std::isfinite(m[first * p + c])) continue;
            const bool missing = std::isnan(m[first * p + c]);
            // This counts the rows where this feature has the same kind of bad cell, which can
            // differ from `bad`, the number of rows without an effect value. The user gets the
            // number of cells to repair.
            py::ssize_t count = 0;
            for (py::ssize_t i = 0; i < n; ++i)
                if (missing ? std::isnan(m[i * p + c]) : std::isinf(m[i * p + c])) ++count;
            raise(PyExc_ValueError,
                  "Feature " + shown(c) + (missing ? " is missing in" : " is infinite in") + among(count) +
                      ", and the model's effects have no value there" +
                      (missing ? " (a linear leaf that meets a missing value gives its constant alone, which no effect expresses)" : "") +
                      ", so " + what + " would be wrong. " +
                      (missing ? "Fill the missing cells of the feature (for instance with the data set's impute_missing)"
                               : "Replace the infinite cells of the feature with finite values") +
                      ", or choose a data set whose rows have none" + remedy + ".");
        }
    }
    // Reached when the inputs of the first bad row are all finite, or X does not match the values
    // row for row. No cell can be blamed then, so the message gives the effect's indices and the
    // count of bad values.
    raise(PyExc_ValueError, "The effect on feature(s) " + py::repr(fidx).cast<std::string>() + " gives no finite value in" + among(bad) +
                                ", so " + what + " would be wrong.");
}

// Gives a pair: the effect names and their shares of the summed variance, in the order of
// effects_of. Variances of 3 and 1 give shares of 0.75 and 0.25.
py::object calculate_ei(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::list names;
    std::vector<double> var;
    for (auto& [name, rec] : effects_of(self)) {
        names.append(name);
        py::object v = effect_values(model, rec["fidx"], a["X"]);
        // This has to run before the variance is taken: one NaN would make the total NaN, the test
        // total > 0.0 below would be false, and all importances would come out as 0 with no sign
        // of trouble.
        require_values(self, v, rec["fidx"], a["X"], "the effect importances over them", "");
        var.push_back(v.attr("var")().cast<double>());
    }
    double total = 0.0;
    for (double v : var) total += v;
    py::array_t<double> imp(static_cast<py::ssize_t>(var.size()));
    // When no effect varies over X, as with a single row, the total is 0 and the shares are set to
    // 0 instead of dividing 0 by 0.
    for (size_t k = 0; k < var.size(); ++k) imp.mutable_data()[k] = total > 0.0 ? var[k] / total : 0.0;
    return py::make_tuple(names, imp);
}

// Walks the effects once, collecting name, score and feature value side by side while the
// prediction adds up. An intercept of 0.5 with scores 0.2 and -0.1 gives a prediction of 0.6.
py::object calculate_sample_ei(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::object X = numpy().attr("asarray")(a["X"], py::arg("dtype") = "float64");
    // The code below reads row 0 alone, so a larger matrix would have its other rows ignored
    // without a word; it is refused instead.
    if (X.attr("ndim").cast<int>() != 2 || py::len(X) != 1) raise(PyExc_ValueError, "X must hold exactly one row.");
    check_row(model, X);
    py::list names;
    std::vector<double> values, scores;
    double prediction = py::float_(model.attr("lorimet_intercept_")).cast<double>();
    for (auto& [name, rec] : effects_of(self)) {
        names.append(name);
        py::object fidx = rec["fidx"];
        py::object v = effect_values(model, fidx, X);
        require_values(self, v, fidx, X, "its effect scores", "");
        double s = v[py::int_(0)].cast<double>();
        scores.push_back(s);
        prediction += s;
        py::list idx = py::list(PyLong_Check(fidx.ptr()) ? py::object(py::make_tuple(fidx)) : fidx);
        // A pair has two feature values and just one slot, so it gets NaN. The slot is still
        // filled, because values, scores and names are matched by position.
        values.push_back(idx.size() == 1 ? X[py::make_tuple(0, idx[0])].cast<double>() : std::numeric_limits<double>::quiet_NaN());
    }
    auto arr = [](const std::vector<double>& v) {
        py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
        std::copy(v.begin(), v.end(), out.mutable_data());
        return out;
    };
    py::array_t<double> pred(1);
    pred.mutable_data()[0] = prediction;
    return py::make_tuple(names, arr(values), arr(scores), pred);
}

// The split's feature matrix as float64 rows, with as many columns as the data set has features.
py::object feature_matrix(py::object X, py::ssize_t p) {
    // Column positions stand for features throughout this module, so a matrix of another width
    // would be read against the wrong names. The width is checked here once for the callers.
    py::object M = numpy().attr("asarray")(X, py::arg("dtype") = "float64");
    if (M.attr("ndim").cast<int>() != 2) raise(PyExc_ValueError, "X must be a two-dimensional feature matrix.");
    if (py::tuple(M.attr("shape"))[1].cast<py::ssize_t>() != p)
        raise(PyExc_ValueError, "X has " + py::str(py::tuple(M.attr("shape"))[1]).cast<std::string>() + " columns but the data set has " +
                                    std::to_string(p) + " features.");
    return M;
}

// Per-feature scores on every row of X: each main effect goes to its feature, each interaction half to
// each of its two features. Returns an n x p matrix; `what` and `remedy` word the refusal of an effect
// without a value on some row.
py::array_t<double> feature_scores(py::object self, py::object X, py::ssize_t p, const std::string& what, const std::string& remedy) {
    // The matrix is row-major: feature c of row i sits at i * p + c. As the shares of an effect
    // add up to the whole, a row's entries sum to the one- and two-feature effects at that row,
    // which calculate_local_fi uses to rebuild the prediction.
    py::object model = self.attr("model");
    const py::ssize_t n = py::len(X);
    py::array_t<double> S({n, p});
    // A new array_t holds uninitialised memory, and the scores are accumulated with +=, so it must
    // be zeroed first.
    std::fill(S.mutable_data(), S.mutable_data() + n * p, 0.0);
    for (auto& [name, rec] : effects_of(self)) {
        std::vector<py::ssize_t> cols = record_fidx(rec["fidx"]);
        // An effect on no feature, or on more than two, has no share defined and adds to no
        // feature.
        if (cols.empty() || cols.size() > 2) continue;
        // The index is used as a raw offset below, so one outside 0 to p - 1 would write into
        // another row or beyond the buffer.
        for (auto c : cols)
            if (c < 0 || c >= p) raise(PyExc_IndexError, "An effect refers to a feature the data set does not have.");
        py::array_t<double, py::array::c_style | py::array::forcecast> v = effect_values(model, rec["fidx"], X);
        // The loop below reads n values from the raw pointer, so a shorter answer must be stopped
        // here.
        if (v.size() != n) raise(PyExc_ValueError, "predict_effect must give one value per row.");
        require_values(self, v, rec["fidx"], X, what, remedy);
        // A pair's value of 0.4 puts 0.2 on each of its two features; a main effect's value goes
        // over whole.
        const double share = cols.size() == 1 ? 1.0 : 0.5;
        const double* vp = v.data();
        double* sp = S.mutable_data();
        for (auto c : cols)
            for (py::ssize_t i = 0; i < n; ++i) sp[i * p + c] += share * vp[i];
    }
    return S;
}

// Lets a missing name list raise, unlike feature_list, because callers take the number of features
// from its length.
py::list dataset_features(py::object self) { return py::list(self.attr("dataset").attr("feature_names")); }

// Shares out variances, not values: it does not take the variance of the feature scores, which
// would also bring in the covariance between effects. Variances of 2 for x1, 1 for x2 and 1 for
// their pair give 2.5 and 1.5, so the importances are 0.625 and 0.375.
py::object calculate_fi(const Args& a) {
    py::object self = a.self();
    py::object model = self.attr("model");
    py::list names = dataset_features(self);
    const py::ssize_t p = static_cast<py::ssize_t>(names.size());
    py::object X = feature_matrix(a["X"], p);
    // The variance over no rows is NaN, so an empty split gets a clear message before any effect
    // is computed.
    if (py::len(X) == 0) raise(PyExc_ValueError, "The chosen data set has no rows.");
    std::vector<double> imp(static_cast<size_t>(p), 0.0);
    // The variance of each effect, shared as the scores are: a main effect's variance to its feature,
    // half of an interaction's to each of its features.
    for (auto& [name, rec] : effects_of(self)) {
        std::vector<py::ssize_t> cols = record_fidx(rec["fidx"]);
        if (cols.empty() || cols.size() > 2) continue;
        for (auto c : cols)
            if (c < 0 || c >= p) raise(PyExc_IndexError, "An effect refers to a feature the data set does not have.");
        py::object v = effect_values(model, rec["fidx"], X);
        require_values(self, v, rec["fidx"], X, "the feature importances over them", "");
        const double var = v.attr("var")().cast<double>();
        // Dividing by the number of features keeps the total equal to the sum of the effect
        // variances, so no variance is counted twice.
        for (auto c : cols) imp[static_cast<size_t>(c)] += var / static_cast<double>(cols.size());
    }
    double total = 0.0;
    for (double v : imp) total += v;
    py::array_t<double> out(p);
    // The shares fall back to 0 when nothing varies, as in calculate_ei.
    for (py::ssize_t j = 0; j < p; ++j) out.mutable_data()[j] = total > 0.0 ? imp[static_cast<size_t>(j)] / total : 0.0;
    return py::make_tuple(names, out);
}

// Scores the chosen row, subtracts the split's mean scores if asked, and rebuilds the prediction
// from the scores before centring. Centring therefore changes the reported scores but not the
// prediction.
py::object calculate_local_fi(const Args& a) {
    py::object self = a.self();
    py::list names = dataset_features(self);
    const py::ssize_t p = static_cast<py::ssize_t>(names.size());
    py::object X = feature_matrix(a["X"], p);
    // Indexing with a one-element list keeps the row two-dimensional (1 x p), the shape that
    // check_row and feature_scores are given. A plain integer would drop the row axis.
    py::list pos;
    pos.append(a["sample_index"]);
    py::object row = X[pos];  // numpy's IndexError for a row outside the split
    const bool centered = truthy(a["centered"]);
    py::object model = self.attr("model");
    check_row(model, row);
    py::array_t<double> at = feature_scores(self, row, p, "its feature scores", "");
    // The result is a separate copy, because `at` must stay uncentred for the prediction further
    // down.
    py::array_t<double> scores(p);
    std::copy(at.data(), at.data() + p, scores.mutable_data());
    // Centring needs a value for each effect on all rows of X, so a missing cell in some other row
    // can refuse the call even when the chosen row is complete. That is why this refusal also
    // offers centered=False.
    if (centered) {
        // The centre is the scores' mean over the whole split.
        py::array_t<double> all = feature_scores(self, X, p, "the centre of the scores, their mean over these rows,",
                                                 "; or ask for scores that are not centred (centered=False)");
        const py::ssize_t n = all.shape(0);
        const double* s = all.data();
        // A feature scoring 0.5 at the row, with a mean score of 0.2 over the split, is reported
        // as 0.3.
        for (py::ssize_t j = 0; j < p; ++j) {
            double mean = 0.0;
            for (py::ssize_t i = 0; i < n; ++i) mean += s[i * p + j];
            scores.mutable_data()[j] -= mean / static_cast<double>(n);
        }
    }
    // Summing the uncentred scores puts the halves of each pair back together, so for one- and
    // two-feature effects this agrees with calculate_sample_ei up to rounding.
    double prediction = py::float_(model.attr("lorimet_intercept_")).cast<double>();
    for (py::ssize_t j = 0; j < p; ++j) prediction += at.data()[j];
    py::array_t<double> pred(1);
    pred.mutable_data()[0] = prediction;
    py::object values = row[py::int_(0)].attr("copy")();
    return py::make_tuple(names, values, scores, pred);
}

// ---- effect plots ----------------------------------------------------------------------------------

py::list idx_list(std::initializer_list<py::ssize_t> cols) {
    py::list out;
    for (auto c : cols) out.append(c);
    return out;
}

bool is_categorical(py::object type) { return py_eq(type, late("lorimet.utils.constants", "CATEGORICAL")); }

// Grid of one feature on the split: its distinct values for a categorical feature, grid_size evenly
// spaced values from its smallest to its largest for a numerical one (missing values left out).
py::object grid_of(py::object X, py::ssize_t col, py::object type, long long grid_size, const std::string& name, py::object split) {
    py::module_ np = numpy();
    py::object column = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
    // The finite test drops infinities along with missing values; an infinite end point would
    // leave linspace without usable steps.
    py::object seen = column[np.attr("isfinite")(column)];
    if (py::len(seen) == 0)
        raise(PyExc_ValueError, "The data set \"" + py::str(split).cast<std::string>() + "\" holds no value of feature '" + name + "'.");
    // Values come out sorted and without repeats, and grid_size plays no part, so a categorical
    // axis is as long as the number of codes seen in this split.
    if (is_categorical(type)) return np.attr("unique")(seen);
    // Both ends are included: from 2 to 10 with grid_size 5 gives 2, 4, 6, 8, 10. A grid_size of 1
    // gives the smallest value alone, and a constant feature gives the same value grid_size times.
    return np.attr("linspace")(seen.attr("min")(), seen.attr("max")(), grid_size);
}

py::object main_chart(py::object x, py::object effect, py::object name, py::object type) {
    py::object sk = py::module_::import("lorimet.skorvi");
    py::object fig = is_categorical(type)
                         ? sk.attr("bar_chart")(py::arg("x") = x, py::arg("y") = effect, py::arg("orient") = "vertical")
                         : sk.attr("line_chart")(x, effect);
    fig.attr("set_title")(name);
    fig.attr("set_xaxis")(py::arg("axis_name") = name);
    fig.attr("set_yaxis")(py::arg("axis_name") = "Effect");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// Grid values as short axis labels (three significant digits).
py::list tick_labels(py::object grid) {
    // For display alone: 0.12345 becomes "0.123" and 1234.5 becomes "1.23e+03". Close grid values
    // can share a label, so nothing should look a value up by it.
    py::list out;
    for (auto v : grid) out.append(builtin("format")(builtin("float")(v), ".3g"));
    return out;
}

// Labels of a pair chart's axis: category names, or the grid in three digits.
py::list axis_labels(py::object grid, py::object names) { return names.is_none() ? tick_labels(grid) : py::list(as_text(names).attr("tolist")()); }

py::object pair_chart(py::object effect, const std::vector<py::object>& grids, const std::vector<py::object>& names, const EffectFeatures& f) {
    py::object fig = late("lorimet.skorvi", "heatmap")(effect, py::arg("row_names") = axis_labels(grids[0], names[0]),
                                                       py::arg("col_names") = axis_labels(grids[1], names[1]));
    fig.attr("set_title")(f.effect);
    fig.attr("set_xaxis")(py::arg("axis_name") = f.names[0]);
    fig.attr("set_yaxis")(py::arg("axis_name") = f.names[1]);
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// Builds a grid for each chosen feature, fills an artificial matrix with the grid points, and asks
// the model for the effect there. The split serves to set the grids and category names; its rows
// are not themselves scored.
py::object run_effects(const Args& a) {
    py::object self = a.self();
    py::dict inputs = inputs_of(a, {"dataset", "features", "grid_size"});
    py::module_ np = numpy();
    py::object ds = self.attr("dataset"), model = self.attr("model");
    py::list all = py::list(ds.attr("feature_names"));
    EffectFeatures f = effect_features(all, a["features"]);
    const long long grid_size = a["grid_size"].cast<long long>();
    // Checked for categorical features too, although their grid does not use it. For a numerical
    // one, 0 would give an empty grid and a negative number an error from numpy.
    if (grid_size < 1) raise(PyExc_ValueError, "grid_size must be at least 1.");
    const py::ssize_t p = static_cast<py::ssize_t>(all.size());
    py::object X = feature_matrix(split_data(ds, a["dataset"])[0], p);
    py::list types = py::list(ds.attr("feature_types"));
    // Types are looked up by column index below, so a list of another length could pair a feature
    // with the wrong type or run past the end.
    if (static_cast<py::ssize_t>(types.size()) != p) raise(PyExc_ValueError, "The data set has one feature type per feature name.");
    std::vector<py::object> grids;
    for (size_t k = 0; k < f.cols.size(); ++k)
        grids.push_back(grid_of(X, f.cols[k], types[static_cast<size_t>(f.cols[k])], grid_size, py::str(f.names[k]).cast<std::string>(),
                                a["dataset"]));
    // What the table and the chart show of each grid: category names where the data set has them. The
    // value keeps the grid itself, the inputs the model takes.
    std::vector<py::object> names, shown;
    // None marks a feature without category names; the charts test for it to choose between names
    // and numbers, while `shown` already holds whichever of the two the table uses.
    for (size_t k = 0; k < f.cols.size(); ++k) {
        py::object n = is_categorical(types[static_cast<size_t>(f.cols[k])])
                           ? category_names(ds, a["dataset"], X, f.cols[k], f.names[k], grids[k])
                           : py::object(py::none());
        names.push_back(n);
        shown.push_back(n.is_none() ? grids[k] : n);
    }
    // Rows that hold the grid in the chosen columns (the others are never read by the effect).
    py::ssize_t m1 = py::len(grids[0]), m2 = f.cols.size() == 2 ? py::len(grids[1]) : 1;
    py::object G = np.attr("zeros")(py::make_tuple(m1 * m2, p));
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    py::dict value;
    py::object table, options;
    if (f.cols.size() == 1) {
        G[py::make_tuple(all_rows, f.cols[0])] = grids[0];
        py::object effect = effect_values(model, idx_list({f.cols[0]}), G);
        value["Value"] = grids[0];
        value["Effect"] = effect;
        py::dict columns;
        columns["Value"] = shown[0];
        columns["Effect"] = effect;
        table = pandas().attr("DataFrame")(columns);
        options = main_chart(names[0].is_none() ? grids[0] : as_text(names[0]), effect, f.names[0], types[static_cast<size_t>(f.cols[0])]);
    } else {
        // Together the two columns list all pairs, the first feature changing slowest. Grids [1,
        // 2] and [5, 6, 7] give 1, 1, 1, 2, 2, 2 beside 5, 6, 7, 5, 6, 7.
        G[py::make_tuple(all_rows, f.cols[0])] = np.attr("repeat")(grids[0], m2);
        G[py::make_tuple(all_rows, f.cols[1])] = np.attr("tile")(grids[1], m1);
        // The pair's record may list its features in either order.
        py::object effect = effect_values(model, idx_list({f.cols[0], f.cols[1]}), G) +
                            effect_values(model, idx_list({f.cols[1], f.cols[0]}), G);
        // The sum relies on predict_effect giving 0 for an index order the model has not recorded,
        // so one term carries the effect. The reshape depends on the repeat and tile order above:
        // entry (i, j) belongs to the i-th value of the first grid and the j-th of the second.
        // Swapping the two calls would scramble the matrix without an error.
        effect = effect.attr("reshape")(m1, m2);
        // The grids may differ in length, so they are kept as a list of two arrays and not stacked
        // into one.
        py::list both;
        both.append(grids[0]);
        both.append(grids[1]);
        value["Value"] = both;
        value["Effect"] = effect;
        py::object Index = pandas().attr("Index");
        table = pandas().attr("DataFrame")(effect, py::arg("index") = Index(shown[0], py::arg("name") = f.names[0]),
                                           py::arg("columns") = Index(shown[1], py::arg("name") = f.names[1]));
        options = pair_chart(effect, grids, names, f);
    }
    return model_result(self, "interpret_effects", inputs, value, table, options);
}

// Held at namespace scope because its c_str() is passed on when run_effects is registered; the
// pointer stays valid for as long as the module is loaded.
const std::string EFFECTS_DOC = run_doc(
    "Interpret the relationship between 1 or 2 features with the model output.\n\n"
    "One feature: its main effect (as the decomposition holds it: purified, that is centred on the\n"
    "training rows, for the constant-leaf families) on a grid of its values in the chosen data set:\n"
    "`grid_size` evenly spaced values from its smallest to its largest for a numerical feature, its\n"
    "distinct values for a categorical one; a line chart, or one bar per category. Two features: their\n"
    "interaction on the grid of both, as a matrix (rows along the first feature in the data set's column\n"
    "order) and a heatmap. An effect the model does not have is 0 everywhere. A categorical feature's grid\n"
    "is the category codes the model takes (`value`); the table and the chart show the category names.",
    "features : str or tuple of str\n    Feature name to explain: one name, or a list or tuple of one or two names.\n" + std::string(DATASET_DOC) +
        "grid_size : int, default=100\n    The number of grids for visualization.\n",
    "    key \"interpret_effects\"; `value` holds \"Value\" (the grid, or the two grids, as model inputs) and\n"
    "    \"Effect\"; `table` the two columns \"Value\" and \"Effect\", or the effect matrix labelled by the two\n"
    "    grids (category names for a categorical feature).\n");

py::object get_main_effects(const Args& a) { return group_names(a.self(), 1); }

py::object get_interactions(const Args& a) { return group_names(a.self(), 2); }

}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Functional-ANOVA interpreter of tree models.";
    // The test classes are fetched while this module is still initialising, so their modules
    // cannot take InterpretFANOVA from here at their own import.
    py::object ei = py::module_::import("lorimet.factsheet.interpret.fanova.overall_ei").attr("GlobalEffectImportance");
    py::object sei = py::module_::import("lorimet.factsheet.interpret.fanova.sample_ei").attr("LocalEffectImportance");
    py::object gfi = py::module_::import("lorimet.factsheet.interpret.fanova.global_fi").attr("GlobalFeatureImportance");
    py::object lfi = py::module_::import("lorimet.factsheet.interpret.fanova.local_fi").attr("LocalFeatureImportance");
    py::object test_base = py::module_::import("lorimet.factsheet.base").attr("TestBase");
    // TestBase stands last because Python refuses a list of bases in which a class comes before
    // its own subclass; it has to follow any test class derived from it.
    ClassBuilder cb(m, "InterpretFANOVA", py::make_tuple(ei, sei, gfi, lfi, test_base), CLASS_DOC);
    // Calls TestBase's initialiser directly, by keyword, and not those of the four test classes.
    // The lambda captures test_base by value, since it runs long after this function has returned
    // and a captured reference would dangle.
    cb.method("__init__", {arg("model"), arg("dataset")}, [test_base](const Args& a) {
        test_base.attr("__init__")(a.self(), py::arg("dataset") = a["dataset"], py::arg("model") = a["model"]);
        return py::object(py::none());
    });

    cb.method("calculate_ei", {arg("X")}, calculate_ei, "Effect names and their shares of the total effect variance on the rows X.");
    cb.method("calculate_sample_ei", {arg("X")}, calculate_sample_ei,
              "Effect names, the features' values (NaN for interactions), the effects' scores and the prediction at one row.");
    cb.method("get_main_effects", {}, get_main_effects, "The names of the model's main effects (feature names).");
    cb.method("get_interactions", {}, get_interactions,
              "The names of the model's pairwise interactions: the two feature names in the data set's column order,\n"
              "joined by \" & \".");
    cb.method("calculate_fi", {arg("X")}, calculate_fi,
              "Feature names and their shares of the total effect variance on the rows X (main effect plus half of\n"
              "each interaction the feature takes part in).");
    cb.method("calculate_local_fi", {arg("X"), arg("sample_index"), arg("centered")}, calculate_local_fi,
              "Feature names, the sample's values, the feature scores at row `sample_index` of X (main effect plus half\n"
              "of each interaction; less their means over X when `centered`) and the prediction.");
    cb.method("run_effects", suite_params("interpret_effects", {{"dataset", T::Str}, {"grid_size", T::Int}}), run_effects,
              EFFECTS_DOC.c_str());
    cb.finish();
}
