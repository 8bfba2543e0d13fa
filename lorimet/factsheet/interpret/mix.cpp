// InterpretMixFANOVA: a mixture-of-experts model read expert by expert (each expert is a
// functional-ANOVA-interpretable model), through gating-weighted averages of the experts' effects,
// the gates' weights on one row, and the rows' nearest cluster centres.
#include <pybind11/numpy.h>

#include <cmath>

#include "lorimet/category_names.hpp"
#include "lorimet/effect_features.hpp"
#include "lorimet/interpret_run.hpp"
#include "lorimet/suite_params.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::interp;
using lorimet::testkit::suite_params;

namespace {

// The spelling Python gives to a private attribute __interpreter of this class. Attribute access
// from C++ is not mangled, so the full form is written out; renaming the class would call for
// changing it too.
const char* PRIVATE = "_InterpretMixFANOVA__interpreter";

// The first element of the split is its feature matrix. The data set is asked again on each call,
// so callers that need the matrix more than once keep the result.
py::object X_of(py::object ds, py::object split) { return split_data(ds, split)[0]; }

bool categorical(py::object type) { return py_eq(type, late("lorimet.utils.constants", "CATEGORICAL")); }

// What a chart shows of a categorical feature's grid: its category names where the data set has them.
py::object shown_ticks(py::object ds, py::object split, py::object type, py::ssize_t col, py::object name, py::object grid) {
    // A grid that is not categorical goes to the chart as it is.
    if (!categorical(type)) return grid;
    py::object names = category_names(ds, split, X_of(ds, split), col, name, grid);
    // Without category names the raw codes are shown. The result serves the axis labels alone;
    // values and tables keep the original grid.
    return names.is_none() ? grid : as_text(names);
}

// Looks among the main effects and the interactions alike. Experts are fitted separately and need
// not share their effects, so callers ask this before running an effect on an expert.
bool has_effect(py::object interp, const std::string& effect) {
    py::list names = py::list(interp.attr("get_main_effects")());
    for (auto n : py::list(interp.attr("get_interactions")())) names.append(n);
    return names.contains(py::str(effect));
}

// A run's arguments by name, in sorted order: what its result records as inputs.
py::dict run_inputs(const Args& a) {
    std::vector<std::pair<std::string, py::object>> items;
    for (auto kv : a.as_kwargs()) items.emplace_back(py::str(kv.first).cast<std::string>(), py::reinterpret_borrow<py::object>(kv.second));
    // A Python dictionary keeps insertion order, so sorting first makes the recorded inputs
    // independent of the order in which the caller gave the arguments.
    std::sort(items.begin(), items.end(), [](auto& x, auto& y) { return x.first < y.first; });
    py::dict d;
    for (auto& [k, v] : items) d[py::str(k)] = v;
    return d;
}

// ---- charts ----------------------------------------------------------------------------------

py::object finish_main(py::object fig, py::object feature_name) {
    // The styling shared by the single and the overlaid main-effect charts. It acts on the first
    // axis of a finished figure, so the series have to be drawn before it is called.
    fig.attr("xAxis")[py::int_(0)].attr("show") = false;
    py::dict off;
    off["show"] = false;
    fig.attr("yAxis")[py::int_(0)].attr("axisLine") = off;
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    fig.attr("set_xaxis")(py::arg("axis_name") = feature_name);
    fig.attr("set_title")(feature_name);
    fig.attr("xAxis")[py::int_(0)].attr("show") = false;  // set_xaxis may bring the axis back
    return fig;
}

// Bars for a categorical feature and a line for a numerical one. Labels of None mean a single
// series, and the label argument is then left out of the call altogether.
py::object main_figure(py::object ticks, py::object scores, py::object labels, py::object feature_type) {
    py::object sk = py::module_::import("lorimet.skorvi");
    if (py_eq(feature_type, late("lorimet.utils.constants", "CATEGORICAL"))) {
        if (labels.is_none()) return sk.attr("bar_chart")(py::arg("x") = ticks, py::arg("y") = scores, py::arg("orient") = "vertical");
        return sk.attr("bar_chart")(py::arg("x") = ticks, py::arg("y") = scores, py::arg("label") = labels, py::arg("orient") = "vertical");
    }
    if (py_eq(feature_type, late("lorimet.utils.constants", "NUMERICAL"))) {
        if (labels.is_none()) return sk.attr("line_chart")(ticks, scores);
        return sk.attr("line_chart")(ticks, scores, py::arg("label") = labels);
    }
    // Reached by a type that equals neither constant; the value is put in the message because it
    // comes from the data set's own list.
    raise(PyExc_ValueError, "Unknown feature type " + py::repr(feature_type).cast<std::string>() + ": expected numerical or categorical.");
}

py::object visualize_main(const Args& a) {
    py::object ticks = numpy().attr("asarray")(a["ticks"]).attr("ravel")();
    // Scores may come as a column or a matrix with one column; flattening them gives one value per
    // tick.
    py::object scores = numpy().attr("asarray")(a["scores"]).attr("ravel")();
    py::object fig = finish_main(main_figure(ticks, scores, py::none(), a["feature_type"]), a["feature_name"]);
    return fig.attr("render")();
}

// Joins the experts' curves into one long table of tick, score and label, from which the chart
// separates the series by label.
py::object visualize_multi(const Args& a) {
    py::list t, s, l;
    py::object scores = a["scores"];
    for (auto key : scores) {
        py::object k = py::reinterpret_borrow<py::object>(key);
        // This test must come before the ticks are read: run_effects stores None as the score of
        // an expert without the effect and puts no entry in ticks, so the lookup below would raise
        // a KeyError.
        if (scores[k].is_none()) continue;
        t.append(numpy().attr("asarray")(a["ticks"][k]).attr("ravel")());
        s.append(numpy().attr("asarray")(scores[k]).attr("ravel")());
        l.append(numpy().attr("asarray")(a["labels"][k]).attr("ravel")());
    }
    // NumPy's concatenate refuses an empty list with a message about arrays; this gives the reason
    // in terms of the experts instead.
    if (s.size() == 0) raise(PyExc_ValueError, "No expert has this effect.");
    // The three arrays stay aligned because each expert adds equally long pieces: two experts with
    // 3 grid points each give 6 ticks, 6 scores and 6 labels.
    py::object ticks = numpy().attr("concatenate")(t), sc = numpy().attr("concatenate")(s), lab = numpy().attr("concatenate")(l);
    py::object fig = finish_main(main_figure(ticks, sc, lab, a["feature_type"]), a["feature_name"]);
    fig.attr("set_legend")();
    return fig.attr("render")();
}

py::object visualize_interactions(const Args& a) {
    // The extent is the smallest and largest value of the first feature followed by those of the
    // second, as run_effects_mix_average builds it.
    py::object fig = late("lorimet.skorvi", "heatmap")(a["outputs"], py::arg("extent") = a["extent"]);
    fig.attr("set_title")(a["name"]);
    fig.attr("set_xaxis")(py::arg("axis_name") = a["feature_names"][py::int_(0)]);
    fig.attr("set_yaxis")(py::arg("axis_name") = a["feature_names"][py::int_(1)]);
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// ---- per-expert runs ---------------------------------------------------------------------------

// Every expert's interpreter answers `op` with this run's arguments.
py::object per_expert(const Args& a, const char* op, const char* key) {
    // Sends one run to the experts in turn and gathers the three parts of their results in
    // dictionaries keyed by expert name, so the combined result has one more level than that of a
    // single model.
    py::object self = a.self();
    py::dict inputs = run_inputs(a);
    py::dict values, tables, options;
    // The runs call back into Python: walk an owned copy of the experts.
    for (auto item : items_of(py::dict(self.attr(PRIVATE)))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        // The recorded inputs double as keyword arguments, so an expert's method must accept the
        // same parameter names as the method registered here.
        py::object r = kv[1].attr(op)(**inputs);
        values[kv[0]] = r.attr("value");
        tables[kv[0]] = r.attr("table");
        options[kv[0]] = r.attr("options");
    }
    return model_result(self, key, inputs, values, tables, options);
}

py::object run_effects(const Args& a) {
    py::object self = a.self();
    py::dict inputs = run_inputs(a);
    py::object ds = self.attr("dataset");
    // Resolves the request into the effect's name, the feature names and their column numbers. One
    // column means a main effect, two an interaction, and the rest of the method branches on that
    // count.
    EffectFeatures f = effect_features(py::list(ds.attr("feature_names")), a["features"]);
    py::dict values, tables, options, labels, scores, ticks;
    bool found = false;
    for (auto item : items_of(py::dict(self.attr(PRIVATE)))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object interp = kv[1], name = kv[0];
        if (has_effect(interp, f.effect)) {
            py::object r = interp.attr("run_effects")(py::arg("features") = f.names, py::arg("dataset") = a["dataset"],
                                                      py::arg("grid_size") = a["grid_size"]);
            values[name] = r.attr("value");
            tables[name] = r.attr("table");
            options[name] = r.attr("options");
            // The grid, the scores and the labels are kept beside the results for the overlaid
            // chart further down.
            py::object v = r.attr("value");
            ticks[name] = v["Value"];
            scores[name] = v["Effect"];
            // One label per score, repeating the expert's name, since the chart reads the series
            // from a label column.
            labels[name] = numpy().attr("full")(py::len(v["Effect"]), name);
            found = true;
        } else {
            // The expert stays in the result with None, so a reader can tell a missing effect from
            // a missing expert. No entry goes into ticks, which therefore lists exactly the
            // experts that have the effect.
            for (py::dict* d : {&values, &tables, &options, &scores, &labels}) (*d)[name] = py::none();
        }
    }
    // Raised when no expert has the effect; a single one is enough to go on.
    if (!found) raise(PyExc_ValueError, "This effect does not exist.");
    // Curves can share one pair of axes, but heatmaps cannot, so the overlay is made for a single
    // feature and an interaction has just the experts' own charts.
    if (f.cols.size() == 1) {
        py::object type = py::list(ds.attr("feature_types"))[static_cast<size_t>(f.cols[0])];
        for (auto item : items_of(ticks)) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            // Replaces the value under an existing key, so the dictionary keeps its size and its
            // order.
            ticks[kv[0]] = shown_ticks(ds, a["dataset"], type, f.cols[0], f.names[0], kv[1]);
        }
        // The overlay is stored under the key "all", next to the experts' own charts.
        options["all"] = self.attr("_visualize_main_effects_multi")(py::arg("scores") = scores, py::arg("ticks") = ticks,
                                                                     py::arg("labels") = labels, py::arg("feature_name") = f.names[0],
                                                                     py::arg("feature_type") = type);
    }
    return model_result(self, "interpret_effects", inputs, values, tables, options);
}

// ---- gating-weighted average ------------------------------------------------------------------

// Grids of two experts coincide: same shape, and equal values (numbers up to rounding).
bool same_grid(py::object a, py::object b) {
    py::object A = numpy().attr("asarray")(a), B = numpy().attr("asarray")(b);
    // Shapes are compared first, so that allclose cannot broadcast a short grid against a longer
    // one and call them equal.
    if (!py_eq(A.attr("shape"), B.attr("shape"))) return false;
    bool numeric = false;
    catch_ordinary(
        [&] {
            // Both conversions finish before A and B are replaced. If either fails, as with text
            // categories, both stay as they were and are compared exactly.
            py::object fa = A.attr("astype")("float64"), fb = B.attr("astype")("float64");
            numeric = true;
            A = fa;
            B = fb;
        },
        [](py::error_already_set&) {});
    // The allowed gap is 1e-12 plus 1e-9 times the size of the value: 1000 and 1000.0000005 count
    // as equal, 1000 and 1000.001 do not. Missing values at the same place match.
    if (numeric) return numpy().attr("allclose")(A, B, py::arg("rtol") = 1e-9, py::arg("atol") = 1e-12, py::arg("equal_nan") = true).cast<bool>();
    return numpy().attr("array_equal")(A, B).cast<bool>();
}

// For one feature the grid is an array; for two it is a pair with one axis per feature, and both
// axes must match.
bool same_grids(py::object a, py::object b, size_t nfeat) {
    if (nfeat == 1) return same_grid(a, b);
    py::list la = py::list(a), lb = py::list(b);
    if (la.size() != 2 || lb.size() != 2) return false;
    return same_grid(la[0], lb[0]) && same_grid(la[1], lb[1]);
}

using Mat = py::array_t<double, py::array::c_style>;

Mat as_mat(py::object o) {
    // The result is contiguous, row by row and in double precision, which the pointer arithmetic
    // in this file depends on. It can share memory with the input when that already has this form,
    // so callers read from it and do not write.
    Mat m = Mat::ensure(numpy().attr("ascontiguousarray")(o, py::arg("dtype") = "float64"));
    if (!m) throw py::error_already_set();
    return m;
}

// Mean normalised gating weights at each grid point: W[g * K + k]. The rows of `work` are repeated
// once per grid point with the chosen columns set to that point's values, and each gate answers the
// whole batch in one call (a few grid points per batch, so a batch stays near a million rows).
std::vector<double> mean_gate_weights(py::object gates, const Mat& work, const std::vector<py::ssize_t>& cols,
                                      const std::vector<std::vector<double>>& points) {
    const py::ssize_t n = work.shape(0), p = work.shape(1), G = static_cast<py::ssize_t>(points.size());
    // The gates are collected in the mapping's order, and the position k found here is what ties a
    // gate to expert k.
    std::vector<py::object> gl;
    for (auto kv : py::dict(gates)) gl.push_back(py::reinterpret_borrow<py::object>(kv.second));
    const py::ssize_t K = static_cast<py::ssize_t>(gl.size());
    std::vector<double> W(static_cast<size_t>(G * K), 0.0);
    // A mean over no rows is undefined, so the weights are set to NaN, and the averages computed
    // from them become NaN as well.
    if (n == 0) {
        std::fill(W.begin(), W.end(), std::nan(""));
        return W;
    }
    // Grid points per batch, chosen so that rows times columns stay near 8 million cells. With n =
    // 5000 and p = 20, n * p / 8 is 12500 and 1048576 / 12500 gives 83 points, or 415000 rows. The
    // inner max avoids a division by zero on tiny tables, and the outer one keeps at least one
    // point per batch on huge ones.
    const py::ssize_t per = std::max<py::ssize_t>(1, (1 << 20) / std::max<py::ssize_t>(1, n * std::max<py::ssize_t>(1, p) / 8));
    std::vector<double> prob;
    for (py::ssize_t g0 = 0; g0 < G; g0 += per) {
        // The last batch may hold fewer points, so the row count is worked out again for each
        // batch.
        const py::ssize_t g1 = std::min(G, g0 + per), rows = (g1 - g0) * n;
        Mat big({rows, p});
        {
            double* o = big.mutable_data();
            const double* x = work.data();
            // The copying needs no interpreter: both data pointers were taken before the lock is
            // released, and the loop touches nothing but plain memory. The enclosing braces take
            // the lock back before the gates are called.
            py::gil_scoped_release nogil;
            for (py::ssize_t g = g0; g < g1; ++g) {
                double* blk = o + (g - g0) * n * p;
                // The whole table is copied and then the chosen columns are overwritten, so the
                // other features keep their observed values. This gives the gates' average answer
                // at the grid point over the sampled rows.
                std::copy(x, x + n * p, blk);
                for (size_t c = 0; c < cols.size(); ++c)
                    for (py::ssize_t i = 0; i < n; ++i) blk[i * p + cols[c]] = points[static_cast<size_t>(g)][c];
            }
        }
        // One row per batch row and one column per gate, cleared and resized for this batch.
        prob.assign(static_cast<size_t>(rows * K), 0.0);
        for (py::ssize_t k = 0; k < K; ++k) {
            Mat pr = as_mat(gl[static_cast<size_t>(k)].attr("predict_proba")(big));
            // The shape is checked before the raw pointer is used, since the loop below would
            // otherwise read outside the gate's answer.
            if (pr.ndim() != 2 || pr.shape(0) != rows || pr.shape(1) < 1)
                raise(PyExc_ValueError, "A gate's predict_proba must return one row of probabilities per input row.");
            // The last column is taken as the gate's weight: the second of two for a binary
            // classifier, or the single one where the gate returns just one.
            const py::ssize_t last = pr.shape(1) - 1, w = pr.shape(1);
            const double* d = pr.data();
            for (py::ssize_t r = 0; r < rows; ++r) prob[static_cast<size_t>(r * K + k)] = d[r * w + last];
        }
        // The lock is released until the end of this batch. The guard is declared after the batch
        // array, so it is undone first and the interpreter lock is held again when that array is
        // freed.
        py::gil_scoped_release nogil;
        for (py::ssize_t g = g0; g < g1; ++g) {
            double* out = W.data() + g * K;
            for (py::ssize_t i = 0; i < n; ++i) {
                const double* pr = prob.data() + ((g - g0) * n + i) * K;
                // The weights are normalised within a row before they are averaged, so rows count
                // equally whatever the total of their gates. Gates of 0.6 and 0.2 contribute 0.75
                // and 0.25.
                double s = 0.0;
                for (py::ssize_t k = 0; k < K; ++k) s += pr[k];
                for (py::ssize_t k = 0; k < K; ++k) out[k] += pr[k] / s;
            }
            // The sum over the n rows becomes their mean, which completes this grid point; a grid
            // point is not split between batches.
            for (py::ssize_t k = 0; k < K; ++k) out[k] /= static_cast<double>(n);
        }
    }
    return W;
}

// Runs in four steps: the experts' effects on a common grid, a sample of rows, the gates' mean
// weights at the grid points, and the weighted average with its table and chart.
py::object run_effects_mix_average(const Args& a) {
    py::object self = a.self();
    py::dict inputs = run_inputs(a);
    py::object ds = self.attr("dataset"), model = self.attr("model");
    EffectFeatures f = effect_features(py::list(ds.attr("feature_names")), a["features"]);
    py::dict experts = self.attr(PRIVATE);
    py::object gates = model.attr("pr_estimators_");
    // An expert and its gate are matched by position, not by name, so unequal counts stop the run
    // before the costly work starts.
    if (py::len(experts) != py::len(gates))
        raise(PyExc_ValueError, "The model has " + std::to_string(py::len(experts)) + " experts but " + std::to_string(py::len(gates)) +
                                    " gates; they are paired by position.");
    // 1. the experts' effects, on grids that must coincide
    std::vector<py::object> effects;  // None for an expert without the effect
    py::object grid = py::none();
    std::string grid_owner;
    for (auto item : items_of(experts)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object interp = kv[1];
        if (!has_effect(interp, f.effect)) {
            // An empty place is kept for this expert, so the index in effects stays the index of
            // its gate.
            effects.push_back(py::none());
            continue;
        }
        py::object v = interp.attr("run_effects")(py::arg("features") = f.names, py::arg("dataset") = a["dataset"],
                                                  py::arg("grid_size") = a["grid_size"]).attr("value");
        py::object g = v["Value"];
        std::string owner = py::str(kv[0]).cast<std::string>();
        // A grid is compared with the one from the expert before it that has the effect, and then
        // takes its place, so the message names the two neighbours that disagree.
        if (!grid.is_none() && !same_grids(grid, g, f.cols.size()))
            raise(PyExc_ValueError, "The experts " + grid_owner + " and " + owner + " give " + f.effect +
                                        " on different grids; their effects cannot be averaged point by point.");
        grid = g;
        grid_owner = owner;
        effects.push_back(v["Effect"]);
    }
    // The grid is still None when no expert had the effect.
    if (grid.is_none()) raise(PyExc_ValueError, "This effect does not exist.");
    // 2. the rows
    py::object X = numpy().attr("asarray")(X_of(ds, a["dataset"]));
    const py::ssize_t nrows = py::len(X);
    py::object pick;
    // Sampling happens when there are more rows than asked for; otherwise, or with a sample size
    // of None, the rows are used in their own order.
    if (!a["sample_size"].is_none() && nrows > a["sample_size"].cast<py::ssize_t>()) {
        // A generator of its own, seeded as numpy's global one would be: the same rows, the caller's stream untouched.
        py::object rng = numpy().attr("random").attr("RandomState")(a["random_state"]);
        pick = rng.attr("choice")(nrows, a["sample_size"], py::arg("replace") = false);
    } else {
        pick = numpy().attr("arange")(nrows);
    }
    // Selecting by an index array makes a copy, and the conversion needs columns that can be read
    // as numbers, categories included.
    Mat work = as_mat(X[pick]);
    if (work.ndim() != 2) raise(PyExc_ValueError, "The data set's feature matrix must be two-dimensional.");
    // The column numbers come from the list of feature names. They are checked here because
    // mean_gate_weights writes through a raw pointer, where a column outside the matrix would
    // overwrite other memory.
    for (auto c : f.cols)
        if (c >= work.shape(1)) raise(PyExc_ValueError, "The data set's feature matrix has fewer columns than its feature names.");
    // 3. grid points, effects per point, weights per point
    std::vector<std::vector<double>> points;
    std::vector<py::ssize_t> shape;
    // Lists the grid as points with one coordinate per chosen column, in the order of f.cols, as
    // mean_gate_weights expects.
    if (f.cols.size() == 1) {
        Mat G = as_mat(numpy().attr("asarray")(grid).attr("ravel")());
        shape = {G.shape(0)};
        for (py::ssize_t i = 0; i < G.shape(0); ++i) points.push_back({G.data()[i]});
    } else {
        py::list gp = py::list(grid);
        Mat G1 = as_mat(numpy().attr("asarray")(gp[0]).attr("ravel")()), G2 = as_mat(numpy().attr("asarray")(gp[1]).attr("ravel")());
        shape = {G1.shape(0), G2.shape(0)};
        // The first feature is the outer loop, so point g equals i * (length of the second axis) +
        // j, which is also the place of cell (i, j) in a row-by-row matrix. With 4 values on the
        // second axis, i = 2 and j = 1 give point 9. The averaging loop uses g for points and
        // effects alike.
        for (py::ssize_t i = 0; i < G1.shape(0); ++i)
            for (py::ssize_t j = 0; j < G2.shape(0); ++j) points.push_back({G1.data()[i], G2.data()[j]});
    }
    const size_t P = points.size(), K = effects.size();
    // eff and has run parallel to effects, one entry per expert, so k means the same expert in all
    // three and in the weights.
    std::vector<Mat> eff;
    std::vector<bool> has;
    for (auto& e : effects) {
        has.push_back(!e.is_none());
        if (e.is_none()) {
            // An array of length 0 fills the place; the averaging loop looks at has before it
            // reads from eff.
            eff.emplace_back(std::vector<py::ssize_t>{0});
            continue;
        }
        Mat m = as_mat(e);
        // The number of values must equal the number of points, and an interaction must also have
        // the first feature on its rows. Otherwise the flat index g would read past the data or
        // pair a score with the wrong point.
        if (static_cast<size_t>(m.size()) != P || (f.cols.size() == 2 && (m.ndim() != 2 || m.shape(0) != shape[0])))
            raise(PyExc_ValueError, "An expert's effect of " + f.effect + " does not match its grid.");
        eff.push_back(m);
    }
    // The step that calls the gates, left until the cheaper checks on grids and effects have
    // passed.
    std::vector<double> W = mean_gate_weights(gates, work, f.cols, points);
    // The gates are read as a mapping: repeated names leave fewer gates than the experts they pair with.
    if (P > 0 && W.size() != P * K)
        raise(PyExc_ValueError, "The model has " + std::to_string(K) + " experts but " + std::to_string(W.size() / P) +
                                    " gates; they are paired by position.");
    Mat avg(shape);
    double* out = avg.mutable_data();
    for (size_t g = 0; g < P; ++g) {
        double num = 0.0, den = 0.0;
        for (size_t k = 0; k < K; ++k) {
            if (!has[k]) continue;  // an expert without the effect takes no share
            // With weights 0.5, 0.3, 0.2 and effects 1 and 2 for the first two experts and none
            // for the third, num is 1.1 and den is 0.8, which gives 1.375.
            num += W[g * K + k] * eff[k].data()[g];
            den += W[g * K + k];
        }
        // Dividing by the weight actually used renormalises over the experts that have the effect.
        // When all of them have it, den is 1 up to rounding.
        out[g] = num / den;
    }
    // 4. result
    py::dict value;
    // The grid is the one of the last expert that has the effect, in its original form and not as
    // converted to numbers; the check above has shown the others to agree with it.
    value["Value"] = grid;
    value["Effect"] = avg;
    py::object pd = pandas();
    py::object table, options;
    if (f.cols.size() == 1) {
        // The dictionary becomes a table with the columns Value and Effect, which works because
        // both have one entry per grid point.
        table = pd.attr("DataFrame")(value);
        py::object type = py::list(ds.attr("feature_types"))[static_cast<size_t>(f.cols[0])];
        options = self.attr("_visualize_main_effects")(py::arg("scores") = avg,
                                                        py::arg("ticks") = shown_ticks(ds, a["dataset"], type, f.cols[0], f.names[0], grid),
                                                        py::arg("feature_name") = f.names[0],
                                                        py::arg("feature_type") = type);
    } else {
        py::list gp = py::list(grid);
        // The first feature labels the rows and the second the columns, the same layout as the
        // matrix avg.
        table = pd.attr("DataFrame")(avg, py::arg("index") = pd.attr("Index")(gp[0], py::arg("name") = f.names[0]),
                                     py::arg("columns") = pd.attr("Index")(gp[1], py::arg("name") = f.names[1]));
        py::list extent;
        // Gives the four numbers in the order smallest and largest of the first feature, then
        // smallest and largest of the second.
        for (int q = 0; q < 2; ++q) {
            extent.append(numpy().attr("min")(gp[q]));
            extent.append(numpy().attr("max")(gp[q]));
        }
        options = self.attr("_visualize_interactions")(py::arg("name") = py::str(f.effect), py::arg("feature_names") = f.names,
                                                        py::arg("outputs") = avg, py::arg("extent") = extent);
    }
    // Carries the same result key as run_effects, so the two are told apart by their content and
    // inputs, not by the key.
    return model_result(self, "interpret_effects", inputs, value, table, options);
}

// ---- gates and clusters ---------------------------------------------------------------------------

py::object run_local_mix_weights(const Args& a) {
    // Shows how the gates share one row between the experts, after scaling their answers to a sum
    // of 1.
    py::object self = a.self();
    py::dict inputs = run_inputs(a);
    py::object ds = self.attr("dataset");
    py::object X = numpy().attr("asarray")(X_of(ds, a["dataset"]));
    // The index is checked before it is used to take the row, so a bad index is reported in terms
    // of the data set that was asked for.
    check_sample_index(X, a["sample_index"], a["dataset"]);
    // Indexing with a list of one element keeps the result two-dimensional, one row by p columns,
    // which is the form predict_proba takes.
    py::list sel;
    sel.append(a["sample_index"]);
    py::object row = X[sel];
    py::list names;
    std::vector<double> w;
    for (auto item : items_of(py::dict(self.attr("model").attr("pr_estimators_")))) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        names.append(kv[0]);
        py::object pr = numpy().attr("asarray")(kv[1].attr("predict_proba")(row), py::arg("dtype") = "float64");
        // Takes the last column, the same choice as in mean_gate_weights, so the weights shown
        // here and those used for the average have one meaning.
        py::object last = pr[py::make_tuple(builtin("Ellipsis"), -1)].attr("ravel")();
        if (py::len(last) != 1) raise(PyExc_ValueError, "A gate's predict_proba must return one row per input row.");
        w.push_back(last[py::int_(0)].cast<double>());
    }
    double s = 0.0;
    for (double v : w) s += v;
    py::array_t<double> col({static_cast<py::ssize_t>(w.size()), py::ssize_t{1}});
    // Weights 0.6, 0.3, 0.3 become 0.5, 0.25, 0.25. If they add up to 0 the shares are reported as
    // 0 and not divided by zero.
    for (size_t k = 0; k < w.size(); ++k) col.mutable_data()[k] = s > 0.0 ? w[k] / s : 0.0;
    py::object name_arr = numpy().attr("array")(names);
    py::dict value;
    value["name"] = name_arr;
    // The shares are stored as a column and flattened here and for the chart, giving one number
    // per gate name.
    value["weight"] = col.attr("ravel")();
    value["feature_name"] = ds.attr("feature_names");
    value["feature_value"] = row.attr("ravel")();
    py::object fig = late("lorimet.skorvi", "bar_chart")(py::arg("x") = name_arr, py::arg("y") = col.attr("ravel")());
    std::string title = "Weights for " + py::str(a["dataset"]).cast<std::string>() + " Data with Index " + std::to_string(a["sample_index"].cast<long long>());
    fig.attr("set_title")(title);
    fig.attr("set_xaxis")(py::arg("axis_name") = "Cluster ID");
    fig.attr("set_yaxis")(py::arg("axis_name") = "Weights");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    // This run has no table; the shares are found in value and in the chart.
    return model_result(self, "run_local_mix_weights", inputs, value, py::none(), fig.attr("render")());
}

// Assigns each row of the split to its closest centre and describes every centre that received
// rows against the remaining rows. The gates and the experts play no part in it.
py::object run_cluster_analysis(const Args& a) {
    py::object self = a.self();
    py::dict inputs = run_inputs(a);
    py::object ds = self.attr("dataset");
    py::object X = numpy().attr("asarray")(X_of(ds, a["dataset"]));
    py::object centroids = numpy().attr("asarray")(self.attr("model").attr("centroids"));
    py::object dist = late("sklearn.metrics", "pairwise_distances")(X, centroids, py::arg("metric") = "euclidean");
    // The result is the row number of the centre in centroids. At equal distance argmin takes the
    // lower number.
    auto nearest = py::array_t<std::int64_t, py::array::c_style>::ensure(numpy().attr("argmin")(dist, py::arg("axis") = 1).attr("astype")("int64"));
    const py::ssize_t n = nearest.shape(0);
    const std::int64_t* lab = nearest.data();
    // An ordered map, so the clusters come out by rising number. A centre that is nearest to no
    // row gets no entry and is absent from the result.
    std::map<std::int64_t, std::vector<std::int64_t>> members;
    // The rows are visited in rising order, so every member list is already sorted, which the
    // split below depends on.
    for (py::ssize_t i = 0; i < n; ++i) members[lab[i]].push_back(i);
    py::dict value;
    for (auto& [c, rows] : members) {
        py::list in, rest;
        size_t q = 0;
        // One pass splits the rows in two, with q pointing at the next member not yet met. With 5
        // rows and the members 1 and 3, in becomes 1, 3 and rest becomes 0, 2, 4.
        for (py::ssize_t i = 0; i < n; ++i) {
            if (q < rows.size() && rows[q] == i) {
                in.append(i);
                ++q;
            } else {
                rest.append(i);
            }
        }
        py::dict info;
        // Both sides of the comparison come from the same split and differ in their row numbers
        // alone.
        info["dataset1"] = a["dataset"];
        info["dataset2"] = a["dataset"];
        info["sample_idx1"] = in;
        info["sample_idx2"] = rest;
        info["name1"] = py::str("Cluster %d").attr("__mod__")(c);
        info["name2"] = "Remaining";
        py::dict rec;
        rec["center"] = centroids[py::int_(c)];
        rec["size"] = py::int_(rows.size());
        // A fraction between 0 and 1 despite the key's name: 2 rows out of 5 give 0.4.
        rec["percentage"] = n > 0 ? static_cast<double>(rows.size()) / static_cast<double>(n) : 0.0;
        rec["data_info"] = info;
        value[py::int_(c)] = rec;
    }
    return model_result(self, "run_cluster_analysis", inputs, value, py::none(), py::none());
}

// The suite method's parameters, except that sample_size=None (every row) is taken here: the
// average documents it, while the suite method refuses None.
std::vector<Param> mix_average_params() {
    auto ps = suite_params("interpret_effects_mix_average",
                           {{"dataset", T::Str}, {"grid_size", T::Int}, {"sample_size", T::Int}, {"random_state", T::Int}});
    // The parameter is replaced in its place in the list, so the order of the arguments does not
    // change.
    for (auto& p : ps)
        if (p.name == "sample_size") p = nullable(p);
    return ps;
}

// ---- documentation -----------------------------------------------------------------------------

const char* P_DATASET = "dataset : {\"main\", \"train\", \"test\"}, default=\"test\"\n    The data set used for calculating the explanation results.\n";
const char* P_INDEX = "sample_index : int, default=0\n    The sample index (in the selected train / test dataset) to be explained.\n";
const char* P_CENTERED = "centered : bool, default=True\n    Whether to center covariates, i.e., subtracting the mean of each feature.\n";
const char* P_FEATURES = "features : str or tuple of str\n    Feature name to explain.\n";
const char* P_GRID = "grid_size : int, default=100\n    The number of grids for visualization.\n";
// Joins the parameter texts in the order given and hands them to run_doc, so methods with a common
// parameter share one wording. Every piece has to end in a line break for the next to start on its
// own line.
std::string doc(const char* summary, std::initializer_list<const char*> params, const char* extra = "") {
    std::string s;
    for (const char* p : params) s += p;
    return run_doc(summary, s, extra);
}

}  // namespace

PYBIND11_MODULE(mix, m) {
    m.doc() = "Functional-ANOVA interpretation of mixture-of-experts models.";
    ClassBuilder cb(m, "InterpretMixFANOVA", py::tuple(),
                    "Interpreter of a mixture-of-experts model: experts (each offering `interpret(dataset)`) in\n"
                    "`estimators_`, one gating classifier per expert in `pr_estimators_` (same order) and cluster\n"
                    "centres in `centroids`.");
    cb.method("__init__", {arg("dataset"), arg("model")}, [](const Args& a) {
        py::object self = a.self();
        self.attr("dataset") = a["dataset"];
        self.attr("model") = a["model"];
        py::dict experts;
        // The experts are entered in the order of estimators_, and the dictionary keeps it. That
        // order is what later pairs them with the gates, so it must not be changed here.
        for (auto item : a["model"].attr("estimators_").attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            // The interpreters are built once, when this object is created, and reused by the
            // later runs. An expert added to the model afterwards is not seen.
            experts[kv[0]] = kv[1].attr("interpret")(a["dataset"]);
        }
        self.attr(PRIVATE) = experts;
        return py::object(py::none());
    });
    // Static, so that the texts outlive this function and the pointers given to the methods below
    // remain valid.
    static std::string d_ei = doc("Interpret effect importance", {P_DATASET}), d_fi = doc("Interpret global feature importance", {P_DATASET}),
                       d_lfi = doc("Interpret local feature importance", {P_DATASET, P_INDEX, P_CENTERED}),
                       d_sei = doc("Interpret local effect importance", {P_DATASET, P_INDEX}),
                       d_eff = doc("Interpret the relationship between 1 or 2 features with the model output.", {P_FEATURES, P_DATASET, P_GRID}),
                       d_avg = doc("Interpret the relationship between 1 or 2 features with the model output (Average of all clusters' estimators).",
                                   {P_FEATURES, P_DATASET, P_GRID,
                                    "sample_size : int or None, default=5000\n    Number of random samples for speeding up the calculation. If None, "
                                    "then all data will be used.\n",
                                    "random_state : int, default=0\n    The seed for controlling the randomness in subsampling.\n"},
                                   "\nExperts without the requested effect take no share of the average: at each grid point the\n"
                                   "gating weights are renormalised over the experts that have it. The experts' grids must coincide.\n"),
                       d_lmw = doc("Interpret local effect importance", {P_DATASET, P_INDEX}),
                       d_ca = doc("Summarize cluster-wise information", {P_DATASET});
    // Parameters (names, order, defaults) are the suite methods' that carry these runs.
    cb.method("run_ei", suite_params("interpret_ei", {{"dataset", T::Str}}),
              [](const Args& a) { return per_expert(a, "run_ei", "interpret_ei"); }, d_ei.c_str());
    cb.method("run_fi", suite_params("interpret_fi", {{"dataset", T::Str}}),
              [](const Args& a) { return per_expert(a, "run_fi", "interpret_fi"); }, d_fi.c_str());
    cb.method("run_local_fi", suite_params("interpret_local_fi", {{"dataset", T::Str}, {"sample_index", T::Int}}),
              [](const Args& a) { return per_expert(a, "run_local_fi", "interpret_local_fi"); }, d_lfi.c_str());
    cb.method("run_sample_ei", suite_params("interpret_sample_ei", {{"dataset", T::Str}, {"sample_index", T::Int}}),
              [](const Args& a) { return per_expert(a, "run_sample_ei", "interpret_sample_ei"); }, d_sei.c_str());
    cb.method("run_effects", suite_params("interpret_effects", {{"dataset", T::Str}, {"grid_size", T::Int}}), run_effects, d_eff.c_str());
    cb.method("run_effects_mix_average", mix_average_params(), run_effects_mix_average, d_avg.c_str());
    cb.method("run_local_mix_weights", suite_params("interpret_local_mix_weights", {{"dataset", T::Str}, {"sample_index", T::Int}}),
              run_local_mix_weights, d_lmw.c_str());
    cb.method("run_cluster_analysis", suite_params("interpret_mix_cluster_analysis", {{"dataset", T::Str}}), run_cluster_analysis, d_ca.c_str());
    // Registered as static methods but called through self in the runs, so a subclass can supply
    // its own charts.
    cb.staticmethod("_visualize_main_effects", {arg("scores"), arg("ticks"), arg("feature_name"), arg("feature_type")}, visualize_main);
    cb.staticmethod("_visualize_interactions", {arg("name"), arg("feature_names"), arg("outputs"), arg("extent")}, visualize_interactions);
    cb.staticmethod("_visualize_main_effects_multi", {arg("scores"), arg("ticks"), arg("labels"), arg("feature_name"), arg("feature_type")},
                    visualize_multi);
    cb.finish();
}
